#pragma once
// Protections: objects that code data in place (encrypt, decrypt, scramble,
// digest) over buffers, streams, files and strings. A protection may chain one
// further protection, which it holds by a counted reference and to which it
// passes every coding step; a chain never leads back to itself. Objects of this
// tree live in std::shared_ptr. One thread at a time per object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/SCExcept.h"

namespace archive {

class TStream;

enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };
using TPActions = uint8_t;  // bit (1 << action) per action
constexpr TPActions ActionBit(TPAction action) { return TPActions(1u << action); }
constexpr TPActions kAllActions = 0x1F;

// Errors of the framework; all derive from the component's general error.
class EProtection : public EArchiveError {
public:
    using EArchiveError::EArchiveError;
};
class EStringFormat : public EArchiveError {
public:
    using EArchiveError::EArchiveError;
};
class ECipherException : public EArchiveError {
public:
    ECipherException(const std::string& message, int32_t errorCode) : EArchiveError(message), ErrorCode(errorCode) {}
    int32_t ErrorCode;
};

// The general error of the parts of the framework this component leaves out.
[[noreturn]] void RaiseNotImplemented(int number);

// Process-wide progress callback of coding (Sender, Current, Maximal); none by default.
using TProtectionProgress = void (*)(const void* sender, int64_t current, int64_t maximal);
void SetProtectionProgress(TProtectionProgress progress);

class TProtection : public std::enable_shared_from_this<TProtection> {
public:
    explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    virtual void CodeBegin(TPAction action);
    virtual void CodeEnd(TPAction action);
    virtual void CodeData(uint8_t* buffer, size_t bufferSize, TPAction action);

    // Dest defaults to Source; dataSize below 0 codes all of Source from
    // position 0. paCalc reads and codes only; other actions write each coded
    // chunk at the destination's running position (in place for one stream).
    virtual void CodeStream(TStream* source, TStream* dest, int64_t dataSize, TPAction action);
    // A distinct, non-blank Dest (or paCalc) codes Source into Dest; otherwise
    // Source is coded in place.
    virtual void CodeFile(const std::string& source, const std::string& dest, TPAction action);
    // paDecode turns the text into bytes with the format first; other actions
    // code the bytes and return them as text in the format.
    virtual std::string CodeString(const std::string& source, TPAction action, int format);
    virtual size_t CodeBuffer(uint8_t* buffer, size_t bufferSize, TPAction action);

    std::string Identity() const;  // left out of this component

    std::shared_ptr<TProtection> Protection() const { return FProtection; }
    // Throws EProtection when the new chain would lead back to this object.
    void SetProtection(std::shared_ptr<TProtection> protection);
    TPActions Actions() const { return FActions; }
    void SetActions(TPActions actions) { FActions = actions; }
    bool HasAction(TPAction action) const { return (FActions & ActionBit(action)) != 0; }

protected:
    static void ReportProgress(const void* sender, int64_t current, int64_t maximal);

private:
    std::shared_ptr<TProtection> FProtection;
    TPActions FActions = kAllActions;
};

}  // namespace archive
