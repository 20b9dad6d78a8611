// The index trees against a std::map: random inserts and deletes, exact and
// soft seeks, walks in both directions and positioning by logical number, with
// the whole tree checked (order, fill, links, first keys, lower-key counts)
// after every batch.
#include <algorithm>
#include <map>
#include <random>

#include "engine/core/tables/IndexFile.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {
namespace {

struct TModelCase {
    const char* Name;
    uint8_t Type;
    uint16_t Length;
    bool Unique;
    bool Descending;
    bool CaseInsensitive;
    uint8_t Compression;
    int32_t PageSize;
    int Batches;
    int PerBatch;
};

const TModelCase ModelCases[] = {
    {"one_key", ftInteger, 0, true, false, false, icNone, 1024, 1, 1},
    {"integer_200000", ftInteger, 0, true, false, false, icNone, 4096, 4, 50000},
    {"integer_nonunique", ftInteger, 0, false, false, false, icNone, 1024, 4, 1500},
    {"smallint_duplicates", ftSmallInt, 0, false, false, false, icNone, 1024, 3, 1000},
    {"word_unique", ftWord, 0, true, false, false, icNone, 1024, 3, 800},
    {"float_descending", ftFloat, 0, true, true, false, icNone, 4096, 3, 5000},
    {"largeint_unique", ftLargeInt, 0, true, false, false, icNone, 1024, 3, 1000},
    {"date", ftDate, 0, false, false, false, icNone, 1024, 3, 700},
    {"time", ftTime, 0, false, true, false, icNone, 1024, 3, 700},
    {"timestamp", ftTimestamp, 0, false, false, false, icNone, 1024, 3, 700},
    {"boolean", ftBoolean, 0, false, false, false, icNone, 1024, 3, 200},
    {"string_case_insensitive", ftString, 20, false, false, true, icNone, 1024, 3, 1500},
    {"string_compressed", ftString, 40, false, false, false, icFull, 1024, 3, 1500},
    {"string_dup_compressed_desc", ftString, 30, true, true, false, icDuplicateByte, 1024, 3, 800},
    {"bytes_unique", ftBytes, 16, true, false, false, icNone, 2048, 3, 1000},
    // The largest keys a 1024-byte page allows (three node entries of key,
    // child number and lower-key count: 329 bytes): three keys per page.
    {"largest_unique", ftString, 327, true, false, false, icNone, 1024, 3, 150},
    {"largest_nonunique", ftString, 323, false, false, false, icNone, 1024, 3, 150},
};

class TKeyModel : public TCursorTest, public ::testing::WithParamInterface<TModelCase> {};

struct TKeyLess {
    const TDataCursor* Cursor;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        return Cursor->CompareKeys(a.data(), b.data(), Cursor->KeySize()) < 0;
    }
};

std::string RandomText(std::mt19937& rng, size_t maxLength, bool mixedCase) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text(length(rng), 'a');
    for (char& c : text) c = char((mixedCase && (rng() & 1) ? 'A' : 'a') + letter(rng));
    return text;
}

void FillValue(TRecordBuilder& record, const TModelCase& c, std::mt19937& rng) {
    switch (c.Type) {
        case ftInteger: case ftDate: case ftTime: record.Set<int32_t>(1, int32_t(rng())); break;
        case ftSmallInt: record.Set<int16_t>(1, int16_t(rng() % 200 - 100)); break;
        case ftWord: record.Set<uint16_t>(1, uint16_t(rng())); break;
        case ftBoolean: record.Set<uint16_t>(1, uint16_t(rng() & 1)); break;
        case ftFloat: case ftTimestamp: {
            std::normal_distribution<double> d(0, 1e6);
            record.Set<double>(1, d(rng));
            break;
        }
        case ftLargeInt: record.Set<int64_t>(1, int64_t((uint64_t(rng()) << 32) | rng())); break;
        case ftString: {
            // Long keys share long prefixes so that compression has work to do.
            std::string text = c.Length > 100 ? std::string(c.Length - 12, 'k') + RandomText(rng, 12, false)
                                              : RandomText(rng, c.Length, c.CaseInsensitive);
            record.SetText(1, text);
            break;
        }
        case ftBytes: {
            std::array<uint8_t, 16> bytes{};
            for (auto& b : bytes) b = uint8_t(rng() % 4);
            record.Set(1, bytes);
            break;
        }
    }
    if (rng() % 50 == 0) record.SetNull(1);  // NULL keys sort first
}

TEST_P(TKeyModel, AgreesWithOrderedMap) {
    const TModelCase& c = GetParam();
    // The small cases run with the engine's small page cache (pages written
    // out and read back all the time), the large one with room for its tree.
    if (c.Batches * c.PerBatch > 20000) instance.Engine().SetMaxIndexBufferSize(32 << 20);
    auto cursor = MakeTable("Model", {Field(1, "Value", c.Type, c.Length)},
                            {Index("ByValue", {1}, c.Unique, c.Descending, c.CaseInsensitive, c.Compression)},
                            c.PageSize);
    cursor->SetIndexPos(1);
    ASSERT_EQ(cursor->IndexPos(), 1);
    TDataTable& table = *cursor->DataTable();
    std::mt19937 rng(20261217u + uint32_t(c.Type) * 31u + c.Length);
    std::map<std::vector<uint8_t>, int32_t, TKeyLess> model(TKeyLess{cursor.get()});
    const uint16_t keySize = cursor->KeySize();
    int32_t nextNumber = 1;
    auto makeKey = [&](std::vector<uint8_t>& key) {
        TRecordBuilder record(*cursor);
        record.SetID(nextNumber);
        FillValue(record, c, rng);
        key.assign(MaxKeyBufferSize, 0);
        cursor->GetKeyValues(record.Data(), key.data());
        key.resize(keySize);
    };
    auto sync = [&] {
        table.SetRecordCount(int32_t(model.size()));
        cursor->RefreshRangeAndFilters();
    };
    auto padded = [](const std::vector<uint8_t>& key) {
        std::vector<uint8_t> out(key);
        out.resize(MaxKeyBufferSize, 0);
        return out;
    };

    for (int batch = 0; batch < c.Batches; ++batch) {
        std::vector<uint8_t> key;
        for (int i = 0; i < c.PerBatch; ++i) {
            makeKey(key);
            if (model.count(key)) continue;  // a unique index holds each key once
            cursor->InsertKey(padded(key).data(), nextNumber);
            model.emplace(key, nextNumber++);
        }
        // Deletes: a third of a batch, from anywhere in the index.
        std::vector<std::vector<uint8_t>> present;
        for (const auto& entry : model) present.push_back(entry.first);
        std::shuffle(present.begin(), present.end(), rng);
        const size_t deletes = c.PerBatch > 1 ? std::min(present.size(), size_t(c.PerBatch / 3)) : 0;
        for (size_t i = 0; i < deletes; ++i) {
            cursor->DeleteKey(padded(present[i]).data());
            model.erase(present[i]);
        }
        sync();
        const TIndexTreeStats stats = cursor->VerifyIndexTree();
        ASSERT_EQ(stats.Keys, int32_t(model.size())) << "batch " << batch;

        // A key that is not there: 8965, nothing changed.
        makeKey(key);
        if (!model.count(key)) {
            EXPECT_EQ(ErrorOf([&] { cursor->DeleteKey(padded(key).data()); }), QUARRY_INDEXCORRUPT);
            EXPECT_EQ(cursor->VerifyIndexTree().Keys, int32_t(model.size()));
        }

        std::vector<std::vector<uint8_t>> sorted;
        for (const auto& entry : model) sorted.push_back(entry.first);
        if (sorted.empty()) continue;
        std::uniform_int_distribution<size_t> pick(0, sorted.size() - 1);
        for (int probe = 0; probe < 100; ++probe) {
            // Exact seek of a present key, and its logical number.
            const size_t at = pick(rng);
            ASSERT_TRUE(cursor->SeekKey(padded(sorted[at]).data(), false, false));
            ASSERT_EQ(0, std::memcmp(cursor->GetCurrentKey(), sorted[at].data(), keySize));
            ASSERT_EQ(cursor->RecordNumber(), int32_t(at + 1));
            ASSERT_EQ(cursor->PhysicalRecordNumber(), model.at(sorted[at]));
            // Soft seek of a random key: the first key not below it, or EOF.
            makeKey(key);
            const auto lower = std::lower_bound(sorted.begin(), sorted.end(), key, model.key_comp());
            const bool found = cursor->SeekKey(padded(key).data(), true, false);
            if (lower == sorted.end()) {
                ASSERT_TRUE(cursor->Eof());
                ASSERT_FALSE(found);
            } else {
                ASSERT_EQ(found, !model.key_comp()(key, *lower));
                ASSERT_EQ(0, std::memcmp(cursor->GetCurrentKey(), lower->data(), keySize));
                ASSERT_EQ(cursor->RecordNumber(), int32_t(lower - sorted.begin()) + 1);
            }
            // Position by logical number.
            const size_t n = pick(rng);
            cursor->GoToSequenceNumber(int32_t(n + 1));
            ASSERT_EQ(0, std::memcmp(cursor->GetCurrentKey(), sorted[n].data(), keySize));
        }
        // Walks: forward and back over up to 300 keys from a random start.
        const size_t start = pick(rng);
        ASSERT_TRUE(cursor->SeekKey(padded(sorted[start]).data(), false, false));
        size_t i = start;
        for (int step = 0; step < 300; ++step) {
            const bool moved = cursor->StepNext();
            ASSERT_EQ(moved, i + 1 < sorted.size());
            if (!moved) break;
            ++i;
            ASSERT_EQ(0, std::memcmp(cursor->GetCurrentKey(), sorted[i].data(), keySize));
            ASSERT_EQ(cursor->RecordNumber(), int32_t(i + 1));
        }
        for (int step = 0; step < 600; ++step) {
            const bool moved = cursor->StepPrior();
            ASSERT_EQ(moved, i > 0);
            if (!moved) break;
            --i;
            ASSERT_EQ(0, std::memcmp(cursor->GetCurrentKey(), sorted[i].data(), keySize));
        }
    }
    // Everything out again: the index ends empty, its pages on the free list.
    std::vector<std::vector<uint8_t>> rest;
    for (const auto& entry : model) rest.push_back(entry.first);
    std::shuffle(rest.begin(), rest.end(), rng);
    for (size_t i = 0; i < rest.size(); ++i) {
        cursor->DeleteKey(padded(rest[i]).data());
        if (c.Length > 300 || i % 997 == 0) {
            ASSERT_EQ(cursor->VerifyIndexTree().Keys, int32_t(rest.size() - i - 1));
        }
    }
    EXPECT_EQ(table.GetRootPageNumber(1), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TKeyModel, ::testing::ValuesIn(ModelCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Appends through the cursor into unique indexes, in random key order on small
// pages so that leaves and nodes split all the time: every tree stays sound
// and holds each record's key, a duplicate is refused and changes nothing, for
// the index whose insert follows its check at once as for the others.
TEST_F(TCursorTest, AppendsKeepEveryUniqueTreeSound) {
    struct TCase {
        const char* Name;
        TIndexDefinition Primary;
        std::vector<TIndexDefinition> Secondary;
    };
    const TCase cases[] = {
        {"primary_on_value", Index("", {1}, true), {}},
        {"record_ids_and_unique_secondary", EmptyIndexDefinition(), {Index("ByValue", {1}, true)}},
        {"two_unique", Index("", {1}, true), {Index("ByOther", {2}, true, true)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto cursor = MakeTable(c.Name, {Field(1, "Value", ftInteger), Field(2, "Other", ftInteger)}, c.Secondary,
                                1024, c.Primary);
        const int indexes = 1 + int(c.Secondary.size());
        std::mt19937 rng(72u);
        std::vector<int32_t> values;
        auto append = [&](int32_t v) {
            TRecordBuilder row(*cursor);
            row.Set<int32_t>(1, v).Set<int32_t>(2, -v);
            return ErrorOf([&] { cursor->AppendRecord(row.Data(), {.RefreshFilter = true, .SetRecordHash = true}); });
        };
        auto verify = [&] {
            for (int pos = 0; pos < indexes; ++pos) {
                cursor->SetIndexPos(uint8_t(pos));
                ASSERT_EQ(cursor->VerifyIndexTree().Keys, int32_t(values.size())) << "index " << pos;
            }
        };
        for (int i = 1; i <= 3000; ++i) {
            if (i % 7 == 0 && !values.empty()) {
                ASSERT_EQ(append(values[rng() % values.size()]), QUARRY_KEYVIOL);
            } else {
                const int32_t v = int32_t(rng() % 1000000000u) * 2 + 1;  // odd: distinct from the probes below
                if (std::find(values.begin(), values.end(), v) != values.end()) continue;
                ASSERT_EQ(append(v), 0);
                values.push_back(v);
            }
            if (i % 500 == 0) verify();
        }
        verify();
        EXPECT_EQ(cursor->TotalRecordCount(), int32_t(values.size()));
        for (int pos = 0; pos < indexes; ++pos) {
            cursor->SetIndexPos(uint8_t(pos));
            if (pos == 0 && c.Primary.KeyFieldCount == 0) continue;  // the record IDs' index
            for (size_t k = 0; k < values.size(); k += 37) {
                for (const int32_t v : {values[k], values[k] + 1}) {
                    TRecordBuilder row(*cursor);
                    row.Set<int32_t>(1, v).Set<int32_t>(2, -v);
                    std::vector<uint8_t> key(MaxKeyBufferSize, 0);
                    cursor->GetKeyValues(row.Data(), key.data());
                    EXPECT_EQ(cursor->FindKeyInIndex(key.data()), v == values[k]) << "index " << pos << " " << v;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarry::cursortest
