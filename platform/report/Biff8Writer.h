#pragma once
// The workbook stream of a one-sheet binary workbook (BIFF8): the globals
// (BOF, CODEPAGE, WINDOW1, FONT, XF, STYLE, BOUNDSHEET, EOF) and one sheet
// (BOF, DIMENSIONS, NUMBER and LABEL cells, WINDOW2, EOF). Each record is
// built by one encoder below so that its bytes can be checked against its
// layout. The sheet holds at most 65536 rows of 256 cells; a text cell holds
// at most 4000 UTF-16 units. Pure; thread-safe.
#include <cstdint>
#include <string>
#include <vector>

namespace report {

struct TBiffCell {
    bool IsNumber = false;
    double Number = 0;
    std::u16string Text;
};

namespace biff {
std::string Record(uint16_t id, const std::string& body);
std::string Bof(uint16_t substreamType);                        // 0x0005 globals, 0x0010 sheet
std::string Number(uint16_t row, uint16_t col, uint16_t xf, double value);
std::string Label(uint16_t row, uint16_t col, uint16_t xf, const std::u16string& text);
std::string BoundSheet(uint32_t sheetOffset, const std::u16string& name);
}  // namespace biff

std::string BuildWorkbookStream(const std::vector<std::vector<TBiffCell>>& rows, const std::u16string& sheetName);

// Writes the stream as "Workbook" into a new compound file (replacing path).
// Raises rtl::EFCreateError when the file cannot be written.
void WriteCompoundFile(const std::string& path, const std::string& workbookStream);

}  // namespace report
