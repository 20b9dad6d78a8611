#pragma once
// What the import readers make of a file: one TImportRow per transaction, as
// the wizard's staging table holds it (texts UTF-8), and the limits every
// reader keeps to. A file beyond a limit is refused with EImportError, whose
// message names the file and the line ("bank.qif, line 12: ...").
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

struct TImportRow {
    bool Select = true;
    std::optional<rtl::TDateTime> Date;       // ImportDate
    std::string PayType;                      // a name, a check number, "Void" and a number, or ""
    std::string Payee, Memo;
    std::optional<rtl::Currency> Income, Expense;
    std::optional<rtl::TDateTime> ClearDate;
    std::array<std::string, 3> Descriptions;  // CSV only
    std::array<std::string, 3> Notes;         // CSV only
    bool operator==(const TImportRow&) const = default;
};

enum class TImportKind { Qif, Ofx, Mac, OldExport, Csv };

struct TImportFile {
    TImportKind Kind = TImportKind::Qif;
    std::vector<TImportRow> Rows;
    // CSV: the table has the descriptions and notes; they are shown (and
    // imported) only when every line carried all fourteen values.
    bool ExtraColumns = false;
    bool ExtraColumnsShown = false;
    // What the reader left out and the user should be told before choosing
    // (an investment section, the other accounts of the file).
    std::vector<std::string> Notes;
};

// The transactions of one account of a file that holds several (a QIF
// account list, the statements of an OFX file).
struct TImportAccount {
    std::string Name;
    std::vector<TImportRow> Rows;
};

// Sizes of the staging table's text columns, in characters; longer values
// are cut to them, as the register's own columns hold no more.
constexpr size_t PayTypeSize = 30, PayeeSize = 100, MemoSize = 100, NoteSize = 50;

struct TImportLimits {
    int64_t MaxFileBytes = 64ll << 20;  // 64 MiB
    size_t MaxLineBytes = 64 << 10;     // a line, or an OFX value
    size_t MaxFields = 64;              // values of one delimited line
    size_t MaxRows = 1000000;
};

class EImportError : public rtl::Exception {
public:
    EImportError(const std::string& file, size_t line, const std::string& what);
    EImportError(const std::string& file, const std::string& what);
};

// The value cut to at most size characters (UTF-8 aware).
std::string CutToChars(const std::string& text, size_t size);
// The last part of a path, for messages.
std::string FileTitle(const std::string& path);

}  // namespace penwick
