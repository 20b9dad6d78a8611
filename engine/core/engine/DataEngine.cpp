#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/OSErrorMapping.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "platform/os/OSError.h"

namespace quarry {

TDataEngine::TDataEngine() : FFileRegistry(std::make_unique<TFileRegistry>(*this)) {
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

void TDataEngine::Initialize(const TEngineInitParams& params) {
    // Linux has no consumer platform of the old kind: case mapping always works in place.
    PopulateLocales();
    FHooks.LoadFunctionDefinitions();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    FIsWindows95 = false;
    FLockFileName = params.LockFile;
    ComputeLimits();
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
    FTransLockByte = FFileLockByte - FFileLockRange;
    FReadLockByte = FTransLockByte - FTransLockRange;
    FWriteLockByte = FReadLockByte;
    FTransWriteLockByte = FReadLockByte;
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;
}

void TDataEngine::Reset() {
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
    std::unique_ptr<TDataSession> closing;
    {
        os::TSectionGuard guard(FDataSessionSection);
        auto it = std::find_if(FDataSessions.begin(), FDataSessions.end(),
                               [session](const auto& s) { return s.get() == session; });
        if (it == FDataSessions.end()) return;
        closing = std::move(*it);
        FDataSessions.erase(it);
    }
}

size_t TDataEngine::DataSessionCount() const {
    os::TSectionGuard guard(FDataSessionSection);
    return FDataSessions.size();
}

TDataSession* TDataEngine::DataSession(size_t index) const {
    os::TSectionGuard guard(FDataSessionSection);
    return index < FDataSessions.size() ? FDataSessions[index].get() : nullptr;
}

void TDataEngine::RaiseError(uint16_t errorCode, const TErrorContext& context) {
    os::TSectionGuard guard(FErrorSection);
    FLastErrorNumber = errorCode;
    FLastOSErrorNumber = FPendingOSError;
    FLastSocketErrorNumber = FPendingSocketError;
    FLastError = context;
    FPendingOSError = 0;
    FPendingSocketError = 0;
    // The exception takes its copy of the context while the section is held.
    EQuarryEngineError error(errorCode, *this);
    throw error;
}

std::string TDataEngine::GetErrorString(uint16_t errorCode) const {
    return FormatErrorString(errorCode, FLastError, FLastOSErrorNumber);
}

uint16_t TDataEngine::OSError() {
    FPendingOSError = os::GetOSError();
    return OSErrorToEngineError(FPendingOSError);
}

uint16_t TDataEngine::ConvertExceptionToCode(const std::exception& e) {
    if (const auto* engineError = dynamic_cast<const EQuarryEngineError*>(&e)) return engineError->ErrorCode;
    return QUARRY_OSUNKNOWN;
}

uint16_t TDataEngine::ConvertExceptionToCode(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return ConvertExceptionToCode(caught);
    } catch (...) {
    }
    return QUARRY_OSUNKNOWN;
}

}  // namespace quarry
