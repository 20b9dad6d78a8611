/*
 * Copies a file into a stream and back, either as raw bytes or as a marker, a level byte and a run
 * of chunks, each a 4-byte length and one compressed block. WriteCopyStream chooses the form;
 * TStreamReader finds it out from the first bytes and serves both ReadCopyStream and
 * SkipCopyStream. A negative total means the stream runs to the end of its file; otherwise the
 * total is the number of bytes to produce, and reading stops right behind the stream. Larger
 * compressed copies go through TBlockCoder in batches, while file access stays on the calling
 * thread. File sections are held from start to finish.
 */
#include "engine/core/tables/CopyStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/files/BaseFile.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineConstants.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/routines/MD5.h"
#include "engine/core/tables/BlockCoder.h"

namespace quarry {

namespace {

// Holds a base file's file section for the whole copy.
class TFileSectionHold {
public:
    // A null file is allowed and holds nothing. The destructor unlocks when an error is raised as
    // well.
    explicit TFileSectionHold(TBaseFile* file) : FFile(file) {
        if (FFile) FFile->LockFileSection();
    }
    ~TFileSectionHold() {
        if (FFile) FFile->UnlockFileSection();
    }
    TFileSectionHold(const TFileSectionHold&) = delete;
    TFileSectionHold& operator=(const TFileSectionHold&) = delete;

private:
    TBaseFile* FFile;
};

const TMD5Digest& CompressionMarker() {
    // The digest is computed once, on first use; C++ makes the initialization of a local static
    // thread-safe.
    static const TMD5Digest marker = MD5Digest(std::string(CompressionMarkerText));
    return marker;
}

[[noreturn]] void RaiseFileError(TDataEngine& engine, uint16_t code, const TBaseFile& file) {
    TErrorContext context;
    // The file's name travels in the TableName field of the context, so the error can name the
    // file.
    context.TableName = file.FileName();
    engine.RaiseError(code, context);
}

// Blocks go through the engine's compression hooks (zlib unless replaced); a
// chunk never inflates past the bytes its block may hold.
void CompressBlock(TDataEngine& engine, const uint8_t* in, int32_t inBytes, uint8_t level,
                   std::vector<uint8_t>& out) {
    engine.Hooks().Compress(in, inBytes, level, out);
}

void DecompressChunk(TDataEngine& engine, const uint8_t* in, int32_t inBytes, int32_t maxOutput,
                     std::vector<uint8_t>& out) {
    engine.Hooks().Decompress(in, inBytes, maxOutput, out);
}

class TProgressReport {
public:
    // The progress settings are held by reference and must outlive the report; the file name is
    // the report's own.
    TProgressReport(const TCopyProgress& progress, std::string fileName)
        : FProgress(progress), FFileName(std::move(fileName)) {}

    void Start() { Send(0); }
    void Update(int64_t done, int64_t total) {
        if (!FProgress.Callback || total <= 0) return;  // nothing to divide by: only 0 and 100
        int64_t percent = std::min<int64_t>(100, std::max<int64_t>(0, done * 100 / total));
        // Reports are thinned by the step since the last one sent. With ProgressPercent 10 and 0
        // sent last, 95 of 1000 bytes (9 percent) sends nothing, 125 of 1000 sends 12, and the
        // next report comes at 22 or more.
        if (percent >= int64_t(FLast) + FProgress.ProgressPercent) Send(uint16_t(percent));
    }
    void Finish() {
        // Sends the closing 100 unless Update has already done so, which also covers empty files,
        // where Update sends nothing.
        if (FLast < 100) Send(100);
    }

private:
    void Send(uint16_t percent) {
        FLast = percent;
        if (FProgress.Callback) FProgress.Callback(FProgress.ClientData, FFileName, percent);
    }

    const TCopyProgress& FProgress;
    std::string FFileName;
    uint16_t FLast = 0;
};

// Reads up to count bytes; a failed read raises 9217 naming the file.
int32_t ReadSome(TDataEngine& engine, TBaseFile& file, int32_t handle, void* buffer, int32_t count) {
    int32_t n = file.Read(handle, buffer, count);
    if (n < 0) RaiseFileError(engine, QUARRY_READERR, file);
    return n;
}

// Reads exactly count bytes; a stream that ends before raises 9217.
void ReadExact(TDataEngine& engine, TBaseFile& file, int32_t handle, void* buffer, int32_t count) {
    if (ReadSome(engine, file, handle, buffer, count) != count) RaiseFileError(engine, QUARRY_READERR, file);
}

void WriteExact(TDataEngine& engine, TBaseFile& file, int32_t handle, const void* buffer, int32_t count) {
    // A count of 0 makes no write call, so callers may pass on an empty last read. A short write
    // counts as a failure.
    if (count > 0 && file.Write(handle, buffer, count) != count) RaiseFileError(engine, QUARRY_WRITEERR, file);
}

int32_t DecodeInt32(const uint8_t* p) {
    // Lengths are stored low byte first whatever the machine's own order: the bytes 10 27 00 00
    // (hex) give 10000. The casts to uint32_t keep the shift of the top byte out of the sign bit
    // of an int.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The raw form has no blocks of its own: it is moved in larger pieces than the
// compressed form's blocks, for fewer calls.
constexpr int32_t RawCopyBlockSize = int32_t(1) << 20;

void EncodeInt32(uint8_t* p, int32_t value) {
    auto v = uint32_t(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The reading side shared by restore and skip; toFile null writes nothing.
class TStreamReader {
public:
    // A negative totalBytes selects the standalone forms, zero or more the in-host forms. The
    // report may be null, as it is for a skip.
    TStreamReader(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, TBaseFile* toFile,
                  int32_t toHandle, int64_t totalBytes, TProgressReport* report)
        : FEngine(engine), FFrom(fromFile), FFromHandle(fromHandle), FTo(toFile), FToHandle(toHandle),
          FTotal(totalBytes), FReport(report) {}

    void Run() {
        // The start is remembered because looking for the marker consumes bytes that, in a raw
        // stream, are already data; the raw branch seeks back to it.
        int64_t start = FFrom.Seek(FFromHandle, SEEK_ORIGIN_CURRENT, 0);
        if (ReadMarker()) {
            uint8_t level = 0;
            ReadExact(FEngine, FFrom, FFromHandle, &level, 1);
            // The level is checked as a sign of a sound stream; inflating does not use it.
            if (level < 1 || level > 9) RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);
            if (FTotal < 0)
                CompressedStandalone(StandaloneSize(start) - CompressionMarkerSize - 1);
            else
                CompressedInHost();
        } else {
            FFrom.Seek(FFromHandle, SEEK_ORIGIN_START, start);
            if (FTotal < 0)
                RawStandalone(StandaloneSize(start));
            else
                RawInHost();
        }
    }

private:
    bool ReadMarker() {
        uint8_t marker[CompressionMarkerSize];
        int32_t n = ReadSome(FEngine, FFrom, FFromHandle, marker, CompressionMarkerSize);
        // A stream shorter than the marker is not an error here; it is simply read as raw.
        return n == CompressionMarkerSize && std::memcmp(marker, CompressionMarker().Bytes, sizeof marker) == 0;
    }

    int64_t StandaloneSize(int64_t start) {
        // Finding the size moves the file position, so the position is put back for the reads that
        // follow.
        int64_t here = FFrom.Seek(FFromHandle, SEEK_ORIGIN_CURRENT, 0);
        int64_t size = FFrom.Seek(FFromHandle, SEEK_ORIGIN_END, 0);
        FFrom.Seek(FFromHandle, SEEK_ORIGIN_START, here);
        return size - start;
    }

    void Output(const uint8_t* data, int32_t count) {
        if (FTo) WriteExact(FEngine, *FTo, FToHandle, data, count);
    }

    // Reads one chunk's length, bounded before anything is allocated; false
    // at the clean end of a standalone stream.
    bool ReadChunkLength(bool endAllowed) {
        uint8_t lengthBytes[4];
        int32_t n = ReadSome(FEngine, FFrom, FFromHandle, lengthBytes, 4);
        if (n == 0 && endAllowed) return false;
        // One to three bytes mean the stream was cut inside a length; only 0 bytes at a chunk
        // boundary is a clean end.
        if (n != 4) RaiseFileError(FEngine, QUARRY_READERR, FFrom);
        FChunkLength = DecodeInt32(lengthBytes);
        if (FChunkLength < 1 || FChunkLength > MaxCompressedChunkSize)
            RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);
        return true;
    }

    // Reads one chunk: its length and its bytes; false at the clean end of a
    // standalone stream.
    bool ReadChunk(bool endAllowed) {
        if (!ReadChunkLength(endAllowed)) return false;
        FChunk.resize(size_t(FChunkLength));
        ReadExact(FEngine, FFrom, FFromHandle, FChunk.data(), FChunkLength);
        return true;
    }

    void Inflate(int32_t maxOutput) {
        DecompressChunk(FEngine, FChunk.data(), FChunkLength, maxOutput, FOutput);
        // The writer makes chunks only from reads that gave data, so a chunk that inflates to
        // nothing is an error.
        if (FOutput.empty()) RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);
    }

    // With no total to go by, the copy ends where the file ends between two chunks. A file of two
    // and a half blocks comes as full, full, half; another chunk after the half one is refused.
    void CompressedStandalone(int64_t progressTotal) {
        int64_t consumed = 0;
        bool lastWasShort = false;
        while (ReadChunk(true)) {
            if (lastWasShort) RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);  // only the last block is short
            Inflate(CopyBlockSize);
            Output(FOutput.data(), int32_t(FOutput.size()));
            lastWasShort = FOutput.size() < size_t(CopyBlockSize);
            consumed += FChunkLength + 4;
            if (FReport) FReport->Update(consumed, progressTotal);
        }
    }

    // Output to produce is counted here for each chunk as it is checked.
    void Produced(const std::vector<uint8_t>& output, int64_t& produced) {
        // Both checks come before the write, so a wrong chunk leaves no bytes in the target.
        const int64_t remaining = FTotal - produced;
        if (output.empty()) RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);
        if (output.size() < size_t(CopyBlockSize) && int64_t(output.size()) < remaining)
            RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);  // a short block before the end
        Output(output.data(), int32_t(output.size()));
        produced += int64_t(output.size());
        if (FReport) FReport->Update(produced, FTotal);
    }

    // CompressedInHost with the default decompression, a batch of chunks at
    // a time on several threads. Each chunk of a batch may inflate to what
    // is left after the full blocks before it; the chunks are then checked
    // and written in order, and a chunk that cannot be read ends the copy
    // only after those before it: the same output and the same error as
    // one chunk at a time.
    void CompressedInHostConcurrently() {
        // The block count is rounded up: a total of two and a half blocks needs 3 slots.
        TBlockCoder coder(TBlockCoder::SuitableThreads(), (FTotal + CopyBlockSize - 1) / CopyBlockSize);
        int64_t produced = 0;
        while (produced < FTotal) {
            size_t filled = 0;
            // Counts ahead as if the chunks will fill their limits, since their real sizes are not
            // known until they are inflated. For two and a half blocks the limits are full, full,
            // half. A chunk that falls short of its limit is refused by Produced, so the
            // assumption cannot misplace later output.
            int64_t expected = produced;
            std::exception_ptr readFailure;
            try {
                while (filled < coder.Capacity() && expected < FTotal) {
                    ReadChunkLength(false);
                    // The chunk goes straight into a slot of MaxCompressedChunkSize bytes; the
                    // range check in ReadChunkLength is what keeps it inside.
                    ReadExact(FEngine, FFrom, FFromHandle, coder.Input(filled), FChunkLength);
                    const auto limit = int32_t(std::min<int64_t>(CopyBlockSize, FTotal - expected));
                    coder.SetInputSize(filled, FChunkLength);
                    coder.SetOutputLimit(filled, limit);
                    expected += limit;
                    ++filled;
                }
            } catch (...) {
                // The slot being filled was not counted yet, so the batch holds complete chunks
                // only. The error waits until those are written.
                readFailure = std::current_exception();
            }
            // The overall result is not used: slots are checked one by one below, so that good
            // chunks before a failed one are still written.
            coder.Inflate(filled);
            for (size_t slot = 0; slot < filled; ++slot) {
                if (!coder.Succeeded(slot)) FEngine.RaiseError(QUARRY_UNCOMPRESS);
                Produced(coder.Output(slot), produced);
            }
            if (readFailure) std::rethrow_exception(readFailure);
        }
    }

    void CompressedInHost() {
        // A replaced hook may not be called from other threads, and a single block gains nothing
        // from them, so both take the loop below.
        if (FEngine.Hooks().DefaultDecompression() && FTotal > CopyBlockSize && TBlockCoder::SuitableThreads() > 1) {
            CompressedInHostConcurrently();
            return;
        }
        int64_t produced = 0;
        // Reads no more chunks than the total needs, which leaves the file position on the first
        // byte after this stream for whatever the host file holds next.
        while (produced < FTotal) {
            ReadChunk(false);
            int64_t remaining = FTotal - produced;
            Inflate(int32_t(std::min<int64_t>(CopyBlockSize, remaining)));
            if (FOutput.size() < size_t(CopyBlockSize) && int64_t(FOutput.size()) < remaining)
                RaiseFileError(FEngine, QUARRY_UNCOMPRESS, FFrom);  // a short block before the end
            Output(FOutput.data(), int32_t(FOutput.size()));
            produced += int64_t(FOutput.size());
            if (FReport) FReport->Update(produced, FTotal);
        }
    }

    void RawStandalone(int64_t progressTotal) {
        FOutput.resize(RawCopyBlockSize);
        int64_t copied = 0;
        for (;;) {
            int32_t n = ReadSome(FEngine, FFrom, FFromHandle, FOutput.data(), RawCopyBlockSize);
            Output(FOutput.data(), n);
            copied += n;
            if (FReport) FReport->Update(copied, progressTotal);
            // A read shorter than the buffer marks the end. When the size is an exact multiple of
            // the buffer, one more read gives 0 bytes and Output writes nothing.
            if (n < RawCopyBlockSize) break;
        }
    }

    void RawInHost() {
        FOutput.resize(size_t(std::min<int64_t>(FTotal, RawCopyBlockSize)));
        int64_t copied = 0;
        while (copied < FTotal) {
            // Asks for no byte beyond the total, as what follows belongs to the host file. A total
            // of 2,500,000 is moved as 1,048,576, 1,048,576 and 402,848 bytes.
            auto want = int32_t(std::min<int64_t>(FTotal - copied, RawCopyBlockSize));
            ReadExact(FEngine, FFrom, FFromHandle, FOutput.data(), want);
            Output(FOutput.data(), want);
            copied += want;
            if (FReport) FReport->Update(copied, FTotal);
        }
    }

    TDataEngine& FEngine;
    TBaseFile& FFrom;
    int32_t FFromHandle;
    // Null when skipping: chunks are still read, inflated and checked, but nothing is written.
    TBaseFile* FTo;
    int32_t FToHandle;
    int64_t FTotal;
    TProgressReport* FReport;
    std::vector<uint8_t> FChunk;
    // Set by ReadChunkLength for the chunk being read; the batch path uses it without filling
    // FChunk.
    int32_t FChunkLength = 0;
    // Holds the inflated block, or serves as the copy buffer of the raw forms.
    std::vector<uint8_t> FOutput;
};

// Puts down one chunk in the form ReadChunkLength expects, which refuses a length below 1 or above
// MaxCompressedChunkSize.
void WriteChunk(TDataEngine& engine, TBaseFile& toFile, int32_t toHandle, const std::vector<uint8_t>& compressed) {
    uint8_t length[4];
    EncodeInt32(length, int32_t(compressed.size()));
    WriteExact(engine, toFile, toHandle, length, 4);
    WriteExact(engine, toFile, toHandle, compressed.data(), int32_t(compressed.size()));
}

// The compressed form with the default compression, a batch of blocks at a
// time on several threads: the same chunks, in the same order, with the same
// progress reports as one block at a time. Reads and writes stay on this thread.
void WriteBlocksConcurrently(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, TBaseFile& toFile,
                             int32_t toHandle, uint8_t compression, int64_t total, TProgressReport& report) {
    TBlockCoder compressor(TBlockCoder::SuitableThreads(), (total + CopyBlockSize - 1) / CopyBlockSize);
    int64_t done = 0;
    for (bool more = true; more;) {
        size_t filled = 0;
        while (more && filled < compressor.Capacity()) {
            const int32_t n = ReadSome(engine, fromFile, fromHandle, compressor.Input(filled), CopyBlockSize);
            // A slot is taken only when the read gave data, so an empty read at the end makes no
            // chunk.
            if (n > 0) compressor.SetInputSize(filled++, n);
            more = n == CopyBlockSize;
        }
        // Reached when the file ended exactly with the last batch. A file of two full blocks fills
        // both slots with more still true, and the next round reads 0 bytes.
        if (filled == 0) break;
        // If one block fails, nothing of its batch is written; earlier batches are already in the
        // target.
        if (!compressor.Deflate(filled, compression)) engine.RaiseError(QUARRY_COMPRESS);
        for (size_t slot = 0; slot < filled; ++slot) {
            WriteChunk(engine, toFile, toHandle, compressor.Output(slot));
            // Progress counts bytes before compression, to match a total that is the size of the
            // source file.
            done += compressor.InputSize(slot);
            report.Update(done, total);
        }
    }
}

}  // namespace

// Copies the whole source from its first byte, but writes at the target's current position, so a
// stream can be placed inside a larger file. The raw form gets no header.
void WriteCopyStream(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, TBaseFile& toFile,
                     int32_t toHandle, uint8_t compression, const TCopyProgress& progress) {
    TFileSectionHold holdFrom(&fromFile);
    TFileSectionHold holdTo(&toFile);
    TProgressReport report(progress, fromFile.FileName());
    report.Start();
    if (compression != 0) {
        uint8_t header[CompressionMarkerSize + 1];
        std::memcpy(header, CompressionMarker().Bytes, CompressionMarkerSize);
        header[CompressionMarkerSize] = compression;
        WriteExact(engine, toFile, toHandle, header, sizeof header);
    }
    // The size serves progress and the choice of path; the copy itself runs until a short read.
    int64_t total = fromFile.Seek(fromHandle, SEEK_ORIGIN_END, 0);
    fromFile.Seek(fromHandle, SEEK_ORIGIN_START, 0);
    if (compression != 0 && total > CopyBlockSize && engine.Hooks().DefaultCompression() &&
        TBlockCoder::SuitableThreads() > 1) {
        WriteBlocksConcurrently(engine, fromFile, fromHandle, toFile, toHandle, compression, total, report);
        report.Finish();
        return;
    }
    const int32_t blockSize = compression != 0 ? CopyBlockSize : RawCopyBlockSize;
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    std::vector<uint8_t> compressed;
    int64_t done = 0;
    for (;;) {
        int32_t n = ReadSome(engine, fromFile, fromHandle, block.data(), int32_t(block.size()));
        if (n > 0) {
            if (compression != 0) {
                CompressBlock(engine, block.data(), n, compression, compressed);
                uint8_t length[4];
                EncodeInt32(length, int32_t(compressed.size()));
                WriteExact(engine, toFile, toHandle, length, 4);
                WriteExact(engine, toFile, toHandle, compressed.data(), int32_t(compressed.size()));
            } else {
                WriteExact(engine, toFile, toHandle, block.data(), n);
            }
            done += n;
            report.Update(done, total);
        }
        // A short read is the last one. It is tested after the write, so a partial final block is
        // still copied.
        if (n < int32_t(block.size())) break;
    }
    report.Finish();
}

// The mirror of WriteCopyStream: the source is read from its current position and the target
// written from its start. Progress names the file being restored.
void ReadCopyStream(TDataEngine& engine, TBaseFile& toFile, int32_t toHandle, TBaseFile& fromFile,
                    int32_t fromHandle, int64_t totalBytes, const TCopyProgress& progress) {
    TFileSectionHold holdFrom(&fromFile);
    TFileSectionHold holdTo(&toFile);
    TProgressReport report(progress, toFile.FileName());
    report.Start();
    toFile.Seek(toHandle, SEEK_ORIGIN_START, 0);
    TStreamReader(engine, fromFile, fromHandle, &toFile, toHandle, totalBytes, &report).Run();
    report.Finish();
}

void SkipCopyStream(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, int64_t totalBytes) {
    TFileSectionHold holdFrom(&fromFile);
    // Negative totals are raised to 0, since the reader would take them as a standalone stream and
    // run to the end of the file.
    TStreamReader(engine, fromFile, fromHandle, nullptr, 0, std::max<int64_t>(0, totalBytes), nullptr).Run();
}

}  // namespace quarry
