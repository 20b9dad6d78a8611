/*
 * Holds the engine's shared state: its signature, file limits and lock positions, the list of open
 * sessions and the last error raised. Initialize prepares this state and Reset tears it down,
 * which the destructor does too. Sessions are owned by the list, and callers get plain pointers
 * that last until the session is closed or the engine is reset. A failed call's OS or socket
 * number waits per thread until RaiseError moves it into the last error, which all threads share,
 * and throws. Separate critical sections guard the session list and the last error.
 */
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/OSErrorMapping.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "engine/core/engine/DataServer.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/ServerInterface.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "platform/os/OSError.h"

namespace quarry {

TDataEngine::TDataEngine()
    : FServerInterface(std::make_unique<TServerInterface>(*this)), FFileRegistry(std::make_unique<TFileRegistry>(*this)) {
    SetSignature(DefaultSignatureText);
}

TDataEngine::~TDataEngine() { Reset(); }

void TDataEngine::SetSignature(const std::string& text) {
    FSignature = text;
    FSignatureDigest = MD5Digest(text);
}

bool TDataEngine::AcceptsSignatureDigest(const TMD5Digest& digest) const {
    return MD5Equal(digest, FSignatureDigest) || MD5Equal(digest, MD5Digest(std::string(DefaultSignatureText)));
}

// The large-file and server flags and the server factory are read here, so they must be set
// beforehand. A server that already exists is kept; after Reset a new one is made.
void TDataEngine::Initialize(const TEngineInitParams& params) {
    // Linux has no consumer platform of the old kind: case mapping always works in place.
    PopulateLocales();
    FHooks.LoadFunctionDefinitions();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    FIsWindows95 = false;
    FLockFileName = params.LockFile;
    ComputeLimits();
    if (FIsServer && !FServer && FServerFactory) FServer = FServerFactory(*this, params);
    // Set last, so an exception in an earlier step leaves the flag as it was.
    FInitialized = true;
}

void TDataEngine::ComputeLimits() {
    if (FLargeFileSupport) {
        FMaximumFileSize = 128000000000LL;
        FMaximumNumRecords = 1000000000;
        FFileLockByte = 0x7FFFFFFFFFFFFFFFLL;
        FRecordLockByte = 0x7FFFFFFFFFFFFFFFLL;
    } else {
        FMaximumFileSize = 4000000000LL;
        FMaximumNumRecords = 200000000;
        FFileLockByte = 0xFFFFFFFFLL;
        FRecordLockByte = 0xFFFFFFFFLL;
    }
    FFileLockRange = 0xFFFF;
    FTransLockRange = 4096;
    FReadLockRange = 0xFFFF;
    FWriteLockRange = 0xFFFF;
    FTransWriteLockRange = 4096 * FWriteLockRange;
    FRecordLockRange = FMaximumNumRecords;
    // The lock ranges are stacked downwards from the top byte. Without large files, 0xFFFFFFFF -
    // 0xFFFF puts the transaction lock at 0xFFFF0000, and 4096 less puts the read lock at
    // 0xFFFEF000.
    FTransLockByte = FFileLockByte - FFileLockRange;
    FReadLockByte = FTransLockByte - FTransLockRange;
    FWriteLockByte = FReadLockByte;
    FTransWriteLockByte = FReadLockByte;
    // Depends on the record limit: without large files it is 4294967295 - 200000000 = 4094967295,
    // still above the maximum file size of 4000000000.
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;
}

// The server goes first and the sessions next, before the file registry frees the files. The
// signature and the computed limits stay.
void TDataEngine::Reset() {
    FServer.reset();
    FreeDataSessions();
    FFileRegistry->FreePhysicalFiles();
    FFileRegistry->FreeMemoryFiles();
    FreeLocales();
    FHooks.FreeFunctionDefinitions();
    FInitialized = false;
}

void TDataEngine::FreeDataSessions() {
    os::TSectionGuard guard(FDataSessionSection);
    while (!FDataSessions.empty()) FDataSessions.pop_back();
}

TDataSession* TDataEngine::StartDataSession() {
    os::TSectionGuard guard(FDataSessionSection);
    FDataSessions.push_back(std::make_unique<TDataSession>(*this));
    return FDataSessions.back().get();
}

void TDataEngine::CloseDataSession(TDataSession* session) {
    // Declared outside the locked block so that the session is destroyed after the section is
    // released; its destructor does not hold up other threads' use of the list.
    std::unique_ptr<TDataSession> closing;
    {
        os::TSectionGuard guard(FDataSessionSection);
        auto it = std::find_if(FDataSessions.begin(), FDataSessions.end(),
                               [session](const auto& s) { return s.get() == session; });
        // The pointer is only compared, never followed, so null or an already closed session is
        // ignored.
        if (it == FDataSessions.end()) return;
        closing = std::move(*it);
        FDataSessions.erase(it);
    }
}

size_t TDataEngine::DataSessionCount() const {
    os::TSectionGuard guard(FDataSessionSection);
    return FDataSessions.size();
}

// Closing a session moves later ones down an index; an index past the end gives null.
TDataSession* TDataEngine::DataSession(size_t index) const {
    os::TSectionGuard guard(FDataSessionSection);
    return index < FDataSessions.size() ? FDataSessions[index].get() : nullptr;
}

namespace {

// The OS and socket error numbers a thread's failed call left for its next
// RaiseError; they belong to the engine whose OSError or SetPendingSocketError
// kept them.
struct TPendingErrors {
    const TDataEngine* Engine = nullptr;
    int32_t OSError = 0;
    int32_t SocketError = 0;
};
thread_local TPendingErrors pendingErrors;

TPendingErrors& PendingErrorsOf(const TDataEngine* engine) {
    // A thread keeps numbers for one engine at a time: if engine A left 5 pending and B is used
    // next, A's 5 is dropped rather than reported as B's.
    if (pendingErrors.Engine != engine) pendingErrors = TPendingErrors{engine, 0, 0};
    return pendingErrors;
}

}  // namespace

void TDataEngine::RaiseError(uint16_t errorCode, const TErrorContext& context) {
    TPendingErrors& pending = PendingErrorsOf(this);
    os::TSectionGuard guard(FErrorSection);
    FLastError.Number = errorCode;
    FLastError.OSErrorNumber = pending.OSError;
    FLastError.SocketErrorNumber = pending.SocketError;
    FLastError.Context = context;
    // Cleared once used, so that a later error on this thread without an OS or socket cause does
    // not report old numbers.
    pending.OSError = 0;
    pending.SocketError = 0;
    // The exception takes its copy of the context while the section is held.
    EQuarryEngineError error(errorCode, *this);
    throw error;
}

// Copies all fields under one lock; separate calls to the number getters may see different errors
// if another thread raises in between.
TDataEngine::TLastError TDataEngine::LastError() const {
    os::TSectionGuard guard(FErrorSection);
    return FLastError;
}

uint16_t TDataEngine::LastErrorNumber() const {
    os::TSectionGuard guard(FErrorSection);
    return FLastError.Number;
}

int32_t TDataEngine::LastOSErrorNumber() const {
    os::TSectionGuard guard(FErrorSection);
    return FLastError.OSErrorNumber;
}

int32_t TDataEngine::LastSocketErrorNumber() const {
    os::TSectionGuard guard(FErrorSection);
    return FLastError.SocketErrorNumber;
}

// The context and OS number come from the last error, whichever code is passed.
std::string TDataEngine::GetErrorString(uint16_t errorCode) const {
    os::TSectionGuard guard(FErrorSection);
    return FormatErrorString(errorCode, FLastError.Context, FLastError.OSErrorNumber);
}

// Call it right after the failed system call, before another can change the OS error number. The
// number stays pending for this thread's next RaiseError.
uint16_t TDataEngine::OSError() {
    int32_t number = os::GetOSError();
    PendingErrorsOf(this).OSError = number;
    return OSErrorToEngineError(number);
}

void TDataEngine::SetPendingSocketError(int32_t number) { PendingErrorsOf(this).SocketError = number; }

uint16_t TDataEngine::ConvertExceptionToCode(const std::exception& e) {
    if (const auto* engineError = dynamic_cast<const EQuarryEngineError*>(&e)) return engineError->ErrorCode;
    return QUARRY_OSUNKNOWN;
}

uint16_t TDataEngine::ConvertExceptionToCode(std::exception_ptr e) {
    try {
        // Rethrowing is how the stored exception's type is reached; a null pointer skips it and
        // gives the unknown code, as does anything not derived from std::exception.
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return ConvertExceptionToCode(caught);
    } catch (...) {
    }
    return QUARRY_OSUNKNOWN;
}

}  // namespace quarry
