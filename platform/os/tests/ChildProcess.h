#pragma once
// A second process of this test binary that opens a file through the layer and
// holds it (and its locks) until released or killed. The child runs the
// disabled test ChildProcess.DISABLED_Hold, steered by environment variables.
#include "tests/support/TestSupport.h"

#include <string>

namespace ostest {

struct TChildRequest {
    std::string file;
    // "open", "openro", "exclusive", "create" or "lock" (open, then lock).
    std::string action = "open";
    long long lockOffset = 0;
    long long lockLength = 0;
};

class TChildHolder {
public:
    TChildHolder() = default;
    ~TChildHolder();
    TChildHolder(const TChildHolder&) = delete;
    TChildHolder& operator=(const TChildHolder&) = delete;

    // Starts the child and waits until it reports; true when its action worked.
    bool Start(const TChildRequest& request, const std::string& scratchFolder);
    // Lets the child close the file and exit normally.
    void Release();
    // Kills the child without letting it clean up.
    void Kill();
    const std::string& Report() const { return report_; }

private:
    testsupport::TChildProcess child_;
    std::string readyFile_;
    std::string report_;
};

}  // namespace ostest
