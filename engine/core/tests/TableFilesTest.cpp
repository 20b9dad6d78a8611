#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/tables/BlobFile.h"
#include "engine/core/tables/DataFile.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/tables/FieldTypes.h"
#include "engine/core/tables/IndexFile.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/CacheTableDouble.h"

namespace quarry {
namespace {

struct TTestTable : testsupport::TCacheTableDouble {
    TTestTable() : TCacheTableDouble("ledger", "db", true) {}
};

// Enciphers whole 8-byte blocks with a running key, leaving the tail plain, as
// the engine's cipher does; the digest check accepts one password digest.
struct TTestCipher : ITableCipher {
    // The digest in plain form; a test replaces it to act as a session with a different password.
    TMD5Digest Accepted = MD5Digest(std::string("secret"));
    // XORs each whole 8-byte block with the same eight bytes, 0xA5, 0xB6 and so on modulo 256.
    // Running it twice restores the data, which is why encryption and decryption can share it. Of
    // 21 bytes, 16 change and the last 5 stay as they are.
    void Code(uint8_t* buffer, size_t length) {
        for (size_t i = 0; i + 8 <= length; i += 8)
            for (size_t j = 0; j < 8; ++j) buffer[i + j] ^= uint8_t(0xA5 + j * 17);
    }
    void EncryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    void DecryptBuffer(uint8_t* buffer, size_t length) override { Code(buffer, length); }
    // The stored digest is const and enciphered, so a copy is deciphered and compared. Its 16
    // bytes are two whole blocks, leaving no plain tail.
    bool VerifyDigest(const TMD5Digest& stored) override {
        TMD5Digest plain = stored;
        Code(plain.Bytes, 16);
        return MD5Equal(plain, Accepted);
    }
};

// Starts from the empty definition so that fields not named here have their default values. The
// data size is set last, once type and length are in place.
TFieldDefinition Field(uint16_t num, const std::string& name, uint8_t type, uint16_t length, uint16_t offset,
                       uint8_t sub = 0) {
    TFieldDefinition f = EmptyFieldDefinition();
    f.FieldNum = num;
    f.FieldName.Set(name);
    f.DataType = type;
    f.SubType = sub;
    f.Length = length;
    f.Offset = offset;
    SetFieldDataSize(f);
    return f;
}

// Payee String(10) at 25, Amount Integer at 37, Notes Memo at 42: record length 56.
std::vector<TFieldDefinition> LedgerFields() {
    // Each field takes a flag byte before its data. Payee needs 1 + 11 bytes from 25 (ten
    // characters and a zero), so Amount starts at 37; its 1 + 4 bytes put Notes at 42, whose 1 + 8
    // bytes end at 51. Rounded up to a multiple of 8, that is 56.
    return {Field(1, "Payee", ftString, 10, 25), Field(2, "Amount", ftInteger, 0, 37),
            Field(3, "Notes", ftBlob, 0, 42, fstMemo)};
}

class TableFilesTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the directory outlives the engine, the table and
    // the cipher declared after it.
    testsupport::TempDir dir;
    TQuarryEngineInstance instance;
    TTestTable table;
    TTestCipher cipher;

    TableFilesTest() { instance.Engine().Initialize("quarry.lck"); }

    std::string Base() const { return dir.File("ledger"); }

    void Name(TEngineFile& file, const char* extension) { file.SetFileName(Base() + extension); }

    // Writes a table of three records, two indexes and one BLOB chain.
    void WriteLedger(bool encrypted) {
        TDataFile data(&table, &cipher);
        Name(data, ".dat");
        data.CreateFile();
        auto fields = LedgerFields();
        data.SetFieldDefinitions(uint16_t(fields.size()), fields.data());
        TMD5Digest digest = cipher.Accepted;
        // The header holds the digest enciphered; VerifyDigest undoes this when the table is
        // opened.
        if (encrypted) cipher.Code(digest.Bytes, 16);
        // Sets an index page size of 1024 and a BLOB block size of 512, the figures the sizes and
        // offsets in the tests below are worked out from.
        data.UpdateHeader(0, 1, 2, encrypted, encrypted ? digest : TMD5Digest{}, "Checks", 1024, 512, 0);
        data.WriteHeader(true);
        data.WriteFieldDefinitions();
        data.InitializeBuffers();
        const char* payees[] = {"Grocer", "Landlord", "Utility"};
        for (int n = 1; n <= 3; ++n) {
            TBuffer* buffer = nullptr;
            // Asks for the block one past those in use, so each turn of the loop adds a record
            // instead of rereading one.
            ASSERT_TRUE(data.GetBuffer(nullptr, 255, data.IOBlocksUsed() + 1, false, 0, buffer));
            auto* record = static_cast<TRecord*>(buffer);
            record->SetStatus(rsActive);
            record->SetOriginalNumber(n);
            record->SetID(data.GetNextRecordID());
            uint8_t* r = record->Buffer();
            // The flag byte at a field's offset marks it as holding a value, and the data starts
            // one byte later. A field whose flag stays 0 reads as NULL.
            r[25] = 1;
            std::memcpy(r + 26, payees[n - 1], std::strlen(payees[n - 1]));
            r[37] = 1;
            int32_t amount = n * 100;
            // Offset 38 is not a multiple of 4, so the number is copied bytewise instead of being
            // stored through an int32_t pointer.
            std::memcpy(r + 38, &amount, 4);
            // Only the second record gets a memo. It refers to block 1 and signature 7, and both
            // must match the first block written to the BLOB file below.
            if (n == 2) {
                r[42] = 1;
                int32_t first = 1, signature = 7;
                std::memcpy(r + 43, &first, 4);
                std::memcpy(r + 47, &signature, 4);
            }
            data.IncRecordCount();
            data.PutBuffer(record);
        }
        data.FlushBuffers();
        // The record count and the last ID changed after the first header write, so the header is
        // stored again.
        data.WriteHeader(false);

        TIndexFile index(&table, &data);
        Name(index, ".idx");
        index.CreateFile();
        TIndexDefinition primary = AutoPrimaryIndexDefinition();
        index.AddPrimaryIndex(primary);
        TIndexDefinition byPayee = EmptyIndexDefinition();
        byPayee.IndexName.Set("ByPayee");
        byPayee.KeyFieldCount = 1;
        byPayee.KeyFields[0] = 1;
        // 12 bytes for Payee, a flag byte and 11 characters, followed by 4 bytes for the encoded
        // record ID that keeps equal names apart.
        byPayee.KeySize = 12 + 4;
        byPayee.KeyCompressionType = icNone;
        index.AddSecondaryIndex(byPayee);
        *index.GetIndexDefinition(FullTextIndexPos) = EmptyFullTextIndexDefinition();
        index.InitializeBuffers();
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(index.GetBuffer(nullptr, 1, 1, false, 0, buffer));
        auto* page = static_cast<TPage*>(buffer);
        page->Initialize(1);
        // With three short keys a single page serves as both the root and the leaf.
        page->SetPageType(ptRootLeaf);
        // The names are already in alphabetical order, so the keys are added in ascending order,
        // as a sorted page needs.
        for (int n = 1; n <= 3; ++n) {
            std::vector<uint8_t> key(16, 0);
            key[0] = 1;
            std::memcpy(key.data() + 1, payees[n - 1], std::strlen(payees[n - 1]));
            EncodeIntegerKey(n, key.data() + 12);
            uint16_t at = page->NumberOfKeys();
            page->Keys().InsertKey(key.data(), at);
            page->Keys().SetRecordNumber(at, n);
            // The page's own count is brought into line with its key list after each insertion,
            // because the next turn reads it to place the next key.
            page->SetNumberOfKeys(page->Keys().NumberOfKeys());
        }
        // Index slot 1, ByPayee, gets page 1 as its root. The primary index has no pages here and
        // its root stays 0.
        index.SetRootPageNumber(1, 1);
        index.PutBuffer(page);
        index.FlushBuffers();
        index.WriteHeader(true);
        index.WriteIndexDefinitions(true);

        TBlobFile blob(&table, &data);
        Name(blob, ".blb");
        blob.CreateFile();
        blob.InitializeBuffers();
        std::vector<uint8_t> value(1000);
        // Each byte is its own position modulo 256, so a reader can tell from the value whether a
        // piece came from the right place.
        for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i);
        size_t done = 0;
        for (int32_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(blob.GetBuffer(nullptr, 0, n, false, 0, buffer));
            auto* block = static_cast<TBlock*>(buffer);
            // A 512-byte block has room for 494 bytes of data, so the 1000 bytes split into 494,
            // 494 and 12.
            const size_t piece = std::min<size_t>(value.size() - done, size_t(blob.BufferSize()));
            block->PutBlockData(0, uint16_t(piece), value.data() + done);
            done += piece;
            // The blocks form a two-way chain in which 0 marks either end: 0-1-2, 1-2-3, 2-3-0.
            block->SetPrevNumber(n - 1);
            block->SetNextNumber(n < 3 ? n + 1 : 0);
            // Only the first block carries the signature and the total length; the decoder finds
            // zeros in the third.
            if (n == 1) {
                block->SetSignature(7);
                block->SetTotalLength(1000);
            }
            blob.PutBuffer(block);
        }
        blob.FlushBuffers();
        blob.WriteHeader(true);
    }

    // Applies damage to one stored file, then opens the table and returns the engine error's code,
    // or 0 if everything opened. The data file is opened first whichever file was damaged, since
    // the other two are built over it. The damage stays on disk, so a caller needs a new ledger
    // for the next case.
    uint16_t OpenError(const std::function<void(std::vector<uint8_t>&)>& damage, const char* extension = ".dat") {
        std::string path = Base() + extension;
        std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
        damage(bytes);
        testsupport::WriteFileBytes(path, bytes);
        TDataFile data(&table, &cipher);
        Name(data, ".dat");
        try {
            data.OpenFile();
            if (std::string(extension) == ".idx") {
                TIndexFile index(&table, &data);
                Name(index, ".idx");
                index.OpenFile();
            } else if (std::string(extension) == ".blb") {
                TBlobFile blob(&table, &data);
                Name(blob, ".blb");
                blob.OpenFile();
            }
        } catch (const EQuarryEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }
};

TEST_F(TableFilesTest, FilesDecodedIndependently) {
    WriteLedger(false);
    // The decoder is a separate program, so it catches a layout mistake that writing and reading
    // with the same classes would hide.
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto result = testsupport::RunCommand("python3 " + std::string(TEST_SOURCE_DIR) + "/decode_table.py " + Base());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string& out = result.output;
    const std::string signature = [this] {
        std::string hex = MD5DigestToStr(instance.Engine().SignatureDigest());
        // The expected digest is put in lower case to match the decoder's output.
        for (char& c : hex) c = char(std::tolower(c));
        return hex;
    }();
    EXPECT_NE(out.find("version=6 signature=" + signature + " nextfree=0 nextend=4 lastid=3 records=3 reclen=56 "
                       "fields=3 blobfields=1 blocksize=512 pagesize=1024 encrypted=0"),
              std::string::npos)
        << out;
    // 512 bytes of header, three field definitions of 768 and three records of 56 make 2984 bytes.
    EXPECT_NE(out.find("description='Checks' size=" + std::to_string(512 + 3 * 768 + 3 * 56)), std::string::npos) << out;
    EXPECT_NE(out.find("field num=1 name=Payee type=1 sub=0 length=10 size=11 offset=25 required=0 default='' zerotail=True"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("field num=3 name=Notes type=3 sub=22 length=0 size=8 offset=42"), std::string::npos) << out;
    EXPECT_NE(out.find("record n=1 status=0 id=1 Payee='Grocer' Amount=100 Notes=NULL"), std::string::npos) << out;
    EXPECT_NE(out.find("record n=2 status=0 id=2 Payee='Landlord' Amount=200 Notes=blob:1:7"), std::string::npos) << out;
    // 25088 is the 512-byte header plus 32 definition slots of 768 bytes, followed by one page.
    // The index count of 1 covers ByPayee alone; the primary index in slot 0 and the text index in
    // slot 31 are not part of it.
    EXPECT_NE(out.find("index version=6 signature=" + signature + " nextfree=0 nextend=2 indexes=1 size=" +
                       std::to_string(25088 + 1024)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("indexdef slot=0 name='' keysize=5 unique=1 compression=0 fields=[65535] root=0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("indexdef slot=1 name='ByPayee' keysize=16 unique=0 compression=0 fields=[1] root=1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("indexdef slot=31 name='Sys Text' keysize=68 unique=0 compression=3 fields=[] root=0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("page n=1 type=3 keys=3 left=0 right=0 compressed=0"), std::string::npos) << out;
    EXPECT_NE(out.find("blob version=6 nextfree=0 nextend=4 size=" + std::to_string(512 + 3 * 512)), std::string::npos)
        << out;
    EXPECT_NE(out.find("block n=1 prev=0 next=2 length=494 signature=7 total=1000 data=000102030405060708090a0b0c0d0e0f"),
              std::string::npos)
        << out;
    // 12 is what remains after two full blocks: 1000 - 2 * 494.
    EXPECT_NE(out.find("block n=3 prev=2 next=0 length=12 signature=0 total=0"), std::string::npos) << out;
}

TEST_F(TableFilesTest, ReopenReadsBackWhatWasWritten) {
    WriteLedger(false);
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.OpenFile();
    EXPECT_EQ(data.FieldCount(), 3);
    EXPECT_EQ(data.RecordCount(), 3);
    // Field names are matched without regard to case.
    EXPECT_EQ(data.GetFieldNumber("amount"), 2);
    EXPECT_EQ(data.GetFieldNumber("RECORDID"), -1);
    EXPECT_EQ(data.GetFieldDefinitionByName("notes")->DataType, ftBlob);
    // The unary plus hands the test macro a value instead of a reference to the field.
    EXPECT_EQ(+data.GetFieldDefinitionByNumber(-2)->DataSize, 16);
    EXPECT_NO_THROW(data.CheckHeader());
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(data.GetBuffer(nullptr, 255, 3, false, 0, buffer));
    auto* record = static_cast<TRecord*>(buffer);
    EXPECT_EQ(record->ID(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record->Buffer() + 26)), "Utility");
    data.PutBuffer(record);

    TIndexFile index(&table, &data);
    Name(index, ".idx");
    index.OpenFile();
    EXPECT_NO_THROW(index.CheckHeader());
    EXPECT_TRUE(index.AutoPrimaryIndex());
    EXPECT_TRUE(index.IndexExists("BYPAYEE"));
    EXPECT_TRUE(index.IndexExists(""));  // the primary index has no name
    ASSERT_TRUE(index.GetBuffer(nullptr, 1, 1, false, 0, buffer));
    auto* page = static_cast<TPage*>(buffer);
    EXPECT_EQ(page->NumberOfKeys(), 3);
    EXPECT_EQ(page->Keys().GetRecordNumber(2), 2);
    index.PutBuffer(page);

    TBlobFile blob(&table, &data);
    Name(blob, ".blb");
    blob.OpenFile();
    EXPECT_NO_THROW(blob.CheckHeader());
    ASSERT_TRUE(blob.GetBuffer(nullptr, 0, 3, false, 0, buffer));
    auto* block = static_cast<TBlock*>(buffer);
    uint8_t got[494] = {};
    // The request is for a full block, but the result is limited to the 12 bytes the last block
    // holds.
    EXPECT_EQ(block->GetBlockData(0, 494, got), 12);
    // The third block starts at byte 988 of the value, which is stored as 988 - 3 * 256 = 220.
    EXPECT_EQ(got[0], uint8_t(988));
    EXPECT_EQ(block->GetBlockData(0, 5, got), 5);
    try {
        // One byte more than a block can hold is an error, not a shorter read, although fewer
        // bytes are stored.
        block->GetBlockData(0, 495, got);
        FAIL() << "more than the block's room";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_INVALIDBLOBLEN);
    }
    block->TruncateBlockData(0);
    EXPECT_EQ(block->Length(), 0);
    EXPECT_EQ(block->Buffer()[3], 0);
    blob.PutBuffer(block);
}

// Closing and reopening clear only the definition slots that may hold
// something: whatever way a slot was filled, none of it outlives the close,
// and a slot past the index count is stored as zeros whatever memory holds.
TEST_F(TableFilesTest, DefinitionSlotsAreClearAfterCloseWhateverFilledThem) {
    WriteLedger(false);
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.OpenFile();
    TIndexFile index(&table, &data);
    Name(index, ".idx");
    auto slotIsClear = [&](uint8_t s) {
        // Read through the const object, which marks no slot as written.
        const auto* bytes = reinterpret_cast<const uint8_t*>(std::as_const(index).GetIndexDefinition(s));
        return std::all_of(bytes, bytes + sizeof(TIndexDefinition), [](uint8_t b) { return b == 0; });
    };
    // One complete definition that several of the fills below put into different slots.
    TIndexDefinition other = EmptyIndexDefinition();
    other.IndexName.Set("Other");
    other.KeySize = 9;
    other.KeyFieldCount = 1;
    other.KeyFields[0] = 1;
    struct Fill {
        std::function<void()> Change;
        // False for the add and the delete: stored, they would change slots that the next opening
        // expects to find as WriteLedger left them.
        bool Store;  // the definitions are written out before the close
    };
    // Each entry reaches a slot by a different route. Slots 6, 9 and 12 lie past the index count
    // of 1, so whatever is put there must not reach the file.
    const Fill fills[] = {
        {[] {}, true},
        {[&] { index.GetIndexDefinition(6)->KeySize = 3; }, true},
        {[&] { index.SetIndexDefinition(9, other); }, true},
        {[&] { index.UpdateIndexDefinition(12, other); }, true},
        {[&] { index.AddSecondaryIndex(other); }, false},
        {[&] { index.DeleteIndex(1, true); }, false},
    };
    for (size_t k = 0; k < std::size(fills); ++k) {
        index.OpenFile();
        EXPECT_EQ(index.GetIndexDefinition(1)->IndexName.Get(), "ByPayee");
        // After opening, the slots between ByPayee and the text index must be clear, which also
        // shows that the previous turn left nothing behind.
        for (uint8_t s = 2; s < FullTextIndexPos; ++s) EXPECT_TRUE(slotIsClear(s)) << k << ": slot " << int(s);
        fills[k].Change();
        if (fills[k].Store) {
            index.WriteIndexDefinitions(true);
            index.FlushBuffers();
            const std::vector<uint8_t> file = testsupport::ReadFileBytes(Base() + ".idx");
            for (size_t s = 2; s < FullTextIndexPos; ++s) {
                // Slots follow the header back to back: with 512 and 768 bytes, slot 2 starts at
                // 512 + 2 * 768 = 2048.
                const size_t at = TableHeaderSize + s * sizeof(TIndexDefinition);
                ASSERT_LE(at + sizeof(TIndexDefinition), file.size());
                EXPECT_TRUE(std::all_of(file.begin() + at, file.begin() + at + sizeof(TIndexDefinition),
                                        [](uint8_t b) { return b == 0; }))
                    << k << ": stored slot " << s;
            }
        }
        index.CloseFile();
        // After the close this takes in the used slots too: the primary index, ByPayee and the
        // text index.
        for (uint8_t s = 0; s < IndexSlotCount; ++s) EXPECT_TRUE(slotIsClear(s)) << k << ": slot " << int(s);
    }
}

TEST_F(TableFilesTest, EncryptedTableKeepsOnlyTheDataHeaderPlain) {
    WriteLedger(true);
    std::vector<uint8_t> data = testsupport::ReadFileBytes(Base() + ".dat");
    EXPECT_EQ(data[8], 6);  // the data header is never enciphered
    // Byte 172 of the header is the encryption flag; it has to be readable before anything is
    // deciphered.
    EXPECT_EQ(data[172], 1);
    // Looks through the first field definition, right after the header, where the name would be
    // readable if it were plain.
    EXPECT_EQ(std::string(data.begin() + 512, data.begin() + 512 + 768).find("Payee"), std::string::npos);
    std::vector<uint8_t> index = testsupport::ReadFileBytes(Base() + ".idx");
    EXPECT_NE(index[8], 6);  // the index header is
    TDataFile file(&table, &cipher);
    Name(file, ".dat");
    file.OpenFile();
    EXPECT_EQ(file.GetFieldDefinitionByPos(1)->FieldName.Get(), "Payee");
    TIndexFile indexFile(&table, &file);
    Name(indexFile, ".idx");
    indexFile.OpenFile();
    EXPECT_EQ(indexFile.GetIndexDefinition(1)->IndexName.Get(), "ByPayee");
    file.CloseFile();
    // The table is closed first, so the next opening has to check the stored digest against the
    // new one.
    cipher.Accepted = MD5Digest(std::string("other"));
    try {
        file.OpenFile();
        FAIL() << "opened without a fitting password";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_NOTSUFFTABLERIGHTS);
    }
}

TEST_F(TableFilesTest, DamagedHeadersAreRefusedAtOpen) {
    // The offsets used below, such as 45, 47 and 51, are odd, so values are copied bytewise.
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // In the data header 29 is the record count, 45 the record length, 47 the field count, 51 the
    // BLOB block size and 59 the index page size. 512 + 768 skips the header and the first
    // definition, reaching the second field or index slot 1. The expected codes differ with the
    // check that fails: 2000 fields break the limit, while 900 pass it and then run past the end
    // of the file.
    const struct {
        const char* what;
        const char* extension;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint16_t code;
    } cases[] = {
        {"older version", ".dat", [](auto& b) { b[8] = 4; }, QUARRY_OLDVERSION},
        {"unknown version", ".dat", [](auto& b) { b[8] = 200; }, QUARRY_BADSIGNATURE},
        {"foreign signature", ".dat", [](auto& b) { b[9] ^= 1; }, QUARRY_BADSIGNATURE},
        {"zeroed header (version byte 0 reads as the oldest format)", ".dat",
         [](auto& b) { std::fill(b.begin(), b.begin() + 512, 0); }, QUARRY_OLDVERSION},
        {"too many fields", ".dat", [&](auto& b) { put16(b, 47, 2000); }, QUARRY_HEADERCORRUPT},
        {"more fields than the file holds", ".dat", [&](auto& b) { put16(b, 47, 900); }, QUARRY_READERR},
        {"zero record length", ".dat", [&](auto& b) { put16(b, 45, 0); }, QUARRY_HEADERCORRUPT},
        {"record length not a multiple of 8", ".dat", [&](auto& b) { put16(b, 45, 57); }, QUARRY_HEADERCORRUPT},
        {"field past the record", ".dat", [&](auto& b) { put16(b, 512 + 768 + 172, 60000); }, QUARRY_HEADERCORRUPT},
        {"zero BLOB block size", ".dat", [&](auto& b) { put32(b, 51, 0); }, QUARRY_HEADERCORRUPT},
        {"tiny index page", ".dat", [&](auto& b) { put32(b, 59, 13); }, QUARRY_HEADERCORRUPT},
        {"index page too small for the smallest key", ".dat", [&](auto& b) { put32(b, 59, 27); }, QUARRY_HEADERCORRUPT},
        {"huge index page", ".dat", [&](auto& b) { put32(b, 59, 0x7FFFFFFF); }, QUARRY_HEADERCORRUPT},
        {"huge BLOB block", ".dat", [&](auto& b) { put32(b, 51, 1 << 30); }, QUARRY_HEADERCORRUPT},
        {"negative record count", ".dat", [&](auto& b) { put32(b, 29, -5); }, QUARRY_HEADERCORRUPT},
        {"index count above 30", ".idx", [](auto& b) { b[33] = 31; }, QUARRY_HEADERCORRUPT},
        {"index version", ".idx", [](auto& b) { b[8] = 5; }, QUARRY_OLDVERSION},
        {"key size beyond the key buffers", ".idx", [&](auto& b) { put16(b, 512 + 768 + 61, 5000); },
         QUARRY_HEADERCORRUPT},
        {"BLOB signature", ".blb", [](auto& b) { b[20] ^= 0xFF; }, QUARRY_BADSIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from newly written files, since OpenError leaves its damage on disk.
        WriteLedger(false);
        EXPECT_EQ(OpenError(c.damage, c.extension), c.code);
    }
}

TEST_F(TableFilesTest, PageKeyCountBeyondThePageIsRefused) {
    WriteLedger(false);
    const std::string path = Base() + ".idx";
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    // The first page follows the index header and all definition slots; its key count is the two
    // bytes after the first.
    const size_t page1 = IndexFileHeaderSize;
    bytes[page1 + 1] = 0xFF;  // NumberOfKeys 65535 on a 1024-byte page
    bytes[page1 + 2] = 0xFF;
    testsupport::WriteFileBytes(path, bytes);
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.OpenFile();
    TIndexFile index(&table, &data);
    Name(index, ".idx");
    // Opening succeeds, because the count is checked when the page is read; the error must come
    // from GetBuffer.
    index.OpenFile();
    TBuffer* buffer = nullptr;
    try {
        index.GetBuffer(nullptr, 1, 1, false, 0, buffer);
        ADD_FAILURE() << "a page claiming 65535 keys was read";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_INDEXCORRUPT);
    }
}

// A header stamp at its largest value wraps to the smallest on the next write
// (a damaged or very old file may hold it; readers compare stamps for equality).
TEST_F(TableFilesTest, AnUpdateStampWrapsAtItsLargestValue) {
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.CreateFile();
    std::vector<TFieldDefinition> one = {Field(1, "Name", ftString, 10, 25)};
    data.SetFieldDefinitions(1, one.data());
    TDataHeader header = data.Header();
    header.UpdateStamp = INT32_MAX;
    // Puts the extreme stamp into the header from outside, as reaching it by writing would take
    // some two billion writes.
    data.TakeRemoteState(header, one);
    EXPECT_TRUE(data.WriteHeader(true));
    EXPECT_EQ(+data.Header().UpdateStamp, INT32_MIN);
    EXPECT_NE(data.LastUpdateStamp(), uint32_t(INT32_MAX));
}

TEST_F(TableFilesTest, NewFilesAndLimits) {
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.CreateFile();
    std::vector<TFieldDefinition> one = {Field(1, "Name", ftString, 10, 25)};
    data.SetFieldDefinitions(1, one.data());
    // 25 + 1 + 11 = 37, rounded up to the next multiple of 8.
    EXPECT_EQ(+data.Header().RecordLength, 40);
    EXPECT_TRUE(data.WriteHeader(true));
    // Nothing has changed after the forced write, so an unforced one is skipped and says so. Each
    // forced write raises the stamp by one.
    EXPECT_FALSE(data.WriteHeader(false));
    const int32_t stamp = data.Header().UpdateStamp;
    EXPECT_TRUE(data.WriteHeader(true));
    EXPECT_EQ(+data.Header().UpdateStamp, stamp + 1);
    data.WriteFieldDefinitions();
    EXPECT_EQ(data.GetSize(), 512 + 768);
    EXPECT_EQ(+data.Header().NextEndingRecord, 1);

    std::vector<TFieldDefinition> blobs;
    for (uint16_t i = 1; i <= 257; ++i) blobs.push_back(Field(i, "B" + std::to_string(i), ftBlob, 0, 0));
    try {
        data.SetFieldDefinitions(257, blobs.data());
        FAIL() << "257 BLOB fields";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_BLOBLIMIT);
    }
    // A field of total - 26 bytes starts at 25 with its flag byte, so it ends exactly at total:
    // 65528 needs 65502 bytes. At 65536 the field's own length still fits 16 bits, but the record
    // length no longer does.
    auto withLength = [&](int total) {  // one Bytes field making the rounded record length `total`
        std::vector<TFieldDefinition> f = {Field(1, "Raw", ftBytes, uint16_t(total - 25 - 1), 25)};
        data.SetFieldDefinitions(1, f.data());
    };
    EXPECT_NO_THROW(withLength(65528));
    try {
        withLength(65536);
        FAIL() << "record length 65536";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_RECTOOBIG);
    }
    data.SetLastRecordID(2147483647);
    // IDs start again at 1 after the largest 32-bit value.
    EXPECT_EQ(data.GetNextRecordID(), 1);

    TIndexFile index(&table, &data);
    Name(index, ".idx");
    index.CreateFile();
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    // An index file without pages is just its 512-byte header and 32 slots of 768 bytes.
    EXPECT_EQ(index.GetSize(), 25088);
    TIndexDefinition unnamed = EmptyIndexDefinition();
    unnamed.KeyFieldCount = 1;
    unnamed.KeyFields[0] = 1;
    try {
        index.AddSecondaryIndex(unnamed);
        FAIL() << "secondary index without a name";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_INDEXNAMEREQUIRED);
    }
    unnamed.IndexName.Set("ByName");
    index.AddSecondaryIndex(unnamed);
    // Names are compared without surrounding blanks and without case, while the error gives the
    // name as the caller wrote it.
    unnamed.IndexName.Set(" byname ");
    try {
        index.AddSecondaryIndex(unnamed);
        FAIL() << "same name but blanks and case";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_INDEXEXISTS);
        EXPECT_EQ(e.ErrorIndexName, " byname ");
    }
}

TEST_F(TableFilesTest, RepairCutsAHalfRecordAndPassesItsOwnCheck) {
    WriteLedger(false);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(Base() + ".dat");
    const size_t whole = bytes.size();
    // 20 bytes are less than one 56-byte record, so the file ends in a piece that belongs to no
    // record.
    bytes.resize(whole + 20, 0x55);
    testsupport::WriteFileBytes(Base() + ".dat", bytes);
    TDataFile data(&table, &cipher);
    Name(data, ".dat");
    data.OpenFile();
    std::vector<std::string> lines;
    data.SetRepairLog([&](const std::string& l) { lines.push_back(l); });
    EXPECT_THROW(data.CheckHeader(), EQuarryEngineError);
    // With true the call only verifies: it logs the fault and changes nothing. False means that
    // faults were found, so the real repair below returns it as well, although it succeeds.
    EXPECT_FALSE(data.RepairHeader(nullptr, true));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Physical records not aligned on even record size boundaries");
    EXPECT_FALSE(data.RepairHeader(nullptr, false));
    EXPECT_EQ(size_t(data.GetSize()), whole);
    EXPECT_NO_THROW(data.CheckHeader());
}

// A repair that changes the record layout or cuts the data file first keeps the
// original files beside them, names the copies and says how many records it cut;
// a later repair never replaces an earlier copy, and a verification copies nothing.
TEST_F(TableFilesTest, RepairKeepsTheOriginalFilesBeforeItChangesTheRecords) {
    const std::string kept = "Original table files kept as ledger.repair%.dbk, ledger.repair%.ibk and "
                             "ledger.repair%.bbk before the repair changes the record layout or the length of "
                             "the data file";
    // Puts the number in place of each % sign: nothing for the first copy, "2" for the second. The
    // search ends because the number itself holds no such sign.
    auto keptLine = [&](const std::string& number) {
        std::string line = kept;
        for (size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, number);
        return line;
    };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Whether the index and BLOB files are open and known to the data file. Their copies are
        // expected either way.
        bool companionsOpen;
        const char* cutLine;  // nullptr: nothing cut
    } cases[] = {
        {"half a record at the end", [](std::vector<uint8_t>& b) { b.resize(b.size() + 20, 0x55); }, true,
         "Physical records cut from the data file: 0 of 3"},
        {"a string field's length doubled",
         [](std::vector<uint8_t>& b) {
             // Ten more characters raise the record from 56 to 64 bytes. The 168 bytes of records
             // then hold two whole ones, so one of the three is cut.
             const uint16_t length = 20;
             std::memcpy(b.data() + TableHeaderSize + offsetof(TFieldDefinition, Length), &length, 2);
         },
         false, "Physical records cut from the data file: 1 of 3"},
        {"the field count one too small",
         [](std::vector<uint8_t>& b) {
             // With two definitions the third one's 768 bytes count as records: 768 + 168 = 936
             // bytes, or 16 records of 56. The mended length is 48, which fits 19 times and leaves
             // 24 bytes.
             const uint16_t count = 2;
             std::memcpy(b.data() + offsetof(TDataHeader, FieldCount), &count, 2);
         },
         // 24 bytes of the file no longer fill a record of the mended length; the
         // count is of the record length the header was found with.
         false, "Physical records cut from the data file: 0 of 16"},
        {"a field offset moved",
         [](std::vector<uint8_t>& b) {
             // Amount belongs at 37. Mending the offset changes the layout but leaves the record
             // length at 56, so nothing is cut.
             const uint16_t offset = 38;
             std::memcpy(b.data() + TableHeaderSize + FieldDescriptorSize + offsetof(TFieldDefinition, Offset), &offset, 2);
         },
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies left by the previous case would shift the numbering of the new ones, so they are
        // removed along with the table.
        for (const char* ext : {".dat", ".idx", ".blb", ".repair.dbk", ".repair.ibk", ".repair.bbk", ".repair2.dbk",
                                ".repair2.ibk", ".repair2.bbk"})
            std::remove((Base() + ext).c_str());
        WriteLedger(false);
        std::vector<uint8_t> original = testsupport::ReadFileBytes(Base() + ".dat");
        c.damage(original);
        testsupport::WriteFileBytes(Base() + ".dat", original);
        // Two rounds with the same damage: the first must make copies without a number, the second
        // copies with 2.
        for (const std::string number : {"", "2"}) {
            TDataFile data(&table, &cipher);
            Name(data, ".dat");
            data.SetExclusive(true);
            data.OpenFile();
            // Both objects are declared outside the condition because the data file is given
            // pointers to them and uses them during the repair.
            TIndexFile index(&table, &data);
            TBlobFile blob(&table, &data);
            if (c.companionsOpen) {
                Name(index, ".idx");
                index.SetExclusive(true);
                index.OpenFile();
                Name(blob, ".blb");
                blob.SetExclusive(true);
                blob.OpenFile();
                data.SetCompanionFiles(&index, &blob);
            }
            std::vector<std::string> lines;
            data.SetRepairLog([&](const std::string& l) { lines.push_back(l); });
            EXPECT_FALSE(data.RepairHeader(nullptr, true));
            EXPECT_EQ(::access((Base() + ".repair" + number + ".dbk").c_str(), F_OK), -1);  // a verification copies nothing
            // Drops the lines of the verification, so that the checks below see the repair's own
            // log.
            lines.clear();
            EXPECT_FALSE(data.RepairHeader(nullptr, false));
            EXPECT_NO_THROW(data.CheckHeader());
            EXPECT_NE(std::find(lines.begin(), lines.end(), keptLine(number)), lines.end()) << lines.size();
            if (c.cutLine) {
                // The line about cut records comes last when something was cut; otherwise the line
                // about the kept files does.
                EXPECT_EQ(lines.back(), c.cutLine);
            } else {
                EXPECT_EQ(lines.back(), keptLine(number));
            }
            // The copy must equal the damaged file as it was before the repair, not the mended
            // one.
            EXPECT_EQ(testsupport::ReadFileBytes(Base() + ".repair" + number + ".dbk"), original);
            for (const char* ext : {".idx", ".blb"}) {
                const std::string copy = Base() + ".repair" + number + (ext == std::string(".idx") ? ".ibk" : ".bbk");
                // The index and BLOB files are compared with their present state, so this also
                // shows that the header repair left them unchanged.
                EXPECT_EQ(testsupport::ReadFileBytes(copy), testsupport::ReadFileBytes(Base() + ext)) << copy;
            }
            // The same damage again: the first copies stay, the next ones get a number.
            data.CloseFile();
            testsupport::WriteFileBytes(Base() + ".dat", original);
        }
    }
}

}  // namespace
// Writes the ledger's files, plain and enciphered, into the folder that
// QUARRY_SEED_DIR names: real tables for the fuzz targets' seed corpus
// (scripts/make_seed_corpora.py). Run only on request.
TEST_F(TableFilesTest, DISABLED_WriteSeedTables) {
    // The DISABLED_ prefix already keeps the test out of normal runs; without the variable it
    // skips even when asked for, so nothing is written to an unintended place.
    const char* out = std::getenv("QUARRY_SEED_DIR");
    if (out == nullptr) GTEST_SKIP() << "QUARRY_SEED_DIR names no folder";
    for (bool encrypted : {false, true}) {
        WriteLedger(encrypted);
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            // Gives six files, from plain.dat to enciphered.blb. Each copy is made before the next
            // WriteLedger replaces the originals.
            const std::string target = std::string(out) + "/" + (encrypted ? "enciphered" : "plain") + extension;
            testsupport::WriteFileBytes(target, testsupport::ReadFileBytes(Base() + extension));
        }
    }
}

}  // namespace quarry
