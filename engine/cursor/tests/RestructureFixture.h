#pragma once
// Shared pieces of the restructure and cached-updates tests: records read
// back slot by slot, field values by position, and a data-lost callback that
// records every question and answers from a script.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/tables/DataFile.h"
#include "engine/cursor/tests/CursorFixture.h"

namespace quarry::cursortest {

// Every live record of the cursor's table, in slot order.
inline std::vector<std::vector<uint8_t>> LiveRecords(TDataCursor& cursor) {
    std::vector<std::vector<uint8_t>> records;
    TDataTable& table = *cursor.DataTable();
    for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n) {
        TRecord* record = nullptr;
        EXPECT_TRUE(table.GetRecord(nullptr, n, false, 0, record));
        if (record->Status() != rsDeleted) {
            records.emplace_back(record->Buffer(), record->Buffer() + cursor.RecordSize());
            std::memcpy(records.back().data() + 1, &n, 4);  // as the cursor's reads give it
        }
        table.PutRecord(record);
    }
    return records;
}

inline bool IsNull(const TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t pos) {
    return record[cursor.FieldDefinition(pos).Offset] == 0;
}

template <typename T>
T ValueOf(const TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t pos) {
    T v{};
    const TFieldDefinition& f = cursor.FieldDefinition(pos);
    std::memcpy(&v, record.data() + f.Offset + 1, std::min<size_t>(sizeof(T), f.DataSize));
    return v;
}

inline std::string TextOf(const TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t pos) {
    const TFieldDefinition& f = cursor.FieldDefinition(pos);
    const char* p = reinterpret_cast<const char*>(record.data() + f.Offset + 1);
    return std::string(p, strnlen(p, f.DataSize));
}

inline int32_t IDOf(const std::vector<uint8_t>& record) {
    int32_t id = 0;
    std::memcpy(&id, record.data() + 5, 4);
    return id;
}

// The questions a restructure asked, and the answers given.
struct TDataLostLog {
    struct TQuestion {
        uint8_t Cause;
        std::string Context;
    };
    std::vector<TQuestion> Questions;
    // Answer for the nth question (0-based): Continue; none: true.
    std::function<bool(size_t, const TQuestion&)> Answer;
    bool StopAfterFirst = false;

    size_t Count(uint8_t cause, const std::string& context = "*") const {
        size_t n = 0;
        for (const TQuestion& q : Questions)
            if (q.Cause == cause && (context == "*" || q.Context == context)) ++n;
        return n;
    }
    static bool Callback(void* data, uint8_t cause, const std::string& context, bool& doContinue, bool& stopAsking) {
        auto* log = static_cast<TDataLostLog*>(data);
        log->Questions.push_back({cause, context});
        if (log->Answer) doContinue = log->Answer(log->Questions.size() - 1, log->Questions.back());
        if (log->StopAfterFirst) stopAsking = true;
        return true;
    }
};

inline std::array<TIndexDefinition, 32> Indexes(std::vector<TIndexDefinition> secondary,
                                                TIndexDefinition primary = EmptyIndexDefinition()) {
    std::array<TIndexDefinition, 32> indexes{};
    for (auto& d : indexes) d = EmptyIndexDefinition();
    indexes[0] = primary;
    for (size_t i = 0; i < secondary.size(); ++i) indexes[i + 1] = secondary[i];
    return indexes;
}

}  // namespace quarry::cursortest
