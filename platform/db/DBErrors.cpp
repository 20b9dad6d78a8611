/*
 * Builds error messages and throws them as EDatabaseError. DatabaseErrorFmt fills its text through
 * FormatText first, while DatabaseError throws the message unchanged.
 */
#include "platform/db/DBErrors.h"

#include "platform/db/DBTypes.h"

namespace db {

// Inserted arguments are not scanned again, so a "%s" inside a name stays as it is. When the
// arguments run out, further "%s" are copied literally; surplus arguments are ignored.
std::string FormatText(const char* text, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(const char* text, std::initializer_list<std::string> args) {
    throw EDatabaseError(FormatText(text, args));
}

const char* FieldTypeName(TFieldType type) {
    // Indexed by the enum's value, so the order must match TFieldType: ftString is 1 and finds
    // "String".
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date", "Time",
        "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle",
        "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT", "Array", "Reference",
        "DataSet", "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid", "TimeStamp"};
    const int i = static_cast<int>(type);
    return i >= 0 && i < static_cast<int>(sizeof names / sizeof names[0]) ? names[i] : "Unknown";
}

}  // namespace db
