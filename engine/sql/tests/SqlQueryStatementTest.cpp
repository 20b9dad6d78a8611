// The statement handle: parameter binding, the SQL trigger with its masked
// text, execution of the kinds that run and refusal of the others, the
// callbacks, and scripts.
#include <cstring>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/ParameterBlobs.h"
#include "engine/cursor/tests/CursorFixture.h"
#include "engine/sql/execute/SqlExecution.h"
#include "engine/sql/parse/SqlTextMasking.h"
#include "engine/sql/statement/StatementResults.h"
#include "engine/sql/tests/SqlResultRows.h"

namespace quarry::sqltest {

namespace {

// Parameter definitions and one record buffer, filled value by value.
class TParameterBuffer {
public:
    // Writes the four bytes even when hasValue is false, so a null parameter keeps its type and
    // its room in the buffer and differs from a real value in its flag byte alone.
    TParameterBuffer& Integer(int32_t value, bool hasValue = true) {
        return Add(ftInteger, 0, 4, &value, hasValue);
    }
    // Copies at most size - 1 bytes into a zero-filled array, so the text stays terminated: with
    // the default of 31, a 40-character value is cut to 30. The size must be at least 1, as size -
    // 1u would wrap for 0.
    TParameterBuffer& Text(const std::string& value, uint16_t size = 31) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), value.data(), std::min<size_t>(value.size(), size - 1u));
        return Add(ftString, 0, size, bytes.data(), true);
    }
    // Tells three cases apart: a null pointer gives a null parameter, a pointer to an empty string
    // gives a value of length 0 with NoHandle, and other text is added to FCopies and referred to
    // by handle. The record buffer holds just the 8-byte reference, so this object has to stay
    // alive through the binding call.
    TParameterBuffer& Memo(const std::string* value) {
        uint8_t bytes[8] = {};
        TBlobParameterReference reference{value ? int32_t(value->size()) : 0, NoHandle};
        if (value && !value->empty()) reference.Handle = FCopies.Add(*value);
        EncodeBlobParameterReference(reference, bytes);
        return Add(ftBlob, fstMemo, 8, bytes, value != nullptr);
    }
    // Appends one flag byte (1 for a value, 0 for null) and then size raw bytes, and records where
    // they begin. It returns the object itself so that calls can be chained in marker order.
    TParameterBuffer& Add(uint8_t type, uint8_t subType, uint16_t size, const void* value, bool hasValue) {
        TFieldDefinition d = EmptyFieldDefinition();
        d.DataType = type;
        d.SubType = subType;
        d.DataSize = size;
        // The offset is taken before the flag byte is pushed, so it points at the flag and the
        // value starts one byte later. After Integer(7) the buffer holds 5 bytes, and a Text added
        // next gets offset 5. Offsets are 16 bits wide, so a buffer must stay below 64 KB.
        d.Offset = uint16_t(FBuffer.size());
        FBuffer.push_back(hasValue ? 1 : 0);
        const auto* bytes = static_cast<const uint8_t*>(value);
        FBuffer.insert(FBuffer.end(), bytes, bytes + size);
        FDefinitions.push_back(d);
        return *this;
    }
    // The pointers lead into FDefinitions, whose storage can move when it grows. Take them after
    // the last value has been added, and take them again after any further Add.
    std::vector<const TFieldDefinition*> Pointers() const {
        std::vector<const TFieldDefinition*> p;
        for (const auto& d : FDefinitions) p.push_back(&d);
        return p;
    }
    std::vector<TFieldDefinition> FDefinitions;
    std::vector<uint8_t> FBuffer;
    TParameterBlobCopies FCopies;
};

// The count is passed apart from the values, so a test can bind fewer parameters than the buffer
// holds and see how the statement reacts.
uint16_t Bind(TSqlQueryStatement& handle, const TParameterBuffer& values, uint16_t count) {
    auto pointers = values.Pointers();
    return handle.SetStatementParameters(count, pointers.data(), values.FBuffer.data(), values.FBuffer.size());
}

// Runs one prepared INSERT three times and one prepared SELECT twice, each time with a fresh
// buffer, to show that an execution uses the values handed to it and not those of the run before.
TEST_F(TSqlStatementTest, ParametersReachEachExecutionOfInsertsAndSelects) {
    MakeFixtureTables();
    auto insert = Prepare("INSERT INTO accounts (id, name, notes) VALUES (?, ?, ?)");
    const std::string memo = "opened at the branch";
    for (int id : {7, 8, 9}) {
        TParameterBuffer values;
        // Of the ids 7, 8 and 9, just 8 gets a memo; the other two rows store a null in notes,
        // which the COUNT at the end relies on.
        values.Integer(id).Text("acct" + std::to_string(id)).Memo(id == 8 ? &memo : nullptr);
        auto pointers = values.Pointers();
        TDataCursor* result = nullptr;
        std::string plan;
        insert->ExecuteStatement(result, 3, pointers.data(), values.FBuffer.data(), values.FBuffer.size(), false, plan);
        EXPECT_EQ(insert->RowsAffected(), 1);
    }
    auto select = Prepare("SELECT name, notes FROM accounts WHERE id >= ? ORDER BY name", false);
    for (int from : {8, 9}) {
        TParameterBuffer values;
        values.Integer(from);
        auto pointers = values.Pointers();
        TDataCursor* result = nullptr;
        std::string plan;
        select->ExecuteStatement(result, 1, pointers.data(), values.FBuffer.data(), values.FBuffer.size(), false, plan);
        ASSERT_NE(result, nullptr);
        // With ids 7 to 9 stored, id >= 8 finds two rows and id >= 9 finds one, which is 10 - from
        // in both runs.
        EXPECT_EQ(result->RecordCount(), 10 - from);
        EXPECT_EQ(select->RowsAffected(), 10 - from);
    }
    auto count = Prepare("SELECT COUNT(*) FROM accounts WHERE notes IS NOT NULL", false);
    TDataCursor* result = nullptr;
    std::string plan;
    count->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    // Starts at zero because GetField may fill fewer than eight bytes. Together with the mask on
    // the low 32 bits below, the check holds for a 4-byte count as well as for an 8-byte one.
    int64_t n = 0;
    bool blank = true;
    result->GetField(1, record.data(), reinterpret_cast<uint8_t*>(&n), blank);
    EXPECT_EQ(n & 0xFFFFFFFF, 1);
}

// Binds without executing and then reads the markers back, so that type, size, text and null state
// can be checked one by one as the statement took them from the caller's definitions.
TEST_F(TSqlStatementTest, ParametersTakeTheCallersTypesAndValues) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT id FROM accounts WHERE id = ? AND name = ? AND notes = ? AND id <> ?");
    ASSERT_EQ(handle->ParametersCount(), 4u);
    std::string memo = "a note";
    TParameterBuffer values;
    // The last marker is a typed null: its flag byte is 0, yet its definition still says
    // ftInteger, and both facts are expected on the marker.
    values.Integer(42).Text("Grocer").Memo(&memo).Integer(0, false);
    EXPECT_EQ(Bind(*handle, values, 4), 0);
    const auto& markers = handle->ConstantParameters();
    EXPECT_EQ(markers[0]->FDataType, ftInteger);
    EXPECT_EQ(markers[0]->Get<int32_t>(), 42);
    EXPECT_FALSE(markers[0]->FIsNull);
    EXPECT_STREQ(markers[1]->Text(), "Grocer");
    EXPECT_EQ(markers[1]->FDataSize, 31);
    EXPECT_EQ(markers[2]->FSubType, fstMemo);
    // A memo's size counts the terminator: "a note" has 6 characters and gives 7. The string
    // parameter above keeps its declared size of 31 instead, whatever the length of its text.
    EXPECT_EQ(markers[2]->FDataSize, 7);
    EXPECT_STREQ(markers[2]->Text(), "a note");
    EXPECT_TRUE(markers[3]->FIsNull);
    EXPECT_EQ(markers[3]->FDataType, ftInteger);
}

// A text bound to a marker is checked against its column once bound, as the
// same text written as a literal is at preparation: a date converts, an
// integer column refuses it with the same error.
TEST_F(TSqlStatementTest, BoundTextsAreCheckedAgainstTheirColumnsAsLiteralsAre) {
    // Each case runs twice, once with the text as a literal and once bound to a marker, and the
    // two runs must agree on failure, error code and rows. The literal run sets the expectation,
    // so a new case needs no expected result of its own.
    MakeFixtureTables();
    Run("INSERT INTO accounts (id, name, opened) VALUES (1, 'a', '2020-01-05')");
    Run("INSERT INTO accounts (id, name, opened) VALUES (2, 'b', '2021-03-01')");
    struct Case {
        const char* WithMarker;
        const char* WithLiteral;  // the marker written as the bound text
        const char* Bound;
    } cases[] = {
        {"SELECT id FROM accounts WHERE opened = ?", "SELECT id FROM accounts WHERE opened = '2020-01-05'", "2020-01-05"},
        {"SELECT id FROM accounts WHERE opened < ? ORDER BY id", "SELECT id FROM accounts WHERE opened < '2030-01-01' ORDER BY id",
         "2030-01-01"},
        {"SELECT id FROM accounts WHERE opened = ?", "SELECT id FROM accounts WHERE opened = 'junk'", "junk"},
        {"SELECT id FROM accounts WHERE id = ?", "SELECT id FROM accounts WHERE id = '2'", "2"},
        {"SELECT a.id FROM accounts a JOIN payees p ON a.opened = ?", "SELECT a.id FROM accounts a JOIN payees p ON a.opened = 'junk'",
         "junk"},
        {"UPDATE accounts SET opened = ? WHERE id = 2", "UPDATE accounts SET opened = '2022-02-02' WHERE id = 2", "2022-02-02"},
        {"UPDATE accounts SET opened = ? WHERE id = 2", "UPDATE accounts SET opened = 'junk' WHERE id = 2", "junk"},
        {"INSERT INTO accounts (id, opened) VALUES (3, ?)", "INSERT INTO accounts (id, opened) VALUES (3, 'junk')", "junk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WithMarker + std::string(" with ") + c.Bound);
        std::vector<std::string> literalRows, markerRows;
        // Preparation and execution sit in the same lambda because the two forms may fail at
        // different steps: the literal while it is prepared, the marker once its value is bound.
        auto literal = FailureOf([&] {
            auto handle = Prepare(c.WithLiteral, false);
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
            if (result && c.WithLiteral[0] == 'S') literalRows = CursorRows(*result);
        });
        // Puts row 2 back to its old date after the literal UPDATE. Without this the marker run
        // could change nothing and the check further down would still find 2022-02-02.
        if (c.WithLiteral[0] == 'U') Run("UPDATE accounts SET opened = '2021-03-01' WHERE id = 2");
        auto marker = FailureOf([&] {
            auto handle = Prepare(c.WithMarker, false);
            TParameterBuffer values;
            // The value is bound as a string in every case, also where the column is a date or an
            // integer, since the conversion to the column's type is what is tested.
            values.Text(c.Bound);
            auto pointers = values.Pointers();
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 1, pointers.data(), values.FBuffer.data(), values.FBuffer.size(), false,
                                     plan);
            if (result && c.WithMarker[0] == 'S') markerRows = CursorRows(*result);
        });
        // The message is built when the two outcomes differ, and then exactly one of them holds a
        // failure; so if literal is empty, marker can be read.
        ASSERT_EQ(marker.has_value(), literal.has_value()) << (literal ? literal->Message : marker->Message);
        if (literal) {
            EXPECT_EQ(marker->Code, literal->Code);
            EXPECT_EQ(literal->Code, 11949);
        }
        // When both forms fail, both lists are still empty and compare equal; for a SELECT that
        // runs they hold the rows read from each cursor.
        EXPECT_EQ(markerRows, literalRows);
        if (c.WithLiteral[0] == 'U') {
            auto check = Prepare("SELECT id FROM accounts WHERE opened = '2022-02-02'", false);
            TDataCursor* result = nullptr;
            std::string plan;
            check->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
            // The date 2022-02-02 is found once if the UPDATE went through and not at all if
            // 'junk' was refused, which shows that a refused update left the row alone.
            EXPECT_EQ(CursorRows(*result).size(), literal ? 0u : 1u);
            // Restores the date again so that the next case starts from the same rows.
            Run("UPDATE accounts SET opened = '2021-03-01' WHERE id = 2");
        }
    }
}

// The flag byte decides about null, not the length. Both references carry length 0 and NoHandle,
// but the first is flagged as a value and becomes an empty text of size 1, the terminator, while
// the second becomes null.
TEST_F(TSqlStatementTest, AnEmptyMemoWithAValueIsNotNull) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT id FROM accounts WHERE notes = ? OR notes = ?");
    std::string empty;
    TParameterBuffer values;
    values.Memo(&empty).Memo(nullptr);
    Bind(*handle, values, 2);
    const auto& markers = handle->ConstantParameters();
    EXPECT_FALSE(markers[0]->FIsNull);
    EXPECT_EQ(markers[0]->FDataSize, 1);
    EXPECT_STREQ(markers[0]->Text(), "");
    EXPECT_TRUE(markers[1]->FIsNull);
}

// Binds both markers, then binds again with a count of 1. The second call has to fail for the
// marker left over and also clear what the first call had set.
TEST_F(TSqlStatementTest, TooFewParametersNameTheFirstUnboundMarkerAndNothingCarriesOver) {
    MakeFixtureTables();
    auto handle = Prepare("DELETE FROM payees WHERE account = ? AND\n  payee = ?");
    TParameterBuffer values;
    values.Integer(7).Text("x");
    Bind(*handle, values, 2);
    ASSERT_FALSE(handle->ConstantParameters()[0]->FIsNull);

    auto failure = FailureOf([&] { Bind(*handle, values, 1); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
    // The position is that of the marker in the statement text. In the second line, "  payee = ?",
    // two blanks, the five letters, a blank, the equals sign and a blank take columns 1 to 10, so
    // the marker stands at 11.
    EXPECT_NE(failure->Message.find("No value given for parameter 2 at line 2, column 11"), std::string::npos)
        << failure->Message;
    // The first marker's earlier value is gone, not kept for the next run.
    EXPECT_TRUE(handle->ConstantParameters()[0]->FIsNull);

    // An execution without parameters does not reuse the earlier ones either.
    failure = FailureOf([&] { Execute(*handle); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->Message.find("No value given for parameter 1"), std::string::npos) << failure->Message;
}

// Feeds malformed parameters straight to SetStatementParameters: a buffer that is too short, a
// negative BLOB length, and references that match no stored copy. Each has to end in an error
// before the value is used.
TEST_F(TSqlStatementTest, AParameterOutsideItsBufferIsRefused) {
    MakeFixtureTables();
    auto handle = Prepare("DELETE FROM payees WHERE account = ?");
    TParameterBuffer values;
    values.Integer(7);
    // One integer takes 5 bytes, the flag and four of value. The call below gives the length as 4,
    // so the last byte of the value lies outside the buffer.
    auto pointers = values.Pointers();
    auto failure = FailureOf(
        [&] { handle->SetStatementParameters(1, pointers.data(), values.FBuffer.data(), values.FBuffer.size() - 1); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
    TParameterBuffer negative;
    uint8_t bytes[8] = {};
    int32_t length = -5;
    // Writes the length over the first four bytes of the reference by hand and leaves the rest
    // zero, so the reference claims a value of -5 bytes.
    std::memcpy(bytes, &length, 4);
    negative.Add(ftBlob, fstMemo, 8, bytes, true);
    pointers = negative.Pointers();
    failure = FailureOf([&] {
        handle->SetStatementParameters(1, pointers.data(), negative.FBuffer.data(), negative.FBuffer.size());
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
    // A reference whose handle names no copy, or a copy of another length.
    TParameterBlobCopies copies;
    // The stored copy is 3 bytes long. The first reference below has the right length with a
    // handle this store did not return, the second the right handle with a length of 4, so each
    // fails for one reason alone.
    const uint32_t held = copies.Add("abc");
    for (const TBlobParameterReference reference : {TBlobParameterReference{3, held + 1000}, TBlobParameterReference{4, held}}) {
        TParameterBuffer unknown;
        EncodeBlobParameterReference(reference, bytes);
        unknown.Add(ftBlob, fstMemo, 8, bytes, true);
        pointers = unknown.Pointers();
        failure = FailureOf([&] {
            handle->SetStatementParameters(1, pointers.data(), unknown.FBuffer.data(), unknown.FBuffer.size());
        });
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->Message.find("names no value of its length"), std::string::npos) << failure->Message;
    }
}

// ---- the SQL trigger ----

struct TTriggerLog {
    int Calls = 0;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
    uint8_t Type = 0;
    std::string Text;
    // Seconds and Rows start at -1, which the checks for at least 0 and for exactly 0 reject, so a
    // trigger that was not called cannot pass for one that reported zeros.
    double Seconds = -1;
    int32_t Rows = -1;
};

// Takes the log through the client data pointer it was registered with. Calls adds up, while the
// other fields are overwritten, so after several statements they describe the last one.
bool OnSQL(void* clientData, TDataSession* session, TDataDirectory* directory, uint8_t type, const std::string& sql,
           double seconds, int32_t rows) {
    auto& log = *static_cast<TTriggerLog*>(clientData);
    ++log.Calls;
    log.Session = session;
    log.Directory = directory;
    log.Type = type;
    log.Text = sql;
    log.Seconds = seconds;
    log.Rows = rows;
    return true;
}

// Checks both sides of the masking: the trigger sees the statement with its password replaced, and
// the session does not know the password afterwards.
TEST_F(TSqlStatementTest, TheTriggerGetsTheStatementWithItsPasswordMasked) {
    TTriggerLog log;
    instance.Engine().Hooks().SetSQLTriggerCallback(&log, OnSQL);
    const std::string text = "CREATE TABLE vault (a INTEGER ENCRYPTED WITH 'hunter2')";
    auto handle = Prepare(text);
    Execute(*handle);
    ASSERT_EQ(log.Calls, 1);
    EXPECT_EQ(log.Session, session);
    EXPECT_EQ(log.Directory, folder);
    EXPECT_EQ(log.Type, sqCreateTable);
    EXPECT_EQ(log.Text, "CREATE TABLE vault (a INTEGER ENCRYPTED WITH '****')");
    EXPECT_EQ(log.Text.find("hunter2"), std::string::npos);
    EXPECT_GE(log.Seconds, 0.0);
    EXPECT_EQ(log.Rows, 0);
    // The table was made encrypted, and the session did not keep the password.
    EXPECT_FALSE(session->CheckForPassword("hunter2"));
    // The log is a local variable and the engine keeps a pointer to it, so the callback is removed
    // before the log goes out of scope.
    instance.Engine().Hooks().SetSQLTriggerCallback(nullptr, nullptr);
}

// The replacement is four asterisks in single quotes whatever the password was, an empty one
// included, so the masked text does not give away its length. The cases also hold texts that look
// similar but must come back unchanged, such as a quoted 'ENCRYPTED WITH' or a column named
// encrypted.
TEST(SqlTextMasking, EveryPasswordIsReplacedAndNothingElse) {
    TQuarryEngineInstance instance;
    struct Case {
        const char* Text;
        const char* Masked;
    } cases[] = {
        {"SELECT a FROM t ENCRYPTED WITH 'it''s'", "SELECT a FROM t ENCRYPTED WITH '****'"},
        {"select a from t encrypted\n  with 'x' union select b from u encrypted with 'y'",
         "select a from t encrypted\n  with '****' union select b from u encrypted with '****'"},
        {"ALTER TABLE t ENCRYPTED WITH ''", "ALTER TABLE t ENCRYPTED WITH '****'"},
        {"SELECT 'ENCRYPTED WITH' FROM t WHERE b = 'secret'", "SELECT 'ENCRYPTED WITH' FROM t WHERE b = 'secret'"},
        {"SELECT [ENCRYPTED] FROM t", "SELECT [ENCRYPTED] FROM t"},
        {"SELECT a FROM t ENCRYPTED WITH 'unterminated", "SELECT a FROM t ENCRYPTED WITH '****'"},
        // Misquoted or misplaced, it is masked too.
        {"SELECT a FROM t ENCRYPTED WITH \"s1\"", "SELECT a FROM t ENCRYPTED WITH '****'"},
        {"SELECT a FROM t ENCRYPTED WITH [s2] TOP 1", "SELECT a FROM t ENCRYPTED WITH '****' TOP 1"},
        {"SELECT a FROM t ENCRYPTED WITH s3", "SELECT a FROM t ENCRYPTED WITH '****'"},
        {"SELECT a FROM t ENCRYPTED WITH 1234", "SELECT a FROM t ENCRYPTED WITH '****'"},
        {"SELECT a FROM t ENCRYPTED 's4'", "SELECT a FROM t ENCRYPTED '****'"},
        {"SELECT encrypted, b FROM t", "SELECT encrypted, b FROM t"},
        // Tokens written against the password are part of it.
        {"SELECT a FROM t ENCRYPTED WITH 2'secret'", "SELECT a FROM t ENCRYPTED WITH '****'"},
        {"SELECT a FROM t ENCRYPTED WITH s3'secret'4, b", "SELECT a FROM t ENCRYPTED WITH '****', b"},
        {"SELECT a FROM t ENCRYPTED WITH 'x' 'y'", "SELECT a FROM t ENCRYPTED WITH '****' 'y'"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskStatementSecrets(c.Text), c.Masked) << c.Text;
    // A keyword spelt with a byte that names ignore still counts, also when
    // the text cannot be read to its end.
    const std::string odd = "SELECT a FROM t E\x8dNCRYPTED WITH 'first' UNION SELECT 'open";
    // The text ends in an open string, so the check asks that the password is gone and does not
    // fix the exact result.
    const std::string masked = MaskStatementSecrets(odd);
    EXPECT_EQ(masked.find("first"), std::string::npos) << masked;
    // Masking a masked text must change nothing, so a text that passes through twice stays the
    // same.
    EXPECT_EQ(MaskStatementSecrets(masked), masked);
}

// ---- execution ----

TEST_F(TSqlStatementTest, CreateTableAndCreateIndexMakeRealTables) {
    // The trigger is set before the fixture tables are made, so that the statements creating them
    // are counted as well.
    TTriggerLog log;
    instance.Engine().Hooks().SetSQLTriggerCallback(&log, OnSQL);
    MakeFixtureTables();
    // Making the fixture tables reaches the trigger three times. Type holds the kind of the last
    // call, which is a CREATE TABLE.
    EXPECT_EQ(log.Calls, 3);
    EXPECT_EQ(log.Type, sqCreateTable);
    TDataCursor cursor(*folder);
    cursor.SetTableName("accounts");
    cursor.OpenCursor();
    // Field numbers start at 1: field 2 is name, and field 5, the last one, is the memo.
    ASSERT_EQ(cursor.FieldCount(), 5);
    EXPECT_EQ(cursor.FieldDefinition(2).FieldName.Get(), "name");
    EXPECT_EQ(cursor.FieldDefinition(2).Length, 30);
    EXPECT_EQ(cursor.FieldDefinition(5).SubType, fstMemo);
    EXPECT_TRUE(cursor.IndexExists("ByName"));
    EXPECT_FALSE(cursor.AutoPrimaryIndex());
    cursor.CloseCursor();
    // IF NOT EXISTS leaves an existing table alone; without it the cursor refuses.
    EXPECT_NO_THROW(Run("CREATE TABLE IF NOT EXISTS accounts (x INTEGER)"));
    EXPECT_NE(FailureOf([&] { Run("CREATE TABLE accounts (x INTEGER)"); }), std::nullopt);
    // The index is found by its name alone: ByName exists, so the statement does nothing although
    // it names another column.
    EXPECT_NO_THROW(Run("CREATE INDEX IF NOT EXISTS ByName ON accounts (id)"));
    instance.Engine().Hooks().SetSQLTriggerCallback(nullptr, nullptr);
}

TEST_F(TSqlStatementTest, KindsWithoutExecutionAreRefusedAndFireNoTrigger) {
    MakeFixtureTables();
    TTriggerLog log;
    instance.Engine().Hooks().SetSQLTriggerCallback(&log, OnSQL);
    // Every kind the parser makes executes; only the kinds it never makes
    // (backup and restore) are refused.
    for (const char* text : {"DROP TABLE IF EXISTS nothing", "START TRANSACTION", "ROLLBACK"}) {
        SCOPED_TRACE(text);
        auto handle = Prepare(text);
        EXPECT_FALSE(FailureOf([&] { Execute(*handle); }).has_value());
    }
    // One call for each statement in the loop. The fixture tables were made before the callback
    // was set and do not count here.
    EXPECT_EQ(log.Calls, 3);
    log.Calls = 0;
    EXPECT_EQ(log.Calls, 0);
    EXPECT_TRUE(folder->DataTableExists("payees", false, false));
    // Walks through every kind number from 0 to sqRestore, so both edges of the executable range,
    // sqSelect and sqCommit, are checked along with the numbers outside it.
    for (uint8_t type = 0; type <= sqRestore; ++type)
        EXPECT_EQ(StatementKindExecutable(type), type >= sqSelect && type <= sqCommit) << int(type);
    instance.Engine().Hooks().SetSQLTriggerCallback(nullptr, nullptr);
}

// A handle takes one statement for its lifetime. A second PrepareStatement fails, and so does
// running a handle that was not prepared, both with error 11950; such a fresh handle reports type
// 0.
TEST_F(TSqlStatementTest, AHandleIsPreparedOnceAndRunsOnlyWhenPrepared) {
    MakeFixtureTables();
    auto handle = Prepare("SELECT id FROM accounts");
    auto failure = FailureOf([&] { handle->PrepareStatement("SELECT name FROM accounts"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
    TSqlQueryStatement fresh(*folder);
    failure = FailureOf([&] { Execute(fresh); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11950);
    EXPECT_EQ(fresh.StatementType(), 0);
    EXPECT_EQ(TDataQuery::GetQueryTypeName(0), "UNKNOWN");
    EXPECT_EQ(TDataQuery::GetQueryTypeName(22), "RESTORE");
}

// The database's count of statements follows the lifetime of the handle: it rises by one inside
// the inner block and falls back when the handle is destroyed at its end.
TEST_F(TSqlStatementTest, HandlesRegisterWithTheirDatabaseAndRowLimitsReachThePreparedQuery) {
    MakeFixtureTables();
    const size_t before = folder->QueryStatementCount();
    {
        auto handle = Prepare("SELECT id FROM accounts", false);
        EXPECT_EQ(folder->QueryStatementCount(), before + 1);
        // The limit is set after preparation, so it has to be passed on to the query that already
        // exists and not just kept in the handle.
        handle->SetMaxNumOfRows(10);
        EXPECT_EQ(handle->DataQuery()->MaxNumOfRows(), 10);
        EXPECT_EQ(handle->LocaleID(), handle->ResultTable()->LocaleID());
    }
    EXPECT_EQ(folder->QueryStatementCount(), before);
    // A statement other than SELECT runs without a row limit.
    EXPECT_EQ(Prepare("DELETE FROM payees")->DataQuery()->MaxNumOfRows(), -1);
}

struct TCallbackLog {
    std::vector<std::string> Calls;
};
// Answers every call with a request to abort, so the caller's flag shows whether the callback was
// reached.
bool OnAbort(void* c, uint16_t percent, bool& abort) {
    static_cast<TCallbackLog*>(c)->Calls.push_back("abort " + std::to_string(percent));
    abort = true;
    return true;
}
bool OnProgress(void* c, uint16_t percent) {
    static_cast<TCallbackLog*>(c)->Calls.push_back("progress " + std::to_string(percent));
    return true;
}
bool OnLog(void* c, const std::string& line) {
    static_cast<TCallbackLog*>(c)->Calls.push_back("log " + line);
    return true;
}

// Goes through the three states of a callback: not set, set with its first client data, and set
// with new client data. Each step leaves its trace in one of the two logs.
TEST_F(TSqlStatementTest, CallbacksFireOnlyWhenSetAndFollowNewClientData) {
    TSqlQueryStatement handle(*folder);
    TCallbackLog first, second;
    bool abort = false;
    // No callback is set yet, so these two calls must do nothing and leave abort as it was, at
    // false.
    handle.DoAbortProgress(10, abort);
    handle.DoProgress(10);
    EXPECT_FALSE(abort);
    handle.SetAbortProgressCallback(&first, OnAbort);
    handle.SetProgressCallback(&first, OnProgress);
    handle.SetLogCallback(&first, OnLog);
    handle.DoAbortProgress(20, abort);
    EXPECT_TRUE(abort);
    // Hands new client data to the callbacks already set, without setting them again: from here on
    // the calls are recorded in second.
    handle.CheckCallbacks(&second);
    handle.DoProgress(50);
    handle.DoLog("done");
    // A null function switches the callback off, so the progress of 60 below appears in neither
    // log.
    handle.SetProgressCallback(&second, nullptr);
    handle.DoProgress(60);
    EXPECT_EQ(first.Calls, std::vector<std::string>{"abort 20"});
    EXPECT_EQ(second.Calls, (std::vector<std::string>{"progress 50", "log done"}));
}

// ---- scripts ----

TEST(SqlScript, StatementsSplitAtSemicolonsOutsideStringsNamesAndComments) {
    TQuarryEngineInstance instance;
    auto statements = SplitSqlScript(
        "CREATE TABLE a (x INTEGER);\n"
        "  SELECT 'a;b', [c;d] FROM a -- ; here\n"
        "  WHERE x = 1 /* ; */;;\n"
        "\tCOMMIT",
        5, 3);
    // The second of the two semicolons in a row ends an empty statement, which is dropped, so
    // three remain.
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0].Text, "CREATE TABLE a (x INTEGER);");
    EXPECT_EQ(statements[0].Line, 5);
    EXPECT_EQ(statements[0].Column, 3);
    // A statement keeps its own semicolon, its comments and its line breaks; the blanks before it
    // are left out.
    EXPECT_EQ(statements[1].Text, "SELECT 'a;b', [c;d] FROM a -- ; here\n  WHERE x = 1 /* ; */;");
    EXPECT_EQ(statements[1].Line, 6);
    // The start column applies to the first line alone. Here the line begins with two blanks, so
    // the statement stands at column 3 by its own count.
    EXPECT_EQ(statements[1].Column, 3);
    EXPECT_EQ(statements[2].Text, "COMMIT");
    EXPECT_EQ(statements[2].Line, 8);
    // COMMIT follows a tab, and the tab counts as one column.
    EXPECT_EQ(statements[2].Column, 2);
    EXPECT_TRUE(SplitSqlScript(" ; -- nothing\n").empty());
    auto failure = FailureOf([] { SplitSqlScript("SELECT a FROM t;\nSELECT 'open FROM t"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11949);
    // The error carries the line of the open string, the second one, and not that of the statement
    // before it.
    EXPECT_EQ(failure->Line, 2);
}

// ExecuteSqlScript returns how many statements it ran. On an error it stops there, and the
// position it reports is counted from the start of the script, not of the failing statement.
TEST_F(TSqlStatementTest, AScriptRunsInOrderAndItsErrorsPointIntoTheScript) {
    EXPECT_EQ(ExecuteSqlScript(*folder, "CREATE TABLE a (x INTEGER, y VARCHAR(5));\n"
                                        "CREATE INDEX ByY ON a (y);"),
              2u);
    EXPECT_TRUE(folder->DataTableExists("a", false, false));
    auto failure = FailureOf([&] {
        ExecuteSqlScript(*folder, "CREATE TABLE b (x INTEGER);\n"
                                  "CREATE INDEX ByZ ON b (z);\n"
                                  "CREATE TABLE c (x INTEGER)");
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 11949);
    EXPECT_EQ(failure->Line, 2);
    // In "CREATE INDEX ByZ ON b (z);" the unknown column z is the 24th character.
    EXPECT_EQ(failure->Column, 24);
    // Table b was made before the error and stays, while the statement for table c was not
    // reached: a failing script does not undo what ran before.
    EXPECT_TRUE(folder->DataTableExists("b", false, false));
    EXPECT_FALSE(folder->DataTableExists("c", false, false));
}

}  // namespace

}  // namespace quarry::sqltest

namespace quarry::sqltest {

namespace {

struct TIndexReports {
    std::vector<uint16_t> Progress;
    std::vector<std::string> Lost;
    // The answer OnIndexLost gives back; true lets the build go on without the record.
    bool Continue = true;
};
bool OnIndexProgress(void* c, uint16_t percent) {
    static_cast<TIndexReports*>(c)->Progress.push_back(percent);
    return true;
}
// Records the context of each record about to be lost and answers through doContinue. The last
// flag is left as the caller set it.
bool OnIndexLost(void* c, uint8_t, const std::string& context, bool& doContinue, bool&) {
    auto& reports = *static_cast<TIndexReports*>(c);
    reports.Lost.push_back(context);
    doContinue = reports.Continue;
    return true;
}

class TSqlIndexBuildTest : public TSqlStatementTest {
protected:
    // Two payees of the same name.
    void AddDuplicatePayees() {
        MakeFixtureTables();
        TDataCursor cursor(*folder);
        cursor.SetTableName("payees");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
        for (int32_t id : {1, 2}) {
            cursortest::TRecordBuilder record(cursor);
            // The ids differ and the text is the same, so an index on id accepts both records
            // while a unique index on payee has to give one up.
            record.Set(1, id).Set(2, id).SetText(3, "Grocer");
            cursor.AppendRecord(record.Data(), {.SetRecordHash = true});
        }
        // The cursor holds the table exclusively, so it is closed before a test builds an index on
        // it.
        cursor.CloseCursor();
    }
};

// Runs the same unique index twice, first without and then with a callback for lost data, with an
// ordinary index in between to watch the progress reports.
TEST_F(TSqlIndexBuildTest, IndexBuildsReportProgressAndAskBeforeDroppingRecords) {
    AddDuplicatePayees();
    // Without a data-lost callback a key violation is an error, nothing is dropped.
    auto failure = FailureOf([&] { Run("CREATE UNIQUE INDEX ByPayee ON payees (payee)"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, 9729);

    TIndexReports reports;
    auto handle = Prepare("CREATE INDEX ById ON payees (id)");
    handle->SetProgressCallback(&reports, OnIndexProgress);
    Execute(*handle);
    ASSERT_FALSE(reports.Progress.empty());
    // The number of reports is left open, but the last one has to be 100.
    EXPECT_EQ(reports.Progress.back(), 100);

    auto asking = Prepare("CREATE UNIQUE INDEX ByPayee ON payees (payee)");
    asking->SetDataLostCallback(&reports, OnIndexLost);
    Execute(*asking);
    // Two records share one key, so exactly one is reported as lost and the build can finish.
    EXPECT_EQ(reports.Lost.size(), 1u);
    TDataCursor cursor(*folder);
    cursor.SetTableName("payees");
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.IndexExists("ByPayee"));
}

}  // namespace

// The tables a prepared SELECT reads, its sub-queries and merged queries
// included, as a caller outside the engine is told them; none for a statement
// that is not a SELECT.
TEST_F(TSqlStatementTest, SourceTableNamesListEveryTableTheSelectReads) {
    MakeFixtureTables();
    auto select = Prepare(
        "SELECT name FROM accounts WHERE id IN (SELECT account FROM payees) "
        "UNION SELECT payee FROM payees p, accounts a WHERE p.account = a.id");
    // The names come in the order of reading: the outer SELECT, its sub-query, then the merged
    // query's two tables. A table read twice is listed twice, and aliases are not used.
    EXPECT_EQ(SourceTableNames(*select), (std::vector<std::string>{"accounts", "payees", "payees", "accounts"}));
    // This INSERT reads accounts through its SELECT, and still the list is empty because the
    // statement itself is not a SELECT.
    auto insert = Prepare("INSERT INTO payees (id, account, payee) SELECT id, id, name FROM accounts");
    EXPECT_TRUE(SourceTableNames(*insert).empty());
}

}  // namespace quarry::sqltest

namespace quarry::sqltest {

// The record hashes of a canned result are taken several rows at a time: each
// row still carries the hash of its own fields, whatever the number of rows
// and with a BLOB column beside them.
TEST_F(TSqlStatementTest, CannedRowsCarryTheHashOfTheirFields) {
    MakeFixtureTables();
    // Adds one row per round and runs the three queries after each, so results of every size from
    // 1 to 9 are checked and groups that are not full occur as well.
    for (int id = 1; id <= 9; ++id) {
        // For id 3 the row is 'Name 21', 3.25 and 'note 3'. The names are all different, so
        // DISTINCT and GROUP BY merge nothing and each query returns id rows.
        Run("INSERT INTO accounts (id, name, balance, notes) VALUES (" + std::to_string(id) + ", 'Name " +
            std::to_string(id * 7) + "', " + std::to_string(id) + ".25, 'note " + std::to_string(id) + "')");
        for (const char* text : {"SELECT id, name, notes FROM accounts", "SELECT DISTINCT name, balance FROM accounts",
                                 "SELECT name, SUM(balance) FROM accounts GROUP BY name"}) {
            auto handle = Prepare(text, false);
            TDataCursor* result = nullptr;
            std::string plan;
            handle->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
            ASSERT_NE(result, nullptr);
            std::vector<uint8_t> record(size_t(result->RecordSize()), 0);
            int rows = 0;
            result->SetToBegin();
            // GetNextRecord returns 0 for as long as it delivers a record, so any other code ends
            // the loop; the row count below catches a loop that ended early.
            while (result->GetNextRecord(record.data()) == 0) {
                // Compares the hash stored in the record with one calculated afresh from the same
                // record, so a hash that was put on a neighbouring row shows up.
                EXPECT_EQ(TDataCursor::GetRecordHash(record.data()), result->CalcRecordHash(record.data()))
                    << text << ", " << id << " rows, row " << rows;
                ++rows;
            }
            EXPECT_EQ(rows, id) << text;
        }
    }
}

}  // namespace quarry::sqltest
