#pragma once
// Shared by the import readers' fuzz targets: small limits, a reading context
// in a fixed day-first format, and the checks every reader's rows must pass
// (values within their columns, no more rows than the limit).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/output/ImportReaders.h"
#include "app/output/ImportText.h"

namespace penwick::importfuzz {

inline TImportContext Context() {
    TImportContext c;
    c.FileName = "fuzz";
    c.Formats.ShortDateFormat = "dd/mm/yyyy";
    c.Formats.DateSeparator = '/';
    c.Today = 45000;
    c.Limits.MaxFileBytes = 1 << 20;
    c.Limits.MaxLineBytes = 4096;
    c.Limits.MaxFields = 32;
    c.Limits.MaxRows = 2000;
    c.AskPassword = [](std::string& key) {
        key = "key";
        return true;
    };
    return c;
}

inline size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The rows as ReadImportFile hands them on: check numbers settled (a reader
// keeps a number of digits whole until then).
inline void Check(TImportFile file, const TImportContext& c) {
    if (file.Rows.size() > c.Limits.MaxRows) std::abort();
    for (TImportRow& row : file.Rows) SettleCheckNumber(row);
    for (const TImportRow& r : file.Rows) {
        if (Chars(r.PayType) > PayTypeSize || Chars(r.Payee) > PayeeSize || Chars(r.Memo) > MemoSize) {
            std::fprintf(stderr, "import fuzz: a value longer than its column\n");
            std::abort();
        }
        for (int k = 0; k < 3; ++k)
            if (Chars(r.Notes[k]) > NoteSize || Chars(r.Descriptions[k]) > NoteSize) std::abort();
        if (!r.Date) std::abort();  // every reader dates its rows
        if ((r.Income && *r.Income < 0 && file.Kind != TImportKind::Csv && file.Kind != TImportKind::Mac &&
             file.Kind != TImportKind::OldExport) ||
            (r.Expense && *r.Expense < 0 && (file.Kind == TImportKind::Qif || file.Kind == TImportKind::Ofx))) {
            std::fprintf(stderr, "import fuzz: a negative amount from QIF or OFX\n");
            std::abort();
        }
    }
}

// Runs a line reader over the input; bounded errors are fine.
template <class Reader>
void RunLines(const uint8_t* data, size_t size, Reader reader) {
    const TImportContext c = Context();
    try {
        const std::string text = DecodeImportText(std::string(reinterpret_cast<const char*>(data), size));
        Check(reader(SplitImportLines(text, c.FileName, c.Limits), c), c);
    } catch (const rtl::Exception&) {
        // EImportError, EWrongImportPassword, EAbort: refused, as they should be
    }
}

}  // namespace penwick::importfuzz
