#pragma once
// A reader/writer lock on one lock word (LockWords.h): readers share it, a
// writer excludes readers and other writers. BeginRead and BeginWrite try until
// they succeed, sleeping waitTime ms between tries while the other side holds
// it; writers get no priority, so a steady stream of readers can hold a writer
// off. Not re-entrant. Lock-free and safe from any thread.
#include <cstdint>

namespace quarry {

class TReadWriteSection {
public:
    void BeginRead(uint32_t waitTime);
    void EndRead();  // a section that no reader holds is left as it is
    void BeginWrite(uint32_t waitTime);
    void EndWrite();  // a section that no writer holds is left as it is

    // 0 free, N readers, -1 one writer (for tests and diagnostics).
    int32_t Value() const;

private:
    alignas(4) int32_t FValue = 0;
};

}  // namespace quarry
