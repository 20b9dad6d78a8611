#pragma once
// TRegisterView: the register of the open file as the main window shows it,
// without the window: the register query (qryRegister, fed with FileID by the
// file data source) with its running balance shifted by the file's beginning
// balance after every open, its two calculated money fields, the footer
// totals, the sort order and the title-click sort, and the commands that move
// a transaction up or down.
//
// The running balance, the Actual and the Bank totals follow the one balance
// rule of BalanceRule.h. With an active filter (FilterActive) or another sort
// than the default each shown row gets the running balance it has in the
// whole file in the default order. The balance is read through the view's
// TRunningBalances (RegisterBalances.h), not written into the result.
//
// After a command added, changed or deleted one transaction, Patch brings the
// shown rows, their balances and the Actual and Bank totals up to date by what
// the change touched, as closing and opening the query and working the totals
// out again would show them; a change it cannot bring in that way it leaves to
// the caller's totals, which reopen the query. Moving a row exchanges
// the keys of two rows in one transaction of database "PW": a failure leaves
// both rows as they were.
//
// The view tells the window what to show through the On... callbacks (footer
// texts, the move commands' state); a callback not set is skipped.
// Ownership: owns the query and its data source; the register data is the
// caller's and outlives the view. Errors: the engine's, passed on after the
// query is reopened and the controls enabled again. Threads: main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main/RegisterBalances.h"
#include "app/rules/RegisterData.h"
#include "app/rules/TableFields.h"
#include "app/main/RegisterStamp.h"
#include "engine/components/QuarryQuery.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Currency.h"

namespace db {
class TField;
}

namespace penwick {

class TRegisterView {
public:
    explicit TRegisterView(TRegisterData& data);
    ~TRegisterView();
    TRegisterView(const TRegisterView&) = delete;
    TRegisterView& operator=(const TRegisterView&) = delete;

private:
    TRunningBalances balances_;

public:
    TRegisterQuery qryRegister{balances_};
    db::TDataSource dsRegister;

    // The sort order text in effect (General\Sort).
    std::string SortSpec;

    // Whether the filter dialog holds a field condition (nullptr: never).
    std::function<bool()> FilterActive;
    // The footer's three texts as they change.
    std::function<void(const std::string& text)> OnBeginning, OnActual, OnBank;
    // The move commands' state (enabled or not) as it changes.
    std::function<void(bool enabled)> OnMoveCommands;

    // The query's lines as they stand, and one assignment of all of them.
    std::vector<std::string> QueryLines() const;
    void SetQueryLines(const std::vector<std::string>& lines);

    // Puts the ORDER BY line of spec (an unknown spec: the default order) last
    // and opens the query (once the file table is open); an empty spec leaves
    // text and state. Sets the move
    // commands. SortSpec becomes the sort order text that took effect.
    void ApplySortOrder(const std::string& spec);
    bool MoveCommandsEnabled() const { return moveEnabled_; }

    // The totals of the current file, shown and returned; CalcActualBalance
    // closes and reopens the query (also when the computation fails).
    rtl::Currency CalcActualBalance();
    rtl::Currency CalcBankBalance();

    // What one command did to one transaction of the register's table.
    enum class TChangeKind { Added, Changed, Deleted };
    // What the footer and the balances need of a transaction: read before a
    // command writes it and again after.
    struct TRowFacts {
        bool Exists = false;
        std::string FileID;
        rtl::Currency Effect = 0;  // by the balance rule
        bool Cleared = false;
        // The update stamps of the register's tables when they were read
        // (nullopt: not known).
        std::optional<TRegisterStamps> Stamp;
    };
    TRowFacts RowFacts(const std::string& registerID);
    // After the command's change of the transaction registerID (before: its
    // facts before the change): the register shows what a reopen would show,
    // its last row current, and the Actual and Bank totals are shown. false
    // when the change is not one it can bring in (a row that moves in the
    // order or into a filter, an add that does not come last, totals not
    // worked out for this file, a failure on the way), nor one after which
    // the register's tables were changed by anyone else since the view was last
    // brought up to date (before's stamp is not the one of that moment; before
    // is to be read right before the command writes): the caller then runs
    // CalcActualBalance and CalcBankBalance.
    bool Patch(TChangeKind kind, const std::string& registerID, const TRowFacts& before);

    // The current file's beginning balance (0 without one).
    rtl::Currency BeginBal() const;

    // A title click on the field's column (only with rows).
    void TitleButtonClick(const std::string& fieldName);
    // The title image of the field's column, nullopt: keep its image.
    std::optional<int> TitleImage(const std::string& fieldName) const;

    // Move the current transaction up or down (only with rows, and only
    // while the move commands are enabled).
    void MoveUp() { Move(-1); }
    void MoveDown() { Move(1); }

    // The current row's key ("" without rows); Locate by key.
    std::string CurrentRegisterID() const;
    bool LocateRegisterID(const std::string& id);
    // Closes and opens the query, controls disabled meanwhile.
    void Reopen();

    db::TField* IncomeCalc() const { return incomeCalc_; }
    db::TField* ExpenseCalc() const { return expenseCalc_; }

    // Money as the footer shows it ("%m").
    static std::string MoneyText(rtl::Currency value);

private:
    // The Bank total worked out with the Actual one by CalcActualBalance,
    // for the CalcBankBalance that every caller runs right after it (of the
    // same file); any later call works it out again.
    struct TPendingBank {
        std::string FileID;
        rtl::Currency Total = 0;
    };
    std::optional<TPendingBank> pendingBank_;
    // The totals last shown, of that file, which Patch moves by a change.
    struct TTotals {
        std::string FileID;
        rtl::Currency Actual = 0, Bank = 0;
    };
    std::optional<TTotals> totals_;
    // The stamps of the register's tables when the totals were last worked
    // out or a change last brought in: a stamp found moved beyond them before
    // a command's own write is a change by someone else.
    std::optional<TRegisterStamps> syncStamp_;
    // The greatest key of the file's rows since the open (an add after it
    // comes last in key order).
    std::string maxKey_;
    bool TryPatch(TChangeKind kind, const std::string& registerID, const TRowFacts& before);
    // The register query's row of that key as the query would show it (its
    // filter applied); an open query, empty when it would not.
    std::unique_ptr<quarry::TQuarryQuery> OneRow(const std::string& registerID);
    // The stored columns of the current row (in edit or insert state) from row.
    void CopyRow(quarry::TQuarryQuery& row);
    // Opens the query (its result and balances written without a flush to disk).
    void OpenRegister();
    void AfterOpen();
    void CalcFields();
    void SetLabels();
    void SetMoveCommands(bool enabled);
    void Move(int direction);
    // The whole file's running balance by key in the register's own order
    // (the default sort), for a filtered or otherwise sorted register.
    std::vector<std::pair<std::string, rtl::Currency>> UnfilteredBalances();

    // A field of the query found by name, its position remembered: the
    // calculated fields run for every row the grid or a walk fetches.
    class TFieldSlot {
    public:
        explicit TFieldSlot(const char* name) : name_(name) {}
        db::TField* Of(db::TDataSet& set);

    private:
        std::string name_;
        int index_ = -1;
    };

    TRegisterData& data_;
    TFieldSlot expenseSlot_{RegisterFields::Expense};
    TFieldSlot amountSlot_{RegisterFields::Amount};
    db::TField* incomeCalc_ = nullptr;
    db::TField* expenseCalc_ = nullptr;
    bool moveEnabled_ = true;
};

}  // namespace penwick
