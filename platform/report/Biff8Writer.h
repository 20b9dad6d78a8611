#pragma once
// The workbook stream of a one-sheet binary workbook (BIFF8): the globals
// (BOF, CODEPAGE, WINDOW1, FONT, FORMAT, XF, STYLE, BOUNDSHEET, EOF) and one sheet
// (BOF, DIMENSIONS, NUMBER and LABEL cells, WINDOW2, EOF). Each record is
// built by one encoder below so that its bytes can be checked against its
// layout. A text cell without text is written as no record (an empty cell
// that keeps the columns after it in place). The sheet holds at most 65536 rows of 256 cells; a text cell holds
// at most 4000 UTF-16 units. Pure; thread-safe.
#include <cstdint>
#include <string>
#include <vector>

namespace report {

struct TBiffCell {
    bool IsNumber = false;
    bool IsMoney = false;  // a number shown in the workbook's money format
    double Number = 0;
    std::u16string Text;
};

namespace biff {
std::string Record(uint16_t id, const std::string& body);
std::string Bof(uint16_t substreamType);                        // 0x0005 globals, 0x0010 sheet
std::string Number(uint16_t row, uint16_t col, uint16_t xf, double value);
std::string Label(uint16_t row, uint16_t col, uint16_t xf, const std::u16string& text);
std::string BoundSheet(uint32_t sheetOffset, const std::u16string& name);
std::string Format(uint16_t index, const std::u16string& code);
}  // namespace biff

// moneyFormat is the number format code of the money cells (a FORMAT record
// and a cell XF of their own); empty when no cell is money.
std::string BuildWorkbookStream(const std::vector<std::vector<TBiffCell>>& rows, const std::u16string& sheetName,
                                const std::u16string& moneyFormat = u"");

// The stream as "Workbook" in a compound file, as bytes. Raises
// rtl::EFCreateError when the compound file cannot be made.
std::string CompoundFileBytes(const std::string& workbookStream);

}  // namespace report
