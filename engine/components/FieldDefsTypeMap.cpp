/*
 * Translates field types between the database components and the engine, and settles which sizes a
 * field may have. The engine splits a type into a main type and a subtype, so one component type
 * becomes a pair and the pair is folded back on reading. Names with db:: belong to the components
 * and bare ones to the engine, although many are spelt alike. The size functions work on component
 * types, except the one that reads a size from an engine definition.
 */
#include "engine/components/FieldDefsTypeMap.h"

#include "platform/db/DBErrors.h"

namespace quarry {

// Several types share one pair, so the way back is not exact: ftWideString becomes plain ftString
// and returns as db::ftString, and ftFmtMemo returns as db::ftMemo. ftAutoInc survives, because
// its subtype sets it apart from ftInteger. Types without a case become ftUnknown.
TEngineFieldType FieldTypeToEngine(db::TFieldType type) {
    switch (type) {
        case db::ftString:
        case db::ftWideString: return {ftString, fstNone};
        case db::ftFixedChar: return {ftString, fstFixedChar};
        case db::ftGuid: return {ftString, fstGUID};
        case db::ftSmallint: return {ftSmallInt, fstNone};
        case db::ftInteger: return {ftInteger, fstNone};
        case db::ftAutoInc: return {ftInteger, fstAutoInc};
        case db::ftWord: return {ftWord, fstNone};
        case db::ftBoolean: return {ftBoolean, fstNone};
        case db::ftFloat: return {ftFloat, fstNone};
        case db::ftCurrency: return {ftFloat, fstMoney};
        case db::ftBCD: return {ftBCD, fstNone};
        case db::ftDate: return {ftDate, fstNone};
        case db::ftTime: return {ftTime, fstNone};
        case db::ftDateTime: return {ftTimestamp, fstNone};
        case db::ftBytes: return {ftBytes, fstNone};
        case db::ftVarBytes: return {ftVarBytes, fstNone};
        case db::ftBlob:
        case db::ftParadoxOle:
        case db::ftDBaseOle:
        case db::ftTypedBinary:
        case db::ftOraBlob:
        case db::ftOraClob: return {ftBlob, fstNone};
        case db::ftMemo:
        case db::ftFmtMemo: return {ftBlob, fstMemo};
        case db::ftGraphic: return {ftBlob, fstGraphic};
        case db::ftCursor: return {17, fstNone};
        case db::ftLargeint: return {ftLargeInt, fstNone};
        case db::ftADT: return {20, fstNone};
        case db::ftArray: return {21, fstNone};
        case db::ftReference: return {22, fstNone};
        case db::ftDataSet: return {23, fstNone};
        default: return {ftUnknown, fstNone};
    }
}

namespace {

// Strings and the two byte types take the same refinements.
db::TFieldType Refined(db::TFieldType plain, uint8_t subType) {
    if (subType == fstFixedChar) return db::ftFixedChar;
    if (subType == fstGUID) return db::ftGuid;
    return plain;
}

}  // namespace

// The main type picks the case and the subtype refines it; a subtype not recognised there falls
// back to the plain type, so a blob with an unlisted subtype is db::ftBlob.
db::TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType) {
    switch (dataType) {
        case ftString: return Refined(db::ftString, subType);
        case ftDate: return db::ftDate;
        case ftBlob:
            if (subType == fstMemo || subType == 24 || subType == 33) return db::ftMemo;
            if (subType == fstGraphic) return db::ftGraphic;
            return db::ftBlob;
        case ftBoolean: return db::ftBoolean;
        case ftSmallInt: return db::ftSmallint;
        case ftInteger: return subType == fstAutoInc ? db::ftAutoInc : db::ftInteger;
        case ftFloat: return subType == fstMoney ? db::ftCurrency : db::ftFloat;
        case ftBCD: return db::ftBCD;
        case ftBytes: return Refined(db::ftBytes, subType);
        case ftTime: return db::ftTime;
        case ftTimestamp: return db::ftDateTime;
        case ftWord: return db::ftWord;
        // Accepted on reading only: FieldTypeToEngine turns db::ftInteger into the engine's
        // ftInteger, not back into 13. The same holds for 19 below.
        case 13: return db::ftInteger;
        case ftVarBytes: return Refined(db::ftVarBytes, subType);
        case ftLargeInt:
        case 19: return db::ftLargeint;
        case 20: return db::ftADT;
        case 21: return db::ftArray;
        case 22: return db::ftReference;
        case 23: return db::ftDataSet;
        default: return db::ftUnknown;
    }
}

// For BCD the size is the number of decimals, not a length. Other types outside the string and
// byte groups give 0, which is what FieldSizeFits asks of them.
int32_t EngineFieldDefSize(const TFieldDefinition& definition) {
    switch (definition.DataType) {
        case ftString:
        case ftBytes:
        case ftVarBytes: return definition.Length;
        case ftBCD: return definition.Decimals;
        default: return 0;
    }
}

// Strings and bytes need at least 1, while BCD may have 0 decimals. Types without a size of their
// own take only 0, so an integer with size 4 is refused.
bool FieldSizeFits(db::TFieldType type, int32_t size) {
    switch (type) {
        case db::ftString:
        case db::ftFixedChar:
        case db::ftWideString:
        case db::ftGuid:
        case db::ftBytes:
        case db::ftVarBytes: return size >= 1 && size <= MaxStringFieldSize;
        case db::ftBCD: return size >= 0 && size <= MaxBCDFieldSize;
        default: return size == 0;
    }
}

void CheckFieldSize(db::TFieldType type, int32_t size) {
    if (!FieldSizeFits(type, size)) db::DatabaseError(db::texts::InvalidFieldSize);
}

// A type without an entry gets 0, the one size FieldSizeFits accepts for it.
int32_t DefaultFieldSize(db::TFieldType type) {
    switch (type) {
        case db::ftString:
        case db::ftFixedChar:
        case db::ftWideString: return 20;
        case db::ftBytes:
        case db::ftVarBytes: return 16;
        case db::ftBCD: return 4;
        case db::ftArray: return 10;
        case db::ftGuid: return 38;
        default: return 0;
    }
}

}  // namespace quarry
