#pragma once
// Scopes the register view's work runs in: the dataset's controls disabled,
// and the session's flush to disk held back for writes to the query's result.
// Main thread only.
#include "engine/components/QuarrySession.h"
#include "platform/db/DataSet.h"

namespace penwick {

// Disables the dataset's controls while it lives.
class TControlsDisabled {
public:
    explicit TControlsDisabled(db::TDataSet& set) : set_(set) { set_.DisableControls(); }
    ~TControlsDisabled() { set_.EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    db::TDataSet& set_;
};

// Writes without the session's flush to disk while it lives: the register's
// result is a temporary table, and a durable, journaled flush of every
// row written into it buys nothing.
class TResultWrites {
public:
    TResultWrites() : session_(quarry::DefaultSession()), was_(session_ && session_->ForceBufferFlush()) {
        if (was_) session_->SetForceBufferFlush(false);
    }
    ~TResultWrites() {
        if (was_) session_->SetForceBufferFlush(true);
    }
    TResultWrites(const TResultWrites&) = delete;
    TResultWrites& operator=(const TResultWrites&) = delete;

private:
    quarry::TQuarrySession* session_;
    bool was_;
};

}  // namespace penwick
