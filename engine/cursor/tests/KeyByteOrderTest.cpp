// Indexes whose keys are said to compare as bytes: memcmp orders their keys
// exactly as CompareKeys does (callers sort keys with memcmp on that word).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

class TKeyByteOrderTest : public TCursorTest {
protected:
    // The keys of every index of a register table of the locale, for rows
    // with negative and positive amounts, equal dates, blank fields and
    // letters beyond ASCII; each index's keys with its byte-order flag.
    void CheckIndexes(int32_t localeID, const std::vector<bool>& expectedFlags) {
        auto cursor = NewCursor("Keys" + std::to_string(localeID));
        std::array<TIndexDefinition, 32> indexes{};
        for (auto& d : indexes) d = EmptyIndexDefinition();
        indexes[0] = RegisterPrimary();
        const auto secondary = RegisterIndexes();
        for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
        TCreateTableParams params;
        params.NewLocaleID = localeID;
        params.LeaveOpen = true;
        cursor->CreateTable(params, RegisterFields(), uint8_t(secondary.size()), indexes);
        std::vector<std::vector<uint8_t>> records;
        for (uint32_t i = 0; i < 60; ++i) {
            TRegisterRow row = MakeRegisterRow(i % 40);  // some rows twice
            if (i % 7 == 0) row.Amount = -row.Amount;
            if (i % 11 == 0) row.Payee = i % 2 ? "\xc9tude" : "\xe9tude";
            std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0);
            FillRegisterRecord(*cursor, record.data(), row);
            if (i % 13 == 0) cursor->PutField(rfAmount, record.data(), nullptr);
            if (i % 17 == 0) cursor->PutField(rfDate, record.data(), nullptr);
            const int32_t id = int32_t(i + 1);
            std::memcpy(record.data() + 5, &id, 4);
            records.push_back(std::move(record));
        }
        for (uint8_t pos = 0; pos <= secondary.size(); ++pos) {
            cursor->SetIndexPos(pos);
            EXPECT_EQ(cursor->KeysCompareAsBytes(), bool(expectedFlags[pos])) << "index " << int(pos);
            if (!cursor->KeysCompareAsBytes()) continue;
            const uint16_t size = cursor->KeySize();
            std::vector<std::vector<uint8_t>> keys;
            for (const auto& r : records) {
                keys.emplace_back(size, 0);
                cursor->GetKeyValues(r.data(), keys.back().data());
            }
            for (const auto& a : keys)
                for (const auto& b : keys) {
                    const int bytes = std::memcmp(a.data(), b.data(), size);
                    const int sign = bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
                    ASSERT_EQ(sign, cursor->CompareKeys(a.data(), b.data(), size)) << "index " << int(pos);
                }
        }
    }
};

// Indexes: primary by ID, by date and number, by payee without case, by
// amount descending.
TEST_F(TKeyByteOrderTest, MemcmpOrdersKeysAsCompareKeysWhereTheIndexSaysSo) {
    CheckIndexes(0, {true, true, true, false});
}

TEST_F(TKeyByteOrderTest, TextUnderALocaleIsNeverByteOrdered) {
    CheckIndexes(0x0409, {true, true, false, false});
}

}  // namespace
}  // namespace quarry::cursortest
