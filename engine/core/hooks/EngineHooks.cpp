/*
 * Passes each request of the engine to the installed callback, client data first, or else to
 * Blowfish, zlib or a neutral answer. A cipher context from CryptoInit goes through Encrypt or
 * Decrypt, which work on whole 8-byte blocks and then call CryptoReset. Compress and Decompress
 * fold every kind of failure into one engine error raised through the owner. Custom functions can
 * be looked up only after LoadFunctionDefinitions has filled the list that this object owns. The
 * notifications mark the session as inside the engine while the callback runs.
 */
#include "engine/core/hooks/EngineHooks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/routines/Blowfish.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/core/routines/StringRoutines.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"

namespace quarry {
namespace {

// Both the rounding unit of the first output buffer and the step by which it grows.
constexpr size_t kCompressGrowth = 256;
// Output grows as data arrives, so a small stream with a large limit does not allocate the whole
// limit.
constexpr size_t kDecompressGrowth = 65536;

// Sets the session's InsideEngine flag for the life of the guard and clears it
// afterwards when it was clear before.
class TInsideEngineGuard {
public:
    // Reads the flag before setting it. A guard nested in another one finds it set and leaves it
    // set for the outer one. A null session makes the guard do nothing.
    explicit TInsideEngineGuard(TDataSession* session)
        : FSession(session), FWasInside(session != nullptr && session->InsideEngine()) {
        if (FSession != nullptr) FSession->SetInsideEngine(true);
    }
    ~TInsideEngineGuard() {
        if (FSession != nullptr && !FWasInside) FSession->SetInsideEngine(false);
    }
    // A copy would clear the flag when it dies, while the callback may still be running.
    TInsideEngineGuard(const TInsideEngineGuard&) = delete;
    TInsideEngineGuard& operator=(const TInsideEngineGuard&) = delete;

private:
    TDataSession* FSession;
    bool FWasInside;
};

// Runs CryptoReset when the block loop ends, also by an exception.
template <typename Reset>
class TResetOnExit {
public:
    explicit TResetOnExit(Reset reset) : FReset(reset) {}
    // Destructors are noexcept by default, so without noexcept(false) a throwing reset callback
    // would terminate the process. If the block loop itself threw, a second exception leaving this
    // destructor would also terminate, so that one is dropped and the first goes on to the caller.
    ~TResetOnExit() noexcept(false) {
        if (std::uncaught_exceptions() > FUncaught) {
            try {
                FReset();
            } catch (...) {
            }
        } else {
            FReset();
        }
    }

private:
    Reset FReset;
    // Taken at construction and compared at the end, so the guard also works in cleanup code that
    // runs during another unwinding: 1 before and 1 after is a normal end, which a plain test for
    // more than 0 would take for a failure.
    int FUncaught = std::uncaught_exceptions();
};

}  // namespace

// zlib's deflate into a buffer of InBytes + InBytes div 10 + 12 rounded up to
// 256 bytes, grown by 256 when full. False on any zlib failure.
bool DeflateBlock(const void* inBuffer, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
    if (inBytes < 0 || level > 9) return false;
    // Zeroed, because zlib reads the allocator fields at init and uses its own allocator when they
    // are null.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Computed in size_t, as an input near 2 GiB would overflow int32_t. For 1000 bytes: 1000 +
    // 100 + 12 = 1112, rounded up to 1280.
    size_t capacity = static_cast<size_t>(inBytes) + static_cast<size_t>(inBytes) / 10 + 12;
    capacity = (capacity + kCompressGrowth - 1) / kCompressGrowth * kCompressGrowth;
    out.resize(capacity);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
    stream.avail_in = static_cast<uInt>(inBytes);
    int status = Z_OK;
    for (;;) {
        // Growing may move the storage, so the output pointer is derived again from total_out on
        // each pass.
        if (stream.total_out == out.size()) out.resize(out.size() + kCompressGrowth);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        // All input is present from the start, hence Z_FINISH. Z_OK and Z_BUF_ERROR then mean that
        // the output space ran out, and the loop continues with more; just Z_STREAM_END means a
        // complete stream.
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) break;
    }
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    // On this path the vector keeps its working size and partial bytes, so a direct caller must
    // ignore it; Compress discards it.
    if (status != Z_STREAM_END) return false;
    out.resize(produced);
    return true;
}

// zlib's inflate into 64 KiB steps, never beyond maxOutBytes. False on a
// damaged or cut stream and on a stream that would inflate past the limit.
bool InflateBlock(const void* inBuffer, int32_t inBytes, int32_t maxOutBytes, std::vector<uint8_t>& out) {
    out.clear();
    // Empty input is refused, since even empty data deflates to a stream of some bytes. A limit of
    // 0 is accepted: the loop then goes straight to the probe, which succeeds for a stream that
    // holds no data.
    if (inBytes <= 0 || maxOutBytes < 0) return false;
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) return false;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
    stream.avail_in = static_cast<uInt>(inBytes);
    const size_t limit = static_cast<size_t>(maxOutBytes);
    int status = Z_OK;
    bool ok = false;
    for (;;) {
        if (stream.total_out == out.size()) {
            if (out.size() == limit) {
                // Full at the limit: the stream must end here, without more output.
                uint8_t probe = 0;
                // The buffer can be full before zlib has read the end of the stream, so one more
                // call is made with a single spare byte. With a limit of 100 and 100 bytes out,
                // reaching the end with the spare byte unused means exactly 100; a 101st byte
                // lands in the probe and fails the call.
                stream.next_out = &probe;
                stream.avail_out = 1;
                status = inflate(&stream, Z_NO_FLUSH);
                ok = status == Z_STREAM_END && stream.avail_out == 1;
                break;
            }
            // With a limit of 100000 the buffer grows to 65536 and then to 100000, so its size
            // meets the limit exactly and the test above can match.
            out.resize(std::min(limit, out.size() + kDecompressGrowth));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (status != Z_OK) break;                         // damaged data, or Z_BUF_ERROR: input ran out
        // Room left over means that zlib has nothing more to hand out. With the output full
        // instead, it may still hold pending bytes, so the loop goes on even when the input is
        // used up.
        if (stream.avail_in == 0 && stream.avail_out > 0) break;  // cut off before its end
    }
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    // A failed call can leave partial output in the vector; Decompress drops it, and a direct
    // caller must not use it.
    if (!ok) return false;
    out.resize(produced);
    return true;
}

// Keeps a reference to the owner, which must outlive this object because compression errors are
// raised through it.
TEngineHooks::TEngineHooks(TDataEngine& owner) : FOwner(owner) {}

TEngineHooks::~TEngineHooks() = default;

// The four cipher hooks are chosen one by one, but they share one context. An operation without a
// callback casts that context to TBlowfishContext, so a callback that builds its own kind of
// context needs the other three installed as well.
void TEngineHooks::SetCryptoInitCallback(void* c, pCryptoInitCallback f) { FCryptoInit.Set(c, f); }
void TEngineHooks::SetEncryptBlockCallback(void* c, pEncryptBlockCallback f) { FEncryptBlock.Set(c, f); }
void TEngineHooks::SetDecryptBlockCallback(void* c, pDecryptBlockCallback f) { FDecryptBlock.Set(c, f); }
void TEngineHooks::SetCryptoResetCallback(void* c, pCryptoResetCallback f) { FCryptoReset.Set(c, f); }
// Compression and decompression are also switched separately. Data written through one hook can be
// read back only while its counterpart understands the same format.
void TEngineHooks::SetCompressCallback(void* c, pCompressCallback f) { FCompress.Set(c, f); }
void TEngineHooks::SetDecompressCallback(void* c, pDecompressCallback f) { FDecompress.Set(c, f); }
void TEngineHooks::SetTextIndexFilterCallback(void* c, pTextIndexFilterCallback f) { FTextIndexFilter.Set(c, f); }
void TEngineHooks::SetTextIndexTokenFilterCallback(void* c, pTextIndexTokenFilterCallback f) {
    FTextIndexTokenFilter.Set(c, f);
}
void TEngineHooks::SetCustomFunctionCallback(void* c, pFunctionCallback f) { FCustomFunction.Set(c, f); }
void TEngineHooks::SetGetCustomFunctionsCallback(void* c, pGetFunctionsCallback f) { FGetCustomFunctions.Set(c, f); }
void TEngineHooks::SetTriggerCallback(void* c, pTriggerCallback f) { FTrigger.Set(c, f); }
void TEngineHooks::SetErrorCallback(void* c, pErrorCallback f) { FError.Set(c, f); }
void TEngineHooks::SetTransactionTriggerCallback(void* c, pTransactionTriggerCallback f) {
    FTransactionTrigger.Set(c, f);
}
void TEngineHooks::SetSQLTriggerCallback(void* c, pSQLTriggerCallback f) { FSQLTrigger.Set(c, f); }

void TEngineHooks::CryptoInit(const void* key, int32_t keyLen, void*& outData, int32_t& outDataBytes) {
    // Cleared first, so a callback that sets nothing leaves the caller a null context of 0 bytes.
    outData = nullptr;
    outDataBytes = 0;
    if (FCryptoInit.Callback != nullptr) {
        FCryptoInit.Callback(FCryptoInit.ClientData, key, keyLen, outData, outDataBytes);
        return;
    }
    void* block = std::calloc(1, CryptoContextSize);
    if (block == nullptr) throw std::bad_alloc();
    // A negative length counts as 0; cast directly, it would become a huge size.
    BlowfishInit(*static_cast<TBlowfishContext*>(block), key, keyLen > 0 ? static_cast<size_t>(keyLen) : 0);
    outData = block;
    outDataBytes = CryptoContextSize;
}

// Changes the chaining state in the context, so the blocks of one buffer must come in order, and
// CryptoReset must follow before the next buffer starts.
void TEngineHooks::EncryptBlock(void* data, void* blockBuffer) {
    if (FEncryptBlock.Callback != nullptr) {
        FEncryptBlock.Callback(FEncryptBlock.ClientData, data, blockBuffer);
        return;
    }
    BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(data), blockBuffer);
}

void TEngineHooks::DecryptBlock(void* data, void* blockBuffer) {
    if (FDecryptBlock.Callback != nullptr) {
        FDecryptBlock.Callback(FDecryptBlock.ClientData, data, blockBuffer);
        return;
    }
    BlowfishDecryptCBC(*static_cast<TBlowfishContext*>(data), blockBuffer);
}

void TEngineHooks::CryptoReset(void* data) {
    if (FCryptoReset.Callback != nullptr) {
        FCryptoReset.Callback(FCryptoReset.ClientData, data);
        return;
    }
    BlowfishResetCBC(*static_cast<TBlowfishContext*>(data));
}

void TEngineHooks::Encrypt(void* data, void* buffer, int32_t bufferSize) {
    // Built before any block is touched, so the reset follows the last block on each way out,
    // including the early return below.
    TResetOnExit reset([this, data] { CryptoReset(data); });
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (FEncryptBlock.Callback == nullptr) {
        // A size of 20 gives 2 blocks, and the last 4 bytes stay as they are. The test also keeps
        // a negative size from turning into a huge block count.
        if (bufferSize >= 8)
            BlowfishEncryptCBCBlocks(*static_cast<TBlowfishContext*>(data), bytes, static_cast<size_t>(bufferSize / 8));
        return;
    }
    for (int32_t k = 0; k < bufferSize / 8; ++k) EncryptBlock(data, bytes + 8 * static_cast<size_t>(k));
}

void TEngineHooks::EncryptBuffers(void* data, uint8_t* const* buffers, size_t count, int32_t bufferSize) {
    // The batch path resets once at its end, while a reset callback must run after each buffer and
    // a block callback must see each block. Either one therefore sends the work through Encrypt.
    // Buffers under 8 bytes go that way too: no block is enciphered, but the reset still happens.
    if (FEncryptBlock.Callback != nullptr || FCryptoReset.Callback != nullptr || bufferSize < 8) {
        for (size_t i = 0; i < count; ++i) Encrypt(data, buffers[i], bufferSize);
        return;
    }
    TResetOnExit reset([this, data] { CryptoReset(data); });
    BlowfishEncryptCBCBuffers(*static_cast<TBlowfishContext*>(data), buffers, count, static_cast<size_t>(bufferSize / 8));
}

void TEngineHooks::Decrypt(void* data, void* buffer, int32_t bufferSize) {
    TResetOnExit reset([this, data] { CryptoReset(data); });
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // Depends on the decrypt callback alone: with just an encrypt callback installed, the data is
    // still deciphered by Blowfish here.
    if (FDecryptBlock.Callback == nullptr) {
        if (bufferSize >= 8)
            BlowfishDecryptCBCBlocks(*static_cast<TBlowfishContext*>(data), bytes, static_cast<size_t>(bufferSize / 8));
        return;
    }
    for (int32_t k = 0; k < bufferSize / 8; ++k) DecryptBlock(data, bytes + 8 * static_cast<size_t>(k));
}

void TEngineHooks::Compress(const void* inBuffer, int32_t inBytes, uint8_t level, std::vector<uint8_t>& outBuffer) {
    outBuffer.clear();
    bool ok = false;
    try {
        if (FCompress.Callback != nullptr) {
            FCompress.Callback(FCompress.ClientData, inBuffer, inBytes, level, outBuffer);
            // A callback that returns counts as success whatever its Boolean says; it reports
            // failure by throwing.
            ok = true;
        } else {
            ok = DeflateBlock(inBuffer, inBytes, level, outBuffer);
        }
    } catch (...) {
        // Covers allocation failures as well as exceptions of the callback, so callers see a
        // single kind of error.
        ok = false;
    }
    if (!ok) {
        // The swap frees the memory, which clear would keep as capacity. The error is raised
        // outside the try, where the catch-all cannot swallow it.
        std::vector<uint8_t>().swap(outBuffer);
        FOwner.RaiseError(QUARRY_COMPRESS);
    }
}

void TEngineHooks::Decompress(const void* inBuffer, int32_t inBytes, int32_t maxOutBytes,
                              std::vector<uint8_t>& outBuffer) {
    outBuffer.clear();
    bool ok = false;
    try {
        if (FDecompress.Callback != nullptr) {
            FDecompress.Callback(FDecompress.ClientData, inBuffer, inBytes, maxOutBytes, outBuffer);
            // Nothing holds a callback to the limit while it writes, so the size is checked
            // afterwards. A negative limit fails whatever the callback produced.
            ok = maxOutBytes >= 0 && outBuffer.size() <= static_cast<size_t>(maxOutBytes);
        } else {
            ok = InflateBlock(inBuffer, inBytes, maxOutBytes, outBuffer);
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        std::vector<uint8_t>().swap(outBuffer);  // no output stays allocated
        FOwner.RaiseError(QUARRY_UNCOMPRESS);
    }
}

const uint8_t* TEngineHooks::TextIndexFilter(const std::string& tableName, const std::string& fieldName,
                                             const uint8_t* inBuffer, int32_t inBytes, int32_t& outBytes,
                                             std::vector<uint8_t>& storage) {
    outBytes = inBytes;
    if (FTextIndexFilter.Callback == nullptr) return inBuffer;
    try {
        // The callback edits a copy, so it may change the length freely, and the original stays
        // intact as the fallback.
        std::string text(reinterpret_cast<const char*>(inBuffer), inBytes > 0 ? static_cast<size_t>(inBytes) : 0);
        FTextIndexFilter.Callback(FTextIndexFilter.ClientData, tableName, fieldName, text);
        storage.assign(text.begin(), text.end());
        outBytes = static_cast<int32_t>(storage.size());
        // Points into storage, so it holds only until the caller changes or destroys that vector.
        // If the filter removed all text, outBytes is 0 and the pointer may be null.
        return storage.data();
    } catch (...) {
        outBytes = inBytes;
        return inBuffer;
    }
}

bool TEngineHooks::TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                                        const std::string& textIndexToken) {
    if (FTextIndexTokenFilter.Callback == nullptr) return true;
    // Starts as true, so a callback that leaves it alone keeps the word.
    bool include = true;
    try {
        FTextIndexTokenFilter.Callback(FTextIndexTokenFilter.ClientData, tableName, fieldName, textIndexToken,
                                       include);
    } catch (...) {
        // Returns true and not include, which the callback may have set to false before it threw.
        return true;
    }
    return include;
}

void TEngineHooks::LoadFunctionDefinitions() {
    // Done before the callback test, so loading after the hook was removed leaves an empty list
    // instead of the old definitions.
    FreeFunctionDefinitions();
    if (FGetCustomFunctions.Callback == nullptr) return;
    // Null slots let adopt tell the filled ones from those the callback never touched.
    std::vector<TFunctionDefinition*> table(MaxFunctionDefinitions, nullptr);
    uint16_t count = 0;
    // Take ownership of every slot the callback filled, whatever count it
    // reports, so that nothing leaks when the callback raises or lies.
    auto adopt = [&table, this](uint16_t reported) {
        const size_t kept = std::min<size_t>(reported, MaxFunctionDefinitions);
        // Visits the whole table, not just the reported part. With a count of 3 and slots 0, 1, 2
        // and 5 filled, the first three are kept, and slot 5 is deleted when its unique_ptr goes
        // out of scope. A count of 5000 is cut to 1024.
        for (size_t i = 0; i < MaxFunctionDefinitions; ++i) {
            std::unique_ptr<TFunctionDefinition> definition(table[i]);
            table[i] = nullptr;
            if (definition == nullptr || i >= kept) continue;
            if (definition->ParamCount > MaxFunctionParams) continue;  // not what the record can hold
            FFunctions.push_back(std::move(definition));
        }
    };
    {
        // If the callback throws, adopt(0) keeps nothing and deletes each record already placed.
        // The inner block ends this guard before the normal adopt below.
        rtl::TOnFailure release{[&] { adopt(0); }};
        FGetCustomFunctions.Callback(FGetCustomFunctions.ClientData, count, table.data(),
                                     static_cast<uint16_t>(MaxFunctionDefinitions - 1));
    }
    // Empty or rejected slots close up, so a position can differ from its slot: with slots 0, 1
    // and 3 filled and a count of 4, slot 3 becomes position 3.
    adopt(count);
}

// Ends the life of the pointers the two lookups returned, so callers must not hold them across
// this call or a reload.
void TEngineHooks::FreeFunctionDefinitions() { FFunctions.clear(); }

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByPos(uint16_t functionIndex) const {
    if (functionIndex == 0 || functionIndex > FFunctions.size()) return nullptr;
    return FFunctions[functionIndex - 1].get();
}

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByName(const std::string& nameOfFunction) const {
    // Searches in load order; a later definition with an equal name can be reached by position
    // only.
    for (const auto& definition : FFunctions)
        if (os::CompareNames(definition->FunctionName.Get(), nameOfFunction) == 0) return definition.get();
    return nullptr;
}

void TEngineHooks::CustomFunction(const std::string& functionName, uint16_t inParamCount,
                                  const TFieldDefinition* inParamDefinitions, const uint8_t* inRecordBuffer,
                                  uint8_t resultDataType, uint8_t resultSubType, int32_t& resultSize,
                                  uint8_t*& resultBuffer) {
    // Set before the test, so the caller can tell from null that there is no result to free.
    // resultSize is not touched here and keeps the caller's value when no callback is set.
    resultBuffer = nullptr;
    if (FCustomFunction.Callback == nullptr) return;
    FCustomFunction.Callback(FCustomFunction.ClientData, functionName, inParamCount, inParamDefinitions,
                             inRecordBuffer, resultDataType, resultSubType, resultSize, resultBuffer);
}

void TEngineHooks::Trigger(uint8_t triggerType, TDataSession* dataSession, TDataDirectory* dataDirectory,
                           TDataCursor* dataCursor, int32_t recordNumber, const uint8_t* recordBuffer,
                           const uint8_t* oldRecordBuffer) {
    // Tested before the guard is built, so without a callback the session is not touched at all.
    if (FTrigger.Callback == nullptr) return;
    TInsideEngineGuard inside(dataSession);
    FTrigger.Callback(FTrigger.ClientData, triggerType, dataSession, dataDirectory, dataCursor, recordNumber,
                      recordBuffer, oldRecordBuffer);
}

void TEngineHooks::Error(uint8_t errorType, TDataSession* dataSession, TDataDirectory* dataDirectory,
                         TDataCursor* dataCursor, int32_t recordNumber, const uint8_t* recordBuffer,
                         const std::exception& e, uint8_t& response) {
    if (FError.Callback == nullptr) return;
    TInsideEngineGuard inside(dataSession);
    // The callback gets response by reference, so the value the caller put there is the answer
    // unless the callback changes it.
    FError.Callback(FError.ClientData, errorType, dataSession, dataDirectory, dataCursor, recordNumber, recordBuffer,
                    e, response);
}

void TEngineHooks::TransactionTrigger(uint8_t triggerType, TDataSession* dataSession, TDataDirectory* dataDirectory,
                                      const std::vector<std::string>* tables) {
    if (FTransactionTrigger.Callback == nullptr) return;
    TInsideEngineGuard inside(dataSession);
    // The table list is passed on unread, so a null pointer reaches the callback as null.
    FTransactionTrigger.Callback(FTransactionTrigger.ClientData, triggerType, dataSession, dataDirectory, tables);
}

void TEngineHooks::SQLTrigger(TDataSession* dataSession, TDataDirectory* dataDirectory, uint8_t statementType,
                              const std::string& sql, double executionTime, int32_t rowsAffected) {
    if (FSQLTrigger.Callback == nullptr) return;
    // Lives until the function returns, so the flag is put back after the callback ends or throws;
    // a null session is accepted.
    TInsideEngineGuard inside(dataSession);
    FSQLTrigger.Callback(FSQLTrigger.ClientData, dataSession, dataDirectory, statementType, sql, executionTime,
                         rowsAffected);
}

}  // namespace quarry
