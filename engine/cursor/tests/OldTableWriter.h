/*
 * Builds the data, index and BLOB files of one small old-format table as byte strings in memory.
 * WriteOldTable works in a fixed order: field offsets first, then the BLOB blocks, because the
 * records written later need the first block of each slot's note. The Put helpers overwrite bytes
 * inside strings already sized and zero-filled, so a byte not written stays zero. The version
 * picks sizes and offsets. A password turns on scrambling, which is done piece by piece, so every
 * Put into a piece has to come before its Scramble.
 */
#pragma once
// A small writer of tables in the older formats (version bytes 0 to 5), laid
// out from the published old layouts, for the upgrade tests and the upgrade
// fuzz target's seeds. One table: Name (string 10), Amount (BCD, 2 decimals),
// RecordHash (integer: a reserved name now), Notes (memo BLOB), Counter
// (auto-increment) and Day (date, default "date"); four record slots, the
// third one deleted; a secondary index ByName; for version 5 a full-text
// parameter chain of two stop words.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine/EngineConstants.h"
#include "engine/core/routines/BufferRoutines.h"
#include "engine/cursor/maintenance/OldTableFormat.h"

namespace quarry::oldtables {

// WriteOldTable fills this by position, so the member order has to match its return statement;
// members swapped here would still compile, being of one type.
struct TOldTableFiles {
    std::string Data, Index, Blob;
};

// The Put helpers neither grow nor check the string: offset plus size must lie inside it. The
// wider ones use memcpy because many offsets are odd (9, 13, 17), and they store the host's byte
// order.
inline void Put8(std::string& b, size_t at, uint8_t v) { b[at] = char(v); }
inline void Put16(std::string& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(std::string& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void Put64(std::string& b, size_t at, int64_t v) { std::memcpy(b.data() + at, &v, 8); }
// Writes a length byte, then the characters without a terminator, so a text may have at most 255
// of them.
inline void PutText(std::string& b, size_t at, const std::string& text) {
    b[at] = char(text.size());
    std::memcpy(b.data() + at + 1, text.data(), text.size());
}

struct TOldField {
    const char* Name;
    uint8_t Type, SubType, Length, Decimals;
    const char* Default;
};

constexpr int32_t OldBlockSize = 128;
constexpr int32_t OldSlots = 4;

inline const std::vector<TOldField>& OldFields() {
    static const std::vector<TOldField> fields = {{"Name", 1, 0, 10, 0, ""},       {"Amount", 8, 0, 0, 2, ""},
                                                  {"RecordHash", 6, 0, 0, 0, ""},  {"Notes", 3, 22, 0, 0, ""},
                                                  {"Counter", 6, 29, 0, 0, ""},    {"Day", 2, 0, 0, 0, "date"}};
    return fields;
}

// Bytes a field takes in an old record of the version.
inline uint32_t OldStoredSize(const TOldField& f, uint8_t version) {
    // Sizes include the leading null byte where a field has one; subtype 29 has none, hence 4
    // instead of 5. Name takes 1 + 10 + 1 = 12. After the 9-byte record head the six fields end at
    // 49 in versions 0 to 3, at 53 in version 4 and at 79 in version 5.
    switch (f.Type) {
        case 1: return f.Length + 2u;
        case 8: return version <= 4 ? 9u : 35u;
        case 3: return version <= 3 ? 5u : 9u;
        case 6: return f.SubType == 29 ? 4u : 5u;
        default: return 5u;  // date
    }
}

// Slot 1 gets 250 characters so that its chain needs blocks of 110, 110 and 30; the other notes
// fit in one block.
inline std::string NoteText(int32_t slot) { return slot == 1 ? std::string(250, 'q') : "note " + std::to_string(slot); }

// Each call starts from the same seed, so the cut of the bytes into pieces is part of the layout
// and cannot be changed freely.
inline void Scramble(bool encrypted, char* bytes, size_t length) {
    if (encrypted && length > 0) ScrambleBuffer(bytes, length, OldBlockScrambleSeed, OldBlockScrambleAddend);
}

inline std::string ScrambledText(const std::string& text) {
    std::string out = text;
    ScrambleBuffer(out.data(), out.size(), OldTablePasswordScrambleSeed, OldTablePasswordScrambleAddend);
    return out;
}

// password: an encrypted old table when not empty.
inline TOldTableFiles WriteOldTable(uint8_t version, const std::string& password = "") {
    const bool encrypted = !password.empty();
    const auto& fields = OldFields();
    const bool old = version <= 2;
    const size_t descriptorSize = old ? 265 : 768;
    std::vector<uint16_t> offsets;
    uint16_t offset = 9;
    for (const TOldField& f : fields) {
        offsets.push_back(offset);
        offset = uint16_t(offset + OldStoredSize(f, version));
    }
    const uint16_t recordLength = offset;

    // BLOB file: one chain per active slot; slot 1 spans three blocks.
    std::vector<int32_t> firstBlock(OldSlots + 1, 0);
    std::string blob(512, '\0');
    const int32_t room = OldBlockSize - 18;
    // Block numbers start at 1 and 0 means no block. Up to version 4 a link is a byte position, so
    // block 2 becomes 512 + 128 = 640; version 5 stores the 2 itself.
    auto reference = [&](int32_t block) {
        return block == 0 ? 0 : (version <= 4 ? 512 + (block - 1) * OldBlockSize : block);
    };
    int32_t blocks = 0;
    for (int32_t slot = 1; slot <= OldSlots; ++slot) {
        if (slot == 3) continue;
        const std::string text = NoteText(slot);
        // Rounds up: (250 + 109) / 110 = 3, and (6 + 109) / 110 = 1 for "note 2".
        const int32_t count = int32_t((text.size() + room - 1) / room);
        firstBlock[slot] = blocks + 1;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t number = ++blocks;
            std::string block(OldBlockSize, '\0');
            Put32(block, 0, i == 0 ? 0 : reference(number - 1));
            Put32(block, 4, i + 1 == count ? 0 : reference(number + 1));
            const size_t length = std::min<size_t>(room, text.size() - size_t(i) * room);
            Put16(block, 8, uint16_t(length));
            Put32(block, 10, slot);  // the signature the upgrade gives version 0 to 3 BLOBs
            Put32(block, 14, i == 0 ? int32_t(text.size()) : 0);
            std::memcpy(block.data() + 18, text.data() + size_t(i) * room, length);
            // The 18-byte head and the text area are two pieces, each scrambled from the seed on
            // its own.
            Scramble(encrypted, block.data(), 18);
            Scramble(encrypted, block.data() + 18, block.size() - 18);
            blob += block;
        }
    }
    Put32(blob, 25, 0);
    // Points just past the last block: with five blocks that is 512 + 5 * 128 = 1152, or block 6
    // in version 5.
    Put32(blob, 29, version <= 4 ? 512 + blocks * OldBlockSize : blocks + 1);
    Scramble(encrypted, blob.data(), 512);

    // Data file.
    std::string data(127, '\0');
    Put32(data, 4, OldBlockSize);
    Put8(data, 8, version);
    Put32(data, 9, 3);  // the deleted slot heads the free chain
    Put32(data, 13, OldSlots + 1);
    Put32(data, 17, OldSlots);
    Put16(data, 21, recordLength);
    Put16(data, 23, uint16_t(fields.size()));
    Put16(data, 25, 1);
    // The 127-byte data header itself stays plain even in an encrypted table; just this text and
    // the password in it are scrambled.
    PutText(data, 35, encrypted ? ScrambledText("old ledger") : "old ledger");
    if (encrypted) {
        Put8(data, 86, 1);
        PutText(data, 87, ScrambledText(password));
    }
    Put16(data, 107, 2);
    Put16(data, 109, 5);
    Put32(data, 112, OldSlots);
    for (size_t i = 0; i < fields.size(); ++i) {
        const TOldField& f = fields[i];
        std::string d(descriptorSize, '\0');
        Put16(d, 0, uint16_t(i + 1));
        PutText(d, 2, f.Name);
        Put8(d, 84, f.Type);
        Put8(d, 85, f.SubType);
        Put8(d, 86, f.Length);
        Put8(d, 87, f.Decimals);
        Put16(d, old ? 88 : 90, offsets[i]);
        PutText(d, old ? 194 : 196, version == 5 && *f.Default ? "CURRENT_DATE" : f.Default);
        Scramble(encrypted, d.data(), d.size());
        data += d;
    }
    for (int32_t slot = 1; slot <= OldSlots; ++slot) {
        std::string r(recordLength, '\0');
        Put8(r, 0, slot == 3 ? 1 : 0);
        Put32(r, 1, slot == 3 ? 0 : slot);
        Put32(r, 5, slot);
        const std::string name = "name" + std::to_string(slot);
        r[offsets[0]] = 1;
        std::memcpy(r.data() + offsets[0] + 1, name.data(), name.size());
        r[offsets[1]] = 1;
        // Slot 1 stores 123457 * 10 + 2 = 1234572; without its last digit that is 123457, or
        // 1234.57 at two decimals. In version 5 the bytes after the null byte stay zero.
        if (version <= 4) Put64(r, offsets[1] + 1, int64_t(123456 + slot) * 10 + 2);  // 1234.5x
        r[offsets[2]] = 1;
        Put32(r, offsets[2] + 1, slot * 11);
        // The deleted slot 3 has no chain, so its Notes field keeps a zero null byte.
        if (firstBlock[slot] != 0) {
            r[offsets[3]] = 1;
            Put32(r, offsets[3] + 1, reference(firstBlock[slot]));
            if (version >= 4) Put32(r, offsets[3] + 5, slot);
        }
        Put32(r, offsets[4], 100 + slot);  // auto-increment: no null byte
        r[offsets[5]] = 1;
        Put32(r, offsets[5] + 1, 738000 + slot);
        Scramble(encrypted, r.data(), r.size());
        data += r;
    }

    // Index file: the automatic primary index and ByName on Name.
    const size_t headerSize = old ? 2560 : 4096;
    std::string index(headerSize, '\0');
    Put8(index, 13, 1);
    const size_t definitionSize = old ? 76 : 120;
    // The first definition, at 14, is left all zero for the primary index, so ByName starts at 90
    // or at 134.
    const size_t byName = 14 + definitionSize;
    PutText(index, byName, "ByName");
    if (old) {
        Put8(index, byName + 31, 12);
        Put8(index, byName + 35, 1);
        Put16(index, byName + 36, 1);
    } else {
        Put16(index, byName + 31, 12);
        Put8(index, byName + 37, 1);
        Put16(index, byName + 54, 1);
        Put8(index, 3978, 1);
    }
    if (version == 5) Put32(index, 3950, 1);
    Scramble(encrypted, index.data(), index.size());
    if (version == 5) {
        std::string page(4096, '\0');
        Put8(page, 0, 4);
        size_t at = 13;
        Put32(page, at, 2);
        at += 4;
        // Each word follows its own 4-byte length: "olden" starts at 17, "times" at 26, and the
        // two 32-byte sets at 35 and 71.
        for (const std::string word : {"olden", "times"}) {
            Put32(page, at, int32_t(word.size()));
            std::memcpy(page.data() + at + 4, word.data(), word.size());
            at += 4 + word.size();
        }
        for (int set = 0; set < 2; ++set) {
            Put32(page, at, 32);
            std::memset(page.data() + at + 4, set == 0 ? 0x01 : 0xFE, 32);
            at += 36;
        }
        Scramble(encrypted, page.data(), page.size());
        index += page;
    }
    return {data, index, blob};
}

}  // namespace quarry::oldtables
