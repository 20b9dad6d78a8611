#pragma once
// The template stream: the bytes of a check template, the same in the
// register's BLOB and in a ".ctf" file. One UTF-8 JSON document:
//
//   { "format": "penwick-report",        refused when different
//     "version": 1,                      refused when newer than ours
//     "title": text,
//     "page": { "paper": "Letter"|"Legal"|"A4"|"A5"|"Executive"|"Custom",
//               "widthMm": n, "heightMm": n, "orientation": "portrait"|"landscape",
//               "marginsMm": [left, top, right, bottom], "columns": int,
//               "columnSpaceMm": n, "units": "mm"|"inches"|"pixels"|"characters"|"native",
//               "duplex": bool, "extendedDuplex": int, "bin": bin name,
//               "customBin": int, "customPaper": int, "copies": int },
//     "options": { "firstPageHeader": bool, "lastPageFooter": bool, "printIfEmpty": bool },
//     "labels": { "firstLabel": int, "labelCount": int },
//     "datasets": [ { "name", "database", "sql": [line, ...],
//                     "fields": [field], "calcFields": [field] } ],
//         field = { "name", "type": "string"|"integer"|"number"|"currency"|"date"|"boolean", "size": int }
//     "master": dataset name,
//     "bands": [ { "type": "title"|"pageHeader"|"columnHeader"|"detail"|"groupHeader"|
//                          "groupFooter"|"summary"|"pageFooter",
//                  "name", "heightMm": n, "enabled": bool,
//                  group headers only: "expression", "footer": band name,
//                  "elements": [element] } ] }
//
//   element = { "kind": "label"|"data"|"expr"|"sysdata"|"shape"|"memo"|"image", "name",
//               "rectMm": [left, top, width, height],
//               "font": { "family", "size", "height", "bold", "italic", "underline",
//                         "strikeOut", "color" },
//               "alignment": "left"|"center"|"right", "autoSize", "wordWrap",
//               "autoStretch", "transparent", "color",
//               "frame": { "top", "bottom", "left", "right", "widthMm", "style", "color" },
//               "enabled",
//               then by kind: label "caption"; data "dataSet", "dataField", "mask";
//               expr "expression", "mask", "resetAfterPrint"; sysdata "data"
//               (pageNumber, pageCount, date, time, dateTime, reportTitle, detailNo), "text";
//               shape "shape" (horLine, vertLine, rectangle, roundRect, circle),
//               "pen": { "widthMm", "style", "color" }, "brush": { "clear", "color" };
//               memo "lines": [text]; image "picture" (PNG, base64), "stretch", "center" }
//
// Colours are "#rrggbb"; pen and frame styles "solid", "dash", "dot", "clear".
// Writing puts the keys in the order above with two-space indentation and
// numbers in their shortest exact form, so that the same template always
// gives the same bytes. Reading ignores unknown keys, takes the default for a
// missing one, and refuses a stream that is not JSON, a value of the wrong
// type or out of range, an unknown element kind or band type, and anything
// over the limits below. A template holds no script.
// Main thread only; no member keeps state.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/report/ReportTemplate.h"

namespace report {

inline constexpr const char* kTemplateFormat = "penwick-report";
inline constexpr int kTemplateVersion = 1;
inline constexpr size_t kMaxTemplateBytes = 10u * 1024 * 1024;
inline constexpr size_t kMaxPictureBytes = 4u * 1024 * 1024;
inline constexpr size_t kMaxBands = 64;
inline constexpr size_t kMaxElements = 2000;  // in the whole template
inline constexpr size_t kMaxSqlLines = 200;
inline constexpr size_t kMaxDataSets = 32;
inline constexpr size_t kMaxFields = 500;     // per dataset, data and calculated each
inline constexpr size_t kMaxMemoLines = 1000;
inline constexpr double kMaxLengthMm = 10000;

std::string EncodeTemplate(const TReportTemplate& t);

// Reads a stream into target. On failure target is left as it was, false is
// returned and *error (when given) says what was refused.
bool DecodeTemplate(const std::string& bytes, TReportTemplate& target, std::string* error = nullptr);

// Elements alone (the designer's clipboard): a JSON array of element objects
// as above, with the same limits. Decoding returns false and leaves out
// unchanged on failure.
std::string EncodeElements(const std::vector<const TQRPrintable*>& elements);
bool DecodeElements(const std::string& bytes, std::vector<std::unique_ptr<TQRPrintable>>& out,
                    std::string* error = nullptr);

}  // namespace report
