/*
 * Decides whether a pay type, payee or memo may be deleted, words the messages about it and
 * carries the deletes out. Functions taking a TListKind draw table, column and noun from one row
 * of kKinds, so the three lists share their code. DeleteUnusedEntries asks for the refusals
 * itself, whereas DeleteListEntry deletes without asking, so its caller has to ask first. The loss
 * of the default pay type is noticed before the row goes and made good afterwards.
 */
#include "app/rules/ListRules.h"

#include "app/rules/AppSql.h"
#include "app/rules/DatabaseTransaction.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "engine/components/QuarryDatabase.h"
#include "engine/components/QuarryTable.h"

namespace penwick {

namespace {

// Indexed by the numeric value of TListKind, so the rows must keep the order of that enum;
// swapping two would aim a delete at the wrong table.
const TListKindInfo kKinds[] = {
    {"paytype", "PayTypeIdx", PayTypeFields::PayTypeID, PayTypeFields::PayType, "Pay Type", "Pay Types"},
    {"payee", "PayeeIdx", PayeeFields::PayeeID, PayeeFields::Payee, "Payee", "Payees"},
    {"memo", "MemoIdx", MemoFields::MemoID, MemoFields::Memo, "Memo", "Memos"},
};

bool IsDefaultPayType(quarry::TQuarryDatabase& database, const std::string& key) {
    return LookupFieldValue(database, "paytype", PayTypeFields::PayTypeID, key, PayTypeFields::Default) == "1";
}

// "Check" (which cannot be deleted) becomes the default; without one, the
// first pay type of the table by the index ("" for its key order).
void DefaultToFirstPayType(quarry::TQuarryDatabase& database, const char* index) {
    // Sets one flag and clears none, so the old default must be gone before this runs. An empty
    // table is left without a default.
    const auto check = SelectSql(database, "SELECT PayTypeID FROM paytype WHERE PayType = 'Check'");
    if (!check.empty() && check[0][0]) {
        ExecSql(database, "UPDATE paytype SET \"Default\" = TRUE WHERE PayTypeID = " + SqlQuoted(*check[0][0]));
        return;
    }
    quarry::TQuarryTable table;
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName("paytype");
    table.SetIndexName(index);
    table.Open();
    table.First();
    if (!table.Eof()) {
        table.Edit();
        table.FieldByName(PayTypeFields::Default)->SetAsBoolean(true);
        table.Post();
    }
    table.Close();
}

// Has no transaction of its own. Both callers wrap it in one, so a failure on the entry also
// brings back its lookup rows.
void DeleteEntryRows(quarry::TQuarryDatabase& database, TListKind kind, const std::string& key) {
    const TListKindInfo& k = ListKindInfo(kind);
    if (kind != TListKind::PayType)
        ExecSql(database, std::string("DELETE FROM \"lookup\" WHERE ") + k.KeyField + " = " + SqlQuoted(key));
    ExecSql(database, std::string("DELETE FROM ") + SqlName(k.Table) + " WHERE " + k.KeyField + " = " + SqlQuoted(key));
}

}  // namespace

const TListKindInfo& ListKindInfo(TListKind kind) { return kKinds[static_cast<int>(kind)]; }

// The match is exact, case included: "Check" is refused, "check" is not.
std::string FixedPayTypeRefusal(const std::string& payTypeName) {
    if (payTypeName == "Check" || payTypeName == "Void") return "'" + payTypeName + "' Pay Type cannot be deleted.";
    return std::string();
}

std::string UseRefusal(quarry::TQuarryDatabase& database, TListKind kind, const std::string& key) {
    const TListKindInfo& k = ListKindInfo(kind);
    const std::string noun = k.Noun;
    const struct {
        const char* table;
        const char* what;
    } uses[] = {{"register", "Transaction"}, {"reoccur", "Reoccurring Transaction"}, {"due", "Due Transaction"}};
    // The order of uses decides the wording: a payee found in both register and due is reported as
    // assigned to a Transaction, and due is not searched.
    for (const auto& use : uses) {
        if (RecordExists(database, use.table, k.KeyField, key))
            return "Cannot delete " + noun + ".  " + noun + " is already assigned to a " + use.what + ".";
    }
    return std::string();
}

std::string DeleteQuestion(TListKind kind) {
    return std::string("Are you sure you want to Delete the selected ") + ListKindInfo(kind).Noun + "?";
}

std::string DeleteUnusedQuestion(TListKind kind) {
    return std::string("Are you sure you want to Delete All Unused ") + ListKindInfo(kind).Plural + "?";
}

std::string DuplicateMessage(TListKind kind) {
    return std::string(ListKindInfo(kind).Noun) + " already exists.  Try again.";
}

bool DeleteListEntry(quarry::TQuarryDatabase& database, TListKind kind, const std::string& key) {
    const TListKindInfo& k = ListKindInfo(kind);
    if (!RecordExists(database, k.Table, k.KeyField, key)) return false;
    // Read before the delete, since the flag disappears with the row. Passing the default on
    // shares the transaction, so a failure there also restores the deleted entry.
    const bool wasDefault = kind == TListKind::PayType && IsDefaultPayType(database, key);
    InTransaction(database, [&] {
        DeleteEntryRows(database, kind, key);
        if (wasDefault) DefaultToFirstPayType(database, "PayTypeIdx");
    });
    return true;
}

int DeleteUnusedEntries(quarry::TQuarryDatabase& database, TListKind kind) {
    const TListKindInfo& k = ListKindInfo(kind);
    // The walk in key order, the table's default order.
    const auto rows = SelectSql(database, std::string("SELECT ") + k.KeyField + ", " + k.NameField + " FROM " +
                                              SqlName(k.Table) + " ORDER BY " + k.KeyField);
    int deleted = 0;
    bool defaultWent = false;
    // The rows were fetched in full above, so the deletes do not disturb the walk. Each entry has
    // its own transaction: when one fails, those deleted before it stay deleted.
    for (const TSqlRow& row : rows) {
        if (!row[0]) continue;
        const std::string& key = *row[0];
        if (kind == TListKind::PayType && !FixedPayTypeRefusal(row[1].value_or("")).empty()) continue;
        if (!UseRefusal(database, kind, key).empty()) continue;
        if (kind == TListKind::PayType && IsDefaultPayType(database, key)) defaultWent = true;
        InTransaction(database, [&] { DeleteEntryRows(database, kind, key); });
        ++deleted;
    }
    // Waits for the end of the loop, because an earlier choice could fall on a pay type still to
    // be deleted. With unused A (the default), unused B and used C, and no "Check", the default
    // lands on C.
    if (defaultWent) DefaultToFirstPayType(database, "");
    return deleted;
}

// The ID must exist: an unknown one clears the other flags and sets none. The transaction keeps a
// failed second update from leaving the table without a default.
void MakeSoleDefaultPayType(quarry::TQuarryDatabase& database, const std::string& payTypeID) {
    InTransaction(database, [&] {
        ExecSql(database, "UPDATE paytype SET \"Default\" = FALSE WHERE PayTypeID <> " + SqlQuoted(payTypeID));
        ExecSql(database, "UPDATE paytype SET \"Default\" = TRUE WHERE PayTypeID = " + SqlQuoted(payTypeID));
    });
}

std::string NewDefaultPayTypeMessage(quarry::TQuarryDatabase& database) {
    const std::string key = DefaultPayTypeID(database);
    if (key.empty()) return std::string();
    return "'" + LookupFieldValue(database, "paytype", PayTypeFields::PayTypeID, key, PayTypeFields::PayType) +
           "' is now the default Pay Type.";
}

std::string DefaultPayTypeID(quarry::TQuarryDatabase& database) {
    const auto rows = SelectSql(database, "SELECT PayTypeID FROM paytype WHERE \"Default\" = TRUE");
    return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
}

}  // namespace penwick
