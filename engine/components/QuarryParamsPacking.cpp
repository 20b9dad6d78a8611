// Parameters in the engine's forms: the binary form of each value, and the
// definitions and record buffer that carry them to a statement and back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/FieldDefsTypeMap.h"
#include "engine/components/QuarryParams.h"
#include "platform/db/DBErrors.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/rtl/Bcd.h"

namespace quarry {

using rtl::Variant;

namespace {

// Field types that share one binary layout share a form, so sizing, packing and unpacking agree by
// switching on the same value.
enum class TForm { Unknown, Unsupported, Int16, Bool16, Int32, Date, Time, Float, DateTime, Int64, BCD, Bytes,
                   Blob, Memo, Text };

// A type without a case of its own falls to Unsupported, which the sizing, packing and unpacking
// methods turn into an error that names the parameter. ftWord and ftSmallint share Int16, as do
// ftInteger and ftAutoInc Int32, so code that must tell them apart has to look at the field type
// again.
TForm FormOf(db::TFieldType type) {
    switch (type) {
        case db::ftUnknown: return TForm::Unknown;
        case db::ftSmallint:
        case db::ftWord: return TForm::Int16;
        case db::ftBoolean: return TForm::Bool16;
        case db::ftInteger:
        case db::ftAutoInc: return TForm::Int32;
        case db::ftDate: return TForm::Date;
        case db::ftTime: return TForm::Time;
        case db::ftFloat:
        case db::ftCurrency: return TForm::Float;
        case db::ftDateTime: return TForm::DateTime;
        case db::ftLargeint: return TForm::Int64;
        case db::ftBCD: return TForm::BCD;
        case db::ftBytes:
        case db::ftVarBytes: return TForm::Bytes;
        case db::ftBlob:
        case db::ftGraphic:
        case db::ftParadoxOle:
        case db::ftDBaseOle:
        case db::ftTypedBinary: return TForm::Blob;
        case db::ftMemo:
        case db::ftFmtMemo: return TForm::Memo;
        case db::ftString:
        case db::ftFixedChar:
        case db::ftWideString:
        case db::ftGuid: return TForm::Text;
        default: return TForm::Unsupported;
    }
}

bool IsBlobType(db::TFieldType type) { return FormOf(type) == TForm::Blob || FormOf(type) == TForm::Memo; }

// Trailing blanks go from plain strings (not fixed-character ones).
bool CutsTrailingBlanks(db::TFieldType type) {
    return type == db::ftString || type == db::ftWideString || type == db::ftGuid;
}

// Copies the value's bytes as they lie in memory. The static type of the argument fixes the packed
// width, which is why callers cast first: a uint16_t gives 2 bytes, an int 4.
template <class T>
std::vector<uint8_t> BytesOf(T value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

template <class T>
T Read(const uint8_t* buffer, size_t size) {
    T value{};
    // A buffer shorter than T is an error, while a longer one is accepted and its tail ignored.
    // Reading an int32_t from 2 bytes reports the sizes 2 and 4. memcpy then copes with any
    // alignment, which matters because a value in a record follows a one-byte flag.
    if (size < sizeof(T)) db::DatabaseError(db::FormatText(db::texts::BufferTooSmall,
                                                          {std::to_string(size), std::to_string(sizeof(T)), "0"}));
    std::memcpy(&value, buffer, sizeof(T));
    return value;
}

// The bytes a value packs as: ANSI text for strings and memos, raw bytes for
// binary types.
std::string PackedBytes(const TQuarryParam& p) {
    const TForm form = FormOf(p.DataType());
    if (form == TForm::Bytes || form == TForm::Blob) {
        const Variant& v = p.Value();
        if (v.Type() == rtl::TVarType::varByteArray) {
            const std::vector<uint8_t> bytes = v.AsBytes();
            return std::string(bytes.begin(), bytes.end());
        }
        // A Bytes parameter that holds neither a byte array nor a string packs as empty, whereas a
        // Blob one falls through to its string form.
        if (form == TForm::Bytes && v.Type() != rtl::TVarType::varString) return std::string();
        return p.AsString();
    }
    // The conversion can change the length, so sizes have to be measured on this result and not on
    // the UTF-8 text. An accented letter of two UTF-8 bytes takes one byte in a Western code page.
    return os::Utf8ToAnsi(p.AsString());
}

}  // namespace

// Has to agree with the number of bytes GetData returns for the same type. Text and binary sizes
// are found by doing the conversion and measuring it, so a call costs as much as the packing
// itself.
int32_t TQuarryParam::GetDataSize() const {
    switch (FormOf(DataType())) {
        // This case and the next have no break or return: they rely on the error call not coming
        // back.
        case TForm::Unknown: db::DatabaseErrorFmt(paramtexts::UnknownFieldType, {FName});
        case TForm::Unsupported: db::DatabaseErrorFmt(paramtexts::UnsupportedFieldType, {FName});
        case TForm::Int16:
        case TForm::Bool16: return 2;
        case TForm::Int32:
        case TForm::Date:
        case TForm::Time: return 4;
        case TForm::Float:
        case TForm::DateTime:
        case TForm::Int64: return 8;
        // Must equal sizeof(rtl::TBcd), since GetData returns the whole structure.
        case TForm::BCD: return 34;
        case TForm::Bytes:
        case TForm::Blob:
        case TForm::Memo: return static_cast<int32_t>(PackedBytes(*this).size());
        // One more for the terminating zero: "abc" takes 4 bytes and an empty string 1.
        case TForm::Text: return static_cast<int32_t>(PackedBytes(*this).size()) + 1;
    }
    return 0;
}

// Does not look at whether the parameter is null. PackToDefinitions calls it for null values too,
// because their slot still needs a size, and records the null separately.
std::vector<uint8_t> TQuarryParam::GetData() const {
    const db::TFieldType type = DataType();
    switch (FormOf(type)) {
        case TForm::Unknown: db::DatabaseErrorFmt(paramtexts::UnknownFieldType, {FName});
        case TForm::Unsupported: db::DatabaseErrorFmt(paramtexts::UnsupportedFieldType, {FName});
        case TForm::Int16:
            // The same two bytes mean different numbers by sign: 40000 packed as a word reads back
            // as -25536 through int16_t. SetData therefore makes the same distinction.
            return type == db::ftWord ? BytesOf(static_cast<uint16_t>(AsInteger()))
                                      : BytesOf(static_cast<int16_t>(AsInteger()));
        case TForm::Bool16: return BytesOf(static_cast<uint16_t>(AsBoolean() ? 1 : 0));
        case TForm::Int32: return BytesOf(AsInteger());
        // Only the day number of the time stamp is packed for a date, and only the milliseconds
        // since midnight for a time. SetData supplies the other half.
        case TForm::Date: return BytesOf(rtl::DateTimeToTimeStamp(AsDateTime()).Date);
        case TForm::Time: return BytesOf(rtl::DateTimeToTimeStamp(AsDateTime()).Time);
        case TForm::Float: return BytesOf(AsFloat());
        case TForm::DateTime: {
            const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(AsDateTime());
            // Day and time become one count of milliseconds: noon on day 10 is 10 * 86400000 +
            // 43200000 = 907200000. The product is formed as a double because 32-bit arithmetic
            // would overflow from day 25 on.
            return BytesOf(double(stamp.Date) * rtl::MSecsPerDay + stamp.Time);
        }
        case TForm::Int64: return BytesOf(AsLargeInt());
        case TForm::BCD: {
            rtl::TBcd bcd{};
            rtl::CurrToBCD(AsBCD(), bcd);
            return BytesOf(bcd);
        }
        case TForm::Bytes:
        case TForm::Blob:
        case TForm::Memo: {
            const std::string bytes = PackedBytes(*this);
            // No terminator is added to binary values and memos, so their length has to travel
            // beside them.
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
        case TForm::Text: {
            const std::string text = PackedBytes(*this);
            std::vector<uint8_t> out(text.begin(), text.end());
            out.push_back(0);
            return out;
        }
    }
    return {};
}

// The inverse of GetData, led by the parameter's current type. The buffer has no way to say null,
// so the caller handles that with Clear before getting here.
void TQuarryParam::SetData(const uint8_t* buffer, size_t size) {
    const db::TFieldType type = DataType();
    // Stops at the first zero or at the end of the buffer, whichever comes first, so a text that
    // fills its buffer without a terminator is not read past its end.
    auto zeroTerminated = [&] {
        size_t n = 0;
        while (n < size && buffer[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(buffer), n);
    };
    switch (FormOf(type)) {
        case TForm::Unknown: db::DatabaseErrorFmt(paramtexts::UnknownFieldType, {FName});
        case TForm::Unsupported: db::DatabaseErrorFmt(paramtexts::UnsupportedFieldType, {FName});
        case TForm::Int16:
            if (type == db::ftWord) SetAsWord(Read<uint16_t>(buffer, size));
            else SetAsSmallInt(Read<int16_t>(buffer, size));
            break;
        case TForm::Bool16: SetAsBoolean(Read<uint16_t>(buffer, size) != 0); break;
        case TForm::Int32:
            SetAsInteger(Read<int32_t>(buffer, size));
            // ftInteger and ftAutoInc both come here through the same setter, so the type saved on
            // entry is put back to keep the one the parameter had.
            Ref().FDataType = type;
            break;
        // The stamp's fields are time, then date: a zero time gives midnight of that day.
        case TForm::Date: SetAsDate(rtl::TimeStampToDateTime({0, Read<int32_t>(buffer, size)})); break;
        // DateDelta is the day that counts as zero in a date-time value, so only the fraction of
        // the day is left: 43200000 milliseconds give 0.5.
        case TForm::Time: SetAsTime(rtl::TimeStampToDateTime({Read<int32_t>(buffer, size), rtl::DateDelta})); break;
        case TForm::Float:
            if (type == db::ftCurrency) {
                rtl::Currency c = 0;
                rtl::TryFloatToCurr(Read<double>(buffer, size), c);
                SetAsCurrency(c);
            } else {
                SetAsFloat(Read<double>(buffer, size));
            }
            break;
        case TForm::DateTime: {
            SetAsDateTime(rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(Read<double>(buffer, size))));
            break;
        }
        case TForm::Int64: SetAsLargeInt(Read<int64_t>(buffer, size)); break;
        case TForm::BCD: {
            rtl::Currency c = 0;
            // A BCD value that cannot be held as Currency becomes 0 and raises no error.
            if (!rtl::BCDToCurr(Read<rtl::TBcd>(buffer, size), c)) c = 0;
            SetAsBCD(c);
            break;
        }
        // Kept as a byte array, which PackedBytes hands back unchanged when the parameter is
        // packed again.
        case TForm::Bytes: Store(type, Variant(std::vector<uint8_t>(buffer, buffer + size))); break;
        // Binary values are taken whole, zero bytes included.
        case TForm::Blob: Store(type, Variant(std::string(reinterpret_cast<const char*>(buffer), size))); break;
        // Unlike binary values, a memo ends at its first zero byte, and what follows is dropped.
        case TForm::Memo: Store(type, Variant(os::AnsiToUtf8(zeroTerminated()))); break;
        case TForm::Text: Store(type, Variant(os::AnsiToUtf8(zeroTerminated()))); break;
    }
}

// Works in two passes. The first converts the values, describes them and fixes their offsets; the
// second fills the record, whose size is known only then. Each slot is a null flag byte followed
// by the data. An error in the first pass leaves packed partly filled, so its contents count only
// after a normal return. With no parameters, everything is left empty and 0 is returned.
int TQuarryParams::PackToDefinitions(TPackedParameters& packed) const {
    packed.Definitions.clear();
    packed.RecordBuffer.clear();
    packed.BlobCopies.Clear();
    if (Count() == 0) return 0;
    // What the second pass needs of a parameter, kept so that its value is converted only once.
    struct TPart {
        bool HasValue;
        bool AsBlob;
        std::vector<uint8_t> Data;
    };
    std::vector<TPart> parts;
    parts.reserve(size_t(Count()));
    packed.Definitions.reserve(size_t(Count()));
    size_t total = 0;
    for (int i = 0; i < Count(); ++i) {
        const TQuarryParam* p = Items(i);
        const db::TFieldType type = p->DataType();
        // Not const, as a long string is turned into a memo below.
        TEngineFieldType engineType = FieldTypeToEngine(type);
        if (engineType.DataType == ftUnknown) db::DatabaseErrorFmt(paramtexts::NoParameterType, {p->Name()});
        TPart part{!p->IsNull(), IsBlobType(type), p->GetData()};
        if (FormOf(type) == TForm::Text) {
            part.Data.pop_back();  // the terminating zero, put back below
            if (CutsTrailingBlanks(type))
                while (!part.Data.empty() && part.Data.back() == ' ') part.Data.pop_back();
            // A string with nothing left is sent as null. Three blanks in an ftString parameter
            // become null, while in an ftFixedChar one they stay a value.
            if (part.Data.empty()) part.HasValue = false;
            // A string too long for a string field travels as a memo BLOB. It gets no terminating
            // zero, because the reference carries its length.
            if (part.Data.size() > size_t(MaxStringFieldSize)) {
                part.AsBlob = true;
                engineType = {ftBlob, fstMemo};
            } else {
                part.Data.push_back(0);
            }
        }
        // Filled where it stays: a definition is a large record.
        TFieldDefinition& d = packed.Definitions.emplace_back(EmptyFieldDefinition());
        d.FieldNum = uint16_t(i + 1);
        d.FieldName.Set(os::Utf8ToAnsi(p->Name()));
        d.DataType = engineType.DataType;
        d.SubType = engineType.SubType;
        // Only the fixed-size reference lies in the record for a BLOB, so the length of its
        // contents does not count towards the limit checked next.
        const size_t dataSize = part.AsBlob ? sizeof(TBlobParameterReference) : part.Data.size();
        // Offset and DataSize are 16-bit fields, so this has to come before the casts that would
        // cut a larger number. The 1 is the null flag.
        if (total + 1 + dataSize > 0xFFFF) db::DatabaseError(paramtexts::ParametersTooLarge);
        d.DataSize = uint16_t(dataSize);
        // Length leaves out the terminating zero that DataSize includes: "abc" has DataSize 4 and
        // Length 3.
        if (!part.AsBlob && engineType.DataType == ftString) d.Length = uint16_t(dataSize - 1);
        // BCD values are made from Currency, which has four decimals.
        if (engineType.DataType == ftBCD) d.DataDecimals = d.Decimals = 4;
        // Slots follow each other without padding. An integer and then the string "abc" lie at
        // offsets 0 and 5, and the record is 10 bytes long.
        d.Offset = uint16_t(total);
        total += 1 + dataSize;
        parts.push_back(std::move(part));
    }
    // The zero fill also sets the data of null slots, which the loop below leaves alone after the
    // flag.
    packed.RecordBuffer.assign(total, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        uint8_t* slot = packed.RecordBuffer.data() + packed.Definitions[i].Offset;
        const TPart& part = parts[i];
        slot[0] = part.HasValue ? 1 : 0;
        if (!part.HasValue) continue;
        if (part.AsBlob) {
            TBlobParameterReference reference{int32_t(part.Data.size()), NoHandle};
            // An empty BLOB keeps its flag at 1 with length 0 and no handle, which tells it from
            // null. Other values are copied into packed.BlobCopies, so packed has to live until
            // the handles have been read.
            if (!part.Data.empty())
                reference.Handle = packed.BlobCopies.Add(std::string(part.Data.begin(), part.Data.end()));
            EncodeBlobParameterReference(reference, slot + 1);
        } else if (!part.Data.empty()) {
            std::memcpy(slot + 1, part.Data.data(), part.Data.size());
        }
    }
    return Count();
}

// Replaces the whole collection. If a definition is refused, the update is still ended and the
// error passed on, but the parameters created up to then remain in the collection.
void TQuarryParams::UnpackFromDefinitions(const std::vector<TFieldDefinition>& definitions,
                                          const uint8_t* recordBuffer, size_t recordBufferSize) {
    BeginUpdate();
    try {
        Clear();
        for (const TFieldDefinition& d : definitions) {
            const std::string name = os::AnsiToUtf8(d.FieldName.Get());
            TQuarryParam* p = CreateParam(EngineToFieldType(d.DataType, d.SubType), name);
            const bool blob = d.DataType == ftBlob;
            const size_t dataSize = blob ? sizeof(TBlobParameterReference) : d.DataSize;
            // The offset is compared first so that the unsigned subtraction cannot wrap. The slot
            // needs its flag as well as its data: in a 10-byte record, a slot at offset 5 may hold
            // 4 bytes of data but not 5.
            if (!recordBuffer || d.Offset >= recordBufferSize || recordBufferSize - d.Offset < 1 + dataSize)
                db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {name});
            const uint8_t* slot = recordBuffer + d.Offset;
            // A value of unknown type is cleared like a null one, since SetData would raise an
            // error for it.
            if (!slot[0] || p->DataType() == db::ftUnknown) {
                p->Clear();
                continue;
            }
            if (blob) {
                const TBlobParameterReference reference = DecodeBlobParameterReference(slot + 1);
                // The length is checked against the copy it names before room is made for it.
                if (reference.Length > 0 && TParameterBlobs::Length(reference.Handle) != reference.Length)
                    db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {name});
                // A length of zero or less gives an empty value and leaves the handle unread.
                std::vector<uint8_t> bytes(size_t(std::max(reference.Length, 0)));
                if (!bytes.empty() && !TParameterBlobs::Read(reference.Handle, reference.Length, bytes.data()))
                    db::DatabaseErrorFmt(paramtexts::ParameterOutsideBuffer, {name});
                p->SetData(bytes.data(), bytes.size());
            } else {
                p->SetData(slot + 1, dataSize);
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

}  // namespace quarry
