// The main window's file commands: a new register file, another file of the
// user, and the shown transactions saved into a new file.
//
// Save Transactions As posts the new file row before any transaction goes
// under it, and a failure while copying deletes the new file with whatever
// was copied, so no transaction is ever left under a key without a file. The
// register's screen updates and the timer come back on every way out.
#include <cmath>
#include <exception>
#include <string>

#include "app/forms/frmFilesu.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmProgressu.h"
#include "app/main/TimerPause.h"
#include "app/main/frmMainu.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterFiles.h"
#include "app/rules/TableFields.h"

namespace penwick {

namespace {

// The progress window for a scope; it frees itself when closed.
class TProgressScope {
public:
    explicit TProgressScope(QWidget* parent) : window_(new TfrmProgress(parent)) { window_->show(); }
    ~TProgressScope() {
        window_->Advance("", 100);
        window_->Close();
    }
    TfrmProgress& operator*() { return *window_; }

private:
    TfrmProgress* window_;
};

}  // namespace

void TfrmMain::mnuNewClick() {
    TTimerPause pause(*this);
    RunNewFile(*this, this, false);
}

void TfrmMain::mnuOpenClick() {
    const std::string fileID = data_.FileID();
    TTimerPause pause(*this);
    penwick::ChooseFile(*this, this, fileID);
}

void TfrmMain::mnuSaveTransactionsAsClick() {
    TTimerPause pause(*this);
    quarry::TQuarryQuery& q = view_.qryRegister;
    const int rows = q.Active() ? q.RecordCount() : 0;
    const double step = rows > 0 ? 100.0 / rows : 0;
    TControlsHeld held(q);

    TfrmFile dialog(*this, this);
    dialog.setWindowTitle("Save Transactions As");
    dialog.InsertFile();
    std::string fileID;
    do {
        if (dialog.ShowModal() != ui::mrOk) {
            dialog.CancelFile();
            return;
        }
    } while (!dialog.PostFileKeepingInput(fileID));
    try {
        TProgressScope progress(this);
        std::unique_ptr<quarry::TQuarryTable> table = OpenRegisterTable();
        double position = 0;
        int row = 0;
        const char* copied[] = {RegisterFields::PayTypeID, RegisterFields::PayeeID, RegisterFields::MemoID,
                                RegisterFields::TransDate, RegisterFields::CheckNo, RegisterFields::Amount,
                                RegisterFields::ClearDate, RegisterFields::Expense, RegisterFields::Select,
                                RegisterFields::Print};
        for (q.First(); !q.Eof(); q.Next()) {
            position += step;
            (*progress).Advance("Saving " + std::to_string(int(std::lround(position))) + "%",
                                int(std::lround(position)));
            if (OnSavingRow) OnSavingRow(row);
            ++row;
            const std::string id = q.FieldByName(RegisterFields::RegisterID)->AsString();
            if (!table->Locate(RegisterFields::RegisterID, rtl::Variant(id), {})) continue;
            std::vector<db::Variant> values;
            for (const char* name : copied) values.push_back(table->FieldByName(name)->Value());
            table->Insert();
            table->FieldByName(RegisterFields::RegisterID)->SetAsString(NewID());
            table->FieldByName(RegisterFields::FileID)->SetAsString(fileID);
            for (size_t i = 0; i < std::size(copied); ++i) table->FieldByName(copied[i])->SetValue(values[i]);
            table->Post();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            DeleteRegisterFile(data_.PWDB, fileID);
            data_.tblFile.Refresh();
            view_.Reopen();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    data_.tblFile.Refresh();
    data_.tblFile.Locate(FileFields::FileID, rtl::Variant(fileID), {});
    UpdateCaption();
    CalcActualBalance();
    CalcBankBalance();
}

}  // namespace penwick
