/*
 * Serves rows in the order they were added, through one cursor that Open and First rewind and
 * FieldValue reads from. Add rows before Open or First, because AddRow leaves the end flag alone
 * and it starts out true. The public members let a test observe the walk or make it fail.
 */
#pragma once
// A dataset of rows held in memory, for the report tests: fields by name,
// the framework's walking rules (Next on the last record sets Eof and stays
// there) and counters of what the report did to it.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/report/ReportDataSet.h"

namespace reporttest {

using report::TReportValue;

class TMemoryDataSet : public report::TReportDataSet {
public:
    TMemoryDataSet(std::string name, std::vector<std::string> fields) : name_(std::move(name)), fields_(std::move(fields)) {}

    // Give one value per field, in field order: FieldValue indexes the row without checking its
    // length.
    void AddRow(std::vector<TReportValue> row) { rows_.push_back(std::move(row)); }

    std::string Name() const override { return name_; }
    bool Active() const override { return active_; }
    void Open() override { active_ = true; ++opens; First(); }
    void First() override { current_ = 0; eof_ = rows_.empty(); }
    // At the end the cursor stays on the last row, so fields can still be read after a loop.
    void Next() override {
        if (current_ + 1 < rows_.size()) ++current_;
        else eof_ = true;
    }
    void Prior() override {
        eof_ = false;
        if (current_ > 0) --current_;
    }
    bool Eof() const override { return eof_; }
    bool IsEmpty() const override { return rows_.empty(); }
    int RecordCount() const override { return static_cast<int>(rows_.size()); }
    bool HasField(const std::string& field) const override { return Index(field) >= 0; }
    // An unknown field raises even without rows; a known one then gives an empty value.
    TReportValue FieldValue(const std::string& field) const override {
        int i = Index(field);
        if (i < 0) throw std::runtime_error("Field '" + field + "' not found");
        if (rows_.empty()) return {};
        if (failAtRow >= 0 && static_cast<int>(current_) == failAtRow) throw std::runtime_error("read failure");
        return rows_[current_][static_cast<size_t>(i)];
    }
    std::string FieldDisplayText(const std::string& field) const override {
        return report::PrintedText(FieldValue(field));
    }
    void DisableControls() override { ++disabled; }
    void EnableControls() override { --disabled; }
    size_t Current() const { return current_; }

    int opens = 0;
    // Calls to disable minus calls to enable; zero when balanced.
    int disabled = 0;
    // Row index, from 0, whose reading throws; a negative value turns this off.
    int failAtRow = -1;

private:
    int Index(const std::string& field) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i] == field) return static_cast<int>(i);
        return -1;
    }
    std::string name_;
    std::vector<std::string> fields_;
    std::vector<std::vector<TReportValue>> rows_;
    size_t current_ = 0;
    bool eof_ = true;
    bool active_ = false;
};

inline TReportValue S(const char* s) { return TReportValue::FromString(s); }
inline TReportValue N(double d) { return TReportValue::FromNumber(d); }

}  // namespace reporttest
