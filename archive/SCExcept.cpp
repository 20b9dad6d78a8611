/*
 * Turns a native error number into the text and code that an exception carries. Two tables do the
 * work: kNativeMap leads from the number to a code, and the code indexes kMessages. BuildMessage
 * chains both lookups, fills the placeholders through FormatText and adds the prefix and the
 * number; the constructors hand its result to the base class and look the code up again for
 * ErrorCode.
 */
#include "archive/SCExcept.h"

#include <cstdio>

namespace archive {

namespace {

// The position of a text is its error code, so an entry inserted in the middle would shift the
// codes after it away from what kNativeMap holds.
const char* const kMessages[41] = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find 64-bit directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several times",
    "Deflate64 compression method is not supported",
    "MakeSFX error",
    "Hashed list of file names is invalid",
    "Cannot delete folder \"%s\"",
    "File name is too long: \r\n\"%s\"",
    "Multiple transactions are not supported for multi-volume archives",
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",
    "Disk is full. There is not enough free space on disk.",
    "Invalid password. Cannot decompress encrypted file.",
};

// Code of each native number 0 to 67.
const int8_t kNativeMap[68] = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,   // 0-9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,   // 10-19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,   // 20-29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21,  // 30-39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28,  // 40-49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34,  // 50-59
    35, 36, 37, 38, 38, 39, 39, 40,          // 60-67
};

}  // namespace

std::string FormatText(const std::string& pattern, const TFormatArgs& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A percent sign at the very end has nothing to introduce and is copied as it is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        size_t j = i + 1;
        if (pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') width = width * 10 + (pattern[j++] - '0');
        // For an unknown placeholder only the percent sign is written and i stays put, so the
        // characters after it follow as ordinary text: "%5x" comes out unchanged.
        if (j >= pattern.size() || (pattern[j] != 's' && pattern[j] != 'd')) {
            out += c;
            continue;
        }
        std::string value;
        // Once the values run out, value stays empty but the width still applies: "%5d" then gives
        // five spaces.
        if (next < args.size()) {
            const TFormatArg& a = args[next++];
            if (const std::string* s = std::get_if<std::string>(&a)) value = *s;
            else value = std::to_string(std::get<int64_t>(a));
        }
        // Pads on the left and never cuts: 42 under "%5d" becomes three spaces and 42, while a
        // longer value stays whole.
        if (static_cast<int>(value.size()) < width) value.insert(0, width - value.size(), ' ');
        out += value;
        i = j;
    }
    return out;
}

int32_t ESCException::CodeForNative(int32_t nativeErr) {
    // The bound equals the length of kNativeMap and must grow with it. Inside the map, 19 and 23
    // both give code 9, the "Cannot create file" text.
    if (nativeErr < 0 || nativeErr >= 68) return 0;
    return kNativeMap[nativeErr];
}

const char* ESCException::MessageForCode(int32_t code) {
    if (code < 0 || code > 40) code = 0;
    return kMessages[code];
}

std::string ESCException::BuildMessage(int32_t nativeErr, const TFormatArgs* args, const std::string& componentName) {
    std::string text = MessageForCode(CodeForNative(nativeErr));
    // Without args the pattern is not formatted at all, so a "%s" in it stays visible. The
    // component name is added only afterwards, which keeps a percent sign in that name from being
    // read as a placeholder.
    if (args) text = FormatText(text, *args);
    if (!componentName.empty()) text = componentName + ": " + text;
    char number[24];
    std::snprintf(number, sizeof number, "%5d", static_cast<int>(nativeErr));
    std::string n = number;
    // The padding blanks become zeros: 19 is printed as three blanks and 19, then turned into
    // 00019.
    for (char& ch : n)
        if (ch == ' ') ch = '0';
    return text + " - Native error: " + n;
}

// BuildMessage is static because it runs before the base class is constructed.
ESCException::ESCException(int32_t nativeErr, const std::string& componentName)
    : rtl::Exception(BuildMessage(nativeErr, nullptr, componentName)),
      ErrorCode(CodeForNative(nativeErr)),
      NativeError(nativeErr) {}

ESCException::ESCException(int32_t nativeErr, const TFormatArgs& args, const std::string& componentName)
    : rtl::Exception(BuildMessage(nativeErr, &args, componentName)),
      ErrorCode(CodeForNative(nativeErr)),
      NativeError(nativeErr) {}

}  // namespace archive
