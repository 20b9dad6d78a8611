// Every engine failure reaches a caller of the components as
// EQuarryEngineError with its code, message and context.
#include <gtest/gtest.h>

#include <optional>

#include "engine/components/tests/ComponentsFixture.h"

namespace quarry::componenttest {

namespace {

// A copy of the exception's fields, so that they can be checked after the catch block has ended.
// The member order matters: EngineFailureOf fills it by position.
struct EngineFailure {
    uint16_t Code = 0;
    std::string Message, DatabaseName, TableName, ErrorMessage;
    int32_t Line = 0, Column = 0;
};

// Runs the action and returns the engine error it raised, or nothing if it completes. Exceptions
// of other types pass through and fail the calling test.
std::optional<EngineFailure> EngineFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return EngineFailure{e.ErrorCode, e.Message, e.ErrorDatabaseName, e.ErrorTableName, e.ErrorMessage,
                             e.ErrorLine, e.ErrorColumn};
    }
    return std::nullopt;
}

}  // namespace

// Gives its tests a connected ledger whose payee table holds one row with id 1. The primary key on
// id is what makes a second insert of 1 fail.
class EngineErrorTest : public ComponentsTest {
protected:
    void SetUp() override {
        ledger.SetDatabaseName("Ledger");
        ledger.SetDirectory(dir.Path());
        ledger.Execute("CREATE TABLE payee (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
        ledger.Execute("INSERT INTO payee VALUES (1, 'Grocer')");
    }
    TQuarryDatabase ledger;
};

// Runs statements that must fail and compares the code, the start of the message, the table name
// and the position in the SQL.
TEST_F(EngineErrorTest, FailuresCarryCodeMessageAndContext) {
    // One failing action and what it must report. A null Message or TableName means that value
    // isn't compared; Line and Column are always compared, with 0 for errors that have no place in
    // the SQL text.
    struct Case {
        const char* Name;
        std::function<void()> Action;
        uint16_t Code;
        const char* Message;  // the whole Message
        const char* TableName;
        int32_t Line, Column;
    };
    const std::string missing = dir.Path() + "/missing";
    const Case cases[] = {
        {"missing folder",
         [&] {
             TQuarryDatabase database;
             database.SetDatabaseName("Gone");
             database.SetDirectory(missing);
             database.Open();
         },
         11010, nullptr, nullptr, 0, 0},
        {"bad SQL with line and column",
         [this] { ledger.Execute("SELECT *\nFROM payee\nWHERE id = = 2"); }, 11949, nullptr,
         nullptr, 3, 12},
        {"unknown table", [this] { ledger.Execute("SELECT * FROM nothere"); }, 11010, nullptr,
         "nothere", 0, 0},
        {"duplicate key",
         [this] { ledger.Execute("INSERT INTO payee VALUES (1, 'Again')"); }, 9729, nullptr,
         "payee", 0, 0},
    };
    for (const Case& c : cases) {
        // Names the running case in the output, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(c.Name);
        auto failure = EngineFailureOf([&] { c.Action(); });
        // Must stop here when nothing was thrown, because the lines below read the optional.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Code, c.Code);
        // rfind with position 0 tests for a prefix. The space after the number keeps a code from
        // matching a longer one that starts with the same digits.
        EXPECT_EQ(failure->Message.rfind("Quarry Engine Error # " + std::to_string(c.Code) + " ", 0), 0u)
            << failure->Message;
        if (c.Message) {
            EXPECT_EQ(failure->Message, c.Message);
        }
        if (c.TableName) {
            // Looks for the name inside the reported text, so the engine may report more than the
            // bare table name.
            EXPECT_NE(failure->TableName.find(c.TableName), std::string::npos) << failure->TableName;
        }
        EXPECT_EQ(failure->Line, c.Line);
        EXPECT_EQ(failure->Column, c.Column);
    }
}

// A table held by a transaction of another session is refused with a lock
// error that names the table, and taken once the transaction ends.
TEST_F(EngineErrorTest, LockedTableIsRefusedAndReleased) {
    TQuarrySession other;
    other.SetSessionName("Other");
    // Low retry and wait settings let the refused insert give up soon instead of holding up the
    // test.
    other.SetLockRetryCount(2);
    other.SetLockWaitTime(1);
    // Bound to the other session and opened on the same folder, so both databases reach the same
    // payee table through separate sessions.
    TQuarryDatabase second(&other);
    second.SetDatabaseName("Second");
    second.SetDirectory(dir.Path());
    second.Open();

    rtl::TStringList tables;
    tables.Add("payee");
    // Naming payee limits the transaction to that table, which stays locked until the Commit
    // below.
    ledger.StartTransaction(&tables);
    ledger.Execute("INSERT INTO payee VALUES (2, 'Baker')");
    auto failure = EngineFailureOf([&] { second.Execute("INSERT INTO payee VALUES (3, 'Butcher')"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 10227) << failure->Message;
    EXPECT_NE(failure->TableName.find("payee"), std::string::npos);
    // Ends the transaction and with it the lock; the same insert that was just refused then goes
    // through.
    ledger.Commit();
    EXPECT_EQ(second.Execute("INSERT INTO payee VALUES (3, 'Butcher')"), 1);
    // Grocer, Baker and Butcher make 3. Had the refused insert left its row behind, repeating id 3
    // would have broken the primary key.
    EXPECT_EQ(second.Execute("SELECT * FROM payee"), 3);
}

TEST_F(EngineErrorTest, WrongPasswordIsRefusedAndTheHandlerIsAsked) {
    ledger.Execute("CREATE TABLE secret (id INTEGER, ENCRYPTED WITH 'right one')");
    // The session needs the password before the INSERT can open the encrypted table.
    DefaultSession()->AddPassword("right one");
    ledger.Execute("INSERT INTO secret VALUES (7)");
    // A new engine session knows no password.
    ledger.Close();
    // The database is closed first, then its session. The Execute calls below bring both back, now
    // without the password added above.
    DefaultSession()->Close();

    int asked = 0;
    // The first call supplies a wrong password and asks for another try. The second leaves
    // continueOn as it came, which ends the asking, so the handler runs twice before the error is
    // raised.
    DefaultSession()->OnPassword = [&](TQuarrySession* session, bool& continueOn) {
        ++asked;
        if (asked == 1) {
            session->AddPassword("wrong one");
            continueOn = true;
        }
    };
    auto failure = EngineFailureOf([&] { ledger.Execute("SELECT * FROM secret"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 10498) << failure->Message;
    EXPECT_EQ(asked, 2);

    // A password added after the refusal is enough: the same statement now succeeds without
    // reopening anything by hand.
    DefaultSession()->AddPassword("right one");
    EXPECT_EQ(ledger.Execute("SELECT * FROM secret"), 1);
}

}  // namespace quarry::componenttest
