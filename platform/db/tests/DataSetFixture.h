#pragma once
// Shared pieces of the dataset tests: a dataset whose events are written into
// one log, and a data link that writes its hooks into the same log.
#include <string>

#include "platform/db/DataSource.h"
#include "platform/db/testing/DataSetEventCases.h"
#include "platform/db/testing/VectorDataSet.h"

namespace dbtest {

using db::testing::TVectorDataSet;

using RecordingLink = db::testing::TRecordingLink;

inline void Append(std::string& log, const std::string& s) {
    if (!log.empty()) log += ",";
    log += s;
}

// Every event of the dataset into the log by name.
inline void RecordEvents(db::TDataSet& ds, std::string& log) { db::testing::RecordAllEvents(ds, log); }

// ID integer, Name string(20); rows 1..n named "r1".."rn".
inline void DefineAndFill(TVectorDataSet& ds, int rows) {
    ds.FieldDefs().Add("ID", db::ftInteger);
    ds.FieldDefs().Add("Name", db::ftString, 20);
    ds.Open();
    for (int i = 1; i <= rows; ++i) ds.AddRow({int32_t(i), "r" + std::to_string(i)});
    ds.First();
}

// The IDs of the rows in order (moves to the end).
inline std::string Ids(db::TDataSet& ds) {
    std::string out;
    ds.First();
    while (!ds.Eof()) {
        if (!out.empty()) out += " ";
        out += ds.FieldByName("ID")->AsString();
        ds.Next();
    }
    return out;
}

}  // namespace dbtest
