#pragma once
// TEngineHooks: the extension points of the engine object. Each is a plain
// callback paired with the client data it receives first; a setter stores both
// and a nil callback removes the hook. Where a default exists it applies while
// no callback is set: Blowfish-CBC encryption keyed as the engine keys it,
// zlib compression, unfiltered full-text text and words. Callbacks return a
// Boolean that the engine ignores.
//
// The engine object owns one TEngineHooks (TDataEngine::Hooks()); every engine
// part encrypts, compresses, filters full-text words, looks up custom functions
// and fires its triggers through it.
//
// Threads: hooks are installed while no session works; the operations may run
// on several session threads at once and keep no state of their own between
// calls, so callbacks that share state protect it themselves. A cipher context
// belongs to one holder at a time.
//
// Errors: compression failures raise engine error 15001 and decompression
// failures 15002, with an empty context, whatever failed inside. Exceptions of
// the text filters are swallowed (the text is indexed unfiltered, every word
// kept). Exceptions of the other callbacks reach the caller; Encrypt and
// Decrypt reset the chaining first.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/ShortString.h"

namespace quarry {

class TDataEngine;
class TDataSession;
class TDataDirectory;
class TDataCursor;
struct TFieldDefinition;

constexpr size_t MaxFunctionDefinitions = 1024;  // table slots 0..1023
constexpr uint8_t MaxFunctionParams = 64;
constexpr int32_t CryptoContextSize = 4184;      // the default Blowfish-CBC context

#pragma pack(push, 1)
// One custom SQL function as the function-list callback describes it.
struct TFunctionDefinition {
    TShortString<128> FunctionName;
    uint8_t ResultType;
    uint8_t ResultSubType;
    uint8_t ParamCount;                // at most MaxFunctionParams
    uint8_t ParamDefinitions[64][2];   // data type and sub-type per parameter; zero after the last
};
#pragma pack(pop)
static_assert(sizeof(TFunctionDefinition) == 260, "the function definition record");

// Record trigger types; record error types; error responses; transaction triggers.
enum : uint8_t { ttBeforeInsert = 0, ttAfterInsert = 1, ttBeforeUpdate = 2, ttAfterUpdate = 3,
                 ttBeforeDelete = 4, ttAfterDelete = 5 };
enum : uint8_t { etInsertError = 0, etUpdateError = 1, etDeleteError = 3 };
enum : uint8_t { erFail = 0, erAbort = 1, erRetry = 2 };
enum : uint8_t { ttStartTransaction = 0, ttCommitTransaction = 1, ttRollbackTransaction = 2 };

// Callback types. A context that pCryptoInitCallback returns is a malloc block
// of outDataBytes bytes that the caller releases with std::free; a custom
// function's result buffer likewise. Output vectors arrive empty.
using pCryptoInitCallback = bool (*)(void* clientData, const void* key, int32_t keyLen, void*& outData,
                                     int32_t& outDataBytes);
using pEncryptBlockCallback = bool (*)(void* clientData, void* data, void* blockBuffer);
using pDecryptBlockCallback = bool (*)(void* clientData, void* data, void* blockBuffer);
using pCryptoResetCallback = bool (*)(void* clientData, void* data);
using pCompressCallback = bool (*)(void* clientData, const void* inBuffer, int32_t inBytes, uint8_t level,
                                   std::vector<uint8_t>& outBuffer);
// maxOutBytes: the most the caller accepts; more is a failure.
using pDecompressCallback = bool (*)(void* clientData, const void* inBuffer, int32_t inBytes,
                                     int32_t maxOutBytes, std::vector<uint8_t>& outBuffer);
using pTextIndexFilterCallback = bool (*)(void* clientData, const std::string& tableName,
                                          const std::string& fieldName, std::string& textToIndex);
using pTextIndexTokenFilterCallback = bool (*)(void* clientData, const std::string& tableName,
                                               const std::string& fieldName, const std::string& textIndexToken,
                                               bool& include);
using pFunctionCallback = bool (*)(void* clientData, const std::string& functionName, uint16_t inParamCount,
                                   const TFieldDefinition* inParamDefinitions, const uint8_t* inRecordBuffer,
                                   uint8_t resultDataType, uint8_t resultSubType, int32_t& resultSize,
                                   uint8_t*& resultBuffer);
// Fills definitions[0 .. count-1] with records allocated by new (the engine
// owns and deletes them) and sets count; highestIndex is the last usable slot.
using pGetFunctionsCallback = bool (*)(void* clientData, uint16_t& functionCount,
                                       TFunctionDefinition** functionDefinitions, uint16_t highestIndex);
using pTriggerCallback = bool (*)(void* clientData, uint8_t triggerType, TDataSession* dataSession,
                                  TDataDirectory* dataDirectory, TDataCursor* dataCursor, int32_t recordNumber,
                                  const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer);
using pErrorCallback = bool (*)(void* clientData, uint8_t errorType, TDataSession* dataSession,
                                TDataDirectory* dataDirectory, TDataCursor* dataCursor, int32_t recordNumber,
                                const uint8_t* recordBuffer, const std::exception& e, uint8_t& response);
using pTransactionTriggerCallback = bool (*)(void* clientData, uint8_t triggerType, TDataSession* dataSession,
                                             TDataDirectory* dataDirectory,
                                             const std::vector<std::string>* tables);
using pSQLTriggerCallback = bool (*)(void* clientData, TDataSession* dataSession, TDataDirectory* dataDirectory,
                                     uint8_t statementType, const std::string& sql, double executionTime,
                                     int32_t rowsAffected);

// zlib's deflate as Compress runs it without a hook: the same bytes, no
// error raised (false on any zlib failure). Safe on any number of threads at once.
bool DeflateBlock(const void* inBuffer, int32_t inBytes, uint8_t level, std::vector<uint8_t>& outBuffer);
// zlib's inflate as Decompress runs it without a hook: never more than
// maxOutBytes; false on a damaged or cut stream or one that inflates past it.
bool InflateBlock(const void* inBuffer, int32_t inBytes, int32_t maxOutBytes, std::vector<uint8_t>& outBuffer);

class TEngineHooks {
public:
    explicit TEngineHooks(TDataEngine& owner);
    ~TEngineHooks();
    TEngineHooks(const TEngineHooks&) = delete;
    TEngineHooks& operator=(const TEngineHooks&) = delete;

    void SetCryptoInitCallback(void* clientData, pCryptoInitCallback callback);
    void SetEncryptBlockCallback(void* clientData, pEncryptBlockCallback callback);
    void SetDecryptBlockCallback(void* clientData, pDecryptBlockCallback callback);
    void SetCryptoResetCallback(void* clientData, pCryptoResetCallback callback);
    void SetCompressCallback(void* clientData, pCompressCallback callback);
    void SetDecompressCallback(void* clientData, pDecompressCallback callback);
    void SetTextIndexFilterCallback(void* clientData, pTextIndexFilterCallback callback);
    void SetTextIndexTokenFilterCallback(void* clientData, pTextIndexTokenFilterCallback callback);
    void SetCustomFunctionCallback(void* clientData, pFunctionCallback callback);
    void SetGetCustomFunctionsCallback(void* clientData, pGetFunctionsCallback callback);
    void SetTriggerCallback(void* clientData, pTriggerCallback callback);
    void SetErrorCallback(void* clientData, pErrorCallback callback);
    void SetTransactionTriggerCallback(void* clientData, pTransactionTriggerCallback callback);
    void SetSQLTriggerCallback(void* clientData, pSQLTriggerCallback callback);

    // Encryption. CryptoInit builds a context for the key (by default a
    // zero-filled 4184-byte Blowfish-CBC context with a zero initial value);
    // the caller releases it with std::free when outDataBytes > 0.
    void CryptoInit(const void* key, int32_t keyLen, void*& outData, int32_t& outDataBytes);
    void EncryptBlock(void* data, void* blockBuffer);  // 8 bytes in place, chained
    void DecryptBlock(void* data, void* blockBuffer);
    void CryptoReset(void* data);                      // chaining back to its start
    // bufferSize div 8 whole blocks from the start, then CryptoReset (also on
    // failure); the last bufferSize mod 8 bytes stay as they are.
    void Encrypt(void* data, void* buffer, int32_t bufferSize);
    void Decrypt(void* data, void* buffer, int32_t bufferSize);
    // Encrypt for each of count buffers of bufferSize bytes, in order; the
    // built-in cipher works on several of them side by side.
    void EncryptBuffers(void* data, uint8_t* const* buffers, size_t count, int32_t bufferSize);

    // Compression: a zlib stream (deflate, 15-bit window, memory level 8,
    // default strategy) at level 0-9. Decompression never produces more than
    // maxOutBytes: a stream that inflates past it raises 15002 before anything
    // beyond it is allocated.
    void Compress(const void* inBuffer, int32_t inBytes, uint8_t level, std::vector<uint8_t>& outBuffer);
    // True while no compression hook is set: Compress is then DeflateBlock.
    bool DefaultCompression() const { return FCompress.Callback == nullptr; }
    // True while no decompression hook is set: Decompress is then InflateBlock.
    bool DefaultDecompression() const { return FDecompress.Callback == nullptr; }
    void Decompress(const void* inBuffer, int32_t inBytes, int32_t maxOutBytes, std::vector<uint8_t>& outBuffer);

    // Full-text filters. TextIndexFilter returns inBuffer itself (outBytes =
    // inBytes) without a callback, else the filtered text held in storage.
    const uint8_t* TextIndexFilter(const std::string& tableName, const std::string& fieldName,
                                   const uint8_t* inBuffer, int32_t inBytes, int32_t& outBytes,
                                   std::vector<uint8_t>& storage);
    bool TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                              const std::string& textIndexToken);

    // Custom functions. Load asks the function-list callback (at Initialize)
    // and keeps at most 1024 definitions, dropping any with more than 64
    // parameters; Free releases them (at Reset).
    void LoadFunctionDefinitions();
    void FreeFunctionDefinitions();
    uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctions.size()); }
    // 1-based; nullptr for 0 or beyond FunctionCount.
    const TFunctionDefinition* GetFunctionDefinitionByPos(uint16_t functionIndex) const;
    // The first whose name equals it without regard to case (user's locale).
    const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& nameOfFunction) const;
    // resultBuffer is nullptr when no callback is set; else the callback's
    // malloc block, which the caller takes over.
    void CustomFunction(const std::string& functionName, uint16_t inParamCount,
                        const TFieldDefinition* inParamDefinitions, const uint8_t* inRecordBuffer,
                        uint8_t resultDataType, uint8_t resultSubType, int32_t& resultSize, uint8_t*& resultBuffer);

    // Notifications. With a callback set, the session's InsideEngine flag is
    // set for the call and cleared afterwards when it was clear before (also
    // when the callback raises). Without one nothing happens, and Error leaves
    // response as the caller set it.
    bool HasTriggerCallback() const { return FTrigger.Callback != nullptr; }
    void Trigger(uint8_t triggerType, TDataSession* dataSession, TDataDirectory* dataDirectory,
                 TDataCursor* dataCursor, int32_t recordNumber, const uint8_t* recordBuffer,
                 const uint8_t* oldRecordBuffer);
    void Error(uint8_t errorType, TDataSession* dataSession, TDataDirectory* dataDirectory, TDataCursor* dataCursor,
               int32_t recordNumber, const uint8_t* recordBuffer, const std::exception& e, uint8_t& response);
    void TransactionTrigger(uint8_t triggerType, TDataSession* dataSession, TDataDirectory* dataDirectory,
                            const std::vector<std::string>* tables);
    void SQLTrigger(TDataSession* dataSession, TDataDirectory* dataDirectory, uint8_t statementType,
                    const std::string& sql, double executionTime, int32_t rowsAffected);

private:
    template <typename F>
    struct Hook {
        void* ClientData = nullptr;
        F Callback = nullptr;
        void Set(void* clientData, F callback) {
            ClientData = callback != nullptr ? clientData : nullptr;
            Callback = callback;
        }
    };

    TDataEngine& FOwner;
    Hook<pCryptoInitCallback> FCryptoInit;
    Hook<pEncryptBlockCallback> FEncryptBlock;
    Hook<pDecryptBlockCallback> FDecryptBlock;
    Hook<pCryptoResetCallback> FCryptoReset;
    Hook<pCompressCallback> FCompress;
    Hook<pDecompressCallback> FDecompress;
    Hook<pTextIndexFilterCallback> FTextIndexFilter;
    Hook<pTextIndexTokenFilterCallback> FTextIndexTokenFilter;
    Hook<pFunctionCallback> FCustomFunction;
    Hook<pGetFunctionsCallback> FGetCustomFunctions;
    Hook<pTriggerCallback> FTrigger;
    Hook<pErrorCallback> FError;
    Hook<pTransactionTriggerCallback> FTransactionTrigger;
    Hook<pSQLTriggerCallback> FSQLTrigger;
    std::vector<std::unique_ptr<TFunctionDefinition>> FFunctions;
};

}  // namespace quarry
