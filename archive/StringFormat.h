#pragma once
// Converters between raw bytes and text, found by format id in a registry that
// holds the six built-in formats (the default, id -1, is 4196). Only the plain
// copy (id 1) converts here; the others raise "Not implemented" for any
// non-empty input.
#include <cstdint>
#include <string>
#include <vector>

namespace archive {

constexpr int kFormatDefault = -1;
constexpr int kFormatCopy = 1;
constexpr int kFormatHEX = 16;
constexpr int kFormatHEXL = 1016;
constexpr int kFormatMIME64 = 4196;
constexpr int kFormatUU = 21845;
constexpr int kFormatXX = 22616;

class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    virtual int Format() const { return kFormatCopy; }
    virtual std::string Name() const { return "copy Input to Output"; }
    virtual std::string ToStr(const std::string& text) const { return text; }   // text to bytes
    virtual std::string StrTo(const std::string& bytes) const { return bytes; }  // bytes to text
    virtual bool IsValid(const std::string&, bool /*isText*/) const { return true; }
};

// A format whose conversions this component leaves out.
class TStringFormatNotProvided : public TStringFormat {
public:
    TStringFormatNotProvided(int format, const char* name, int notImplementedNumber)
        : FFormat(format), FName(name), FNumber(notImplementedNumber) {}
    int Format() const override { return FFormat; }
    std::string Name() const override { return FName; }
    std::string ToStr(const std::string& text) const override;
    std::string StrTo(const std::string& bytes) const override;
    bool IsValid(const std::string& data, bool isText) const override;

private:
    int FFormat;
    const char* FName;
    int FNumber;
};

// The registered format of an id (-1: the default), or nullptr.
const TStringFormat* FindStringFormat(int format);
// Replaces the registered format of the same id or appends it; id -1 is skipped.
// The formats must outlive the registry.
void RegisterTextFormats(const std::vector<const TStringFormat*>& formats);

// Empty input or format 0 give an empty result; an unknown id raises
// EStringFormat "String Format "<id>" not exists.", input the format refuses
// another EStringFormat.
std::string TextToBytes(const std::string& value, int format);
std::string BytesToText(const std::string& value, int format);
// len below 0 means up to the first zero byte.
std::string TextToBytes(const char* value, int64_t len, int format);
std::string BytesToText(const void* value, int64_t len, int format);

}  // namespace archive
