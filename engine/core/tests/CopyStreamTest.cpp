#include "engine/core/tables/CopyStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/files/BaseFile.h"
#include "engine/core/files/EngineFile.h"
#include "engine/core/files/FileRegistry.h"
#include "engine/core/hooks/EngineHooks.h"
#include "engine/core/engine/EngineInstance.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/engine/QuarryEngineError.h"

namespace quarry {
namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes that compress, with some noise so chunks differ.
Bytes Sample(size_t size, uint32_t seed = 1) {
    Bytes bytes(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (x >> 24) < 40 ? uint8_t(x >> 16) : uint8_t("the quick brown fox "[i % 20]);
    }
    return bytes;
}

uint16_t ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQuarryEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

class CopyStreamTest : public ::testing::Test {
protected:
    // A memory file with the given bytes, open, positioned at 0.
    std::unique_ptr<TEngineFile> MakeFile(const std::string& name, const Bytes& bytes) {
        auto file = std::make_unique<TEngineFile>();
        file->SetInMemory(true);
        file->SetFileName("Memory/" + name);
        file->CreateFile();
        if (!bytes.empty()) file->Write(bytes.data(), int32_t(bytes.size()));
        file->Seek(0, SEEK_ORIGIN_START);
        return file;
    }
    std::unique_ptr<TEngineFile> OpenFile(const std::string& name) {
        auto file = std::make_unique<TEngineFile>();
        file->SetInMemory(true);
        file->SetFileName("Memory/" + name);
        file->OpenFile();
        return file;
    }
    static Bytes Contents(TEngineFile& file) {
        Bytes bytes(size_t(file.GetSize()));
        file.Seek(0, SEEK_ORIGIN_START);
        if (!bytes.empty()) file.Read(bytes.data(), int32_t(bytes.size()));
        return bytes;
    }
    Bytes StreamOf(const Bytes& source, uint8_t compression) {
        auto from = MakeFile("source.dat", source);
        from->CopyToFile("Memory/stream.cpy", compression, nullptr, nullptr, 10);
        auto stream = OpenFile("stream.cpy");
        Bytes bytes = Contents(*stream);
        stream->CloseFile();
        stream->DeleteFile();
        from->CloseFile();
        from->DeleteFile();
        return bytes;
    }
    // Restores a standalone stream into a fresh file.
    Bytes RestoreStandalone(const Bytes& stream) {
        MakeFile("in.cpy", stream)->CloseFile();
        auto to = MakeFile("restored.dat", {});
        to->CopyFromFile("Memory/in.cpy", nullptr, nullptr, 10);
        return Contents(*to);
    }
    // Restores a stream of totalBytes output that sits inside a host file
    // between a prefix and a suffix.
    Bytes RestoreFromHost(const Bytes& stream, int64_t totalBytes) {
        auto host = MakeFile("host.bak", stream);
        auto to = MakeFile("restored.dat", {});
        to->CopyFrom(*host, totalBytes, nullptr, nullptr, 10);
        return Contents(*to);
    }

    TQuarryEngineInstance instance;
};

TEST_F(CopyStreamTest, RoundTripsRawAndCompressed) {
    for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(131072), size_t(150000)}) {
        Bytes source = Sample(size);
        for (uint8_t level : {uint8_t(0), uint8_t(1), uint8_t(6), uint8_t(9)}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " level " << int(level));
            Bytes stream = StreamOf(source, level);
            if (level == 0) {
                EXPECT_EQ(stream, source);
            }
            EXPECT_EQ(RestoreStandalone(stream), source);
            EXPECT_EQ(RestoreFromHost(stream, int64_t(size)), source);
        }
    }
}

TEST_F(CopyStreamTest, CompressedLayout) {
    Bytes stream = StreamOf(Sample(131072), 6);
    TMD5Digest marker = MD5Digest(std::string(CompressionMarkerText));
    ASSERT_GT(stream.size(), 17u);
    EXPECT_EQ(std::memcmp(stream.data(), marker.Bytes, 16), 0);
    EXPECT_EQ(stream[16], 6);
    // Exactly two chunks, each one zlib stream of one 65,536-byte block.
    size_t pos = 17;
    int chunks = 0;
    while (pos < stream.size()) {
        int32_t length = int32_t(stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | stream[pos + 3] << 24);
        ASSERT_GT(length, 0);
        Bytes block(65536);
        uLongf blockSize = uLongf(block.size());
        ASSERT_EQ(uncompress(block.data(), &blockSize, stream.data() + pos + 4, uLong(length)), Z_OK);
        EXPECT_EQ(blockSize, 65536u);
        pos += 4 + size_t(length);
        ++chunks;
    }
    EXPECT_EQ(pos, stream.size());
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(StreamOf({}, 9).size(), 17u);  // an empty file: marker and level only
}

TEST_F(CopyStreamTest, UnmarkedStreamComesBackByteForByte) {
    Bytes raw = Sample(1000);
    // The engine's signature digest in place of the marker is not the marker:
    // such a stream is raw, those 16 bytes included.
    TMD5Digest other = instance.Engine().SignatureDigest();
    std::memcpy(raw.data(), other.Bytes, 16);
    EXPECT_EQ(RestoreStandalone(raw), raw);
    EXPECT_EQ(RestoreFromHost(raw, 1000), raw);
}

TEST_F(CopyStreamTest, HostStreamsAreSkippedExactly) {
    Bytes first = Sample(70000, 5), second = Sample(3000, 6);
    for (uint8_t level : {uint8_t(0), uint8_t(5)}) {
        SCOPED_TRACE(int(level));
        auto a = MakeFile("a.dat", first);
        auto b = MakeFile("b.dat", second);
        auto host = MakeFile("host.bak", {});
        a->CopyTo(*host, level, nullptr, nullptr, 10);
        int64_t afterFirst = host->GetPos();
        if (level == 0) {
            EXPECT_EQ(afterFirst, 70000);
        }
        b->CopyTo(*host, level, nullptr, nullptr, 10);
        host->WriteString("next field");

        host->Seek(0, SEEK_ORIGIN_START);
        host->SkipFrom(*host, 70000);  // the engine file names the host to skip in
        EXPECT_EQ(host->GetPos(), afterFirst);
        auto restored = MakeFile("restored.dat", {});
        restored->CopyFrom(*host, 3000, nullptr, nullptr, 10);
        EXPECT_EQ(Contents(*restored), second);
        std::string text;
        host->ReadString(text);
        EXPECT_EQ(text, "next field");
        for (auto* f : {a.get(), b.get(), host.get(), restored.get()}) {
            f->CloseFile();
            f->DeleteFile();
        }
    }
}

// A stream cut short anywhere is refused; it never restores a shorter file.
TEST_F(CopyStreamTest, HostStreamCutAtAnyPointIsRefused) {
    for (uint8_t level : {uint8_t(0), uint8_t(6)}) {
        Bytes source = Sample(level ? 70000 : 1500, 7);
        Bytes stream = StreamOf(source, level);
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            Bytes shorter(stream.begin(), stream.begin() + ptrdiff_t(cut));
            uint16_t code = ErrorOf([&] { RestoreFromHost(shorter, int64_t(source.size())); });
            EXPECT_TRUE(code == QUARRY_READERR || code == QUARRY_UNCOMPRESS)
                << "level " << int(level) << " cut at " << cut << " of " << stream.size() << ": " << code;
            code = ErrorOf([&] {
                auto host = MakeFile("host.bak", shorter);
                host->SkipFrom(*host, int64_t(source.size()));
            });
            EXPECT_NE(code, 0) << "skip, cut at " << cut;
        }
    }
}

// A standalone stream has no stored size: a cut is refused unless it leaves a
// complete stream of a shorter file (after the last byte of a full chunk) or
// falls inside the marker, whose bytes then read as a raw file.
TEST_F(CopyStreamTest, StandaloneStreamCutInsideAChunkIsRefused) {
    Bytes source = Sample(70000, 8);
    Bytes stream = StreamOf(source, 6);
    int32_t firstChunk = int32_t(stream[17] | stream[18] << 8 | stream[19] << 16 | stream[20] << 24);
    size_t boundary = 17 + 4 + size_t(firstChunk);
    for (size_t cut = 16; cut < stream.size(); ++cut) {
        Bytes shorter(stream.begin(), stream.begin() + ptrdiff_t(cut));
        if (cut == 17 || cut == boundary) {
            EXPECT_EQ(RestoreStandalone(shorter).size(), cut == 17 ? 0u : 65536u);
            continue;
        }
        uint16_t code = ErrorOf([&] { RestoreStandalone(shorter); });
        EXPECT_TRUE(code == QUARRY_READERR || code == QUARRY_UNCOMPRESS) << "cut at " << cut << ": " << code;
    }
}

TEST_F(CopyStreamTest, DamagedStreamsAreRefusedBeforeAllocating) {
    Bytes good = StreamOf(Sample(70000, 9), 6);
    auto setLength = [](Bytes s, size_t at, uint32_t length) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = uint8_t(length >> (8 * i));
        return s;
    };
    Bytes badLevel0 = good, badLevel10 = good, flipped = good;
    badLevel0[16] = 0;
    badLevel10[16] = 10;
    flipped[17 + 4 + 40] ^= 0x55;
    // One chunk that inflates to more than one block.
    Bytes big = Sample(70000, 3);
    Bytes oversized(good.begin(), good.begin() + 17);
    Bytes packed(compressBound(uLong(big.size())));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedSize, big.data(), uLong(big.size()), 6), Z_OK);
    Bytes lengthBytes = setLength(Bytes(4), 0, uint32_t(packedSize));
    oversized.insert(oversized.end(), lengthBytes.begin(), lengthBytes.end());
    oversized.insert(oversized.end(), packed.begin(), packed.begin() + ptrdiff_t(packedSize));

    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"level 0", badLevel0},
        {"level 10", badLevel10},
        {"flipped chunk byte", flipped},
        {"length 0", setLength(good, 17, 0)},
        {"negative length", setLength(good, 17, 0x80000000u)},
        {"huge length", setLength(good, 17, 0x7FFFFFFFu)},
        {"length above the reading buffer", setLength(good, 17, MaxCompressedChunkSize + 1)},
        {"chunk inflating past one block", oversized},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { RestoreStandalone(c.stream); }), QUARRY_UNCOMPRESS) << c.what;
        EXPECT_EQ(ErrorOf([&] { RestoreFromHost(c.stream, 70000); }), QUARRY_UNCOMPRESS) << c.what;
    }
    // Inside a host the output may not pass the size stored before the stream.
    EXPECT_EQ(ErrorOf([&] { RestoreFromHost(good, 60000); }), QUARRY_UNCOMPRESS);
    // A short block followed by another chunk: two streams laid end to end.
    Bytes small = StreamOf(Sample(100, 1), 6);
    Bytes twoShort = small;
    twoShort.insert(twoShort.end(), small.begin() + 17, small.end());
    EXPECT_EQ(ErrorOf([&] { RestoreStandalone(twoShort); }), QUARRY_UNCOMPRESS);
    EXPECT_EQ(ErrorOf([&] { RestoreFromHost(twoShort, 200); }), QUARRY_UNCOMPRESS);
}

struct ProgressLog {
    std::vector<uint16_t> percents;
    std::string name;
};

bool RecordProgress(void* clientData, const std::string& fileName, uint16_t percentDone) {
    auto* log = static_cast<ProgressLog*>(clientData);
    log->percents.push_back(percentDone);
    log->name = fileName;
    return true;
}

TEST_F(CopyStreamTest, ProgressStepsAndEmptySources) {
    for (uint8_t level : {uint8_t(0), uint8_t(6)}) {
        auto from = MakeFile("big.dat", Sample(65536 * 30 + 5));
        ProgressLog log;
        from->CopyToFile("Memory/big.cpy", level, &log, RecordProgress, 10);
        EXPECT_EQ(log.name, "Memory/big.dat");
        ASSERT_GE(log.percents.size(), 3u);
        EXPECT_EQ(log.percents.front(), 0);
        EXPECT_EQ(log.percents.back(), 100);
        for (size_t i = 1; i + 1 < log.percents.size(); ++i)
            EXPECT_GE(log.percents[i], log.percents[i - 1] + 10) << i;

        ProgressLog back;
        auto to = MakeFile("big.back", {});
        to->CopyFromFile("Memory/big.cpy", &back, RecordProgress, 10);
        EXPECT_EQ(back.name, "Memory/big.back");
        EXPECT_EQ(back.percents.front(), 0);
        EXPECT_EQ(back.percents.back(), 100);
        for (size_t i = 1; i + 1 < back.percents.size(); ++i) EXPECT_GE(back.percents[i], back.percents[i - 1] + 10);
        for (auto* f : {from.get(), to.get()}) {
            f->CloseFile();
            f->DeleteFile();
        }
        instance.Engine().FileRegistry().DeleteFile("Memory/big.cpy", true);

        // Nothing to divide by: only 0 and 100, both ways and inside a host.
        auto empty = MakeFile("empty.dat", {});
        ProgressLog none;
        empty->CopyToFile("Memory/empty.cpy", level, &none, RecordProgress, 0);
        EXPECT_EQ(none.percents, (std::vector<uint16_t>{0, 100}));
        none.percents.clear();
        auto emptyBack = MakeFile("empty.back", {});
        emptyBack->CopyFromFile("Memory/empty.cpy", &none, RecordProgress, 0);
        EXPECT_EQ(none.percents, (std::vector<uint16_t>{0, 100}));
        none.percents.clear();
        auto host = OpenFile("empty.cpy");
        emptyBack->CopyFrom(*host, 0, &none, RecordProgress, 0);
        EXPECT_EQ(none.percents, (std::vector<uint16_t>{0, 100}));
        for (auto* f : {empty.get(), emptyBack.get(), host.get()}) {
            f->CloseFile();
            f->DeleteFile();
        }
    }
}

// Many blocks are compressed at once with the default compression; a hook
// that deflates the same way makes the copy go one block at a time. Both must
// write the same stream with the same progress reports, for sizes around the
// batch edges.
bool DeflateOneAtATime(void*, const void* in, int32_t inBytes, uint8_t level, std::vector<uint8_t>& out) {
    return DeflateBlock(in, inBytes, level, out);
}

TEST_F(CopyStreamTest, ConcurrentCompressionWritesTheSerialStream) {
    const size_t block = 65536;
    for (size_t size : {block + 1, block * 16, block * 16 + 7, block * 33 + 100, block * 50}) {
        for (uint8_t level : {uint8_t(1), uint8_t(6)}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " level " << int(level));
            const Bytes source = Sample(size, uint32_t(size));
            auto copy = [&](ProgressLog& log) {
                auto from = MakeFile("source.dat", source);
                from->CopyToFile("Memory/stream.cpy", level, &log, RecordProgress, 1);
                auto stream = OpenFile("stream.cpy");
                Bytes bytes = Contents(*stream);
                for (auto* f : {stream.get(), from.get()}) {
                    f->CloseFile();
                    f->DeleteFile();
                }
                return bytes;
            };
            ProgressLog concurrent, serial;
            const Bytes fast = copy(concurrent);
            instance.Engine().Hooks().SetCompressCallback(nullptr, DeflateOneAtATime);
            const Bytes slow = copy(serial);
            instance.Engine().Hooks().SetCompressCallback(nullptr, nullptr);
            EXPECT_EQ(fast, slow);
            EXPECT_EQ(concurrent.percents, serial.percents);
            EXPECT_EQ(RestoreStandalone(fast), source);
        }
    }
}

// A hook's result is not used: a chunk it cannot inflate gives no output,
// which the copy refuses with the same error.
bool InflateOneAtATime(void*, const void* in, int32_t inBytes, int32_t maxOutBytes, std::vector<uint8_t>& out) {
    if (!InflateBlock(in, inBytes, maxOutBytes, out)) out.clear();
    return true;
}

// Inside a host file the chunks of a stream are inflated a batch at a time;
// a hook that inflates the same way makes the restore go chunk by chunk. Both
// must give the same file, or the same error with the same bytes written
// before it, for whole, cut, damaged and wrongly sized streams.
TEST_F(CopyStreamTest, ConcurrentInflationRestoresAsSerialDoes) {
    const size_t block = 65536;
    const size_t size = block * 37 + 123;
    const Bytes source = Sample(size, 5);
    const Bytes stream = StreamOf(source, 6);
    // The offsets of the chunks' lengths.
    std::vector<size_t> chunks;
    for (size_t pos = 17; pos < stream.size();) {
        chunks.push_back(pos);
        pos += 4 + size_t(stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | stream[pos + 3] << 24);
    }
    ASSERT_EQ(chunks.size(), 38u);
    struct TCase {
        const char* what;
        Bytes bytes;
        int64_t total;
    };
    std::vector<TCase> cases{{"whole", stream, int64_t(size)},
                             {"stored size short of the stream", stream, int64_t(size - block * 3)},
                             {"stored size beyond the stream", stream, int64_t(size + 10)},
                             {"cut inside chunk 20", Bytes(stream.begin(), stream.begin() + ptrdiff_t(chunks[20] + 9)),
                              int64_t(size)},
                             {"cut after chunk 30", Bytes(stream.begin(), stream.begin() + ptrdiff_t(chunks[31])),
                              int64_t(size)}};
    Bytes damaged = stream;
    damaged[chunks[9] + 30] ^= 0x5a;
    cases.push_back({"chunk 9 damaged", damaged, int64_t(size)});
    Bytes zeroLength = stream;
    std::memset(zeroLength.data() + chunks[25], 0, 4);
    cases.push_back({"chunk 25 of length 0", zeroLength, int64_t(size)});
    Bytes shortBlock = StreamOf(Sample(block * 5 + 10, 9), 6);  // its last chunk is short
    Bytes early(shortBlock.begin(), shortBlock.end());
    early.insert(early.end(), stream.begin() + ptrdiff_t(chunks[0]), stream.end());  // chunks after a short one
    cases.push_back({"chunks after a short block", early, int64_t(size)});

    auto restore = [&](const TCase& c, Bytes& written) {
        auto host = MakeFile("host.bak", c.bytes);
        auto to = MakeFile("restored.dat", {});
        const uint16_t code = ErrorOf([&] { to->CopyFrom(*host, c.total, nullptr, nullptr, 10); });
        written = Contents(*to);
        for (auto* f : {host.get(), to.get()}) {
            f->CloseFile();
            f->DeleteFile();
        }
        return code;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes fast, slow;
        const uint16_t fastCode = restore(c, fast);
        instance.Engine().Hooks().SetDecompressCallback(nullptr, InflateOneAtATime);
        const uint16_t slowCode = restore(c, slow);
        instance.Engine().Hooks().SetDecompressCallback(nullptr, nullptr);
        EXPECT_EQ(fastCode, slowCode);
        EXPECT_EQ(fast, slow);
        if (std::string(c.what) == "whole") {
            EXPECT_EQ(fastCode, 0);
            EXPECT_EQ(fast, source);
        } else {
            EXPECT_NE(fastCode, 0);
        }
    }
}

TEST_F(CopyStreamTest, FailuresNameTheFile) {
    auto to = MakeFile("target.dat", {});
    EXPECT_EQ(ErrorOf([&] { to->CopyFromFile("Memory/none.cpy", nullptr, nullptr, 10); }), QUARRY_OSENOENT);
    Bytes stream = StreamOf(Sample(2000), 6);
    MakeFile("cut.cpy", Bytes(stream.begin(), stream.begin() + 30))->CloseFile();
    try {
        to->CopyFromFile("Memory/cut.cpy", nullptr, nullptr, 10);
        FAIL() << "a cut chunk must not restore";
    } catch (const EQuarryEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARRY_READERR);
        EXPECT_EQ(e.ErrorTableName, "Memory/cut.cpy");
    }
    // The source was closed on the way out: it can be deleted.
    EXPECT_EQ(instance.Engine().FileRegistry().DeleteFile("Memory/cut.cpy", true), 0);
}

}  // namespace
}  // namespace quarry
