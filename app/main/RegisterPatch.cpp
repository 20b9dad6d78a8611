// The register view brought up to date after one command's change of one
// transaction: the changed row in the query's result, the running balances
// from it on, the footer totals by the change's difference.
#include <algorithm>

#include "app/rules/AppSql.h"
#include "app/rules/BalanceRule.h"
#include "app/main/RegisterScopes.h"
#include "app/main/RegisterSql.h"
#include "app/main/RegisterStamp.h"
#include "app/main/RegisterView.h"
#include "platform/db/Field.h"
#include "platform/rtl/Currency.h"

namespace penwick {

namespace {

// A record key as NewID makes them, eight digits and letters, which the
// register orders as their bytes compare.
bool PlainKey(const std::string& key) {
    return key.size() == 8 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

struct TOrderItem {
    std::string Field;  // the result's field name ("TransDate")
    bool Descending = false;
};

// The items of an ORDER BY line ("ORDER BY Register.TransDate ASC, ..."); nullopt for any other text.
std::optional<std::vector<TOrderItem>> OrderItems(const std::string& line) {
    const std::string head = "ORDER BY ";
    if (line.compare(0, head.size(), head) != 0) return std::nullopt;
    std::vector<TOrderItem> items;
    size_t at = head.size();
    while (at <= line.size()) {
        const size_t end = std::min(line.find(", ", at), line.size());
        std::string item = line.substr(at, end - at);
        TOrderItem order;
        for (const char* dir : {" ASC", " DESC"}) {
            const std::string d = dir;
            if (item.size() > d.size() && item.compare(item.size() - d.size(), d.size(), d) == 0) {
                order.Descending = d == " DESC";
                item.resize(item.size() - d.size());
            }
        }
        const size_t dot = item.find('.');
        if (dot == std::string::npos || item.find(' ') != std::string::npos) return std::nullopt;
        order.Field = item.substr(dot + 1);
        items.push_back(order);
        at = end + 2;
    }
    if (items.empty()) return std::nullopt;
    return items;
}

bool SameValue(db::TField* a, db::TField* b) {
    if (a->IsNull() || b->IsNull()) return a->IsNull() == b->IsNull();
    return a->AsString() == b->AsString();
}

// Whether row sorts strictly after last under the item; nullopt when that is
// not known for sure here (nulls, equal values, text columns, whose order is
// the engine's collation).
std::optional<bool> SortsAfter(const TOrderItem& item, db::TField* row, db::TField* last) {
    if (row->IsNull() || last->IsNull()) return std::nullopt;
    int order = 0;
    if (item.Field == "TransDate" || item.Field == "ClearDate" || item.Field == "Amount" || item.Field == "CheckNo") {
        const double a = row->AsFloat(), b = last->AsFloat();
        order = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        return std::nullopt;
    }
    if (order == 0) return std::nullopt;
    return item.Descending ? order < 0 : order > 0;
}

}  // namespace

TRegisterView::TRowFacts TRegisterView::RowFacts(const std::string& registerID) {
    TRowFacts facts;
    // Read first: a write after it moves it, and the facts are then not
    // taken for the table's state.
    try {
        facts.Stamp = RegisterTableStamps();
    } catch (...) {
        facts.Stamp.reset();
    }
    const auto rows = SelectSql(data_.PWDB,
                                "SELECT Register.FileID, " + BalanceEffectSql() +
                                    ", Register.ClearDate FROM Register LEFT OUTER JOIN PayType ON "
                                    "(Register.PayTypeID = Paytype.PayTypeID) WHERE Register.RegisterID = " +
                                    SqlQuoted(registerID));
    if (rows.empty()) return facts;
    const TSqlRow& row = rows[0];
    facts.Exists = true;
    facts.FileID = row[0].value_or(std::string());
    if (row[1] && !row[1]->empty()) facts.Effect = rtl::StrToCurr(*row[1]);
    facts.Cleared = row[2].has_value() && !row[2]->empty();
    return facts;
}

std::unique_ptr<quarry::TQuarryQuery> TRegisterView::OneRow(const std::string& registerID) {
    std::vector<std::string> lines = QueryLines();
    const auto group = std::find(lines.begin(), lines.end(), "GROUP BY Register.RegisterID");
    if (group == lines.end()) return nullptr;
    // The filter's conditions stand before the grouping, joined by AND.
    lines.insert(group, "AND Register.RegisterID = " + SqlQuoted(registerID));
    auto row = std::make_unique<quarry::TQuarryQuery>();
    row->SetDatabaseName(TRegisterData::DatabaseName);
    row->SetDataSource(&data_.dsFile);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
    row->SetSQL(text);
    row->Open();
    return row;
}

void TRegisterView::CopyRow(quarry::TQuarryQuery& row) {
    db::TField* balance = qryRegister.FieldByName("Balance");
    for (int i = 0; i < qryRegister.FieldCount(); ++i) {
        db::TField* to = qryRegister.Fields()[i];
        if (to->FieldNo() <= 0 || to == balance) continue;
        db::TField* from = row.FindField(to->FieldName());
        if (from == nullptr) continue;
        if (from->IsNull())
            to->Clear();
        else
            to->SetValue(from->Value());
    }
}

bool TRegisterView::Patch(TChangeKind kind, const std::string& registerID, const TRowFacts& before) {
    try {
        return TryPatch(kind, registerID, before);
    } catch (...) {
        // Whatever the result holds now, the reopen of the caller's totals
        // shows the register afresh.
        return false;
    }
}

bool TRegisterView::TryPatch(TChangeKind kind, const std::string& registerID, const TRowFacts& before) {
    if (!qryRegister.Active() || !balances_.Active() || !PlainKey(registerID)) return false;
    const std::string fileID = data_.FileID();
    if (fileID.empty() || !totals_ || totals_->FileID != fileID) return false;
    // Changed by anyone else since the view was brought up to date: the
    // register shows it only when opened whole.
    if (!syncStamp_ || !before.Stamp || *before.Stamp != *syncStamp_) return false;
    const TRowFacts after = RowFacts(registerID);
    if (!after.Stamp) return false;
    const bool expected = kind == TChangeKind::Added     ? !before.Exists && after.Exists
                          : kind == TChangeKind::Changed ? before.Exists && after.Exists
                                                         : before.Exists && !after.Exists;
    if (!expected) return false;
    if ((before.Exists && before.FileID != fileID) || (after.Exists && after.FileID != fileID)) return false;
    if (kind == TChangeKind::Added && !(registerID > maxKey_)) return false;
    const std::vector<std::string> lines = QueryLines();
    const auto order = OrderItems(lines.empty() ? std::string() : lines.back());
    if (!order) return false;

    // Where the row is to be shown, and where it is shown now.
    std::unique_ptr<quarry::TQuarryQuery> row;
    if (after.Exists) {
        row = OneRow(registerID);
        if (!row) return false;
    }
    const bool member = row && !row->IsEmpty();
    TControlsDisabled disabled(qryRegister);
    const bool shown = kind != TChangeKind::Added && (CurrentRegisterID() == registerID || LocateRegisterID(registerID));
    if (kind == TChangeKind::Changed && member) {
        // A row shown elsewhere in the order, or newly shown, would move
        // among the others.
        if (!shown) return false;
        for (const TOrderItem& item : *order)
            if (item.Field != "RegisterID" && !SameValue(qryRegister.FieldByName(item.Field), row->FieldByName(item.Field)))
                return false;
    }
    if (kind == TChangeKind::Added && member && !qryRegister.IsEmpty()) {
        // The new row's key is the greatest; it comes last when the order
        // puts it after the last row for sure.
        qryRegister.Last();
        const TOrderItem& first = order->front();
        if (first.Field == "RegisterID") {
            if (first.Descending) return false;
        } else {
            const auto afterLast = SortsAfter(first, row->FieldByName(first.Field), qryRegister.FieldByName(first.Field));
            if (!afterLast || !*afterLast) return false;
        }
    }

    {
        TResultWrites writes;
        if (shown && !member) {
            qryRegister.Delete();
        } else if (shown && member) {
            qryRegister.Edit();
            CopyRow(*row);
            qryRegister.Post();
        } else if (kind == TChangeKind::Added && member) {
            qryRegister.Append();
            CopyRow(*row);
            qryRegister.Post();
            qryRegister.Last();
            if (CurrentRegisterID() != registerID) throw std::runtime_error("The added row is not the last one.");
        }
    }

    const rtl::Currency delta = (after.Exists ? after.Effect : 0) - (before.Exists ? before.Effect : 0);
    const rtl::Currency bankDelta = (after.Exists && after.Cleared ? after.Effect : 0) -
                                    (before.Exists && before.Cleared ? before.Effect : 0);
    totals_->Actual += delta;
    totals_->Bank += bankDelta;
    balances_.AddChange(registerID, delta);
    if (kind == TChangeKind::Added) {
        // The greatest key: its running balance is the whole file's.
        balances_.SetRow(registerID, totals_->Actual);
        maxKey_ = registerID;
    }
    pendingBank_.reset();
    syncStamp_ = after.Stamp;
    qryRegister.Last();
    if (OnActual) OnActual("Actual " + MoneyText(totals_->Actual));
    if (OnBank) OnBank("Bank " + MoneyText(totals_->Bank));
    return true;
}

}  // namespace penwick
