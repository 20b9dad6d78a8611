#pragma once
// TDataSession: one engine session, created and owned by the engine object.
// This is its first form: the engine's session list can hold it; the session's
// databases, passwords, locks and remote connection arrive with their own code.
#include <cstdint>

namespace quarry {

class TDataEngine;

class TDataSession {
public:
    explicit TDataSession(TDataEngine& engine);
    virtual ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    TDataEngine& Engine() const { return FEngine; }
    // Set while an engine callback (trigger, error hook) runs for the session.
    bool InsideEngine() const { return FInsideEngine; }
    void SetInsideEngine(bool value) { FInsideEngine = value; }

private:
    TDataEngine& FEngine;
    bool FInsideEngine = false;
};

}  // namespace quarry
