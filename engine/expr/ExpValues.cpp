/*
 * Turns the raw bytes of a value into a number, reading the width and signedness that its data
 * type code calls for. The narrow integer reader goes through the wide one, while the floating
 * reader has its own switch because it also takes Float and BCD.
 */
#include "engine/expr/ExpValues.h"

#include <cstring>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/tables/FieldDefinition.h"
#include "platform/rtl/Bcd.h"

namespace quarry {

namespace {
// Copies the bytes out because value may sit at any alignment, where dereferencing a cast pointer
// would be undefined.
template <typename T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
}  // namespace

int32_t SmallIntegerValue(uint8_t dataType, const uint8_t* value) {
    // Going through unsigned keeps the low 32 bits: a LargeInt of 4294967301 gives 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(LargeIntegerValue(dataType, value))));
}

int64_t LargeIntegerValue(uint8_t dataType, const uint8_t* value) {
    if (!value) return 0;
    switch (dataType) {
        case ftSmallInt: return Read<int16_t>(value);
        case ftInteger: return Read<int32_t>(value);
        case ftWord: return Read<uint16_t>(value);
        case ftLargeInt: return Read<int64_t>(value);
        default: return 0;
    }
}

long double FloatValue(uint8_t dataType, const uint8_t* value) {
    if (!value) return 0;
    switch (dataType) {
        case ftSmallInt: return Read<int16_t>(value);
        case ftInteger: return Read<int32_t>(value);
        case ftWord: return Read<uint16_t>(value);
        case ftLargeInt: return static_cast<long double>(Read<int64_t>(value));
        case ftFloat: return Read<double>(value);
        case ftBCD: {
            rtl::TBcd bcd;
            std::memcpy(&bcd, value, sizeof(bcd));
            rtl::Currency c;
            if (!rtl::BCDToCurr(bcd, c)) return 0;
            // Currency counts ten-thousandths, so 125000 becomes 12.5.
            return static_cast<long double>(c) / 10000.0L;
        }
        default: return 0;
    }
}

}  // namespace quarry
