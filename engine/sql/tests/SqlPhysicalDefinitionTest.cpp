// The field and index definitions of CREATE TABLE, CREATE INDEX and ALTER
// TABLE, checked against the cursor's own structure checks.
#include "engine/sql/tests/SqlStatementFixture.h"

namespace quarry::sqltest {

namespace {

// One column clause together with the field definition expected from it. The numbers are compared
// one by one with the definition at the same position.
struct FieldCase {
    const char* Column;  // as written in CREATE TABLE
    uint8_t Type, SubType;
    // Taken from the number in brackets for strings and bytes, 38 for GUID, which has no number in
    // its text, and 0 for the other types.
    uint16_t Length;
    // The second number of DECIMAL or NUMERIC: DECIMAL(10,2) gives 2, while the 10 is not expected
    // in any member here.
    uint8_t Decimals;
};

// Entry i must become field i + 1, so the order here is the column order of the table. Synonyms
// must give the same type and subtype, as INTEGER IDENTITY and AUTOINC both give ftInteger with
// fstAutoInc. The entries all go into one table, so a new one needs a column name of its own.
const FieldCase EveryType[] = {
    {"f_smallint SMALLINT", ftSmallInt, 0, 0, 0},
    {"f_word WORD", ftWord, 0, 0, 0},
    {"f_integer INTEGER", ftInteger, 0, 0, 0},
    {"f_int INT", ftInteger, 0, 0, 0},
    {"f_identity INTEGER IDENTITY", ftInteger, fstAutoInc, 0, 0},
    {"f_autoinc AUTOINC", ftInteger, fstAutoInc, 0, 0},
    {"f_largeint LARGEINT", ftLargeInt, 0, 0, 0},
    {"f_decimal DECIMAL(10,2)", ftBCD, 0, 0, 2},
    {"f_numeric NUMERIC(12,4)", ftBCD, 0, 0, 4},
    {"f_float FLOAT", ftFloat, 0, 0, 0},
    {"f_money MONEY", ftFloat, fstMoney, 0, 0},
    {"f_char CHAR(8)", ftString, fstFixedChar, 8, 0},
    {"f_character CHARACTER(3)", ftString, fstFixedChar, 3, 0},
    {"f_varchar VARCHAR(40)", ftString, 0, 40, 0},
    {"f_widechar WIDECHAR(10)", ftString, fstWideChar, 10, 0},
    {"f_guid GUID", ftString, fstGUID, 38, 0},
    {"f_bytes BYTES(16)", ftBytes, 0, 16, 0},
    {"f_binary BINARY(4)", ftBytes, 0, 4, 0},
    {"f_varbytes VARBYTES(32)", ftVarBytes, 0, 32, 0},
    {"f_varbinary VARBINARY(2)", ftVarBytes, 0, 2, 0},
    {"f_date DATE", ftDate, 0, 0, 0},
    {"f_time TIME", ftTime, 0, 0, 0},
    {"f_timestamp TIMESTAMP", ftTimestamp, 0, 0, 0},
    {"f_boolean BOOLEAN", ftBoolean, 0, 0, 0},
    {"f_bool BOOL", ftBoolean, 0, 0, 0},
    {"f_bit BIT", ftBoolean, 0, 0, 0},
    {"f_blob BLOB", ftBlob, 0, 0, 0},
    {"f_longvarbinary LONGVARBINARY", ftBlob, 0, 0, 0},
    {"f_memo MEMO", ftBlob, fstMemo, 0, 0},
    {"f_longvarchar LONGVARCHAR", ftBlob, fstMemo, 0, 0},
    {"f_graphic GRAPHIC", ftBlob, fstGraphic, 0, 0},
};

// Returns by value, so the caller gets 32 slots of its own. The structure check can work on them
// without touching those of the query, which is executed afterwards.
std::array<TIndexDefinition, 32> Copy(const std::array<TIndexDefinition, 32>& indexes) { return indexes; }

TEST_F(TSqlStatementTest, CreateTableDefinesEveryFieldTypeAsTheCursorAccepts) {
    std::string text = "CREATE TABLE everything (";
    for (size_t i = 0; i < std::size(EveryType); ++i) text += std::string(i ? ", " : "") + EveryType[i].Column;
    text += ")";
    auto handle = Prepare(text);
    TDataQuery& query = *handle->DataQuery();
    const auto& fields = query.FieldDefinitions();
    // An ASSERT, because the loop below indexes EveryType by the field's position and would read
    // past its end if there were more fields than entries.
    ASSERT_EQ(fields.size(), std::size(EveryType));
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldCase& c = EveryType[i];
        SCOPED_TRACE(c.Column);
        // Field numbers count from 1: f_smallint at index 0 is field 1.
        EXPECT_EQ(fields[i].FieldNum, i + 1);
        EXPECT_EQ(fields[i].DataType, c.Type);
        EXPECT_EQ(fields[i].SubType, c.SubType);
        EXPECT_EQ(fields[i].Length, c.Length);
        EXPECT_EQ(fields[i].Decimals, c.Decimals);
    }
    // The cursor's own checks accept the definitions as they are.
    std::vector<TFieldDefinition> checked = fields;
    auto indexes = Copy(query.IndexDefinitions());
    TCreateTableParams params = query.TableParams();
    // The check is handed the copies, and a throw ends the test here, before the same statement is
    // executed.
    ASSERT_NO_THROW(handle->ResultTable()->CheckTableParams(params.NewLocaleID, params.NewEncrypted,
                                                            params.NewPassword, params.NewIndexPageSize,
                                                            params.NewBlobBlockSize, checked, query.IndexCount(),
                                                            indexes, false));
    // And the table made from them has the same fields.
    Execute(*handle);
    TDataCursor cursor(*folder);
    cursor.SetTableName("everything");
    cursor.OpenCursor();
    ASSERT_EQ(cursor.FieldCount(), fields.size());
    // Cursor positions start at 1 and the vector at 0, hence pos - 1 on the right-hand side.
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        EXPECT_EQ(cursor.FieldDefinition(pos).FieldName.Get(), fields[pos - 1].FieldName.Get());
        EXPECT_EQ(cursor.FieldDefinition(pos).DataType, fields[pos - 1].DataType);
        EXPECT_EQ(cursor.FieldDefinition(pos).SubType, fields[pos - 1].SubType);
        // Compared with the copy that went through the check, not with the query's definition, so
        // a length set by the check would be the expected one.
        EXPECT_EQ(cursor.FieldDefinition(pos).Length, checked[pos - 1].Length);
    }
    // The statement has no index element, so the table must have got the automatic primary index.
    EXPECT_TRUE(cursor.AutoPrimaryIndex());
}

TEST_F(TSqlStatementTest, ColumnAttributesAndTableOptionsReachTheDefinitions) {
    // DESCRIPTION occurs twice: inside the clause of a it belongs to that column, and after the
    // last comma it starts the table options, which follow one another without commas.
    auto handle = Prepare(
        "CREATE TABLE t (a VARCHAR(10) DESCRIPTION 'The a' NOT NULL DEFAULT 'abc' MIN 'a' MAX 'z' CHARCASE UPPER, "
        "n INTEGER DEFAULT -5, m MEMO COMPRESS 6, "
        "DESCRIPTION 'Accounts' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 USER MAJOR VERSION 2 LAST AUTOINC 7)");
    TDataQuery& query = *handle->DataQuery();
    const TFieldDefinition& a = query.FieldDefinitions()[0];
    EXPECT_EQ(a.Description.Get(), "The a");
    EXPECT_TRUE(a.Required);
    EXPECT_EQ(a.Default.Get(), "abc");
    EXPECT_EQ(a.Minimum.Get(), "a");
    EXPECT_EQ(a.Maximum.Get(), "z");
    EXPECT_EQ(a.CharCase, fcUpperCase);
    // Defaults are kept as text: the quotes of 'abc' are gone, and the sign of -5 is part of the
    // string.
    EXPECT_EQ(query.FieldDefinitions()[1].Default.Get(), "-5");
    EXPECT_EQ(query.FieldDefinitions()[2].Compression, 6);
    TCreateTableParams p = query.TableParams();
    EXPECT_EQ(p.NewDescription, "Accounts");
    EXPECT_EQ(p.NewIndexPageSize, 8192);
    EXPECT_EQ(p.NewBlobBlockSize, 1024);
    EXPECT_EQ(p.NewUserMajorVersion, 2);
    EXPECT_EQ(p.NewLastAutoIncID, 7);
    Execute(*handle);
    TDataCursor cursor(*folder);
    cursor.SetTableName("t");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.IndexPageSize(), 8192);
    // No row has been inserted, so the value is still the 7 given in the statement.
    EXPECT_EQ(cursor.LastAutoIncID(), 7);
    EXPECT_EQ(cursor.DataTable()->Description(), "Accounts");
}

TEST_F(TSqlStatementTest, IndexElementsFillTheSlotsInParseOrder) {
    // Without any index element: the record ID alone.
    auto plain = Prepare("CREATE TABLE t (a INTEGER)");
    const TIndexDefinition& automatic = plain->DataQuery()->IndexDefinitions()[0];
    EXPECT_EQ(automatic.KeyFieldCount, 1);
    EXPECT_EQ(uint16_t(automatic.KeyFields[0]), RecordIDFieldNum);

    // The first element is the primary index whatever its kind.
    auto first = Prepare("CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))");
    TDataQuery& q = *first->DataQuery();
    // IndexCount leaves out the primary index: two index elements fill slots 0 and 1 but count as
    // one.
    EXPECT_EQ(q.IndexCount(), 1);
    // KeyFields holds field numbers, so 1 is column a, whose UNIQUE came before the PRIMARY KEY
    // clause.
    EXPECT_EQ(uint16_t(q.IndexDefinitions()[0].KeyFields[0]), 1);
    EXPECT_TRUE(q.IndexDefinitions()[0].KeyUnique);
    EXPECT_EQ(uint16_t(q.IndexDefinitions()[1].KeyFields[0]), 2);
    // A secondary index needs a name: the clause takes its first column's.
    EXPECT_EQ(q.IndexDefinitions()[1].IndexName.Get(), "b");

    auto keyed = Prepare("CREATE TABLE t (a INTEGER, b CHAR(4), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY "
                         "(RecordID, b DESC, RecordHash) COMPRESS FULL NOKEYSTATS)");
    // RecordID and RecordHash are not columns of the table and get their own constants as key
    // fields, while b gets its field number 2. The order is that of the key list.
    const TIndexDefinition& k = keyed->DataQuery()->IndexDefinitions()[0];
    ASSERT_EQ(k.KeyFieldCount, 3);
    EXPECT_EQ(uint16_t(k.KeyFields[0]), RecordIDFieldNum);
    EXPECT_EQ(uint16_t(k.KeyFields[1]), 2);
    EXPECT_EQ(uint16_t(k.KeyFields[2]), RecordHashFieldNum);
    EXPECT_TRUE(k.KeyDescendingFields[1]);
    // The flag for the whole index is set as soon as one key is descending; here b is the only one
    // of three.
    EXPECT_TRUE(k.KeyDescending);
    EXPECT_TRUE(k.KeyCaseInsensitive);
    EXPECT_EQ(k.KeyCompressionType, icFull);
    EXPECT_TRUE(k.NoKeyStatistics);

    auto text = Prepare("CREATE TABLE t (m MEMO, n VARCHAR(20), TEXT INDEX (M, n))");
    // The text index has a fixed slot of its own instead of the next free one.
    const TIndexDefinition& words = text->DataQuery()->IndexDefinitions()[TextIndexSlot];
    EXPECT_EQ(words.IndexName.Get(), "Sys Text");
    ASSERT_EQ(words.KeyFieldCount, 2);
    // The clause says M and the column is m, so key names are found without regard to case.
    EXPECT_EQ(uint16_t(words.KeyFields[0]), 1);
    // The clause names neither a compression nor NOKEYSTATS; full compression and no statistics
    // are what a text index gets by itself.
    EXPECT_EQ(words.KeyCompressionType, icFull);
    EXPECT_FALSE(words.KeyUnique);
    EXPECT_TRUE(words.NoKeyStatistics);
}

TEST_F(TSqlStatementTest, CreateIndexResolvesItsKeysAgainstTheTable) {
    MakeFixtureTables();
    auto handle = Prepare("CREATE UNIQUE NOCASE INDEX ByPayee ON payees (payee DESC, account) COMPRESS DUPBYTE");
    // CREATE INDEX puts its single definition into slot 0, although the table will hold it as a
    // secondary index.
    const TIndexDefinition& d = handle->DataQuery()->IndexDefinitions()[0];
    EXPECT_EQ(d.IndexName.Get(), "ByPayee");
    ASSERT_EQ(d.KeyFieldCount, 2);
    // The keys keep the order of the statement, not of the table: payee is field 3 and comes
    // first, account is field 2.
    EXPECT_EQ(uint16_t(d.KeyFields[0]), 3);
    EXPECT_EQ(uint16_t(d.KeyFields[1]), 2);
    EXPECT_TRUE(d.KeyUnique);
    EXPECT_TRUE(d.KeyCaseInsensitive);
    EXPECT_EQ(d.KeyCompressionType, icDuplicateByte);
    // The preparation's cursor is closed again, so the table is free.
    EXPECT_FALSE(handle->ResultTable()->IsOpen());
    Execute(*handle);
    TDataCursor cursor(*folder);
    cursor.SetTableName("payees");
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.IndexExists("ByPayee"));
    // The count leaves out the primary index, so ByPayee is the only secondary one.
    EXPECT_EQ(cursor.IndexCount(), 1);
}

TEST_F(TSqlStatementTest, AlterTableBuildsTheNewStructureFromTheTable) {
    MakeFixtureTables();
    // ADD ... AT 1 puts the column first, numbered after the highest field.
    auto added = Prepare("ALTER TABLE payees ADD c INTEGER AT 1, ADD d DATE");
    TDataQuery& a = *added->DataQuery();
    // The fixture's id, account and payee have numbers 1 to 3. With c in front and d at the end
    // the order is c, id, account, payee, d with the numbers 4, 1, 2, 3, 5, so position and number
    // no longer agree.
    ASSERT_EQ(a.FieldDefinitions().size(), 5u);
    EXPECT_EQ(a.FieldDefinitions()[0].FieldName.Get(), "c");
    EXPECT_EQ(a.FieldDefinitions()[0].FieldNum, 4);
    EXPECT_EQ(a.FieldDefinitions()[4].FieldNum, 5);
    EXPECT_TRUE(a.StructureAltered());
    EXPECT_FALSE(added->ResultTable()->IsOpen());

    // A move alone is no change.
    auto moved = Prepare("ALTER TABLE payees REDEFINE payee AT 1");
    EXPECT_EQ(moved->DataQuery()->FieldDefinitions()[0].FieldName.Get(), "payee");
    EXPECT_FALSE(moved->DataQuery()->StructureAltered());

    auto redefined = Prepare("ALTER TABLE payees REDEFINE payee Payee2 VARCHAR(60) NOT NULL, DROP account");
    const auto& fields = redefined->DataQuery()->FieldDefinitions();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].FieldName.Get(), "Payee2");
    // A renamed and retyped column keeps its number, and dropping account does not close the gap:
    // the numbers left are 1 and 3.
    EXPECT_EQ(fields[1].FieldNum, 3);
    EXPECT_EQ(fields[1].SubType, 0);
    EXPECT_EQ(fields[1].Length, 60);
    EXPECT_TRUE(fields[1].Required);

    // Properties not given come from the table; the indexes are copied.
    auto kept = Prepare("ALTER TABLE accounts DESCRIPTION 'New'");
    TDataQuery& k = *kept->DataQuery();
    EXPECT_EQ(k.TableParams().NewDescription, "New");
    EXPECT_EQ(k.TableParams().NewIndexPageSize, 4096);
    EXPECT_EQ(k.IndexCount(), 1);
    // Slot 0 holds the primary key, so the first secondary index is in slot 1.
    EXPECT_EQ(k.IndexDefinitions()[1].IndexName.Get(), "ByName");
    // Unlike a move, a new description alone counts as a change.
    EXPECT_TRUE(k.StructureAltered());

    // A user primary key is replaced only after DROP PRIMARY KEY.
    auto replaced = Prepare("ALTER TABLE accounts DROP PRIMARY KEY, ADD PRIMARY KEY (name)");
    // The items take effect in order, so ADD finds the key already dropped. Field 2 of accounts is
    // name.
    EXPECT_EQ(uint16_t(replaced->DataQuery()->IndexDefinitions()[0].KeyFields[0]), 2);
    auto dropped = Prepare("ALTER TABLE accounts DROP PRIMARY KEY");
    // Without a replacement the primary index falls back to the record ID, as in a table created
    // without an index element.
    EXPECT_EQ(uint16_t(dropped->DataQuery()->IndexDefinitions()[0].KeyFields[0]), RecordIDFieldNum);
    // On the automatic primary index ADD is allowed.
    EXPECT_NO_THROW(Prepare("ALTER TABLE payees ADD PRIMARY KEY (id)"));

    // Items with IF [NOT] EXISTS that do not apply, and a missing table with IF EXISTS, change nothing.
    auto quiet = Prepare("ALTER TABLE payees ADD IF NOT EXISTS payee INTEGER, DROP IF EXISTS nosuch");
    EXPECT_EQ(quiet->DataQuery()->FieldDefinitions().size(), 3u);
    EXPECT_FALSE(quiet->DataQuery()->StructureAltered());
    auto missing = Prepare("ALTER TABLE IF EXISTS nosuch ADD x INTEGER");
    // With no table to read there are no definitions at all, so code using them must not expect a
    // first field.
    EXPECT_TRUE(missing->DataQuery()->FieldDefinitions().empty());
}

TEST_F(TSqlStatementTest, ATargetNamedWithAFolderIsThatFoldersTable) {
    // Declared before the handle and therefore destroyed after it, so the folder outlives the
    // statement that writes into it.
    testsupport::TempDir other;
    auto handle = Prepare("CREATE TABLE \"" + other.Path() + "/elsewhere\" (a INTEGER)");
    // The folder part is split off, and the handle reports the bare table name.
    EXPECT_EQ(handle->TableName(), "elsewhere");
    Execute(*handle);
    EXPECT_FALSE(folder->DataTableExists("elsewhere", false, false));
    TDataDirectory& second = session->OpenDataDirectory(other.Path(), other.Path(), false);
    EXPECT_TRUE(second.DataTableExists("elsewhere", false, false));
    // Closed before the temporary folder goes away at the end of the test; second must not be used
    // after this.
    session->CloseDataDirectory(second);
}

}  // namespace

}  // namespace quarry::sqltest
