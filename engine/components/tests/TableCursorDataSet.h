#pragma once
// A dataset over its own cursor on one table of a folder: the dataset core as
// a table uses it, for the tests.
#include <memory>
#include <string>

#include "engine/components/QuarryDataSet.h"

namespace quarry {

class TTableCursorDataSet : public TQuarryDataSet {
public:
    TTableCursorDataSet(TDataDirectory& folder, std::string table) : FFolder(folder), FTable(std::move(table)) {}

protected:
    TDataCursor* CreateHandle() override {
        auto cursor = std::make_unique<TDataCursor>(FFolder);
        cursor->SetTableName(FTable);
        cursor->OpenCursor();
        FCursor = std::move(cursor);
        return FCursor.get();
    }
    void FreeHandle() override { FCursor.reset(); }

private:
    TDataDirectory& FFolder;
    std::string FTable;
    std::unique_ptr<TDataCursor> FCursor;
};

}  // namespace quarry
