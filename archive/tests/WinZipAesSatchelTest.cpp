// AES entries written and read by the archive object, checked against 7-Zip
// and libzip's ziptool in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveUi.h"
#include "archive/Crc32.h"
#include "archive/DirManager.h"
#include "archive/Satchel.h"
#include "archive/WinZipAes.h"
#include "tests/support/TestSupport.h"

namespace archive {
namespace {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::SevenZip;
using testsupport::ShellQuote;

// Makes repeatable lowercase text that depends on the seed. Since 7 * 26 is a multiple of 26, i *
// 7 alone would repeat every 26 letters; i / 13 shifts each such run by 2, so the pattern lasts
// 338 letters. With seed 1, letter 0 is b and letter 13 is (91 + 1 + 1) % 26 = 15, a p.
std::string Text(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + size_t(seed) + i / 13) % 26);
    return s;
}

struct TContent {
    std::string Name, Data;
};

// The sizes 300000, 20, 4 and 0 lie on both sides of the 20-byte limit that decides between AE-1
// and AE-2. The order matters too, because tests compare entries by position.
std::vector<TContent> Contents() {
    return {{"long.txt", Text(300000, 1)}, {"mid.txt", Text(20, 2)}, {"short.txt", "tiny"}, {"empty.txt", ""}};
}

// Creates an archive holding the contents in the given order. Method and password are set before
// the entries are added, so they apply to all of them.
void WriteArchive(const std::string& zip, TSCCryptoAlgorithm method, const std::string& password,
                  const std::vector<TContent>& contents) {
    TSatchel a;
    a.FileName = zip;
    a.EncryptionMethod = method;
    a.SetPassword(password);
    a.OpenArchive(fmCreate);
    for (const TContent& c : contents) a.AddFromString(c.Name, c.Data);
    a.CloseArchive();
}

// Reads every entry with the archive object; entries it cannot read are left
// out, and an entry whose password is refused comes back empty.
std::vector<TContent> ReadArchive(const std::string& zip, const std::string& password, int* failures = nullptr) {
    TSatchel a;
    a.FileName = zip;
    a.SetPassword(password);
    a.Ui = std::make_shared<THeadlessArchiveUi>();  // a refused password is not asked again
    int failed = 0;
    // Counts the failure and answers with ignore, so one bad entry does not stop the reading of
    // the others.
    a.OnProcessFileFailure = [&](TSCBaseArchiver&, const std::string&, TSCProcessOperation, int32_t, int32_t,
                                 const std::string&, TSCAction& act) {
        ++failed;
        act = fxaIgnore;
    };
    a.OpenArchive(fmOpenRead);
    std::vector<TContent> out;
    TSCArchiveItem f;
    std::vector<std::string> names;
    // The names are collected before anything is extracted, which keeps the search state in f
    // apart from the extraction calls.
    for (bool more = a.FindFirst("*.*", f); more; more = a.FindNext(f)) names.push_back(f.StoredPath + f.FileName);
    for (const std::string& name : names) {
        // The preset text shows whether extraction touched the string: a refused entry must come
        // back as "", not as "unread".
        std::string text = "unread";
        try {
            a.ExtractToString(name, text);
        } catch (const std::exception&) {
            // An entry that raises an exception is counted and left out of the result. The handler
            // above may have counted it already, so the total tells whether something failed, not
            // how many entries did.
            ++failed;
            continue;
        }
        out.push_back({name, text});
    }
    a.CloseArchive();
    if (failures) *failures = failed;
    return out;
}

// Checks a refusal in two ways: extraction with the wrong password must not deliver any content,
// and a second archive object, opened without a password, must reject it for each entry by a
// direct check.
void ExpectRefused(const std::string& zip, const std::string& password) {
    for (const TContent& c : ReadArchive(zip, password)) EXPECT_EQ(c.Data, "") << c.Name;
    TSatchel a;
    a.FileName = zip;
    a.OpenArchive(fmOpenRead);
    TSCArchiveItem f;
    for (bool more = a.FindFirst("*.*", f); more; more = a.FindNext(f))
        EXPECT_FALSE(a.IsFilePasswordValid(f.StoredPath + f.FileName, password)) << f.FileName;
    a.CloseArchive();
}

struct TCentral {
    std::string Name;
    uint16_t Method;
    uint32_t Crc;
    TSCCryptoAlgorithm Algorithm;
    std::vector<uint8_t> AesBlock;
};

// Loads the central directory through the directory manager, so the tests see the stored method,
// CRC and AES block themselves and not only the results of extraction. AesBlock stays empty if an
// entry has no field with id 0x9901.
std::vector<TCentral> CentralRecords(const std::string& zip) {
    TFileStream file(zip, fmOpenRead);
    TDirManagerSettings settings;
    TSCDirManager dm(&file, false, &settings);
    dm.LoadDir();
    std::vector<TCentral> out;
    for (int i = 0; i < dm.CDir.Count(); ++i) {
        const TDirItem& it = dm.CDir.ItemsPtr(i);
        TCentral c{it.Name, it.CentralDir.compMethod, it.CentralDir.crc32, it.SCEncryptionAlgorithm, {}};
        for (const auto& b : it.ExtraFields)
            if (b.headerID == 0x9901) c.AesBlock = b.data;
        out.push_back(c);
    }
    return out;
}

// Where the first entry's data (its start block) begins.
size_t EntryStart(const std::vector<uint8_t>& zip) {
    // The fixed part of a local header holds the name length at offset 26 and the extra field
    // length at 28. With a fixed part of 30 bytes, a 5-byte name and 11 bytes of extra field, the
    // data would begin at 46. This holds for an archive whose first local header is at offset 0.
    return kLocalHeaderSize + GetU16(zip.data() + 26) + GetU16(zip.data() + 28);
}

// The numeric values matter: a test below compares int(m) with the strength byte 1, 2 or 3 in the
// AES block.
const TSCCryptoAlgorithm kMethods[] = {caAES_128, caAES_192, caAES_256};

TEST(WinZipAesSatchel, OurEntriesCarryMethod99TheAesBlockAndTheRightCrc) {
    testsupport::TempDir dir;
    for (TSCCryptoAlgorithm m : kMethods) {
        std::string zip = dir.File("a" + std::to_string(int(m)) + ".zip");
        WriteArchive(zip, m, "pw", Contents());
        for (const TCentral& c : CentralRecords(zip)) {
            // The expected data is looked up by name, so this check does not depend on the order
            // of the central directory.
            const std::string data = [&] {
                for (const TContent& k : Contents())
                    if (k.Name == c.Name) return k.Data;
                return std::string();
            }();
            EXPECT_EQ(c.Method, 99) << c.Name;
            EXPECT_EQ(c.Algorithm, m) << c.Name;
            ASSERT_EQ(c.AesBlock.size(), 7u) << c.Name;
            // "tiny" and the empty entry count as small and carry a CRC of 0; mid.txt with exactly
            // 20 bytes already keeps its real CRC.
            const bool small = data.size() < 20;
            EXPECT_EQ(c.AesBlock[0], small ? 2 : 1) << c.Name;  // AE-2 below 20 bytes, AE-1 above
            EXPECT_EQ(c.AesBlock[4], int(m)) << c.Name;        // strength 1, 2, 3
            EXPECT_EQ(c.Crc, small ? 0u : Crc32Of(data.data(), data.size())) << c.Name;
        }
        // A start value of -1 makes sure that the 0 expected below was set by ReadArchive.
        int failures = -1;
        std::vector<TContent> back = ReadArchive(zip, "pw", &failures);
        EXPECT_EQ(failures, 0);
        const std::vector<TContent> contents = Contents();
        ASSERT_EQ(back.size(), contents.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 letters; the entry's
        // name is enough to find it.
        for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i].Data == contents[i].Data) << back[i].Name;
        ExpectRefused(zip, "wrong");
    }
}

TEST(WinZipAesSatchel, SevenZipAndZiptoolExtractOurEntries) {
    const std::string sevenZip = SevenZip();
    // The test is skipped only when both programs are missing; with one of them, its half below
    // still runs.
    if (sevenZip.empty() && !HaveProgram("ziptool")) GTEST_SKIP() << "neither 7-Zip nor ziptool";
    testsupport::TempDir dir;
    for (TSCCryptoAlgorithm m : kMethods) {
        const std::string zip = dir.File("ours" + std::to_string(int(m)) + ".zip");
        // The space in the password makes the quoting on the command lines matter.
        WriteArchive(zip, m, "right pass", Contents());
        if (!sevenZip.empty()) {
            const std::string out = dir.File("out" + std::to_string(int(m)));
            auto x = RunCommand(sevenZip + " x -p" + ShellQuote("right pass") + " -o" + ShellQuote(out) + " " +
                                ShellQuote(zip));
            ASSERT_EQ(x.exitCode, 0) << x.output;
            for (const TContent& c : Contents()) {
                std::vector<uint8_t> got = testsupport::ReadFileBytes(out + "/" + c.Name);
                EXPECT_TRUE(std::string(got.begin(), got.end()) == c.Data) << c.Name;
            }
            // The t command tests the archive without writing files, so a wrong password shows
            // only in the exit code.
            auto bad = RunCommand(sevenZip + " t -pwrong " + ShellQuote(zip));
            EXPECT_NE(bad.exitCode, 0) << bad.output;
        }
        if (HaveProgram("ziptool")) {
            const std::vector<TContent> contents = Contents();
            for (size_t i = 0; i < contents.size(); ++i) {
                const TContent& c = contents[i];
                // ziptool picks the entry by its index, which equals the position in Contents()
                // because WriteArchive adds them in that order. Error output is merged in, so that
                // a message appears in the failure text; it would also break the comparison with
                // the data.
                auto r = RunCommand("ziptool " + ShellQuote(zip) + " set_password " + ShellQuote("right pass") +
                                    " cat " + std::to_string(i) + " 2>&1");
                EXPECT_EQ(r.exitCode, 0) << c.Name << ": " << r.output.substr(0, 200);
                EXPECT_TRUE(r.output == c.Data) << c.Name;
                // The wrong password is tried only on entries that have content.
                if (c.Data.empty()) continue;
                auto bad = RunCommand("ziptool " + ShellQuote(zip) + " set_password wrong cat " + std::to_string(i));
                EXPECT_NE(bad.exitCode, 0) << c.Name;
            }
        }
    }
}

TEST(WinZipAesSatchel, EntriesMadeBySevenZipAreExtractedByOurs) {
    const std::string sevenZip = SevenZip();
    if (sevenZip.empty()) GTEST_SKIP() << "7-Zip missing";
    testsupport::TempDir dir;
    testsupport::WriteFileText(dir.File("long.txt"), Text(100000, 3));
    testsupport::WriteFileText(dir.File("short.txt"), "abc");
    for (const char* method : {"AES128", "AES192", "AES256"}) {
        const std::string zip = dir.File(std::string(method) + ".zip");
        // Changing into the directory first lets 7-Zip store the bare file names, which the
        // comparison below relies on. The password differs for each method, such as pwAES128.
        auto a = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + sevenZip + " a -tzip -ppw" + method +
                            " -mem=" + method + " " + ShellQuote(zip) + " long.txt short.txt");
        ASSERT_EQ(a.exitCode, 0) << a.output;
        int failures = -1;
        std::vector<TContent> back = ReadArchive(zip, std::string("pw") + method, &failures);
        EXPECT_EQ(failures, 0) << method;
        ASSERT_EQ(back.size(), 2u) << method;
        for (const TContent& c : back) EXPECT_TRUE(c.Data == (c.Name == "long.txt" ? Text(100000, 3) : "abc")) << method;
        ExpectRefused(zip, "wrong");
    }
}

TEST(WinZipAesSatchel, AlteredCiphertextFailsTheAuthenticationCode) {
    testsupport::TempDir dir;
    const std::string zip = dir.File("t.zip");
    WriteArchive(zip, caAES_256, "pw", {{"data.txt", Text(5000, 4)}});
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(zip);
    // Behind the local header, its name and extra field: salt and verifier (18 bytes), then data.
    size_t dataStart = EntryStart(bytes) + 18;
    // Flips one bit in the 41st byte of the encrypted data. Salt and verifier stay as they were,
    // so the password is still accepted and the damage has to be found by the authentication code.
    bytes[dataStart + 40] ^= 0x01;
    testsupport::WriteFileBytes(zip, bytes);
    int failures = 0;
    std::vector<TContent> back = ReadArchive(zip, "pw", &failures);
    EXPECT_GT(failures, 0);
    // The altered entry may be left out or come back with other text, but it must not come back as
    // the original.
    for (const TContent& c : back) EXPECT_FALSE(c.Data == Text(5000, 4));
}

TEST(WinZipAesSatchel, SameDataAndPasswordGiveDifferentEntries) {
    testsupport::TempDir dir;
    WriteArchive(dir.File("one.zip"), caAES_128, "pw", {{"a.txt", Text(1000, 5)}});
    WriteArchive(dir.File("two.zip"), caAES_128, "pw", {{"a.txt", Text(1000, 5)}});
    std::vector<uint8_t> one = testsupport::ReadFileBytes(dir.File("one.zip"));
    std::vector<uint8_t> two = testsupport::ReadFileBytes(dir.File("two.zip"));
    // Equal sizes are expected since content, names and method are the same; only then do the
    // fixed ranges below cover the same fields in both files.
    ASSERT_EQ(one.size(), two.size());
    // Salt and data differ (the headers agree but for the time stamp).
    const size_t salt = EntryStart(one);
    ASSERT_EQ(salt, EntryStart(two));
    EXPECT_NE(std::vector<uint8_t>(one.begin() + salt, one.begin() + salt + 8),
              std::vector<uint8_t>(two.begin() + salt, two.begin() + salt + 8));
    // Skips the 8 salt bytes and the 2-byte verifier of AES-128 and compares the next 50 encrypted
    // bytes.
    EXPECT_NE(std::vector<uint8_t>(one.begin() + salt + 10, one.begin() + salt + 60),
              std::vector<uint8_t>(two.begin() + salt + 10, two.begin() + salt + 60));
}

}  // namespace
}  // namespace archive
