/*
 * Checks the state a session keeps for its callers: the progress step, the private folder,
 * passwords with their callback, and open database folders. The fixture supplies the session, the
 * engine and a folder on disk. Passwords and folders are both shared objects: adding a deleted
 * password again brings back the earlier object, and opening a folder again raises a use count
 * that each close lowers.
 */
#include <gtest/gtest.h>

#include "engine/core/database/DataPassword.h"
#include "engine/core/routines/PathRoutines.h"
#include "engine/core/tests/DatabaseFixture.h"
#include "platform/os/SystemInfo.h"

namespace quarry {
namespace {

using dbtest::TDatabaseTest;

using DataSessionTest = TDatabaseTest;

TEST_F(DataSessionTest, ProgressPercentIsTheStepBetweenReports) {
    // The percent is 100 divided by the progress value in whole numbers, so 3 gives 33 and 200
    // gives 0. A progress of 0 has no quotient and yields 100.
    struct Case {
        uint16_t progress, percent;
    } cases[] = {{0, 100}, {20, 5}, {3, 33}, {1, 100}, {200, 0}};
    for (const Case& c : cases) {
        session->SetProgress(c.progress);
        EXPECT_EQ(session->ProgressPercent(), c.percent) << c.progress;
    }
}

TEST_F(DataSessionTest, PrivateFolderDefaultsToTheTemporaryFolderAndFallsBackToTheCurrentOne) {
    TDataSession* fresh = Engine().StartDataSession();
    EXPECT_EQ(fresh->PrivateDirectory(), AddTrailingBackslash(os::GetTempDirectory()));
    // Blanks are trimmed first, so this counts as an empty name and selects the current folder,
    // not the temporary one.
    fresh->SetPrivateDirectory("   ");
    EXPECT_EQ(fresh->PrivateDirectory(), AddTrailingBackslash(os::GetCurrentDirectoryName()));
    fresh->SetPrivateDirectory("  /srv/work ");
    EXPECT_EQ(fresh->PrivateDirectory(), "/srv/work/");
}

TEST_F(DataSessionTest, PasswordsAreKeptForTheSessionsLifeAndReused) {
    session->AddPassword("");
    EXPECT_EQ(session->PasswordCount(), 0u);
    session->AddPassword("Secret");
    session->AddPassword("Secret");
    EXPECT_EQ(session->PasswordCount(), 1u);
    session->AddPassword("secret");  // another password: case counts
    EXPECT_EQ(session->PasswordCount(), 2u);
    TDataPassword* first = session->GetDataPassword("Secret");
    ASSERT_NE(first, nullptr);
    void* context = first->Data();
    // Deleting only takes the password out of use. The object stays with the session, which is why
    // its digest can still be read after DeleteAllPasswords below.
    session->DeletePassword("Secret");
    EXPECT_FALSE(session->CheckForPassword("Secret"));
    session->AddPassword("Secret");
    EXPECT_EQ(session->GetDataPassword("Secret"), first);  // the same object, context intact
    EXPECT_EQ(first->Data(), context);
    // A table stores the digest enciphered with the password's key.
    EXPECT_EQ(session->CheckForDigest(first->EncipheredDigest()), first);
    EXPECT_EQ(session->CheckForDigest(first->Digest()), nullptr);
    session->DeleteAllPasswords();
    EXPECT_EQ(session->PasswordCount(), 0u);
    EXPECT_EQ(session->CheckForDigest(first->EncipheredDigest()), nullptr);
}

bool AskedOnce(void* clientData) {
    auto* session = static_cast<TDataSession*>(clientData);
    session->AddPassword("asked");
    return true;
}

TEST_F(DataSessionTest, InsideEngineKeepsThePasswordCallbackForAfterwards) {
    session->SetPasswordCallback(session, AskedOnce);
    session->SetInsideEngine(true);
    // A change made while inside the engine does not last: the callback set before is in force
    // again after SetInsideEngine(false), and until then asking returns false.
    session->SetPasswordCallback(nullptr, nullptr);  // what a callback's own code may do
    EXPECT_FALSE(session->AskForPassword());
    session->SetInsideEngine(false);
    EXPECT_TRUE(session->AskForPassword());
    EXPECT_TRUE(session->CheckForPassword("asked"));
}

TEST_F(DataSessionTest, DatabasesAreSharedByFolderAndClosedByUseCount) {
    TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
    EXPECT_EQ(&session->OpenDataDirectory("MEMORY", "", false), &memory);
    EXPECT_EQ(&session->OpenDataDirectory("memory", "", false), &memory);
    EXPECT_TRUE(memory.InMemory());
    EXPECT_EQ(memory.UseCount(), 3);

    TDataDirectory& ledger = session->OpenDataDirectory("Ledger", dir.Path(), false);
    // The folder decides, not the name: Books, with a slash added to the path, finds Ledger's
    // object. The final true in the next call asks for a separate object on the same folder.
    EXPECT_EQ(&session->OpenDataDirectory("Books", dir.Path() + "/", false), &ledger);
    TDataDirectory& named = session->OpenDataDirectory("Books", dir.Path(), false, false, true);
    EXPECT_NE(&named, &ledger);
    EXPECT_EQ(ledger.ProperDataDirectoryName(), dir.Path());
    EXPECT_EQ(session->CountDirectories(), 3);

    session->CloseDataDirectory(ledger);
    EXPECT_EQ(ledger.UseCount(), 1);
    session->CloseDataDirectory(ledger);
    session->CloseDataDirectory(named);
    // Each open needs its own close: memory was opened three times, ledger twice and named once.
    for (int i = 0; i < 3; ++i) session->CloseDataDirectory(memory);
    EXPECT_FALSE(session->HasOpenDirectories());
}

TEST_F(DataSessionTest, LongDatabaseNamesAreCutTo60) {
    TDataDirectory& folder = session->OpenDataDirectory(std::string(70, 'n'), dir.Path(), false);
    EXPECT_EQ(folder.Name(), std::string(60, 'n'));
}

}  // namespace
}  // namespace quarry
