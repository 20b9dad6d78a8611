/*
 * Encodes a table of cells as the record stream of a one-sheet BIFF8 workbook and packs that
 * stream into an OLE compound file. The Put helpers append little-endian values to a record body,
 * and biff::Record sets the id and length in front of it. BuildWorkbookStream joins the globals
 * and then the sheet, and the order counts: cells name their XF record by position, and BOUNDSHEET
 * holds the byte offset at which the sheet begins. CompoundFileBytes then takes the finished
 * stream; the one state kept between calls is the flag for starting libgsf.
 */
#include "platform/report/Biff8Writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include "platform/rtl/Exceptions.h"

namespace report {
namespace {

// Writes the low byte first whatever the byte order of the host: 0x1234 becomes 34 12.
void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}
// memcpy takes the bit pattern without breaking the aliasing rules. The low half goes first, so
// 1.0 becomes six zero bytes, then F0 3F.
void PutDouble(std::string& s, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Put32(s, static_cast<uint32_t>(bits & 0xFFFFFFFFu));
    Put32(s, static_cast<uint32_t>(bits >> 32));
}
// An unformatted unicode string: always 16-bit characters.
void PutUnicode(std::string& s, const std::u16string& text, bool wideCount) {
    // The count is in UTF-16 units, not bytes. The one-byte form holds at most 255, so its callers
    // must pass short text; BoundSheet cuts its name to 31 units.
    if (wideCount) Put16(s, static_cast<uint16_t>(text.size()));
    else s += static_cast<char>(text.size());
    s += '\x01';
    for (char16_t c : text) Put16(s, static_cast<uint16_t>(c));
}

// 4000 units take 8000 bytes. With 6 bytes of cell position and XF and 3 of string header the body
// is 8009 bytes, under the 8224 that a BIFF8 record may hold, so no CONTINUE record is needed.
constexpr size_t kMaxLabelUnits = 4000;
constexpr size_t kMaxRows = 65536;
constexpr size_t kMaxCols = 256;
// Both XF numbers are positions in the run of XF records that BuildWorkbookStream writes: 15 style
// records take 0 to 14. Number 16 exists only when a money format is given.
constexpr uint16_t kCellXf = 15;
constexpr uint16_t kMoneyXf = 16;
constexpr uint16_t kMoneyFormat = 164;  // the first index of a workbook's own formats

std::u16string Truncated(const std::u16string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    // If the last unit kept is the first half of a surrogate pair, it is dropped too: a limit of
    // 31 then gives 30 units.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep surrogate pairs whole
    return text.substr(0, n);
}

std::string Font() {
    std::string b;
    Put16(b, 200);     // height in twips (10 points)
    Put16(b, 0);       // attributes
    Put16(b, 0x7FFF);  // colour: window text
    Put16(b, 400);     // weight
    Put16(b, 0);       // escapement
    b += '\0';         // underline
    b += '\0';         // family
    b += '\0';         // character set
    b += '\0';         // reserved
    PutUnicode(b, u"Arial", false);
    return biff::Record(0x0031, b);
}

std::string Xf(bool style, uint16_t numberFormat = 0) {
    std::string b;
    Put16(b, 0);                          // font
    Put16(b, numberFormat);               // 0: General
    Put16(b, style ? 0xFFF5 : 0x0001);    // style XF / cell XF (locked) with parent 0
    b += '\x20';                          // bottom aligned
    b += '\0';                            // rotation
    b += '\0';                            // indent
    b += style ? '\0' : '\xF8';           // attributes that the cell sets itself
    Put32(b, 0);                          // borders
    Put32(b, 0);
    Put16(b, 0x20C0);                     // pattern colours
    return biff::Record(0x00E0, b);
}

}  // namespace

namespace biff {

// The length counts the body alone, without these 4 header bytes, and has 16 bits, so callers must
// keep the body within the record limit. An empty body gives a record of 4 bytes.
std::string Record(uint16_t id, const std::string& body) {
    std::string r;
    Put16(r, id);
    Put16(r, static_cast<uint16_t>(body.size()));
    return r + body;
}

std::string Bof(uint16_t substreamType) {
    std::string b;
    Put16(b, 0x0600);          // BIFF8
    Put16(b, substreamType);
    Put16(b, 0x0DBB);          // build
    Put16(b, 0x07CC);          // year
    Put32(b, 0);               // file history
    Put32(b, 0x00000006);      // lowest version that can read it
    return Record(0x0809, b);
}

std::string Number(uint16_t row, uint16_t col, uint16_t xf, double value) {
    std::string b;
    Put16(b, row);
    Put16(b, col);
    Put16(b, xf);
    PutDouble(b, value);
    return Record(0x0203, b);
}

std::string Label(uint16_t row, uint16_t col, uint16_t xf, const std::u16string& text) {
    std::string b;
    Put16(b, row);
    Put16(b, col);
    Put16(b, xf);
    PutUnicode(b, Truncated(text, kMaxLabelUnits), true);
    return Record(0x0204, b);
}

std::string BoundSheet(uint32_t sheetOffset, const std::u16string& name) {
    std::string b;
    Put32(b, sheetOffset);
    b += '\0';  // visible
    b += '\0';  // worksheet
    // 31 units is the longest sheet name that Excel accepts.
    PutUnicode(b, Truncated(name, 31), false);
    return Record(0x0085, b);
}

std::string Format(uint16_t index, const std::u16string& code) {
    std::string b;
    Put16(b, index);
    PutUnicode(b, Truncated(code, 255), true);
    return Record(0x041E, b);
}

}  // namespace biff

// Rows and columns beyond the sheet's limits are left out without an error. Rows may differ in
// length.
std::string BuildWorkbookStream(const std::vector<std::vector<TBiffCell>>& rows, const std::u16string& sheetName,
                                const std::u16string& moneyFormat) {
    std::string globals = biff::Bof(0x0005);
    {
        std::string b;
        Put16(b, 1200);  // UTF-16 text
        globals += biff::Record(0x0042, b);
    }
    {
        std::string b;
        Put16(b, 0); Put16(b, 0); Put16(b, 0x3A5C); Put16(b, 0x23BE);
        Put16(b, 0x0038); Put16(b, 0); Put16(b, 0); Put16(b, 1); Put16(b, 0x0258);
        globals += biff::Record(0x003D, b);
    }
    for (int i = 0; i < 4; ++i) globals += Font();
    if (!moneyFormat.empty()) globals += biff::Format(kMoneyFormat, moneyFormat);
    // The order of these records fixes kCellXf and kMoneyXf; one more or one fewer style XF here
    // would shift both.
    for (int i = 0; i < 15; ++i) globals += Xf(true);
    globals += Xf(false);
    if (!moneyFormat.empty()) globals += Xf(false, kMoneyFormat);
    {
        std::string b;
        Put16(b, 0x8000);  // built-in style of XF 0
        b += '\0';         // Normal
        b += '\xFF';
        globals += biff::Record(0x0293, b);
    }
    // The sheet starts after the BOUNDSHEET and EOF records.
    std::string boundProbe = biff::BoundSheet(0, sheetName);
    std::string eof = biff::Record(0x000A, "");
    // BOUNDSHEET holds an offset that depends on its own size. The offset field is always 4 bytes
    // wide, so a probe with offset 0 is as long as the final record. For the name "Sheet1" that is
    // 24 bytes, and with 4 for EOF the sheet starts 28 bytes after the globals so far.
    uint32_t sheetOffset = static_cast<uint32_t>(globals.size() + boundProbe.size() + eof.size());
    globals += biff::BoundSheet(sheetOffset, sheetName) + eof;

    size_t rowCount = std::min(rows.size(), kMaxRows);
    size_t colCount = 0;
    for (size_t r = 0; r < rowCount; ++r) colCount = std::max(colCount, std::min(rows[r].size(), kMaxCols));
    std::string sheet = biff::Bof(0x0010);
    {
        std::string b;
        Put32(b, 0);
        // The end values are one past the last row and column: 3 rows are written as 0 and 3. The
        // row end needs 32 bits, since a full sheet gives 65536.
        Put32(b, static_cast<uint32_t>(rowCount));
        Put16(b, 0);
        Put16(b, static_cast<uint16_t>(colCount));
        Put16(b, 0);
        sheet += biff::Record(0x0200, b);
    }
    for (size_t r = 0; r < rowCount; ++r)
        for (size_t c = 0; c < std::min(rows[r].size(), kMaxCols); ++c) {
            const TBiffCell& cell = rows[r][c];
            if (!cell.IsNumber && cell.Text.empty()) continue;  // an empty cell: no record, its column stays
            // Both casts keep the value, as the loops stop at row 65535 and column 255.
            auto row = static_cast<uint16_t>(r), col = static_cast<uint16_t>(c);
            // Without a money format there is no XF 16, so a money cell falls back to the plain
            // one.
            const uint16_t xf = cell.IsMoney && !moneyFormat.empty() ? kMoneyXf : kCellXf;
            sheet += cell.IsNumber ? biff::Number(row, col, xf, cell.Number) : biff::Label(row, col, xf, cell.Text);
        }
    {
        std::string b;
        Put16(b, 0x06B6); Put16(b, 0); Put16(b, 0); Put16(b, 0x0040); Put16(b, 0);
        Put16(b, 0); Put16(b, 0); Put32(b, 0);
        sheet += biff::Record(0x023E, b);
    }
    sheet += eof;
    std::string stream = globals + sheet;
    // Streams under 4096 bytes would go to the compound file's small-block
    // area; padding keeps the workbook in regular sectors as readers expect.
    if (stream.size() < 4096) stream.resize(4096, '\0');
    return stream;
}

std::string CompoundFileBytes(const std::string& workbookStream) {
    static std::once_flag initialised;
    // gsf_init runs once, even when several threads make their first workbook together.
    std::call_once(initialised, [] { gsf_init(); });
    GsfOutput* sink = gsf_output_memory_new();
    // The compound file holds its own reference to the sink, so the sink can still be read after
    // the compound file is released.
    GsfOutfile* compound = gsf_outfile_msole_new(sink);
    GsfOutput* stream = gsf_outfile_new_child(compound, "Workbook", FALSE);
    bool ok = stream != nullptr &&
              gsf_output_write(stream, workbookStream.size(), reinterpret_cast<const guint8*>(workbookStream.data()));
    if (stream) {
        // The close stands before "&& ok" so that it runs even after a failed write. The child has
        // to be closed before the compound file, which is completed by its own close.
        ok = gsf_output_close(stream) && ok;
        g_object_unref(stream);
    }
    ok = gsf_output_close(GSF_OUTPUT(compound)) && ok;
    g_object_unref(compound);
    std::string bytes;
    if (ok) {
        // The buffer belongs to the sink, so it is copied before the sink is released.
        const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(gsf_output_size(sink)));
    }
    g_object_unref(sink);
    // The error is raised only after the objects above have been released.
    if (!ok) throw rtl::EFCreateError("Cannot create the workbook");
    return bytes;
}

}  // namespace report
