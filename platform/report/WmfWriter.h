#pragma once
// A placeable Windows metafile of one page. The page is mapped onto a
// logical grid of UnitsPerInch units (at most 1440, fewer for pages whose
// size would not fit the format's 16-bit coordinates). Objects are created,
// used and deleted at once, so the object table never holds more than two.
// Text is written in windows-1252. Pure; thread-safe.
#include <cstdint>
#include <string>

#include "platform/report/DisplayList.h"

namespace report {

namespace wmf {
// The 22-byte placeable header: key, handle 0, bounding box, units per inch,
// reserved 0, checksum (XOR of the ten words before it).
std::string PlaceableHeader(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t unitsPerInch);
// The 18-byte metafile header.
std::string MetaHeader(uint32_t sizeInWords, uint16_t numberOfObjects, uint32_t maxRecordWords);
// One record: size in words, function, parameters.
std::string Record(uint16_t function, const std::string& params);
}  // namespace wmf

std::string BuildPageMetafile(const TQRPageList& page, int32_t pageWidth, int32_t pageHeight);

}  // namespace report
