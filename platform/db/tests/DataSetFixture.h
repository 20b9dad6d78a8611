#pragma once
// Shared pieces of the dataset tests: a dataset whose events are written into
// one log, and a data link that writes its hooks into the same log.
#include <string>

#include "platform/db/DataSource.h"
#include "platform/db/testing/VectorDataSet.h"

namespace dbtest {

using db::testing::TVectorDataSet;

class RecordingLink : public db::TDataLink {
public:
    explicit RecordingLink(std::string* log) : FLog(log) {}

protected:
    void ActiveChanged() override { Add("L.ActiveChanged"); }
    void CheckBrowseMode() override { Add("L.CheckBrowseMode"); }
    void DataSetChanged() override { Add("L.DataSetChanged"); }
    void DataSetScrolled(int distance) override { Add("L.DataSetScrolled(" + std::to_string(distance) + ")"); }
    void EditingChanged() override { Add("L.EditingChanged"); }
    void LayoutChanged() override { Add("L.LayoutChanged"); }
    void RecordChanged(db::TField* field) override { Add("L.RecordChanged(" + (field ? field->FieldName() : "") + ")"); }
    void UpdateData() override { Add("L.UpdateData"); }

private:
    void Add(const std::string& s) {
        if (!FLog->empty()) *FLog += ",";
        *FLog += s;
    }
    std::string* FLog;
};

inline void Append(std::string& log, const std::string& s) {
    if (!log.empty()) log += ",";
    log += s;
}

// Every event of 2.7 into the log by name.
inline void RecordEvents(db::TDataSet& ds, std::string& log) {
    auto on = [&log](const char* name) { return [&log, name](db::TDataSet*) { Append(log, name); }; };
    ds.BeforeOpen = on("BeforeOpen");
    ds.AfterOpen = on("AfterOpen");
    ds.BeforeClose = on("BeforeClose");
    ds.AfterClose = on("AfterClose");
    ds.BeforeInsert = on("BeforeInsert");
    ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit");
    ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost");
    ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel");
    ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete");
    ds.AfterDelete = on("AfterDelete");
    ds.BeforeScroll = on("BeforeScroll");
    ds.AfterScroll = on("AfterScroll");
    ds.BeforeRefresh = on("BeforeRefresh");
    ds.AfterRefresh = on("AfterRefresh");
    ds.OnNewRecord = on("OnNewRecord");
}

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
