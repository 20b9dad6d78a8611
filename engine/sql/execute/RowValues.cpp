// Column values between records and expression nodes, and the condition test.
#include <algorithm>
#include <cstring>

#include "engine/sql/execute/QueryExecution.h"

namespace quarry::sqlexec {

// Moves column values between record buffers and expression nodes, and tests and takes apart
// condition trees. During evaluation FieldCallback picks the record a column node refers to, and
// LoadFieldToken fills the node with the field's type, NULL flag and bytes. In the other direction
// PutTokenValue converts a node's value and stores it in a record. CopyFieldValue goes from record
// to record directly where the definitions allow it and through a temporary node otherwise. BLOB
// buffers opened for writing outlive the call, so FreeWrittenBlobs has to follow once the record
// is stored.
void LoadFieldToken(const TDataCursor& cursor, uint16_t fieldNum, const uint8_t* record, TExpToken& token,
                    bool physical) {
    const TFieldDefinition& f =
        physical ? cursor.GetPhysicalFieldDefinition(fieldNum) : cursor.GetFieldDefinition(fieldNum);
    token.FDataType = f.DataType;
    token.FSubType = f.SubType;
    token.FDataDecimals = f.DataDecimals;
    if (f.DataType == ftBlob) {
        // The contents through a BLOB buffer of a copy of the record, so that
        // the caller's record keeps its block number.
        token.FIsNull = record[f.Offset] == 0;
        // Cleared before the NULL test, so a node reused for the next row does not keep the
        // previous BLOB's length.
        token.SetDataSize(0);
        if (token.FIsNull) return;
        std::vector<uint8_t> copy(record, record + cursor.RecordSize());
        auto& reader = const_cast<TDataCursor&>(cursor);
        int32_t size = 0;
        reader.OpenBlob(fieldNum, copy.data(), 1, physical, false, size);
        try {
            // The extra byte holds the terminating zero; an empty BLOB skips GetBlob and becomes a
            // lone zero with length 0.
            token.SetValueBufferSize(size + 1);
            int32_t got = 0;
            if (size > 0) reader.GetBlob(fieldNum, copy.data(), 0, token.Value(), size, got, physical);
            token.Value()[got] = 0;
            token.FDataSize = got;
        } catch (...) {
            // The BLOB buffer belongs to this call, so it is released on failure too before the
            // exception goes on.
            reader.FreeBlob(fieldNum, copy.data(), physical, false);
            throw;
        }
        reader.FreeBlob(fieldNum, copy.data(), physical, false);
        return;
    }
    const int32_t size = std::max<int32_t>(f.DataSize, 1);
    // The node's buffer only grows here, so evaluating the same node row after row does not
    // allocate again.
    if (token.ValueBufferSize() < size + 1) token.SetValueBufferSize(size + 1);
    bool blank = true;
    if (physical)
        cursor.GetPhysicalField(fieldNum, record, token.Value(), blank);
    else
        cursor.GetField(fieldNum, record, token.Value(), blank);
    token.FIsNull = blank;
    if (f.DataType == ftString) {
        token.Value()[size] = 0;
        // A string's length counts its terminating zero, unlike a BLOB's above: "abc" in a
        // ten-character field gives 4.
        token.FDataSize = int32_t(strnlen(reinterpret_cast<const char*>(token.Value()), size_t(size))) + 1;
    } else {
        token.FDataSize = f.DataSize;
    }
}

bool FieldCallback(void*, const void*, TExpToken& token) {
    if (auto* source = dynamic_cast<TQuerySource*>(token.FDataSource)) {
        LoadFieldToken(*source->Cursor, token.FFieldNumber, source->Record.data(), token, true);
        return true;
    }
    if (auto* row = dynamic_cast<TRecordSource*>(token.FDataSource)) {
        LoadFieldToken(*row->Cursor, token.FFieldNumber, row->Record, token);
        return true;
    }
    if (auto* query = dynamic_cast<TDataQuery*>(token.FSourceObject)) {
        // Without a current result record the column cannot be resolved, which the evaluator
        // learns from the false result.
        if (!query->ResultTable() || !query->CurrentResultRecord()) return false;
        LoadFieldToken(*query->ResultTable(), token.FFieldNumber, query->CurrentResultRecord(), token);
        return true;
    }
    return false;
}

void Evaluate(TExpToken* tree, int32_t localeID) { EvaluateExpression(tree, nullptr, nullptr, FieldCallback, localeID); }

// A missing condition accepts the row, while one that evaluates to NULL rejects it just as false
// does.
bool ConditionHolds(TExpToken* tree, int32_t localeID) {
    if (!tree) return true;
    Evaluate(tree, localeID);
    return !tree->FIsNull && tree->Get<uint16_t>() != 0;
}

// The stated size is first clamped to the node's buffer, then text is cut at its first zero: "abc"
// stored with size 4 gives 3.
int32_t BlobValueLength(const TExpToken& value) {
    int32_t length = std::clamp<int32_t>(value.FDataSize, 0, value.ValueBufferSize());
    const bool binary =
        value.FDataType == ftBlob && value.FSubType != fstMemo && value.FSubType != 24 && value.FSubType != 33;
    if ((value.FDataType == ftString || value.FDataType == ftBlob) && !binary)
        length = int32_t(strnlen(reinterpret_cast<const char*>(value.Value()), size_t(length)));
    return length;
}

bool PutTokenValue(TDataCursor& cursor, uint16_t fieldNum, uint8_t* record, const TExpToken& value,
                   bool writeBlobs) {
    const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNum);
    if (f.DataType == ftBlob && writeBlobs) {
        int32_t size = 0;
        cursor.OpenBlob(fieldNum, record, 2, false, false, size);
        // Old contents are dropped before the NULL test, so a NULL or shorter value leaves nothing
        // of them behind.
        cursor.TruncateBlob(fieldNum, record, 0, false);
        if (value.FIsNull || !value.Value()) return true;
        const int32_t length = BlobValueLength(value);
        if (length > 0) cursor.PutBlob(fieldNum, record, 0, value.Value(), length, false);
        return true;
    }
    if (value.FIsNull || f.DataType == ftBlob) {
        cursor.PutField(fieldNum, record, nullptr);
        return true;
    }
    // Conversion happens in place, so the buffer must hold both the source and the target form: a
    // 30-byte string going into a 4-byte field gets 30 + 1024 bytes.
    const size_t size = size_t(std::max<int32_t>({value.FDataSize, f.DataSize, 16})) + 1024;
    // One scratch buffer per thread, cleared for each value: a value is
    // written for every column of every row, and an allocation each time
    // costs more than the write itself.
    thread_local std::vector<uint8_t> scratch;
    if (scratch.size() < size) scratch.resize(size);
    std::vector<uint8_t>& buffer = scratch;
    // Only the part used for this value is cleared; the scratch buffer may be longer from an
    // earlier one.
    std::memset(buffer.data(), 0, size);
    const size_t have = size_t(std::clamp<int32_t>(value.FDataSize, 0, value.ValueBufferSize()));
    if (value.Value()) std::memcpy(buffer.data(), value.Value(), have);
    if (value.FDataType != f.DataType) {
        if (!ConvertFieldValue(value.FDataType, value.FDataSize, value.FDataDecimals, f.DataType, f.DataSize,
                               f.DataDecimals, buffer.data(), size)) {
            cursor.PutField(fieldNum, record, nullptr);
            return false;
        }
    }
    // Strings of different lengths share a type and skip conversion, so this zero does the
    // truncating: twelve characters written to a ten-character field keep the first ten.
    if (f.DataType == ftString) buffer[std::min<size_t>(f.DataSize, size - 1)] = 0;
    cursor.PutField(fieldNum, record, buffer.data());
    return true;
}

void FreeWrittenBlobs(TDataCursor& cursor, uint8_t* record) {
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TFieldDefinition& f = cursor.FieldDefinition(pos);
        if (f.DataType != ftBlob) continue;
        int32_t number = 0;
        std::memcpy(&number, record + f.Offset + 1, 4);
        // The number after the field's flag byte tells whether a buffer is open: only a negative
        // one is freed, so BLOB fields that were not opened are passed over.
        if (number < 0) cursor.FreeBlob(f.FieldNum, record, false, false);
    }
}

// Tries three ways, cheapest first: the record's own bytes, a zero-padded copy into an equal or
// wider field, then a node with conversion.
bool CopyFieldValue(const TDataCursor& from, uint16_t fromField, const uint8_t* fromRecord, TDataCursor& to,
                    uint16_t toField, uint8_t* toRecord) {
    const TFieldDefinition& source = from.GetFieldDefinition(fromField);
    const TFieldDefinition& target = to.GetFieldDefinition(toField);
    // The record ID and record hash fields are kept off this path and read through GetField
    // instead, whichever way the source field is named.
    if (source.DataType == target.DataType && source.DataType != ftBlob && source.DataSize == target.DataSize &&
        fromField != RecordIDFieldNum && fromField != RecordHashFieldNum && source.FieldNum != RecordIDFieldNum &&
        source.FieldNum != RecordHashFieldNum) {
        // The value's bytes straight from the record: what GetField would
        // copy out, and exactly as many as PutField reads.
        const uint8_t* at = fromRecord + source.Offset;
        to.PutField(toField, toRecord, at[0] == 0 ? nullptr : at + 1);
        return true;
    }
    if (source.DataType == target.DataType && source.DataType != ftBlob && source.DataSize <= target.DataSize) {
        thread_local std::vector<uint8_t> scratch;
        const size_t size = size_t(target.DataSize) + 1;
        if (scratch.size() < size) scratch.resize(size);
        std::vector<uint8_t>& buffer = scratch;
        // Zeros past the source's size matter when the target is wider: a 10-byte string copied to
        // a 20-byte field must not carry leftovers from an earlier copy.
        std::memset(buffer.data(), 0, size);
        bool blank = true;
        from.GetField(fromField, fromRecord, buffer.data(), blank);
        to.PutField(toField, toRecord, blank ? nullptr : buffer.data());
        return true;
    }
    TExpToken token;
    // Left for here are differing types, sources longer than their target, and BLOBs; a BLOB
    // target ends up blank, since writeBlobs stays false.
    LoadFieldToken(from, fromField, fromRecord, token);
    return PutTokenValue(to, toField, toRecord, token);
}

// Sources are appended once each to what the list already holds, and hasSubSelect is only ever
// set, so the caller must initialise it to false.
void CollectSources(const TExpToken* tree, std::vector<TQuerySource*>& sources, bool& hasSubSelect) {
    std::vector<const TExpToken*> nodes{tree};
    while (!nodes.empty()) {
        const TExpToken* n = nodes.back();
        nodes.pop_back();
        if (!n) continue;
        if (n->FTokenOperator == eoSUBIN || n->FTokenOperator == eoNOTSUBIN || n->FTokenOperator == eoSUBEXISTS ||
            n->FTokenOperator == eoNOTSUBEXISTS)
            hasSubSelect = true;
        // These two operators are reported like sub-selects, although they name no source table.
        if (n->FTokenOperator == eoLASTAUTOINC || n->FTokenOperator == eoIDENTCURRENT) hasSubSelect = true;
        if (n->FTokenType == etFIELD) {
            if (auto* source = dynamic_cast<TQuerySource*>(n->FDataSource)) {
                if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
            }
        }
        nodes.push_back(n->FLeftExpToken);
        nodes.push_back(n->FRightExpToken);
        for (const TExpToken* a : n->FArgumentExpTokens) nodes.push_back(a);
    }
}

void SplitConjuncts(TExpToken* tree, std::vector<TExpToken*>& conjuncts) {
    if (!tree) return;
    std::vector<TExpToken*> nodes{tree};
    while (!nodes.empty()) {
        TExpToken* n = nodes.back();
        nodes.pop_back();
        if (n->FTokenOperator == eoAND && n->FLeftExpToken && n->FRightExpToken) {
            // The right operand is pushed first so that the left is popped first, keeping written
            // order: (a AND b) AND c gives a, b, c.
            nodes.push_back(n->FRightExpToken);
            nodes.push_back(n->FLeftExpToken);
            continue;
        }
        conjuncts.push_back(n);
    }
}

}  // namespace quarry::sqlexec
