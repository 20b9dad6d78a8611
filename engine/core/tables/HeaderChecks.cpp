/*
 * Tests the headers of a table's data, index and BLOB files against their definitions and mends
 * them. The check functions call raise at a broken rule and rely on it not returning, as later
 * lines index and divide by what was tested. The repair functions log what they find; with
 * verifyOnly they leave it unmended, otherwise they change header and definitions in memory and
 * leave any truncation to the caller through the result. The data header comes first, because the
 * index functions compute key sizes from the DataSize settled there.
 */
#include "engine/core/tables/HeaderChecks.h"

#include <algorithm>
#include <functional>

#include "engine/core/engine/EngineErrors.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/routines/StringRoutines.h"
#include "engine/core/engine/TypeNames.h"
#include "platform/os/OSLocale.h"

namespace quarry {

bool IsIdentifierStart(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

namespace {

bool SameName(const std::string& a, const std::string& b) { return os::CompareNames(TrimStr(a), TrimStr(b)) == 0; }

// base cut to the longest name, or, while another name takes that, base cut
// shorter with a number 2, 3 ... at its end: a name that taken refuses.
std::string UniqueName(const std::string& base, const std::function<bool(const std::string&)>& taken) {
    std::string name = base.substr(0, MaxFieldNameLength);
    // The number's digits replace the end of a long base, so the name never exceeds 60 bytes: a
    // 60-byte base becomes its first 59 bytes with 2, and from 10 on its first 58 with two digits.
    for (uint32_t number = 2; taken(name); ++number) {
        const std::string suffix = std::to_string(number);
        name = base.substr(0, MaxFieldNameLength - suffix.size()) + suffix;
    }
    return name;
}

int64_t RoundUpTo8(int64_t n) { return (n + 7) / 8 * 8; }

// For strings both limits lead to the same stored size: 2 * 256 + 1 and 512 + 1 are 513 bytes.
uint16_t MaxLengthFor(const TFieldDefinition& f) { return f.SubType == fstWideChar ? 256 : 512; }

bool HasLengthType(uint8_t type) { return type == ftString || type == ftBytes || type == ftVarBytes; }

bool KnownFieldType(uint8_t type) {
    switch (type) {
        case ftString: case ftDate: case ftBlob: case ftBoolean: case ftSmallInt: case ftInteger: case ftFloat:
        case ftBCD: case ftBytes: case ftTime: case ftTimestamp: case ftWord: case ftVarBytes: case ftLargeInt:
            return true;
        default: return false;
    }
}

// The type a repair gives a field whose type code the engine does not know
// (0 among them), from what the definition still says of the field's bytes:
// its stored size (the records were written with it), its sub-type, length and
// decimals, and whether the data header counts a BLOB field more than the
// known types hold. Where these name one type it is taken; otherwise the field
// becomes bytes of its stored size, which keep every byte of every record and
// the place of the fields behind it. false when the stored size fits no type.
bool InferFieldType(TFieldDefinition& f, bool blobMissing) {
    // Kept apart because a guess has to give back exactly this size; otherwise the fields behind
    // this one would move.
    const uint16_t size = f.DataSize;
    auto take = [&](uint8_t type, uint8_t subType, uint16_t length, uint8_t decimals) {
        // Each guess is tried on a copy, so a refused one leaves f untouched for the next.
        TFieldDefinition candidate = f;
        candidate.DataType = type;
        candidate.SubType = subType;
        candidate.Length = length;
        candidate.Decimals = decimals;
        SetFieldDataSize(candidate);
        if (candidate.DataSize != size) return false;
        f = candidate;
        return true;
    };
    const uint8_t sub = f.SubType;
    // Sub-types that name one type are tried first, since a size alone may not decide: 8 bytes can
    // be a BLOB, float, timestamp or large integer. Without such a hint, 8 bytes with Length 0 end
    // up as ftBytes of length 8.
    if ((sub == fstMemo || sub == fstGraphic || blobMissing) &&
        take(ftBlob, sub == fstMemo || sub == fstGraphic ? sub : uint8_t{fstNone}, 0, 0))
        return true;
    if (sub == fstAutoInc && take(ftInteger, fstAutoInc, 0, 0)) return true;
    if (sub == fstMoney && take(ftFloat, fstMoney, 0, 0)) return true;
    if (f.Length > 0 && f.Length <= MaxLengthFor(f) &&
        take(ftString, sub == fstWideChar || sub == fstFixedChar || sub == fstGUID ? sub : uint8_t{fstNone}, f.Length, 0))
        return true;
    if (take(ftBCD, fstNone, 0, f.Decimals)) return true;
    return size >= 1 && size <= 512 && take(ftBytes, fstNone, size, 0);
}

// Another field (or, with earlierOnly, an earlier one) has field i's name.
bool DuplicateField(const std::vector<TFieldDefinition>& fields, size_t i, bool earlierOnly = false) {
    const std::string name = fields[i].FieldName.Get();
    const size_t end = earlierOnly ? i : fields.size();
    for (size_t j = 0; j < end; ++j)
        if (j != i && SameName(fields[j].FieldName.Get(), name)) return true;
    return false;
}

int64_t RecordsInFile(int64_t fileSize, int64_t headerSize, int64_t recordLength) {
    // A file no longer than its header holds no records, and a zero length must not reach the
    // division. A partial record at the end is not counted: 150 bytes of 48-byte records give 3.
    if (recordLength <= 0 || fileSize <= headerSize) return 0;
    return (fileSize - headerSize) / recordLength;
}

// A page, record or block number that the counter of "next at the end" allows.
bool ValidNumber(int32_t number, int32_t nextEnding) { return number == 0 || (number >= 1 && number < nextEnding); }

}  // namespace

void CheckDataHeader(const TDataHeader& header, std::vector<TFieldDefinition>& fields, int64_t fileSize,
                     const THeaderRaiser& raise) {
    if (header.LocaleID != 0 && !os::IsLocaleInstalled(header.LocaleID)) raise(QUARRY_CANNOTLOADLDDRV);
    // running is the offset the next field must have. It starts behind the record header, and a
    // field takes DataSize + 1 bytes: after a 4-byte integer at offset n the next field begins at
    // n + 5.
    int64_t running = RecordHeaderSize;
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDefinition& f = fields[i];
        // The size is computed anew from type and length, so a stored DataSize is not relied on;
        // the caller's fields keep the computed values.
        SetFieldDataSize(f);
        SetFieldDataDecimals(f);
        const std::string name = f.FieldName.Get();
        if (name.empty() || !IsIdentifierStart(name[0]) || f.FieldName.Length > MaxFieldNameLength) raise(QUARRY_HEADERCORRUPT);
        for (size_t j = 0; j < fields.size(); ++j)
            if (j != i && fields[j].FieldNum == f.FieldNum) raise(QUARRY_HEADERCORRUPT);
        if (DuplicateField(fields, i) || !KnownFieldType(f.DataType)) raise(QUARRY_HEADERCORRUPT);
        if (HasLengthType(f.DataType) ? f.Length > MaxLengthFor(f) : f.Length != 0) raise(QUARRY_HEADERCORRUPT);
        if (!IsValidFieldValueText(f.Default.Get(), f.DataType) || !IsValidFieldValueText(f.Minimum.Get(), f.DataType) ||
            !IsValidFieldValueText(f.Maximum.Get(), f.DataType))
            raise(QUARRY_HEADERCORRUPT);
        if (f.Decimals != 0 && f.DataType != ftBCD) raise(QUARRY_HEADERCORRUPT);
        // Offsets must follow each other without gap or overlap, and the field numbers must be 1,
        // 2, 3 and so on in list order.
        if (f.Offset != running || f.FieldNum != i + 1) raise(QUARRY_HEADERCORRUPT);
        running += f.DataSize + 1;
    }
    if (header.RecordLength != RoundUpTo8(running)) raise(QUARRY_HEADERCORRUPT);
    const int64_t headerSize = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * int64_t(fields.size());
    const int64_t records = RecordsInFile(fileSize, headerSize, header.RecordLength);
    if (fileSize > headerSize && (fileSize - headerSize) % header.RecordLength != 0) raise(QUARRY_HEADERCORRUPT);
    // Record numbers start at 1 and the counter names the one after the last: 3 records want 4, an
    // empty file wants 1.
    if (header.NextEndingRecord != records + 1) raise(QUARRY_HEADERCORRUPT);
    if (header.NextFreeRecord < 0 || header.NextFreeRecord > records) raise(QUARRY_HEADERCORRUPT);
}

// Works through each field in an order where one correction feeds the next: type, size, name,
// length, texts, decimals, offset, number. Offsets and the record length are therefore measured on
// the repaired fields. With verifyOnly the header stays as found, though DataSize and DataDecimals
// of fields with a known type are still filled in.
TRepairResult RepairDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields, int64_t fileSize,
                               bool verifyOnly, const THeaderLog& log) {
    TRepairResult result;
    const std::string ending = verifyOnly ? " in table header" : " in table header, error fixed";
    auto finding = [&](const std::string& line) {
        result.Clean = false;
        log(line);
    };
    int64_t running = RecordHeaderSize;
    // BLOB fields the data header counts beyond the fields of a known type.
    int64_t blobsMissing = int64_t(header.BlobFieldCount) -
                           std::count_if(fields.begin(), fields.end(), [](const TFieldDefinition& f) {
                               return f.DataType == ftBlob;
                           });
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDefinition& f = fields[i];
        // A type code the engine does not know: the field's stored size still
        // places the fields behind it. A verification measures by the type a
        // repair gives, and leaves the code as found.
        const bool known = KnownFieldType(f.DataType);
        bool inferred = false;
        if (!known) {
            TFieldDefinition guess = f;
            inferred = InferFieldType(guess, blobsMissing > 0);
            if (inferred) {
                // Each field taken as a BLOB uses up one of the missing ones. If the header counts
                // 3 and 2 fields have that type, the first unknown field of 8 bytes can become a
                // BLOB without a sub-type hint, and the next cannot.
                if (guess.DataType == ftBlob) --blobsMissing;
                if (verifyOnly) {
                    f.DataSize = guess.DataSize;
                } else {
                    f = guess;
                }
            }
        }
        // For an unknown code SetFieldDataSize would put Length in place of the stored size, and
        // the fields behind could seem misplaced; a verification therefore skips it.
        if (known || !verifyOnly) {
            SetFieldDataSize(f);
            SetFieldDataDecimals(f);
        }
        const std::string name = f.FieldName.Get();
        // The first byte as stored, as the open check tests it: upper-casing would
        // turn 0xFF into 0x9F and let a name pass here that the check refuses.
        if (name.empty()) {
            finding("Invalid field name (blank) for field # " + std::to_string(f.FieldNum) + ending);
            if (!verifyOnly) f.FieldName.Set("Repaired_Fld" + std::to_string(f.FieldNum));
        } else if (!IsIdentifierStart(name[0])) {
            finding("Invalid field name (first character) for field " + name + ending);
            // A leading _ makes the name valid and keeps its text readable: 1st becomes _1st. The
            // cut drops the last byte of a 60-byte name.
            if (!verifyOnly) f.FieldName.Set(("_" + name).substr(0, MaxFieldNameLength));
        }
        if (f.FieldName.Length > MaxFieldNameLength) {
            finding("Invalid field name (too long) for field " + f.FieldName.Get() + ending);
            if (!verifyOnly) f.FieldName.Set(f.FieldName.Get());
        }
        // Of two fields with one name the later one is renamed, so the first keeps
        // the name that queries and forms use.
        if (DuplicateField(fields, i, true)) {
            const std::string old = f.FieldName.Get();
            finding("Invalid field name (duplicate) for field " + old + ending);
            if (!verifyOnly) {
                // The number goes behind a leading "_" so that the new name is a valid
                // one; it is made unique among all the fields' names.
                f.FieldName.Set(UniqueName("_" + std::to_string(f.FieldNum) + old, [&](const std::string& candidate) {
                    // The candidate is put into the field itself, because DuplicateField compares
                    // by position. All fields are looked at, not only the earlier ones, so that
                    // the new name does not take that of a later field. For field 5 named Total
                    // the tries are _5Total, _5Total2, _5Total3.
                    f.FieldName.Set(candidate);
                    return DuplicateField(fields, i);
                }));
            }
        }
        const std::string shown = f.FieldName.Get();
        if (!known) {
            if (!verifyOnly && !inferred) result.Unfixable = true;
            finding("Invalid field data type (Unknown) for field " + shown +
                    (verifyOnly ? " in table header"
                     : inferred ? " in table header, error fixed"
                                : " in table header, error cannot be fixed"));
            if (!verifyOnly && inferred)
                log("Field " + shown + " repaired as " + DataTypeToSQLStr(f.DataType, f.SubType, f.DataSize, f.Decimals) +
                    " from its stored size of " + std::to_string(f.DataSize) + " bytes");
        }
        if (!known && verifyOnly) {
            // The rest of the definition is measured against a type it has not.
        } else if (HasLengthType(f.DataType)) {
            // Shortening a field makes its DataSize smaller too, so the expected offsets of later
            // fields and the record length follow. A wide string of Length 300 is cut to 256, and
            // its size goes from 601 to 513.
            if (f.Length > MaxLengthFor(f)) {
                finding("Invalid field length for field " + shown + " in table header (" + std::to_string(f.Length) +
                        (verifyOnly ? ")" : "), error fixed"));
                if (!verifyOnly) {
                    f.Length = MaxLengthFor(f);
                    SetFieldDataSize(f);
                }
            } else if (f.Length == 0) {
                // Nothing used here tells what length was meant, so a zero length is reported and
                // left in place.
                if (!verifyOnly) result.Unfixable = true;
                finding("Invalid field length for field " + shown + " in table header (0" +
                        (verifyOnly ? ")" : "), error cannot be fixed"));
            }
        } else if (f.Length != 0) {
            finding("Invalid field length for field " + shown + ending);
            if (!verifyOnly) {
                f.Length = 0;
                SetFieldDataSize(f);  // codes that size by Length take no room now
            }
        }
        struct {
            TShortString<100>& text;
            const char* what;
        } texts[] = {{f.Default, "default"}, {f.Minimum, "minimum"}, {f.Maximum, "maximum"}};
        for (auto& t : texts) {
            // Whether a text is valid depends on the type, so a verification skips fields whose
            // type is unknown. Clearing a text mends it because an empty one suits every type.
            if ((!known && verifyOnly) || IsValidFieldValueText(t.text.Get(), f.DataType)) continue;
            finding(std::string("Invalid ") + t.what + " value for field " + shown + ending);
            if (!verifyOnly) t.text.Set("");
        }
        if ((known || !verifyOnly) && f.Decimals != 0 && f.DataType != ftBCD) {
            finding("Invalid field decimals for field " + shown + ending);
            if (!verifyOnly) {
                f.Decimals = 0;
                SetFieldDataDecimals(f);
            }
        }
        if (f.Offset != running) {
            finding("Invalid field offset for field " + shown + ending);
            if (!verifyOnly) f.Offset = uint16_t(running);
        }
        if (f.FieldNum != i + 1) {
            finding("Invalid field number for field " + shown + ending);
            if (!verifyOnly) f.FieldNum = uint16_t(i + 1);
        }
        running += f.DataSize + 1;
    }

    // A verification leaves damaged definitions as found: their running offset
    // is not the one a repair gives, and the stored length stays the measure.
    const bool fieldsSound = result.Clean;
    const int64_t rounded = RoundUpTo8(running);
    if (header.RecordLength != rounded) {
        // Fields that need more than the largest record cannot be mended by the header.
        const bool fixable = rounded <= MaxRecordLength;
        finding(verifyOnly ? "Invalid physical record length in table header"
                : fixable  ? "Invalid physical record length in table header, error fixed"
                           : "Invalid physical record length in table header, error cannot be fixed");
        if (!verifyOnly && !fixable) result.Unfixable = true;
        if (!verifyOnly && fixable) header.RecordLength = uint16_t(rounded);
        // ReadRecordLength is the length the lines below measure the file with. If the header says
        // 40 and the fields need 48, it becomes 48, in a verification too as long as the fields
        // were sound; otherwise it is not set here and the header's length serves.
        if (fixable && (fieldsSound || !verifyOnly)) result.ReadRecordLength = rounded;
    }
    // The file is measured by the length the records get: a verification
    // reports what the repair finds.
    const int64_t length = result.ReadRecordLength > 0 ? result.ReadRecordLength : int64_t(header.RecordLength);
    const int64_t headerSize = int64_t(TableHeaderSize) + int64_t(FieldDescriptorSize) * int64_t(fields.size());
    int64_t size = fileSize;
    // A zero record length (left so by a verification) cannot divide the file.
    if (length > 0 && size > headerSize && (size - headerSize) % length != 0) {
        finding(verifyOnly ? "Physical records not aligned on even record size boundaries"
                           : "Physical records not aligned on even record size boundaries, error fixed");
        if (!verifyOnly) {
            // The partial record at the end is cut off: 150 bytes behind the header with a length
            // of 48 leave 144. The file itself is not touched here; TruncateTo hands the new size
            // to the caller.
            size = headerSize + (size - headerSize) / length * length;
            result.TruncateTo = size;
        }
    }
    // A verification has not reduced size, yet the division ignores the same tail, so both modes
    // count alike.
    const int64_t records = RecordsInFile(size, headerSize, length);
    if (header.NextEndingRecord != records + 1) {
        finding(verifyOnly ? "Physical record count not correct" : "Physical record count not correct, error fixed");
        if (!verifyOnly) header.NextEndingRecord = int32_t(records + 1);
    }
    if (header.NextFreeRecord < 0 || header.NextFreeRecord > records) {
        finding(verifyOnly ? "Invalid next free record pointer" : "Invalid next free record pointer, error fixed");
        if (!verifyOnly) header.NextFreeRecord = 0;
    }
    const auto blobFields = uint16_t(std::count_if(fields.begin(), fields.end(),
                                                   [](const TFieldDefinition& f) { return f.DataType == ftBlob; }));
    if (header.BlobFieldCount != blobFields) {
        finding(verifyOnly ? "Invalid BLOB field count in table header"
                           : "Invalid BLOB field count in table header, error fixed");
        if (!verifyOnly) header.BlobFieldCount = blobFields;
    }
    // A repair stamps the current version and marks the header dirty even if nothing was found,
    // and the free pointer goes to 0 although it may have been in range.
    if (!verifyOnly) {
        header.VersionNum = CurrentTableVersion;
        header.NextFreeRecord = 0;  // the table repair rebuilds the free chain
        header.IsDirty = 1;
    }
    return result;
}

namespace {

// Gives null for a number no definition has. The record ID and the record hash are not in the
// list, so callers that allow them test with NamesField first. The pointer leads into the vector
// and holds only while that is unchanged.
const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
    for (const auto& f : fields)
        if (f.FieldNum == number) return &f;
    return nullptr;
}

bool IsFullTextField(const TFieldDefinition& f) {
    return f.DataType == ftString || (f.DataType == ftBlob && f.SubType == fstMemo);
}

// Key bytes of the listed fields (has-value bytes included); fields that do not
// resolve count nothing.
int64_t ComputedKeySize(const TIndexDefinition& d, const std::vector<TFieldDefinition>& fields) {
    // An integer and a string of Length 20 give 4 + 1 and 21 + 1, together 27. The record ID
    // counts 5 and the record hash 17, has-value byte included. DataSize must be filled in
    // beforehand.
    int64_t size = 0;
    for (size_t e = 0; e < MaxIndexKeyFields && d.KeyFields[e] != 0; ++e) {
        const uint16_t number = d.KeyFields[e];
        if (number == RecordIDFieldNum) size += 5;
        else if (number == RecordHashFieldNum) size += 17;
        else if (const TFieldDefinition* f = FindField(fields, number)) size += GetFieldKeySize(*f) + 1;
    }
    return size;
}

bool ZeroBeforeNonZero(const TIndexDefinition& d) {
    // The count stops at the first 0, so a field behind it would be lost to those who use the
    // count: for 3, 0, 7 it is 1, and the 7 is found here.
    size_t n = ListedKeyFieldCount(d);
    for (size_t e = n; e < MaxIndexKeyFields; ++e)
        if (d.KeyFields[e] != 0) return true;
    return false;
}

bool NamesField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
    return number == RecordIDFieldNum || number == RecordHashFieldNum || FindField(fields, number) != nullptr;
}

// Another secondary slot (or, with earlierOnly, an earlier one) has slot pos's name.
bool DuplicateIndexName(const TIndexDefinition (&slots)[IndexSlotCount], uint8_t count, uint8_t pos,
                        bool earlierOnly = false) {
    // pos must be 1 or more, as pos - 1 would wrap to 255 for slot 0. For slot 1 with earlierOnly
    // nothing is compared. The unnamed primary slot is left out.
    const uint8_t last = earlierOnly ? uint8_t(pos - 1) : count;
    for (uint8_t s = 1; s <= last; ++s)
        if (s != pos && SameName(slots[s].IndexName.Get(), slots[pos].IndexName.Get())) return true;
    return false;
}

uint8_t SlotCount(const TIndexHeader& header) { return std::min<uint8_t>(header.IndexCount, MaxSecondaryIndexes); }

void RemoveKeyField(TIndexDefinition& d, size_t entry) {
    // Both arrays move together, so that each field keeps its descending flag: removing entry 1
    // from 3, 9, 4 leaves 3, 4, 0.
    for (size_t e = entry; e + 1 < MaxIndexKeyFields; ++e) {
        d.KeyFields[e] = d.KeyFields[e + 1];
        d.KeyDescendingFields[e] = d.KeyDescendingFields[e + 1];
    }
    d.KeyFields[MaxIndexKeyFields - 1] = 0;
    d.KeyDescendingFields[MaxIndexKeyFields - 1] = 0;
}

std::string FieldNumberText(uint16_t number) { return std::to_string(int16_t(number)); }

}  // namespace

// Expects fields that CheckDataHeader has accepted, since the key sizes rest on their DataSize.
// The index file's length is not looked at; page numbers are measured against the header's own
// NextEndingPage.
void CheckIndexHeader(const TIndexHeader& header, const TIndexDefinition (&slots)[IndexSlotCount],
                      const TDataHeader& dataHeader, const std::vector<TFieldDefinition>& fields,
                      const THeaderRaiser& raise) {
    const int32_t nextEnding = header.NextEndingPage;
    const int64_t bufferSize = int64_t(dataHeader.IndexPageSize) - PageHeaderSize;
    if (header.IndexCount > MaxSecondaryIndexes || !ValidNumber(header.NextFreePage, nextEnding))
        raise(QUARRY_HEADERCORRUPT);
    for (uint8_t s = 0; s <= header.IndexCount; ++s) {
        const TIndexDefinition& d = slots[s];
        const std::string name = TrimStr(d.IndexName.Get());
        if (s == 0) {
            if (!d.IndexName.Get().empty() || !d.KeyUnique || d.KeyFields[0] == 0) raise(QUARRY_HEADERCORRUPT);
        } else if (name.empty() || !IsIdentifierStart(name[0]) || d.IndexName.Length > MaxFieldNameLength ||
                   DuplicateIndexName(slots, header.IndexCount, s)) {
            raise(QUARRY_HEADERCORRUPT);
        }
        if (d.KeyFieldCount < 1 || d.KeyFieldCount > MaxIndexKeyFields || ZeroBeforeNonZero(d)) raise(QUARRY_HEADERCORRUPT);
        for (size_t e = 0; e < ListedKeyFieldCount(d); ++e) {
            const uint16_t number = d.KeyFields[e];
            if (!NamesField(fields, number)) raise(QUARRY_HEADERCORRUPT);
            // f is null for the record ID and the record hash, which are valid key fields without
            // a definition.
            const TFieldDefinition* f = FindField(fields, number);
            if (f != nullptr && f->DataType == ftBlob)
                raise(QUARRY_HEADERCORRUPT);
        }
        const int64_t keySize = ComputedKeySize(d, fields);
        // A key may take at most a third of the room in a page: with 4000 bytes behind the page
        // header, 1333 is the limit. A size of 0 means that no key field was listed.
        if (keySize < 1 || keySize > int64_t(MaxKeyBufferSize) || keySize > bufferSize / 3) raise(QUARRY_HEADERCORRUPT);
        // The stored size sizes every slot and every copy into the key buffers.
        if (d.KeySize == 0 || d.KeySize > MaxKeyBufferSize) raise(QUARRY_HEADERCORRUPT);
        if (!ValidNumber(header.RootPages[s], nextEnding) || !ValidNumber(header.DataRootPages[s], nextEnding))
            raise(QUARRY_HEADERCORRUPT);
    }
    // The full-text index has a fixed slot, checked apart from the loop over IndexCount, and its
    // name, key size and compression are fixed too. It may list no fields at all.
    const TIndexDefinition& text = slots[FullTextIndexPos];
    if (text.KeyFieldCount > MaxIndexKeyFields || os::CompareNames(text.IndexName.Get(), FullTextIndexName) != 0 ||
        text.KeySize != FullTextKeySize || text.KeyCompressionType != icFull || !text.NoKeyStatistics)
        raise(QUARRY_HEADERCORRUPT);
    for (size_t e = 0; e < ListedKeyFieldCount(text); ++e) {
        const TFieldDefinition* f = FindField(fields, text.KeyFields[e]);
        if (f == nullptr || !IsFullTextField(*f)) raise(QUARRY_HEADERCORRUPT);
    }
    if (!ValidNumber(header.RootPages[FullTextIndexPos], nextEnding) ||
        !ValidNumber(header.DataRootPages[FullTextIndexPos], nextEnding))
        raise(QUARRY_HEADERCORRUPT);
}

// Slot numbers tie a definition to its root pages, so all three arrays shift as one. Removing slot
// 2 of 4 secondary indexes moves slot 3 to 2 and slot 4 to 3, and IndexCount becomes 3. Deleting
// several slots must go from the highest down.
void DeleteIndexSlot(TIndexHeader& header, TIndexDefinition (&slots)[IndexSlotCount], uint8_t pos) {
    if (pos == 0) {
        // Slot 0 is never left empty: the automatic index on the record ID takes its place, and
        // the count does not change.
        slots[0] = AutoPrimaryIndexDefinition();
        header.RootPages[0] = 0;
        return;
    }
    if (pos > MaxSecondaryIndexes) return;
    for (uint8_t s = pos; s < MaxSecondaryIndexes; ++s) {
        slots[s] = slots[s + 1];
        header.RootPages[s] = header.RootPages[s + 1];
        header.DataRootPages[s] = header.DataRootPages[s + 1];
    }
    slots[MaxSecondaryIndexes] = EmptyIndexDefinition();
    header.RootPages[MaxSecondaryIndexes] = 0;
    header.DataRootPages[MaxSecondaryIndexes] = 0;
    if (header.IndexCount > 0) --header.IndexCount;
}

// Relies on the DataSize values that the pass over the data header filled in. The index count is
// settled first, since it decides which slots are examined; then come the slots one by one, the
// full-text slot, and at the end of a repair the removal of marked indexes.
TRepairResult RepairIndexHeader(TIndexHeader& header, TIndexDefinition (&slots)[IndexSlotCount],
                                const TDataHeader& dataHeader, const std::vector<TFieldDefinition>& fields,
                                bool verifyOnly, const THeaderLog& log) {
    TRepairResult result;
    auto finding = [&](const std::string& line, const char* repairedEnding = ", error fixed") {
        result.Clean = false;
        log(verifyOnly ? line : line + repairedEnding);
    };
    const int32_t nextEnding = header.NextEndingPage;
    const int64_t bufferSize = int64_t(dataHeader.IndexPageSize) - PageHeaderSize;
    // Marks left in the file must not count, because a repair deletes the marked slots at its end;
    // only those set in this pass may.
    for (auto& slot : slots) slot.RemoveIndex = 0;
    // A page pointer beyond the file is cleared: the table repair rebuilds the
    // index file afterwards, and until then the header points at nothing wrong.
    // The packed header's fields are read and written by value.
    auto pagePointer = [&](int32_t page, const std::string& line) -> int32_t {
        // The number 0 passes as no page. In a verification a bad number is returned as it is, so
        // that assigning the result changes nothing.
        if (ValidNumber(page, nextEnding)) return page;
        finding(line);
        return verifyOnly ? page : 0;
    };
    header.NextFreePage = pagePointer(header.NextFreePage, "Invalid free index page pointer");
    if (header.IndexCount > MaxSecondaryIndexes) {
        // More slots than the file has: the count cannot be trusted past the last one.
        finding("Invalid index count of " + std::to_string(header.IndexCount) + " in index header");
        if (!verifyOnly) header.IndexCount = MaxSecondaryIndexes;
    }
    // A count below the definitions the file still holds in the slots after
    // it (each named, with key fields) would drop those indexes and their
    // rules: the definitions count.
    {
        // Starts from the capped count and looks one slot ahead, stopping at the first without a
        // usable name or key field count. With a count of 1, definitions in slots 2 and 3 and an
        // empty slot 4, described becomes 3.
        uint8_t described = SlotCount(header);
        while (described < MaxSecondaryIndexes) {
            const TIndexDefinition& next = slots[described + 1];
            if (next.IndexName.Length == 0 || TrimStr(next.IndexName.Get()).empty() || next.KeyFieldCount < 1 ||
                next.KeyFieldCount > MaxIndexKeyFields)
                break;
            ++described;
        }
        if (described != SlotCount(header)) {
            finding("Invalid index count of " + std::to_string(header.IndexCount) +
                    " in index header (the index definitions show " + std::to_string(described) + ")");
            if (!verifyOnly) header.IndexCount = described;
        }
    }
    // Taken again because the count may have changed: a repair also goes through the regained
    // slots, while a verification keeps to the stored count, capped.
    const uint8_t count = SlotCount(header);

    // Field entries that name no field, or (secondary and primary slots) a BLOB,
    // or (full-text slot) a field that is not text.
    auto repairFieldList = [&](uint8_t s) {
        TIndexDefinition& d = slots[s];
        const std::string name = d.IndexName.Get();
        // e advances only past entries that stay. After a removal the next entry has moved to e
        // and must be looked at too: 3, 0, 7 becomes 3, 7, and the 7 is tested at the same place.
        for (size_t e = 0; e < MaxIndexKeyFields;) {
            const uint16_t number = d.KeyFields[e];
            const TFieldDefinition* f = FindField(fields, number);
            std::string line;
            if (number == 0) {
                bool later = false;  // the packed array is read element by element, never through a pointer
                for (size_t rest = e + 1; rest < MaxIndexKeyFields && !later; ++rest) later = d.KeyFields[rest] != 0;
                if (!later) break;
                line = "Invalid field number 0 in index " + name;  // a gap in the list
            } else if (!NamesField(fields, number) || (s == FullTextIndexPos && f == nullptr)) {
                line = "Invalid field number " + FieldNumberText(number) + " in index " + name;
            } else if (f != nullptr && (s == FullTextIndexPos ? !IsFullTextField(*f) : f->DataType == ftBlob)) {
                line = "Invalid field type " + DataTypeToSQLStr(f->DataType, f->SubType, f->DataSize, f->Decimals) +
                       " in index " + name;
            } else {
                ++e;
                continue;
            }
            finding(line, ", error fixed and field removed from index");
            // Nothing is removed in a verification, so without this step the loop would stay on
            // the same entry.
            if (verifyOnly) {
                ++e;
                continue;
            }
            RemoveKeyField(d, e);
        }
    };

    for (uint8_t s = 0; s <= count; ++s) {
        TIndexDefinition& d = slots[s];
        if (s == 0) {
            if (!d.IndexName.Get().empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
                finding("Invalid primary index definition");
                if (!verifyOnly) {
                    // Without a first key field there is nothing to keep and the automatic index
                    // takes over; otherwise only name and uniqueness are corrected and the key
                    // fields stay.
                    if (d.KeyFields[0] == 0) {
                        d = AutoPrimaryIndexDefinition();
                    } else {
                        d.IndexName.Set("");
                        d.KeyUnique = 1;
                    }
                }
            }
        } else {
            const std::string trimmed = TrimStr(d.IndexName.Get());  // the first byte as the check tests it
            if (trimmed.empty() || !IsIdentifierStart(trimmed[0])) {
                finding("Invalid index name for index " + d.IndexName.Get());
                if (!verifyOnly) d.IndexName.Set(("_" + TrimStr(d.IndexName.Get())).substr(0, MaxFieldNameLength));
            }
            if (d.IndexName.Length > MaxFieldNameLength) {
                finding("Invalid index name (too long) for index " + d.IndexName.Get());
                if (!verifyOnly) d.IndexName.Set(d.IndexName.Get());
            }
            if (DuplicateIndexName(slots, count, s, true)) {  // the later of two is renamed
                finding("Duplicate index name for index " + d.IndexName.Get());
                if (!verifyOnly) {
                    // Candidates are set into the slot and compared with the later slots as well:
                    // for an index called Name the tries are _Name, _Name2, _Name3.
                    d.IndexName.Set(UniqueName("_" + d.IndexName.Get(), [&](const std::string& candidate) {
                        d.IndexName.Set(candidate);
                        return DuplicateIndexName(slots, count, s);
                    }));
                }
            }
        }
        repairFieldList(s);
        // The list repair may have removed every key field of the primary index. A secondary index
        // in that state has a key size of 0 and is marked for removal below.
        if (!verifyOnly && s == 0 && d.KeyFields[0] == 0) d = AutoPrimaryIndexDefinition();
        const std::string name = d.IndexName.Get();
        const int64_t keySize = ComputedKeySize(d, fields);
        bool removing = false;
        if (keySize < 1 || keySize > int64_t(MaxKeyBufferSize) || keySize > bufferSize / 3) {
            finding("Invalid key size of " + std::to_string(keySize) + " for index " + name,
                    ", error fixed and index removed");
            if (!verifyOnly) {
                // Only marked here: deleting at once would shift the following slots under the
                // running loop.
                d.RemoveIndex = 1;
                removing = true;
            }
        }
        // An index that is not unique has 4 bytes more in its KeySize. With key fields of 27 bytes
        // the stored size must be 27 if unique and 31 if not.
        const int64_t expected = keySize + (d.KeyUnique ? 0 : 4);
        if (!removing && d.KeySize != expected) {
            finding("Invalid key size of " + std::to_string(d.KeySize) + " for index " + name);
            if (!verifyOnly) d.KeySize = uint16_t(std::clamp<int64_t>(expected, 0, MaxKeyBufferSize));
        }
        const size_t listed = ListedKeyFieldCount(d);
        if (d.KeyFieldCount != listed) {
            finding("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + name);
            if (!verifyOnly) d.KeyFieldCount = uint8_t(listed);
        }
        header.RootPages[s] = pagePointer(header.RootPages[s], "Invalid root page pointer for index " + name);
        header.DataRootPages[s] =
            pagePointer(header.DataRootPages[s], "Invalid data root page pointer for index " + name);
    }

    // The full-text slot is mended in place and not removed, since an empty field list is valid
    // for it. Its fixed values are put back, while the listed fields are kept for the test that
    // follows.
    TIndexDefinition& text = slots[FullTextIndexPos];
    if (os::CompareNames(text.IndexName.Get(), FullTextIndexName) != 0 || text.KeySize != FullTextKeySize ||
        text.KeyCompressionType != icFull || !text.NoKeyStatistics) {
        finding("Invalid index definition for index " + text.IndexName.Get());
        if (!verifyOnly) {
            text.IndexName.Set(FullTextIndexName);
            text.KeySize = FullTextKeySize;
            text.KeyCompressionType = icFull;
            text.NoKeyStatistics = 1;
        }
    }
    repairFieldList(FullTextIndexPos);
    const size_t listed = ListedKeyFieldCount(text);
    if (text.KeyFieldCount != listed) {
        finding("Invalid key field count of " + std::to_string(text.KeyFieldCount) + " for index " +
                text.IndexName.Get());
        if (!verifyOnly) text.KeyFieldCount = uint8_t(listed);
    }
    header.RootPages[FullTextIndexPos] =
        pagePointer(header.RootPages[FullTextIndexPos], "Invalid root page pointer for index " + text.IndexName.Get());
    header.DataRootPages[FullTextIndexPos] = pagePointer(
        header.DataRootPages[FullTextIndexPos], "Invalid data root page pointer for index " + text.IndexName.Get());

    if (!verifyOnly) {
        // From the highest slot down, because a deletion moves the higher slots, which have been
        // dealt with by then; going up would skip the slot that moved in. s is an int so that it
        // can fall below 0 and end the loop.
        for (int s = SlotCount(header); s >= 0; --s)
            if (slots[s].RemoveIndex) DeleteIndexSlot(header, slots, uint8_t(s));
        header.VersionNum = CurrentTableVersion;
        header.IsDirty = 1;
    }
    return result;
}

namespace {
// Blocks shorter than their own header cannot hold data nor divide the file.
bool UsableBlockSize(int32_t blobBlockSize) { return blobBlockSize > int32_t(BlockHeaderSize); }
}  // namespace

// The block size comes from the caller and not from this header. The file size is not known here,
// so the free pointer is only measured against the header's own NextEndingBlock.
void CheckBlobHeader(const TBlobHeader& header, int32_t blobBlockSize, const THeaderRaiser& raise) {
    if (!UsableBlockSize(blobBlockSize) || !ValidNumber(header.NextFreeBlock, header.NextEndingBlock))
        raise(QUARRY_HEADERCORRUPT);
}

TRepairResult RepairBlobHeader(TBlobHeader& header, int32_t blobBlockSize, int64_t fileSize, bool verifyOnly,
                               const THeaderLog& log) {
    TRepairResult result;
    auto finding = [&](const std::string& line, const char* repairedEnding = ", error fixed") {
        result.Clean = false;
        log(verifyOnly ? line : line + repairedEnding);
    };
    if (!UsableBlockSize(blobBlockSize)) {
        finding("Invalid BLOB block size of " + std::to_string(blobBlockSize) + " in table header",
                ", error cannot be fixed");
        // The steps below divide by the block size, so the pass ends here and leaves the header as
        // found, in a repair too.
        return result;
    }
    int64_t size = fileSize;
    if (size > TableHeaderSize && (size - TableHeaderSize) % blobBlockSize != 0) {
        finding("BLOB blocks not aligned on even block size boundaries");
        if (!verifyOnly) {
            // With blocks of 512 bytes and 1300 bytes behind the header, 1024 stay. As with the
            // data file, the caller does the cutting.
            size = TableHeaderSize + (size - TableHeaderSize) / blobBlockSize * blobBlockSize;
            result.TruncateTo = size;
        }
    }
    const int64_t blocks = size > TableHeaderSize ? (size - TableHeaderSize) / blobBlockSize : 0;
    if (header.NextEndingBlock != blocks + 1) {
        finding("Physical BLOB block count not correct");
        if (!verifyOnly) header.NextEndingBlock = int32_t(blocks + 1);
    }
    // Measured against the blocks counted in the file and not NextEndingBlock, which a
    // verification has left as found even when wrong.
    if (!ValidNumber(header.NextFreeBlock, int32_t(blocks + 1))) {
        finding("Invalid free BLOB block pointer in header");
        if (!verifyOnly) header.NextFreeBlock = 0;
    }
    if (!verifyOnly) {
        header.VersionNum = CurrentTableVersion;
        header.IsDirty = 1;
    }
    return result;
}

}  // namespace quarry
