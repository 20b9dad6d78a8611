#pragma once
// Record keys (NewID): 8 characters that compare in time order, byte by byte.
//
// Form: "z", then for the years 2013 to 2030 one letter per year ("a" to "r"),
// the month ("O" to "Z"), the day ("V" to "Z", "a" to "z"), the hour ("c" to
// "z"), the minute and the second (from "23456789A...Za...z") and the tenth of
// a second ("q" to "z"); years before 2013 carry "Z" in place of the year
// letter. From 2031 on, the year letter is "s" and the six characters after it
// count the tenths of a second since 2031-01-01 00:00 in base 62
// ("0-9A-Za-z"), so keys stay unique and ordered until the year 2210, after
// every key of the older form.
//
// Uniqueness: a key stands for one tick (a tenth of a second of local time).
// A new key takes the later of the clock's tick and the tick after the last
// one handed out, so keys never repeat and never go backwards, also when the
// clock is set back or many keys are made within one tenth of a second (they
// then run ahead of the clock for a moment). The last tick is kept in the key
// file of the data folder (KeyFileName), read and written under an exclusive
// byte-range lock of that file, so that every process on the folder shares
// one sequence. Nothing here sleeps except a short back-off while another
// process holds the key file's lock.
//
// NewIDs(n) gives the n keys that n calls of NewID in a row would give when no
// other process asks in between: the key file is locked, read and written once
// for all of them, and holds the last of them afterwards, as it would after
// the n calls.
//
// Threads: a TRecordKeys may be used from several threads. Errors:
// rtl::Exception when the key file cannot be opened, locked (10 s) or written.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace os {
class TOSFile;
}

namespace penwick {

// Tenths of a second of a local date-time, counted from 0001-01-01 00:00.
int64_t KeyTick(rtl::TDateTime localTime);
// The key of a tick; rtl::Exception after the year 2210.
std::string EncodeRecordKey(int64_t tick);

// The record of the key file: 16 bytes, little-endian.
//   offset 0  8 bytes  signature "PWKEYSEQ"
//   offset 8  8 bytes  the last tick handed out (signed 64-bit)
constexpr size_t KeySequenceRecordSize = 16;
std::array<uint8_t, KeySequenceRecordSize> EncodeKeySequence(int64_t lastTick);
// False for anything but a whole record with the signature and a tick >= 0.
bool DecodeKeySequence(const uint8_t* data, size_t size, int64_t& lastTick);

constexpr const char* KeyFileName = "penwick.key";

class TRecordKeys {
public:
    using TClock = std::function<rtl::TDateTime()>;
    // folder: the data folder (with or without a trailing "/") whose key file
    // holds the sequence; "" keeps the sequence in this object only.
    explicit TRecordKeys(std::string folder = "", TClock clock = rtl::Now);
    ~TRecordKeys();

    std::string NewID();
    std::vector<std::string> NewIDs(size_t count);

// The keys of a loop that makes one key for each of total rows, taken from the
// program's sequence (NewIDs) a block of at most BlockSize at a time as the
// loop reaches them: a loop that stops early leaves at most a block's ticks
// unused. Next past the total takes single keys.
class TKeyRun {
public:
    static constexpr size_t BlockSize = 256;
    explicit TKeyRun(size_t total) : left_(total) {}
    std::string Next();

private:
    size_t left_;
    std::vector<std::string> block_;
    size_t used_ = 0;
};
    const std::string& Folder() const { return folder_; }

private:
    // The first of count consecutive ticks handed out together.
    int64_t NextTicks(int64_t count);
    int64_t NextTicksFromFile(int64_t earliest, int64_t count);

    std::string folder_;
    TClock clock_;
    std::mutex mutex_;
    int64_t last_ = -1;
    std::unique_ptr<os::TOSFile> file_;
};

// The keys of the program: the data folder's sequence once SetRecordKeyFolder
// has named it (at start, after the data folder is known), else one of this
// process only.
void SetRecordKeyFolder(const std::string& folder);
std::string NewID();
std::vector<std::string> NewIDs(size_t count);

// The keys of a loop that makes one key for each of total rows, taken from the
// program's sequence (NewIDs) a block of at most BlockSize at a time as the
// loop reaches them: a loop that stops early leaves at most a block's ticks
// unused. Next past the total takes single keys.
class TKeyRun {
public:
    static constexpr size_t BlockSize = 256;
    explicit TKeyRun(size_t total) : left_(total) {}
    std::string Next();

private:
    size_t left_;
    std::vector<std::string> block_;
    size_t used_ = 0;
};

}  // namespace penwick
