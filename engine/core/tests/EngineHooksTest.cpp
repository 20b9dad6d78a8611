/*
 * Checks TEngineHooks, reached through a fresh engine instance for each test, both with its
 * built-in behaviour and with callbacks installed. A callback is registered together with a client
 * data pointer, and the toy callbacks cast that pointer back to a local object to read their
 * settings and record their calls. The tests then compare those records with what the hooks
 * returned. Installing a null callback brings the default behaviour back. Failures are treated
 * differently by kind: compression errors become engine errors, text filter errors are swallowed,
 * and cipher and trigger exceptions reach the caller.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/core/routines/Blowfish.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/DataSession.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "tests/support/TestSupport.h"

using namespace quarry;

namespace {

// Zero means that no engine error was raised. Exceptions of other types are not caught, so an
// untranslated callback failure would fail the test instead of being mistaken for a code.
uint16_t ErrorCodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Both kinds of data repeat exactly from run to run, since the generator has a fixed seed. The
// compressible kind cycles through a 15-character text and shifts it by 0, 1 or 2 every 4096
// bytes: at i = 4096 the index is 1 and the shift 1, so 'e' becomes 'f'.
std::vector<uint8_t> Sample(size_t size, bool compressible, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = compressible ? static_cast<uint8_t>("register entry "[i % 15] + (i / 4096) % 3)
                               : static_cast<uint8_t>(random());
    return data;
}

class EngineHooksTest : public ::testing::Test {
protected:
    TQuarryEngineInstance instance;
    // Declared after the instance because members are initialized in order and this reference is
    // obtained from it.
    TEngineHooks& hooks = instance.Engine().Hooks();
};

}  // namespace

TEST_F(EngineHooksTest, CompressionRoundTripsAtEveryLevel) {
    // The sizes cover no input, a single byte, repetitive data short and long, and random bytes
    // that deflate can hardly shrink.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {'x'}, Sample(1000, true), Sample(200000, true), Sample(70000, false)};
    for (const auto& input : inputs) {
        for (uint8_t level = 0; level <= 9; ++level) {
            std::vector<uint8_t> packed, unpacked;
            hooks.Compress(input.data(), static_cast<int32_t>(input.size()), level, packed);
            // Even empty input yields a stream with a two-byte header, so reading the first byte
            // below is valid.
            ASSERT_GE(packed.size(), 2u);
            EXPECT_EQ(packed[0], 0x78);  // a zlib stream with the 15-bit window
            hooks.Decompress(packed.data(), static_cast<int32_t>(packed.size()),
                             static_cast<int32_t>(input.size()), unpacked);
            EXPECT_EQ(unpacked, input) << "level " << int(level) << " size " << input.size();
        }
    }
    std::vector<uint8_t> out;
    // Level 9 is the highest accepted; 10 is reported as a compression error, not lowered to 9.
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Compress("x", 1, 10, out); }), QUARRY_COMPRESS);
}

TEST_F(EngineHooksTest, CompressionInteroperatesWithPythonZlib) {
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    const auto input = Sample(150000, true);
    // The plain file and all four packed files must exist before the single Python run, which
    // reads them by these names.
    testsupport::WriteFileBytes(dir.File("plain"), input);
    const int levels[] = {0, 1, 6, 9};
    for (int level : levels) {
        std::vector<uint8_t> packed;
        hooks.Compress(input.data(), static_cast<int32_t>(input.size()), static_cast<uint8_t>(level), packed);
        testsupport::WriteFileBytes(dir.File("ours" + std::to_string(level)), packed);
    }
    // Python reads ours and writes its own at the same levels (one run: python starts slowly).
    const std::string script =
        "import zlib,sys\n"
        "d=sys.argv[1]\n"
        "plain=open(d+'/plain','rb').read()\n"
        "for level in (0,1,6,9):\n"
        "  assert zlib.decompress(open(d+'/ours%d'%level,'rb').read())==plain, level\n"
        "  open(d+'/theirs%d'%level,'wb').write(zlib.compress(plain,level))\n";
    testsupport::WriteFileText(dir.File("check.py"), script);
    const auto result = testsupport::RunCommand("python3 " + testsupport::ShellQuote(dir.File("check.py")) + " " +
                                                testsupport::ShellQuote(dir.Path()));
    // A failed Python assert gives a non-zero exit code. The test stops here then, because the
    // files read below may not have been written.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (int level : levels) {
        const auto theirs = testsupport::ReadFileBytes(dir.File("theirs" + std::to_string(level)));
        std::vector<uint8_t> unpacked;
        hooks.Decompress(theirs.data(), static_cast<int32_t>(theirs.size()), static_cast<int32_t>(input.size()),
                         unpacked);
        EXPECT_EQ(unpacked, input) << "level " << level;
    }
}

TEST_F(EngineHooksTest, DecompressionStopsAtTheSizeTheCallerExpects) {
    const auto input = Sample(100000, true);
    std::vector<uint8_t> packed, out;
    hooks.Compress(input.data(), static_cast<int32_t>(input.size()), 6, packed);
    const auto size = static_cast<int32_t>(packed.size());
    // The limit is one byte below the real 100000, which pins the check to the exact boundary; the
    // same stream passes at 100000 just after.
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(packed.data(), size, 99999, out); }), QUARRY_UNCOMPRESS);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), 0u);  // no output left allocated on failure
    hooks.Decompress(packed.data(), size, 100000, out);
    EXPECT_EQ(out, input);

    // A small stream that inflates to 16 MiB is refused at a 1 MiB limit.
    std::vector<uint8_t> zeros(16u << 20), bomb;
    hooks.Compress(zeros.data(), static_cast<int32_t>(zeros.size()), 9, bomb);
    // Swapping with a temporary gives the 16 MiB back, whereas clear() would keep the capacity.
    std::vector<uint8_t>().swap(zeros);
    // Shows that the packed input is tiny, so the refusal that follows can only come from the
    // output limit and not from the input size.
    ASSERT_LT(bomb.size(), 20000u);
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(bomb.data(), static_cast<int32_t>(bomb.size()), 1 << 20, out); }),
              QUARRY_UNCOMPRESS);

    // Damaged and cut streams, and nothing at all.
    std::vector<uint8_t> damaged = packed;
    // Two neighbouring bytes in the middle are inverted, which leaves the header intact and puts
    // the damage in the compressed data.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0xFF;
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(damaged.data(), size, 100000, out); }), QUARRY_UNCOMPRESS);
    // A zlib stream ends with a four-byte checksum, so cutting five bytes removes it and also the
    // last byte of the deflate data.
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(packed.data(), size - 5, 100000, out); }), QUARRY_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(packed.data(), 0, 100000, out); }), QUARRY_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress("garbage!", 8, 100000, out); }), QUARRY_UNCOMPRESS);

    // The empty buffer round trips, also with a limit of 0.
    std::vector<uint8_t> empty;
    // A null pointer is accepted when the size is 0. The result is still a real stream, which is
    // why it can be decompressed with its own size.
    hooks.Compress(nullptr, 0, 6, packed);
    hooks.Decompress(packed.data(), static_cast<int32_t>(packed.size()), 0, empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(EngineHooksTest, DefaultEncryptionIsBlowfishCbcOnWholeBlocks) {
    const TMD5Digest key = MD5Digest(std::string("secret"));
    void* context = nullptr;
    int32_t contextBytes = 0;
    hooks.CryptoInit(key.Bytes, 16, context, contextBytes);
    ASSERT_NE(context, nullptr);
    // This size marks the default context; the replaced-cipher test looks for it again after
    // removing its hooks.
    EXPECT_EQ(contextBytes, 4184);

    uint8_t plain[20];
    // Twenty bytes make two 8-byte blocks and a tail of four, so one buffer shows both the
    // encrypted part and the untouched part.
    for (int i = 0; i < 20; ++i) plain[i] = static_cast<uint8_t>(i + 1);
    uint8_t a[20], b[20];
    std::memcpy(a, plain, 20);
    std::memcpy(b, plain, 20);
    hooks.Encrypt(context, a, 20);
    hooks.Encrypt(context, b, 20);
    EXPECT_EQ(std::memcmp(a, b, 20), 0);             // the chaining restarts for every buffer
    EXPECT_NE(std::memcmp(a, plain, 8), 0);
    EXPECT_NE(std::memcmp(a + 8, plain + 8, 8), 0);
    EXPECT_EQ(std::memcmp(a + 16, plain + 16, 4), 0);  // the 4-byte tail stays in the clear

    // The same bytes as Blowfish-CBC keyed with the digest and a zero initial value.
    TBlowfishContext reference;
    BlowfishInit(reference, key.Bytes, 16);
    uint8_t c[20];
    std::memcpy(c, plain, 20);
    // The chaining value lives in the context, so the blocks must be encrypted in order and with
    // the same context. Starting the second block on a fresh context would give other bytes than
    // the hook does.
    BlowfishEncryptCBC(reference, c);
    BlowfishEncryptCBC(reference, c + 8);
    EXPECT_EQ(std::memcmp(a, c, 20), 0);

    // The context was last used for encryption, yet decryption gives the plain text back without a
    // new CryptoInit, because no chaining state carries over between buffers.
    hooks.Decrypt(context, a, 20);
    EXPECT_EQ(std::memcmp(a, plain, 20), 0);
    uint8_t shortBuffer[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes hold no whole block, so the buffer comes back unchanged from its first byte to
    // its last.
    hooks.Encrypt(context, shortBuffer, 7);
    EXPECT_EQ(shortBuffer[6], 7);
    EXPECT_EQ(shortBuffer[0], 1);
    hooks.Encrypt(context, shortBuffer, -9);  // a negative size changes nothing
    EXPECT_EQ(shortBuffer[0], 1);
    // The context from CryptoInit belongs to the caller and is released with free, so a
    // replacement init callback has to allocate with malloc.
    std::free(context);
}

namespace {

// A replacement cipher that adds its client data's key to every byte and
// counts its calls.
struct TToyCipher {
    uint8_t Key = 0;
    // Blocks counts encrypted and decrypted blocks together, including a block that throws.
    int Inits = 0, Blocks = 0, Resets = 0;
    bool FailOnBlock = false;
};

// The context is a single byte because the key is kept in the client data. It still has to come
// from malloc, since the test frees it in the same way as the default one.
bool ToyInit(void* clientData, const void*, int32_t, void*& outData, int32_t& outDataBytes) {
    auto* cipher = static_cast<TToyCipher*>(clientData);
    ++cipher->Inits;
    outData = std::malloc(1);
    outDataBytes = 1;
    return true;
}
bool ToyEncrypt(void* clientData, void*, void* block) {
    auto* cipher = static_cast<TToyCipher*>(clientData);
    // Counted before the possible throw, so a failing block is part of the total checked at the
    // end.
    ++cipher->Blocks;
    if (cipher->FailOnBlock) throw std::runtime_error("cipher failed");
    // Byte addition wraps at 256, so the subtraction in ToyDecrypt restores every value exactly.
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] += cipher->Key;
    return false;  // the engine ignores the answer
}
bool ToyDecrypt(void* clientData, void*, void* block) {
    auto* cipher = static_cast<TToyCipher*>(clientData);
    ++cipher->Blocks;
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] -= cipher->Key;
    return true;
}
bool ToyReset(void* clientData, void*) {
    ++static_cast<TToyCipher*>(clientData)->Resets;
    return true;
}

// Stores the input unchanged and appends the level, so the test can see which level reached the
// callback. StoreDecompress drops that last byte again.
bool StoreCompress(void* clientData, const void* in, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
    *static_cast<int*>(clientData) += 1;
    out.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inBytes);
    out.push_back(level);
    return true;
}
// Ignores the expected size on purpose of the later check: it returns everything it holds, so the
// hook itself has to notice a result that is too large.
bool StoreDecompress(void* clientData, const void* in, int32_t inBytes, int32_t, std::vector<uint8_t>& out) {
    *static_cast<int*>(clientData) += 1;
    // Needs at least one input byte, the level; with none, the end of the range would lie before
    // its start.
    out.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inBytes - 1);
    return true;
}
bool FailingCompress(void*, const void*, int32_t, uint8_t, std::vector<uint8_t>&) {
    throw std::runtime_error("no");
}

}  // namespace

TEST_F(EngineHooksTest, ReplacedCipherIsCalledWithItsClientDataUntilRemoved) {
    TToyCipher cipher;
    cipher.Key = 3;
    hooks.SetCryptoInitCallback(&cipher, ToyInit);
    hooks.SetEncryptBlockCallback(&cipher, ToyEncrypt);
    hooks.SetDecryptBlockCallback(&cipher, ToyDecrypt);
    hooks.SetCryptoResetCallback(&cipher, ToyReset);
    void* context = nullptr;
    int32_t bytes = 0;
    hooks.CryptoInit("k", 1, context, bytes);
    EXPECT_EQ(cipher.Inits, 1);
    EXPECT_EQ(bytes, 1);
    uint8_t buffer[19] = {};
    hooks.Encrypt(context, buffer, 19);
    // Nineteen bytes hold two whole blocks; the remaining three bytes never reach the callback.
    // The reset callback runs once per buffer, not once per block.
    EXPECT_EQ(cipher.Blocks, 2);
    EXPECT_EQ(cipher.Resets, 1);
    // Index 15 is the last byte of the second block and gets the key added to 0; index 16 is the
    // first byte of the tail and stays 0.
    EXPECT_EQ(buffer[15], 3);
    EXPECT_EQ(buffer[16], 0);
    hooks.Decrypt(context, buffer, 19);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(cipher.Resets, 2);
    // A failing block still resets the chaining, and the failure reaches the caller.
    cipher.FailOnBlock = true;
    EXPECT_THROW(hooks.Encrypt(context, buffer, 16), std::runtime_error);
    EXPECT_EQ(cipher.Resets, 3);
    // Freed before the next CryptoInit, which overwrites the pointer.
    std::free(context);

    // Removed: the default Blowfish context and cipher are back.
    hooks.SetCryptoInitCallback(nullptr, nullptr);
    hooks.SetEncryptBlockCallback(nullptr, nullptr);
    hooks.SetDecryptBlockCallback(nullptr, nullptr);
    hooks.SetCryptoResetCallback(nullptr, nullptr);
    hooks.CryptoInit("k", 1, context, bytes);
    EXPECT_EQ(bytes, 4184);
    cipher.FailOnBlock = false;
    std::memset(buffer, 0, sizeof buffer);
    hooks.Encrypt(context, buffer, 16);
    // The five are two blocks encrypted, two decrypted and the one that threw.
    EXPECT_EQ(cipher.Blocks, 5);  // no call since the hooks were removed
    EXPECT_NE(buffer[0], 3);
    std::free(context);
}

TEST_F(EngineHooksTest, ReplacedCompressionIsObeyedAndFailuresBecomeEngineErrors) {
    int calls = 0;
    hooks.SetCompressCallback(&calls, StoreCompress);
    hooks.SetDecompressCallback(&calls, StoreDecompress);
    std::vector<uint8_t> packed, unpacked;
    hooks.Compress("abc", 3, 7, packed);
    // The trailing 7 is the level passed to Compress, handed to the callback unaltered.
    EXPECT_EQ(packed, (std::vector<uint8_t>{'a', 'b', 'c', 7}));
    hooks.Decompress(packed.data(), 4, 3, unpacked);
    EXPECT_EQ(unpacked, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(calls, 2);
    // A replacement that gives more than the caller expects is refused too.
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Decompress(packed.data(), 4, 2, unpacked); }), QUARRY_UNCOMPRESS);
    hooks.SetCompressCallback(nullptr, FailingCompress);
    // The callback throws a std::runtime_error, which would escape ErrorCodeOf; getting a code
    // shows that the hook translated it.
    EXPECT_EQ(ErrorCodeOf([&] { hooks.Compress("abc", 3, 7, packed); }), QUARRY_COMPRESS);
    EXPECT_EQ(instance.Engine().LastErrorTableName(), "");
    hooks.SetCompressCallback(nullptr, nullptr);
    hooks.SetDecompressCallback(nullptr, nullptr);
    hooks.Compress("abc", 3, 7, packed);
    EXPECT_EQ(packed[0], 0x78);
    hooks.Decompress(packed.data(), static_cast<int32_t>(packed.size()), 3, unpacked);
    EXPECT_EQ(unpacked, (std::vector<uint8_t>{'a', 'b', 'c'}));
    // One compression and two decompressions, the refused one included. The failing callback and
    // the defaults do not touch the counter.
    EXPECT_EQ(calls, 3);
}

namespace {

struct TFilterState {
    std::string Seen;
    bool Throw = false;
};

// Notes the table and field before it may throw. The added "!" makes the result longer than the
// input, so the hook cannot simply reuse the input's length.
bool UpperFilter(void* clientData, const std::string& table, const std::string& field, std::string& text) {
    auto* state = static_cast<TFilterState*>(clientData);
    state->Seen = table + "." + field;
    if (state->Throw) throw std::runtime_error("filter failed");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += "!";
    return true;
}

// The decision travels through include; the return value is true for refused and accepted tokens
// alike.
bool RefuseThe(void* clientData, const std::string&, const std::string&, const std::string& token, bool& include) {
    auto* state = static_cast<TFilterState*>(clientData);
    if (state->Throw) throw std::runtime_error("token filter failed");
    include = token != "the";
    return true;
}

}  // namespace

TEST_F(EngineHooksTest, TextFiltersAreObeyedAndTheirFailuresIgnored) {
    const uint8_t text[] = {'a', 'b', 'c'};
    std::vector<uint8_t> storage;
    int32_t outBytes = 0;
    EXPECT_EQ(hooks.TextIndexFilter("t", "f", text, 3, outBytes, storage), text);  // no callback: the input itself
    EXPECT_EQ(outBytes, 3);

    TFilterState state;
    hooks.SetTextIndexFilterCallback(&state, UpperFilter);
    const uint8_t* filtered = hooks.TextIndexFilter("payee", "memo", text, 3, outBytes, storage);
    // The text is built from outBytes, which has grown from 3 to 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(filtered), static_cast<size_t>(outBytes)), "ABC!");
    EXPECT_EQ(state.Seen, "payee.memo");
    state.Throw = true;
    // After a failing filter the caller gets its own input pointer back and outBytes returns to 3,
    // so the text is indexed unfiltered.
    EXPECT_EQ(hooks.TextIndexFilter("t", "f", text, 3, outBytes, storage), text);
    EXPECT_EQ(outBytes, 3);

    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));
    hooks.SetTextIndexTokenFilterCallback(&state, RefuseThe);
    state.Throw = false;
    EXPECT_FALSE(hooks.TextIndexTokenFilter("t", "f", "the"));
    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "cat"));
    state.Throw = true;
    // The same token was refused a moment ago; when the filter throws, the token is kept, so a
    // failure does not remove words from the index.
    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));
    hooks.SetTextIndexTokenFilterCallback(&state, nullptr);
    state.Throw = false;
    EXPECT_TRUE(hooks.TextIndexTokenFilter("t", "f", "the"));
}

namespace {

struct TFunctionSource {
    // Count and Reported are separate so that the callback can claim more or fewer definitions
    // than it stored.
    int Count = 0;      // definitions to fill
    int Reported = -1;  // count to report; -1: the same
    // Parameter count of the entry at index 1, moved between 64 and 65 to test the limit.
    int ParamsOfSecond = 1;
};

bool ListFunctions(void* clientData, uint16_t& count, TFunctionDefinition** table, uint16_t highestIndex) {
    auto* source = static_cast<TFunctionSource*>(clientData);
    // highestIndex is the last usable slot, hence the + 1. With 5000 definitions wanted and a
    // highest index of 1023, 1024 are written and the table is not overrun.
    const int n = std::min<int>(source->Count, highestIndex + 1);
    for (int i = 0; i < n; ++i) {
        // The callback keeps no pointer of its own; ownership passes to the table with the
        // assignment below.
        auto* d = new TFunctionDefinition{};
        d->FunctionName.Set(i == 0 ? "MyFunc" : "Func" + std::to_string(i));
        d->ResultType = 6;
        d->ParamCount = static_cast<uint8_t>(i == 1 ? source->ParamsOfSecond : 1);
        d->ParamDefinitions[0][0] = 1;
        table[i] = d;
    }
    count = static_cast<uint16_t>(source->Reported < 0 ? n : source->Reported);
    return true;
}

// Doubles the first byte of the record and records its name and parameter count. The result buffer
// comes from malloc and the receiver must free it.
bool Twice(void* clientData, const std::string& name, uint16_t paramCount, const TFieldDefinition*,
           const uint8_t* record, uint8_t, uint8_t, int32_t& resultSize, uint8_t*& resultBuffer) {
    *static_cast<std::string*>(clientData) = name + "/" + std::to_string(paramCount);
    int32_t value = 2 * (record[0]);
    resultBuffer = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(resultBuffer, &value, 4);
    resultSize = 4;
    return true;
}

}  // namespace

TEST_F(EngineHooksTest, CustomFunctionTableIsBoundedAndFoundByPositionAndName) {
    TFunctionSource source;
    source.Count = 3;
    hooks.SetGetCustomFunctionsCallback(&source, ListFunctions);
    hooks.LoadFunctionDefinitions();
    ASSERT_EQ(hooks.FunctionCount(), 3);
    // Positions start at 1, so with three functions 0 and 4 are both out of range and give null.
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(0), nullptr);
    ASSERT_NE(hooks.GetFunctionDefinitionByPos(1), nullptr);
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1)->FunctionName.Get(), "MyFunc");
    EXPECT_EQ(hooks.GetFunctionDefinitionByPos(4), nullptr);
    // Lookup by name ignores case and returns the same definition object as lookup by position.
    EXPECT_EQ(hooks.GetFunctionDefinitionByName("MYFUNC"), hooks.GetFunctionDefinitionByPos(1));
    EXPECT_EQ(hooks.GetFunctionDefinitionByName("nope"), nullptr);

    // A definition with more parameters than its record holds is dropped; a
    // count beyond the 1024 slots keeps the slots only.
    source.ParamsOfSecond = 65;
    source.Count = 5000;
    source.Reported = 60000;
    hooks.LoadFunctionDefinitions();
    // All 1024 slots were filled, but the second definition claims 65 parameters and is dropped,
    // which leaves 1023. With 64 it is accepted and the count becomes 1024.
    EXPECT_EQ(hooks.FunctionCount(), 1023);
    EXPECT_EQ(hooks.GetFunctionDefinitionByName("Func1"), nullptr);
    source.ParamsOfSecond = 64;
    hooks.LoadFunctionDefinitions();
    EXPECT_EQ(hooks.FunctionCount(), 1024);
    // A count below the filled slots keeps only the counted ones (the others are released).
    source.Reported = 2;
    hooks.LoadFunctionDefinitions();
    EXPECT_EQ(hooks.FunctionCount(), 2);

    // Initialize loads them, Reset frees them.
    source.Count = 2;
    source.Reported = -1;
    // No explicit load is made here: the count of 2 would also remain from before, but the reset
    // that follows shows the table being emptied.
    instance.Engine().Initialize("quarry.lck");
    EXPECT_EQ(hooks.FunctionCount(), 2);
    instance.Engine().Reset();
    EXPECT_EQ(hooks.FunctionCount(), 0);

    int32_t size = 0;
    // Starts as a non-null pointer so that the null seen after the call proves that CustomFunction
    // cleared it.
    uint8_t* result = reinterpret_cast<uint8_t*>(&size);
    const uint8_t record[] = {21};
    hooks.CustomFunction("MyFunc", 1, nullptr, record, 6, 0, size, result);
    EXPECT_EQ(result, nullptr);  // no callback
    std::string seen;
    hooks.SetCustomFunctionCallback(&seen, Twice);
    hooks.CustomFunction("MyFunc", 1, nullptr, record, 6, 0, size, result);
    ASSERT_NE(result, nullptr);
    int32_t value = 0;
    std::memcpy(&value, result, 4);
    // The record's first byte is 21, and the callback doubles it.
    EXPECT_EQ(value, 42);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(seen, "MyFunc/1");
    std::free(result);
}

namespace {

struct TTriggerLog {
    std::vector<std::string> Calls;
    // Holds the session's flag as seen during the latest trigger or error callback, since it can't
    // be observed from outside once the call has returned.
    bool InsideDuringCall = false;
    bool Throw = false;
    uint8_t Answer = erRetry;
};

bool OnTrigger(void* clientData, uint8_t type, TDataSession* session, TDataDirectory*, TDataCursor*, int32_t recNo,
               const uint8_t*, const uint8_t*) {
    auto* log = static_cast<TTriggerLog*>(clientData);
    // Logged before the possible throw, so a refused trigger still leaves an entry.
    log->Calls.push_back("trigger " + std::to_string(type) + " " + std::to_string(recNo));
    log->InsideDuringCall = session->InsideEngine();
    if (log->Throw) throw std::runtime_error("trigger refused");
    return true;
}

bool OnError(void* clientData, uint8_t type, TDataSession* session, TDataDirectory*, TDataCursor*, int32_t,
             const uint8_t*, const std::exception& e, uint8_t& response) {
    auto* log = static_cast<TTriggerLog*>(clientData);
    log->Calls.push_back("error " + std::to_string(type) + " " + e.what());
    log->InsideDuringCall = session->InsideEngine();
    // The answer goes back through the reference and replaces the response the caller passed in.
    response = log->Answer;
    return true;
}

bool OnTransaction(void* clientData, uint8_t type, TDataSession*, TDataDirectory*,
                   const std::vector<std::string>* tables) {
    // A null table list is logged as 0 tables, the same as an empty list.
    static_cast<TTriggerLog*>(clientData)->Calls.push_back("transaction " + std::to_string(type) + " " +
                                                           std::to_string(tables ? tables->size() : 0));
    return true;
}

bool OnSQL(void* clientData, TDataSession*, TDataDirectory*, uint8_t type, const std::string& sql, double,
           int32_t rows) {
    static_cast<TTriggerLog*>(clientData)->Calls.push_back("sql " + std::to_string(type) + " " + sql + " " +
                                                           std::to_string(rows));
    return true;
}

}  // namespace

TEST_F(EngineHooksTest, NotificationsSetInsideEngineForTheirCallOnly) {
    TDataSession* session = instance.Engine().StartDataSession();
    TTriggerLog log;
    const std::runtime_error failure("key violation");
    // Starts different from the log's answer, erRetry, so a change can only come from the error
    // callback.
    uint8_t response = erFail;

    // Without callbacks nothing happens and the response stays as the caller set it.
    hooks.Trigger(ttBeforeInsert, session, nullptr, nullptr, -1, nullptr, nullptr);
    hooks.Error(etInsertError, session, nullptr, nullptr, 5, nullptr, failure, response);
    EXPECT_EQ(response, erFail);

    hooks.SetTriggerCallback(&log, OnTrigger);
    hooks.SetErrorCallback(&log, OnError);
    hooks.SetTransactionTriggerCallback(&log, OnTransaction);
    hooks.SetSQLTriggerCallback(&log, OnSQL);
    hooks.Trigger(ttAfterUpdate, session, nullptr, nullptr, 7, nullptr, nullptr);
    // The flag is set while the callback runs and is back to false when Trigger returns.
    EXPECT_TRUE(log.InsideDuringCall);
    EXPECT_FALSE(session->InsideEngine());
    hooks.Error(etDeleteError, session, nullptr, nullptr, 7, nullptr, failure, response);
    EXPECT_EQ(response, erRetry);
    const std::vector<std::string> tables{"register", "payee"};
    hooks.TransactionTrigger(ttCommitTransaction, session, nullptr, &tables);
    hooks.SQLTrigger(session, nullptr, 3, "DELETE FROM due", 0.5, 4);
    // The log holds the numeric values of the type constants, so renumbering them would break
    // these strings. The order also shows that each notification reached its own callback once.
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"trigger 3 7", "error 3 key violation", "transaction 1 2",
                                                   "sql 3 DELETE FROM due 4"}));

    // A trigger that raises: the exception passes, the flag is as it was.
    log.Throw = true;
    EXPECT_THROW(hooks.Trigger(ttBeforeDelete, session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
    EXPECT_FALSE(session->InsideEngine());
    // With the flag already true, the throwing trigger must leave it true. This tells restoring
    // the earlier value apart from merely clearing it, which the check before could not.
    session->SetInsideEngine(true);
    EXPECT_THROW(hooks.Trigger(ttBeforeDelete, session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
    EXPECT_TRUE(session->InsideEngine());

    // A null function is enough to switch the trigger off, even though the client data is still
    // given; the unchanged number of log entries confirms it.
    hooks.SetTriggerCallback(&log, nullptr);
    const size_t calls = log.Calls.size();
    hooks.Trigger(ttBeforeDelete, session, nullptr, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(log.Calls.size(), calls);
}
