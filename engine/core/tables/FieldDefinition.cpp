/*
 * Builds zero-filled field and index definitions, the stored image of a field and the default
 * primary index, and counts an index's key fields. Starting from zeroed bytes matters because
 * whole records go to disk: a byte left unset would carry stray memory into a file.
 */
#include "engine/core/tables/FieldDefinition.h"

#include <cstring>

namespace quarry {

TFieldDefinition EmptyFieldDefinition() {
    TFieldDefinition d;
    std::memset(&d, 0, sizeof d);
    return d;
}

TIndexDefinition EmptyIndexDefinition() {
    TIndexDefinition d;
    std::memset(&d, 0, sizeof d);
    return d;
}

void ZeroIndexDefinitions(TIndexDefinition* first, size_t count) {
    std::memset(static_cast<void*>(first), 0, count * sizeof(TIndexDefinition));
}

TFieldDefinition StoredFieldImage(const TFieldDefinition& definition) {
    TFieldDefinition image = EmptyFieldDefinition();
    image.FieldNum = definition.FieldNum;
    // Texts go through Get and Set, not as raw bytes, so that leftovers behind a text are not
    // copied with it.
    image.FieldName.Set(definition.FieldName.Get());
    image.Description.Set(definition.Description.Get());
    image.DataType = definition.DataType;
    image.SubType = definition.SubType;
    image.Length = definition.Length;
    image.Decimals = definition.Decimals;
    image.DataSize = definition.DataSize;
    image.DataDecimals = definition.DataDecimals;
    image.Offset = definition.Offset;
    image.Required = definition.Required;
    image.CharCase = definition.CharCase;
    image.Minimum.Set(definition.Minimum.Get());
    image.Maximum.Set(definition.Maximum.Get());
    image.Default.Set(definition.Default.Get());
    image.Compression = definition.Compression;
    image.Hidden = definition.Hidden;
    return image;
}

TIndexDefinition AutoPrimaryIndexDefinition() {
    TIndexDefinition d = EmptyIndexDefinition();
    d.KeyUnique = 1;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = RecordIDFieldNum;
    // One has-value byte and the 4-byte record ID; a unique index adds nothing more.
    d.KeySize = 5;
    return d;
}

size_t ListedKeyFieldCount(const TIndexDefinition& definition) {
    size_t n = 0;
    while (n < MaxIndexKeyFields && definition.KeyFields[n] != 0) ++n;
    return n;
}

}  // namespace quarry
