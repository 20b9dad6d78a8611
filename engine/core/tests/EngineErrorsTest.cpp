/*
 * Checks how an engine error code and its context become a message, a constant name and an
 * exception. FormatErrorString fills the placeholders of a table entry from a TErrorContext, while
 * RaiseError throws an exception carrying that context and also keeps it in the engine, where
 * GetErrorString and the LastError calls read it. A failed system call leaves a pending OS error
 * on its own thread; OSError maps it to an engine code and the next raise on that thread takes its
 * number. The table tests walk the whole 16-bit code range, and the last tests use several threads
 * to check that contexts do not mix and pending errors do not cross over.
 */
#include "engine/core/engine/EngineErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "platform/os/OSError.h"

namespace quarry {
namespace {

// The values differ from one another, so a placeholder filled from the wrong field shows up in the
// expected text.
TErrorContext FullContext() {
    TErrorContext c;
    c.RemoteName = "srv";
    c.UserName = "usr";
    c.DatabaseName = "db";
    c.TableName = "tbl";
    c.FieldName = "fld";
    c.IndexName = "idx";
    c.Message = "detail";
    c.ProcedureName = "proc";
    c.EventName = "evt";
    c.Line = 7;
    c.Column = 9;
    c.SessionID = 42;
    return c;
}

TEST(EngineErrorsTest, FormattedMessagesFillPlaceholdersInOrder) {
    const TErrorContext c = FullContext();
    // The closing rows cover codes that have no message and fall back to the unknown-error text.
    // Code 11284 is among them although it does have a constant name.
    const struct {
        uint16_t code;
        const char* text;
    } cases[] = {
        {8705, "Beginning of table 'tbl' unexpectedly encountered"},
        {9480, "The database 'db' is full and cannot contain any more tables"},
        {9729, "Duplicate key found in the index 'idx' of the table 'tbl'"},
        {10023, "Invalid field number 'fld' specified in the index 'idx' for the table 'tbl'"},
        {10051, "Filter error for the table 'tbl' - detail at line 7, column 9"},
        {10243, "Cannot lock the session (ID: 42)"},
        {11016, "There is insufficient operating system memory available for the current operation"},
        {11047, "An unknown operating system error 1117 occurred with the table or backup file 'tbl'"},
        {11279, "An unknown error ('detail') occurred with the connection to the database server at 'srv', please check the server log"},
        {11288, "The user 'usr' is not authorized to perform this operation with the database 'db' on the database server at 'srv'"},
        {11303, "The procedure user 'usr' does not exist for the database 'proc' on the database server at 'srv'"},
        {11304, "The procedure user 'usr' already exists for the database 'proc' on the database server at 'srv'"},
        {11306, "The event 'evt' does not exist on the database server at 'srv'"},
        {11315, "An error occurred during a transaction trigger on the database 'db' - detail"},
        {11949, "SQL parsing error - detail at line 7, column 9"},
        {15002, "Error uncompressing data"},
        {0, "An unknown error occurred"},
        {11284, "An unknown error occurred"},
        {11311, "An unknown error occurred"},
        {9999, "An unknown error occurred"},
    };
    // The OS error number 1117 is handed to every case but appears only in the text of 11047.
    for (const auto& k : cases) EXPECT_EQ(FormatErrorString(k.code, c, 1117), k.text) << k.code;
}

TEST(EngineErrorsTest, MessagesWithoutPlaceholdersIgnoreTheContext) {
    const TErrorContext c = FullContext();
    for (uint16_t code : {11290, 11293, 11296, 11299, 11302, 11305}) {
        // The entry is checked for null first, since the lines after it read its fields. The
        // formatted text must then equal the stored message exactly, even with a full context and
        // an OS error supplied.
        const TErrorEntry* entry = FindErrorEntry(code);
        ASSERT_NE(entry, nullptr) << code;
        EXPECT_EQ(entry->ArgCount, 0) << code;
        EXPECT_EQ(FormatErrorString(code, c, 5), entry->Message) << code;
    }
}

TEST(EngineErrorsTest, EveryTableMessageHasOneContextValuePerPlaceholder) {
    // The table uses two kinds of placeholder, %s for text and %u for numbers, and ArgCount must
    // match the two together.
    const std::regex placeholder("%[su]");
    int rows = 0;
    // The counter is wider than a code on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const TErrorEntry* entry = FindErrorEntry(uint16_t(code));
        if (entry == nullptr) continue;
        ++rows;
        std::string message = entry->Message;
        auto count = std::distance(std::sregex_iterator(message.begin(), message.end(), placeholder),
                                   std::sregex_iterator());
        EXPECT_EQ(count, entry->ArgCount) << code;
        // No value in FullContext contains a percent sign, so one found in the result must be a
        // placeholder left unfilled.
        EXPECT_EQ(FormatErrorString(uint16_t(code), FullContext(), 3).find('%'), std::string::npos) << code;
    }
    EXPECT_EQ(rows, 113);  // the table, with 11316 (an SQL trigger failed)
}

TEST(EngineErrorsTest, LongMessagesAreCutTo254Characters) {
    TErrorContext c;
    // The text before the name takes 41 characters, so 213 of the 400 letters fit and the rest of
    // the message is lost. The cut is made at the end, which keeps the start readable.
    c.TableName = std::string(400, 'x');
    std::string text = FormatErrorString(QUARRY_HEADERCORRUPT, c, 0);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(text.rfind("Header information corrupt in the table '", 0), 0u);
}

TEST(EngineErrorsTest, ConstantNames) {
    EXPECT_EQ(TranslateErrorConstant(0), "QUARRY_NONE");
    EXPECT_EQ(TranslateErrorConstant(11284), "QUARRY_REMOTECALLBACK");
    EXPECT_EQ(TranslateErrorConstant(9729), "QUARRY_KEYVIOL");
    EXPECT_EQ(TranslateErrorConstant(15878), "QUARRY_CANNOTLOADLDDRV");
    // Having a message does not imply having a constant name: 10243 and 11306 are formatted in the
    // first test, yet both translate to an empty string here.
    for (uint16_t code : {10243, 11299, 11300, 11301, 11302, 11303, 11304, 11305, 11306, 11307, 11315, 9999, 11311})
        EXPECT_EQ(TranslateErrorConstant(code), "") << code;
}

TEST(EngineErrorsTest, RequestNames) {
    EXPECT_EQ(TranslateRequestConstant(0), "REQUEST_CONNECTPARAMS");
    EXPECT_EQ(TranslateRequestConstant(1251), "REQUEST_PROCEDURE");
    EXPECT_EQ(TranslateRequestConstant(1360), "REQUEST_DELETERECORDBLOCK");
    EXPECT_EQ(TranslateRequestConstant(840), "");
    EXPECT_EQ(TranslateRequestConstant(1260), "");
    int named = 0;
    // Each nonempty name adds 1 to the sum, so adding or removing a request name means changing
    // the expected total as well.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) named += !TranslateRequestConstant(uint16_t(code)).empty();
    EXPECT_EQ(named, 153);
}

TEST(EngineErrorsTest, TableFileVersions) {
    // The version byte is the index into this list, so 0 is "1.00" and 6 is "4.00". The first
    // value past the end, 7, is refused and gives an empty string.
    const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    for (uint8_t b = 0; b < 7; ++b) {
        EXPECT_TRUE(ValidVersion(b));
        EXPECT_EQ(VersionToStr(b), texts[b]);
    }
    EXPECT_FALSE(ValidVersion(7));
    EXPECT_FALSE(ValidVersion(255));
    EXPECT_EQ(VersionToStr(7), "");
}

TEST(EngineErrorsTest, RaiseErrorCopiesContextIntoTheException) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    TErrorContext context;
    context.IndexName = "ByName";
    context.TableName = "customer";
    try {
        engine.RaiseError(QUARRY_KEYVIOL, context);
        // Reached only if RaiseError comes back; without it the test would pass with none of the
        // checks in the handler having run.
        FAIL() << "RaiseError returned";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_KEYVIOL);
        EXPECT_EQ(e.ErrorIndexName, "ByName");
        EXPECT_EQ(e.ErrorTableName, "customer");
        EXPECT_STREQ(e.what(),
                     "Quarry Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'");
        EXPECT_EQ(TDataEngine::ConvertExceptionToCode(e), QUARRY_KEYVIOL);
    }
    EXPECT_EQ(engine.LastErrorNumber(), QUARRY_KEYVIOL);
    // The text is built from the context of the last raise, whatever code is asked for: the name
    // 'customer' was stored by the key violation above.
    EXPECT_EQ(engine.GetErrorString(QUARRY_TABLEOPEN), "The table 'customer' is already in use");
    // A second error replaces the whole context.
    EXPECT_THROW(engine.RaiseError(QUARRY_SQLEXEC), EQuarryEngineError);
    EXPECT_EQ(engine.LastErrorTableName(), "");
    EXPECT_EQ(engine.LastErrorIndexName(), "");
    // An exception that is not an engine error has no code of its own and is reported as
    // QUARRY_OSUNKNOWN.
    EXPECT_EQ(TDataEngine::ConvertExceptionToCode(std::runtime_error("other")), QUARRY_OSUNKNOWN);
}

TEST(EngineErrorsTest, OSErrorIsReportedOnceByTheNextRaise) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    os::SetOSError(os::OS_ERROR_IO_DEVICE);
    // Error 1117 has no engine code of its own and maps to the unknown one, while file-not-found
    // below maps to QUARRY_OSENOENT. Asking for the code does not use up the number, since the
    // raise that follows still carries it.
    EXPECT_EQ(engine.OSError(), QUARRY_OSUNKNOWN);
    TErrorContext context;
    context.TableName = "ledger";
    try {
        engine.RaiseError(QUARRY_OSUNKNOWN, context);
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.OSErrorNumber, os::OS_ERROR_IO_DEVICE);
        EXPECT_EQ(e.ErrorText, "An unknown operating system error 1117 occurred with the table or backup file 'ledger'");
    }
    os::SetOSError(os::OS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(engine.OSError(), QUARRY_OSENOENT);
    EXPECT_THROW(engine.RaiseError(QUARRY_OSENOENT), EQuarryEngineError);
    EXPECT_EQ(engine.LastOSErrorNumber(), os::OS_ERROR_FILE_NOT_FOUND);
    EXPECT_THROW(engine.RaiseError(QUARRY_READERR), EQuarryEngineError);
    EXPECT_EQ(engine.LastOSErrorNumber(), 0);  // consumed by the raise before
}

// Two threads raising errors while a third reads the context: each exception
// carries one raise's context whole, and a reader's copy is one raise's value,
// never a string being reassigned under it (the names grow with every raise, so
// each raise frees the strings a reader without a copy would still be reading;
// the sanitizer build shows that).
TEST(EngineErrorsTest, ContextReadersAndRaisersOnSeveralThreads) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    // A value some raise stored: one letter repeated.
    auto isOneRaise = [](const std::string& text) {
        // Accepts a string made of a single letter, a or b. A name mixed from both raisers, such
        // as "aab", fails, and so does an empty one, which the reader has to allow for separately.
        return !text.empty() && (text[0] == 'a' || text[0] == 'b') &&
               text.find_first_not_of(text[0]) == std::string::npos;
    };
    std::atomic<int> mixed{0}, unknown{0};
    std::atomic<bool> done{false};
    auto raiser = [&](char letter) {
        TErrorContext context;
        for (int i = 0; i < 2000; ++i) {
            // Lengths run from 16 to 2015, so successive names of one raiser are all different and
            // a context left over from an earlier raise is noticed.
            std::string name(size_t(16 + i), letter);
            context.TableName = name;
            context.IndexName = name;
            try {
                engine.RaiseError(QUARRY_KEYVIOL, context);
            } catch (const EQuarryEngineError& e) {
                std::string text = "Duplicate key found in the index '" + name + "' of the table '" + name + "'";
                // The two names are compared on their own because the text cannot show both for
                // long: its opening takes 34 characters, so from a length of 220 the cut at 254
                // falls inside the index name.
                if (e.ErrorTableName != name || e.ErrorIndexName != name || e.ErrorText != text.substr(0, 254)) ++mixed;
            }
        }
    };
    std::thread reader([&] {
        const std::string prefix = "The table '";
        while (!done) {
            std::string table = engine.LastErrorTableName();
            std::string text = engine.GetErrorString(QUARRY_TABLEOPEN);
            // An empty name is accepted, because the reader may run before the first raise has
            // stored anything.
            if (!table.empty() && !isOneRaise(table)) ++unknown;
            if (text.compare(0, prefix.size(), prefix) != 0) ++unknown;
        }
    });
    std::thread first(raiser, 'a'), second(raiser, 'b');
    first.join();
    second.join();
    // Set after both raisers have ended, so the reader overlaps all their work, and before its
    // join, which would otherwise wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(unknown, 0);
}

// The pending OS error belongs to the thread whose call failed: another thread's
// raise in between neither reports it nor consumes it.
TEST(EngineErrorsTest, PendingOSErrorBelongsToTheFailingThread) {
    TQuarryEngineInstance instance;
    TDataEngine& engine = instance.Engine();
    os::SetOSError(os::OS_ERROR_IO_DEVICE);
    EXPECT_EQ(engine.OSError(), QUARRY_OSUNKNOWN);
    // The start value -1 tells a thread that caught no exception from one whose exception carried
    // 0, meaning no OS error.
    int32_t otherSaw = -1;
    std::thread other([&] {
        try {
            engine.RaiseError(QUARRY_READERR);
        } catch (const EQuarryEngineError& e) {
            otherSaw = e.OSErrorNumber;
        }
    });
    // The join must come before otherSaw is read, since it is a plain variable written by the
    // other thread.
    other.join();
    EXPECT_EQ(otherSaw, 0);
    try {
        engine.RaiseError(QUARRY_OSUNKNOWN);
        FAIL() << "RaiseError returned";
    } catch (const EQuarryEngineError& e) {
        // The number set before the other thread's raise is still pending here, so that raise did
        // not consume it.
        EXPECT_EQ(e.OSErrorNumber, os::OS_ERROR_IO_DEVICE);
    }
}

}  // namespace
}  // namespace quarry
