/*
 * Collects the pages as CSV text in body_, with an empty line between pages, and writes the file
 * in one go in Finish, which must therefore come after the last AddPage.
 */
#include "platform/report/ExportFilters.h"

namespace report {

void TQRCSVFilter::AddPage(const TQRPageList& page, int number) {
    if (number > 1) body_ += "\r\n";
    for (const auto& row : TextRows(page)) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string value = ItemText(*row[i]);
            // A value holding the separator, a quote or a line break is quoted, with inner quotes
            // doubled: a"b becomes "a""b".
            if (value.find_first_of(std::string(1, separator_) + "\"\r\n") != std::string::npos) {
                std::string quoted = "\"";
                for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                value = quoted + "\"";
            }
            line += (i ? std::string(1, separator_) : std::string()) + value;
        }
        body_ += line + "\r\n";
    }
}

// The three leading bytes are the UTF-8 byte order mark.
void TQRCSVFilter::Finish() { WriteFile(FileName(), "\xEF\xBB\xBF" + body_); }

}  // namespace report
