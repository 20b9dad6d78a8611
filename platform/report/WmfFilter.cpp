/*
 * Writes each page of a report as a metafile of its own, with the page number in the file name
 * from page 2 on.
 */
#include "platform/report/ExportFilters.h"
#include "platform/report/WmfWriter.h"

namespace report {

// Page 2 of "out/a.wmf" becomes "out/a_2.wmf"; a dot before the last slash belongs to a directory
// and is no extension.
std::string TQRWMFFilter::PageFileName(const std::string& fileName, int number) {
    if (number <= 1) return fileName;
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return fileName + "_" + std::to_string(number);
    return fileName.substr(0, dot) + "_" + std::to_string(number) + fileName.substr(dot);
}

void TQRWMFFilter::AddPage(const TQRPageList& page, int number) {
    WriteFile(PageFileName(FileName(), number), BuildPageMetafile(page, Store().PageWidth, Store().PageHeight));
}

}  // namespace report
