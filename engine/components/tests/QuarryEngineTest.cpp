/*
 * Checks the engine component: its settings, the sessions it holds, its text conversions and the
 * events it passes on from the engine. Opening a session or database starts the engine and the
 * default session on the way, while SetActive(false) takes sessions and databases down with it.
 * The tests work on the shared DefaultEngine(), so a handler or setting assigned there affects
 * whatever uses that engine. Many settings are refused while it is active, which is why they are
 * assigned before anything is opened.
 */
#include <gtest/gtest.h>

#include "engine/components/tests/ComponentsFixture.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/hooks/EngineHooks.h"
#include "platform/rtl/Strings.h"

namespace quarry::componenttest {

using EngineTest = ComponentsTest;

// Nothing is opened in this test: it reads the state that exists before first use, when the
// default session is already registered but not started.
TEST_F(EngineTest, AFreshProcessHasOneEngineAndTheInactiveSessionDefault) {
    EXPECT_FALSE(DefaultEngine()->Active());
    ASSERT_EQ(DefaultEngine()->SessionCount(), 1);
    EXPECT_EQ(DefaultEngine()->GetSession(0), DefaultSession());
    EXPECT_EQ(DefaultSession()->SessionName(), "Default");
    EXPECT_TRUE(DefaultSession()->IsDefault());
    EXPECT_FALSE(DefaultSession()->Active());
    EXPECT_EQ(CurrentDataEngine(), &DefaultEngine()->Handle());
    // A second engine component shares the one instance.
    TQuarryEngine second;
    // Instance() returns a reference, so comparing addresses shows that both components use the
    // same object and not equal copies.
    EXPECT_EQ(&second.Instance(), &DefaultEngine()->Instance());
}

TEST_F(EngineTest, SettingsAreClampedAndLockedWhileActive) {
    TQuarryEngine& engine = *DefaultEngine();
    // Too small a value is raised to the minimum instead of refused: 1000 becomes 32768. The
    // engine handle is read as well, to show that the adjusted value was passed on.
    engine.SetMaxTableIndexBufferSize(1000);
    EXPECT_EQ(engine.MaxTableIndexBufferSize(), 32768);
    EXPECT_EQ(engine.Handle().MaxIndexBufferSize(), 32768);
    engine.SetMaxTableBlobBufferCount(1);
    EXPECT_EQ(engine.MaxTableBlobBufferCount(), 32);
    engine.SetTableFilterIndexThreshhold(40);
    // Out of range is handled differently here: 150 isn't cut to a limit but ignored, so the
    // earlier 40 stays.
    engine.SetTableFilterIndexThreshhold(150);
    EXPECT_EQ(engine.TableFilterIndexThreshhold(), 40);
    EXPECT_EQ(engine.Handle().FilterIndexThreshhold(), 40);
    // 0 is replaced by 100.
    engine.SetTableMaxReadLockCount(0);
    EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
    // A missing leading dot is added, so "dat" is stored as ".dat".
    engine.SetTableDataExtension("dat");
    EXPECT_EQ(engine.TableDataExtension(), ".dat");
    engine.SetTableBlobBackupExtension("old");
    EXPECT_EQ(engine.TableBlobBackupExtension(), ".old");
    EXPECT_EQ(engine.Handle().BlobBackupExtension(), ".old");

    int started = 0;
    // The sender is the shared instance, not the component whose Events() the handler was assigned
    // through.
    engine.Events().OnStartup = [&](void* sender) {
        EXPECT_EQ(sender, &engine.Instance());
        ++started;
    };
    engine.SetActive(true);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(engine.Handle().Initialized());
    // The size already has this value, and assigning the same value is let through even while
    // active.
    engine.SetMaxTableDataBufferSize(32768);  // unchanged: accepted
    // The lock file name isn't among the locked settings and can be assigned while the engine
    // runs.
    engine.SetLockFileName("quarry.lck");
    const std::string active = "Cannot perform this operation when the engine is active";
    EXPECT_EQ(DatabaseErrorOf([&] { engine.SetMaxTableDataBufferSize(65536); }), active);
    // The refused call must leave the old value in place, not half apply the new one.
    EXPECT_EQ(engine.MaxTableDataBufferSize(), 32768);
    EXPECT_EQ(DatabaseErrorOf([&] { engine.SetEngineType(TEngineType::etServer); }), active);
    EXPECT_EQ(DatabaseErrorOf([&] { engine.SetTableIndexExtension("ndx"); }), active);
    engine.SetFilterRecordCounts(false);  // at any time
    EXPECT_FALSE(engine.FilterRecordCounts());
    engine.SetActive(false);
    EXPECT_FALSE(engine.Handle().Initialized());
}

TEST_F(EngineTest, SessionsAreFoundByNameWithoutRegardToCase) {
    TQuarrySession work;
    work.SetSessionName("Work");
    TQuarryEngine& engine = *DefaultEngine();
    // An empty name stands for the default session in both lookups.
    EXPECT_EQ(engine.FindSession(""), DefaultSession());
    EXPECT_EQ(engine.GetSessionByName(""), DefaultSession());
    EXPECT_EQ(engine.FindSession("WORK"), &work);
    // The two lookups differ for an unknown name: FindSession returns null, GetSessionByName
    // raises an error.
    EXPECT_EQ(engine.FindSession("Play"), nullptr);
    EXPECT_EQ(DatabaseErrorOf([&] { engine.GetSessionByName("Play"); }), "Session name 'Play' is not valid");
    rtl::TStringList names;
    engine.GetSessionNames(names);
    EXPECT_EQ(names.ToVector(), (std::vector<std::string>{"Default", "Work"}));
    // Names must be unique without regard to case, so "work" clashes with "Work". The twin lives
    // inside the lambda and is destroyed as the error leaves it.
    EXPECT_EQ(DatabaseErrorOf([&] {
                  TQuarrySession twin;
                  twin.SetSessionName("work");
              }),
              "Session name 'work' already exists");

    // Starting a session starts the engine and the default session first.
    work.Open();
    EXPECT_TRUE(engine.Active());
    EXPECT_TRUE(DefaultSession()->Active());
    // The engine's own session name is the component's name with a suffix, so it differs from
    // SessionName().
    EXPECT_EQ(work.Handle().Name(), "Work_-1");
    EXPECT_EQ(DefaultSession()->Handle().Name(), "Default_-1");
    // No session of this name exists yet: OpenSession creates and starts it, and it can then be
    // found by name.
    TQuarrySession* opened = engine.OpenSession("Night");
    EXPECT_TRUE(opened->Active());
    EXPECT_EQ(engine.FindSession("night"), opened);
}

TEST_F(EngineTest, TextForms) {
    using E = TQuarryEngine;
    // A quote is doubled, and a control character is taken out of the quotes as # and its code,
    // joined with +. Neighbours join directly, as in #13+#10, but a text that starts or ends with
    // one gets an empty '' there: a lone tab gives ''+#9+''.
    const std::pair<std::string, std::string> literals[] = {
        {"it's", "'it''s'"}, {"a\r\nb", "'a'+#13+#10+'b'"}, {"", "''"}, {"line\n", "'line'+#10+''"},
        {"\t", "''+#9+''"}};
    for (const auto& [text, literal] : literals) EXPECT_EQ(E::QuotedSQLStr(text), literal) << text;

    // The parts of a time, the clock to use (Military is the 24-hour one) and the text expected
    // for them.
    struct TimeCase {
        int H, M, S, Ms;
        bool Military;
        const char* Text;
    };
    // Seconds appear when they or the milliseconds aren't zero, so 10:20 with 500 ms prints as
    // 10:20:00.500. Milliseconds are written as a plain number without padding: 5 ms gives .5, not
    // .005. On the 12-hour clock midnight is 12 AM and noon 12 PM.
    const TimeCase times[] = {{12, 0, 0, 0, false, "12:00 PM"},  {0, 5, 0, 0, true, "00:05"},
                              {0, 5, 0, 0, false, "12:05 AM"},   {10, 20, 30, 500, true, "10:20:30.500"},
                              {10, 20, 30, 5, true, "10:20:30.5"}, {10, 20, 0, 500, true, "10:20:00.500"},
                              {23, 59, 59, 0, false, "11:59:59 PM"}};
    for (const TimeCase& t : times) EXPECT_EQ(E::TimeToAnsiStr(rtl::EncodeTime(t.H, t.M, t.S, t.Ms), t.Military), t.Text);
    // 12 am reads as hour 0, and the marker may be in lower case.
    EXPECT_DOUBLE_EQ(E::AnsiStrToTime("12:15 am"), rtl::EncodeTime(0, 15, 0, 0));
    // Writes and reads back a time with zero seconds but some milliseconds, where losing the
    // seconds part would shift the fraction.
    EXPECT_DOUBLE_EQ(E::AnsiStrToTime(E::TimeToAnsiStr(rtl::EncodeTime(10, 20, 0, 500), true)),
                     rtl::EncodeTime(10, 20, 0, 500));
    EXPECT_EQ(E::DateToAnsiStr(rtl::EncodeDate(2026, 3, 9)), "2026-03-09");
    // Date and time are joined by one space, and the hour keeps two digits: 14:05 becomes 02:05
    // PM.
    EXPECT_EQ(E::DateTimeToAnsiStr(rtl::EncodeDate(2026, 3, 9) + rtl::EncodeTime(14, 5, 0, 0), false),
              "2026-03-09 02:05 PM");
    EXPECT_EQ(E::BooleanToAnsiStr(true), "True");
    EXPECT_TRUE(E::AnsiStrToBoolean("false") == false);
    // Written out with try so that the text of the conversion error can be compared, not just its
    // type.
    try {
        E::AnsiStrToBoolean("yes");
        ADD_FAILURE() << "yes was read as a Boolean";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'yes' is not a valid boolean");
    }
    EXPECT_EQ(E::FloatToAnsiStr(2.5), "2.5");
    EXPECT_DOUBLE_EQ(E::AnsiStrToFloat("2.25"), 2.25);
}

TEST_F(EngineTest, StatementTypesAndRights) {
    using S = TSQLStatementType;
    // The position in this array is the engine's code: 1 is stSelect and 22 is stRestore. Code 0
    // and the first one past the list, 23, both give stUnknown. Inserting an entry shifts the
    // codes of those after it.
    const S expected[] = {S::stUnknown,      S::stSelect,        S::stInsert,        S::stUpdate,
                          S::stDelete,       S::stCreateTable,   S::stAlterTable,    S::stEmptyTable,
                          S::stOptimizeTable, S::stExportTable,  S::stImportTable,   S::stVerifyTable,
                          S::stRepairTable,  S::stUpgradeTable,  S::stDropTable,     S::stRenameTable,
                          S::stCreateIndex,  S::stDropIndex,     S::stStartTransaction, S::stRollbackTransaction,
                          S::stCommitTransaction, S::stBackup,   S::stRestore,       S::stUnknown};
    for (uint8_t code = 0; code < std::size(expected); ++code)
        EXPECT_EQ(EngineToSQLStatementType(code), expected[code]) << int(code);
    // The largest uint8_t, as a check far outside the known range.
    EXPECT_EQ(EngineToSQLStatementType(255), S::stUnknown);

    // 0xF801 sets bit 0 and bits 11 to 15. Bit 0 is drRead, and the high bits match no right and
    // are dropped instead of giving invalid set members.
    const TDatabaseRights rights = EngineToDatabaseRights(0xF801);  // bit 0 and bits above 10
    EXPECT_EQ(rights, (TDatabaseRights{TDatabaseRight::drRead}));
    // drRead is bit 0 (0x0001) and drRestore bit 10 (0x0400), together 0x0401.
    EXPECT_EQ(DatabaseToEngineRights({TDatabaseRight::drRead, TDatabaseRight::drRestore}), 0x0401);
    // 3 sets bits 0 and 1; execute is bit 0, and bit 1 is dropped.
    EXPECT_EQ(EngineToProcedureRights(3), (TProcedureRights{TProcedureRight::prExecute}));
    EXPECT_EQ(ProcedureToEngineRights({TProcedureRight::prExecute}), 1);
}

// The SQL trigger reaches its event with components for the engine objects;
// a handler's failure names the database and the handler's message.
TEST_F(EngineTest, SqlTriggerEventAndItsFailure) {
    TQuarryDatabase ledger;
    ledger.SetDatabaseName("Ledger");
    ledger.SetDirectory(dir.Path());
    ledger.Execute("CREATE TABLE payee (id INTEGER)");
    std::vector<std::pair<TSQLStatementType, int32_t>> seen;
    // Assigned after CREATE TABLE, so the first entry in seen is the INSERT. The handler is given
    // the very component objects that ran the statement, which the pointer checks confirm.
    DefaultEngine()->Events().SQLTrigger = [&](TQuarryComponentInstance*, TQuarrySession* session,
                                               TQuarryDatabase* database, TSQLStatementType type,
                                               const std::string& sql, double, int32_t rows) {
        EXPECT_EQ(session, DefaultSession());
        EXPECT_EQ(database, &ledger);
        // Recorded before the possible throw, so a statement whose handler fails is still listed.
        seen.emplace_back(type, rows);
        // The digit in the SQL selects the failing call: VALUES (1) passes, VALUES (2) throws.
        if (sql.find("2") != std::string::npos) throw rtl::Exception("the handler failed");
    };
    ledger.Execute("INSERT INTO payee VALUES (1)");
    // Stops the test if nothing was recorded, since the next line reads the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(TSQLStatementType::stInsert, 1));
    try {
        ledger.Execute("INSERT INTO payee VALUES (2)");
        ADD_FAILURE() << "the handler's failure was lost";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11316);
        EXPECT_EQ(e.ErrorMessage, "the handler failed");
        // The message names the database by its folder, not by the component's name "Ledger".
        EXPECT_EQ(e.Message, "Quarry Engine Error # 11316 An error occurred during an SQL trigger on the database '" +
                                 dir.Path() + "' - the handler failed");
    }
}

// A hook event replaces the engine's built-in behaviour while assigned.
TEST_F(EngineTest, HookEventsReplaceTheBuiltInBehaviourWhileAssigned) {
    TEngineHooks& hooks = DefaultEngine()->Handle().Hooks();
    const std::string text(200, 'a');
    std::vector<uint8_t> builtIn;
    // Keeps the built-in result as a reference for the comparison after the event is removed.
    hooks.Compress(text.data(), int32_t(text.size()), 6, builtIn);

    int calls = 0;
    // Copies the input unchanged, a result easy to recognise: 200 bytes in, 200 bytes out.
    DefaultEngine()->SetOnCompress([&](TQuarryComponentInstance* sender, const void* in, int32_t inBytes, uint8_t,
                                       std::vector<uint8_t>& out) {
        EXPECT_EQ(sender, &DefaultEngine()->Instance());
        ++calls;
        out.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inBytes);
    });
    std::vector<uint8_t> mine;
    hooks.Compress(text.data(), int32_t(text.size()), 6, mine);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mine.size(), text.size());

    // Drops the token "the", which the built-in filter keeps, so the answer shows which of the two
    // ran.
    DefaultEngine()->SetOnTextIndexTokenFilter(
        [](TQuarryComponentInstance*, const std::string&, const std::string&, const std::string& token, bool& include) {
            include = token != "the";
        });
    EXPECT_FALSE(hooks.TextIndexTokenFilter("t", "f", "the"));
    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "ledger"));

    // Assigning an empty function removes the handler and brings the built-in behaviour back.
    DefaultEngine()->SetOnCompress({});
    DefaultEngine()->SetOnTextIndexTokenFilter({});
    std::vector<uint8_t> again;
    hooks.Compress(text.data(), int32_t(text.size()), 6, again);
    // Still 1: the removed handler wasn't called for the last compression, whose bytes equal the
    // first result.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(again, builtIn);
    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));
}

TEST_F(EngineTest, DeactivationStopsTheSessionsAndTheUnitStartsAgain) {
    TQuarrySession work;
    work.SetSessionName("Work");
    // Attached to a session other than the default one, so the test covers a whole chain from
    // engine to session to database.
    TQuarryDatabase database(&work);
    database.SetDatabaseName("Ledger");
    database.SetDirectory(dir.Path());
    database.Open();
    bool shutDown = false;
    DefaultEngine()->Events().OnShutdown = [&](void*) { shutDown = true; };
    // One call must take down both sessions and the open database; the test closes none of them
    // itself.
    DefaultEngine()->SetActive(false);
    EXPECT_TRUE(shutDown);
    EXPECT_FALSE(work.Active());
    EXPECT_FALSE(database.Connected());
    EXPECT_FALSE(DefaultSession()->Active());
    // Opening the database is enough to start its session and the engine again after a shutdown.
    database.Open();
    EXPECT_TRUE(DefaultEngine()->Active());
}

// The word lists of the full-text index, through the engine component: the
// default sets given back as texts split a text as a new table's index does,
// the token filter drops words, and the counts or first offsets are kept.
TEST_F(EngineTest, WordListsFollowTheTextIndexDefaults) {
    rtl::TStringList stopWords;
    // Starts with a letter that the defaults don't contain, so that appending to the text instead
    // of replacing it would be noticed.
    std::string space = "x", include;
    DefaultEngine()->GetDefaultTextIndexParams(stopWords, space, include);
    EXPECT_EQ(stopWords.Count(), 22);
    EXPECT_EQ(space.substr(0, 3), "\x01\x02\x03");
    EXPECT_EQ(space.find('x'), std::string::npos) << "the defaults replace what was given";
    EXPECT_NE(space.find(' '), std::string::npos);
    EXPECT_EQ(include.substr(0, 10), "0123456789");
    EXPECT_NE(include.find('_'), std::string::npos);

    DefaultEngine()->SetOnTextIndexTokenFilter(
        [](TQuarryComponentInstance*, const std::string&, const std::string&, const std::string& token, bool& keep) {
            keep = token != "dropped";
        });
    TQuarryStringList words;
    words.Add("stale");
    // rent comes twice, once before a comma and once before a full stop, to show that punctuation
    // splits words and both count as one entry. The run of 70 letters exceeds the longest word
    // kept.
    const std::string text = "rent, rent. dropped gas* " + std::string(70, 'w');
    DefaultEngine()->BuildWordList("ledger", "memo", text, words, space, include, true, false);
    // Removed before the checks, so the second word list below is built without the filter.
    DefaultEngine()->SetOnTextIndexTokenFilter({});
    // Three entries are left: rent, gas and the shortened long word. The filter removed "dropped".
    ASSERT_EQ(words.Count(), 3);
    int32_t at = -1;
    ASSERT_TRUE(words.Find("rent", at));
    // In this mode the number stored with a word is how often it occurs.
    EXPECT_EQ(words.Objects(at), 2) << "two occurrences";
    ASSERT_TRUE(words.Find("gas", at)) << "without partial words the star ends the word";
    ASSERT_TRUE(words.Find(std::string(60, 'w'), at)) << "a long word keeps its first 60 characters";
    EXPECT_FALSE(words.Find("stale", at)) << "the list is cleared first";

    // Both flags are turned round from the call above: the star now stays part of the word, and
    // the number stored is an offset instead of a count.
    DefaultEngine()->BuildWordList("ledger", "memo", "gas* rent", words, space, include, false, true);
    ASSERT_TRUE(words.Find("gas*", at));
    EXPECT_EQ(words.Objects(at), 0);
    ASSERT_TRUE(words.Find("rent", at));
    // Offsets start at 0: "gas*" takes 0 to 3, the space is 4, so rent begins at 5.
    EXPECT_EQ(words.Objects(at), 5) << "the offset of the first occurrence";
}

}  // namespace quarry::componenttest
