#pragma once
// Enumerations and small types of the dataset framework. The numeric values of
// TFieldType, TBookmarkFlag, TDataAction and the index option bits are stored
// or passed to the engine and never change.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/DBErrors.h"

namespace db {

enum TFieldType : int32_t {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
    ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
    ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference,
    ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp,
};
// "String", "Integer", ... as errors name the types.
const char* FieldTypeName(TFieldType type);

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

// In this order: callers compare states (everything from dsCurValue on has
// no buffer of its own).
enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
inline bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deConnectChange,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataAction { daFail = 0, daAbort = 1, daRetry = 2 };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A small set over an enumeration whose values are bit positions below 32.
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) FBits |= Bit(e);
    }
    static constexpr TSet FromBits(uint32_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr TSet& Include(E e) { FBits |= Bit(e); return *this; }
    constexpr TSet& Exclude(E e) { FBits &= ~Bit(e); return *this; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }
    constexpr TSet operator|(TSet o) const { return FromBits(FBits | o.FBits); }
    constexpr bool operator==(const TSet& o) const { return FBits == o.FBits; }

private:
    static constexpr uint32_t Bit(E e) { return 1u << static_cast<uint32_t>(e); }
    uint32_t FBits = 0;
};

enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;
enum TIndexOption { ixPrimary = 0, ixUnique = 1, ixDescending = 2, ixCaseInsensitive = 3, ixExpression = 4,
                    ixNonMaintained = 5 };
using TIndexOptions = TSet<TIndexOption>;

// Bytes with their count: a record buffer, or the buffer of one field value.
// A default one is none (no record; for field data: no value, or only the
// has-value test). At() gives a part only when it lies inside, so a dataset
// class never reads or writes past a buffer it was handed.
template <class Byte>
class TBytes {
public:
    constexpr TBytes() = default;
    constexpr TBytes(Byte* data, size_t size) : FData(data), FSize(data ? size : 0) {}
    template <class Other>
        requires(std::is_const_v<Byte> && std::is_same_v<std::remove_const_t<Byte>, Other>)
    constexpr TBytes(TBytes<Other> other) : FData(other.Data()), FSize(other.Size()) {}

    Byte* Data() const { return FData; }
    size_t Size() const { return FSize; }
    explicit operator bool() const { return FData != nullptr; }
    bool operator==(const TBytes& other) const { return FData == other.FData && FSize == other.FSize; }
    // The count bytes from offset; raises "Buffer of %s bytes has no room for
    // %s bytes at offset %s" when they do not fit (or there is no buffer).
    Byte* At(size_t offset, size_t count) const {
        if (!FData || offset > FSize || count > FSize - offset)
            DatabaseErrorFmt(texts::BufferTooSmall,
                             {std::to_string(FSize), std::to_string(count), std::to_string(offset)});
        return FData + offset;
    }

private:
    Byte* FData = nullptr;
    size_t FSize = 0;
};

// A record buffer: bytes that the dataset class lays out; the framework
// allocates them (zero-filled, of the size the class asks for) and frees them.
using TRecordBuffer = TBytes<uint8_t>;
// A field value in its buffer form, read (TValueBuffer) or written (TConstValueBuffer).
using TValueBuffer = TBytes<uint8_t>;
using TConstValueBuffer = TBytes<const uint8_t>;
// An opaque bookmark of BookmarkSize bytes; empty is no bookmark.
using TBookmark = std::vector<uint8_t>;

}  // namespace db
