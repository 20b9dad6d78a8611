#pragma once
// The copy stream: the image of a whole file, written standalone (a copied
// file) or inside a host file (a database backup). Little-endian.
//
//   raw form         the file's bytes unchanged (compression level 0)
//   compressed form  16 bytes  the compression marker: MD5 of CompressionMarkerText
//                    1 byte    the level, 1..9
//                    chunks    int32 C (> 0), then C bytes: the compression hook's
//                              output (by default one zlib stream) for one block of
//                              65,536 input bytes, the last block shorter
//
// An empty file gives no chunk; there is no end marker: a standalone stream ends
// with its file, a stream inside a host file when its output reaches the size the
// host stored before it (totalBytes).
//
// Reading is strict: a stream that ends before its output is complete, a chunk
// cut short, a chunk length outside 1..MaxCompressedChunkSize, a chunk that
// inflates to nothing or to more than one block (or past totalBytes), a short
// block followed by more chunks, or a level byte outside 1..9 raise an error
// (9217 for a stream that ends early, 15002 for a damaged chunk) instead of
// restoring a shorter file. Limits are checked before anything is allocated.
// A first 16 bytes that are not the marker mean a raw stream.
//
// With the engine's default compression, a stream is deflated, and inflated
// inside a host file, a batch of blocks at a time on up to four threads
// (BlockCoder.h): the same bytes, checks, errors and progress as one block at
// a time; reads, writes and progress stay on the caller's thread.
//
// The routines hold the source's and the target's file sections for the whole
// copy and raise engine errors through the engine given: 9217 naming the source
// on a failed read, 9218 naming the target on a short write, 15001 / 15002 from
// the compression hook.
#include <cstdint>
#include <string>

namespace quarry {

class TBaseFile;
class TDataEngine;

// Progress: the file's name and the percentage done; the result is not used.
using pCopyFileCallback = bool (*)(void* clientData, const std::string& fileName, uint16_t percentDone);

inline constexpr int32_t CopyBlockSize = 65536;
// The reading buffer for one compressed chunk; longer chunks are refused.
inline constexpr int32_t MaxCompressedChunkSize = 131072;
inline constexpr int32_t CompressionMarkerSize = 16;

struct TCopyProgress {
    void* ClientData = nullptr;
    pCopyFileCallback Callback = nullptr;
    uint16_t ProgressPercent = 0;
};

// Writes the stream of fromFile (read from position 0) at toFile's position.
// compression 0 writes the raw form.
void WriteCopyStream(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, TBaseFile& toFile,
                     int32_t toHandle, uint8_t compression, const TCopyProgress& progress);

// Reads a stream at fromFile's position into toFile from its position 0.
// totalBytes < 0: a standalone stream that ends with its file; otherwise a stream
// inside a host file whose output is exactly totalBytes.
void ReadCopyStream(TDataEngine& engine, TBaseFile& toFile, int32_t toHandle, TBaseFile& fromFile,
                    int32_t fromHandle, int64_t totalBytes, const TCopyProgress& progress);

// Reads past one stream of totalBytes output inside a host file, checking it as
// ReadCopyStream does, and leaves the host at the first byte after it.
void SkipCopyStream(TDataEngine& engine, TBaseFile& fromFile, int32_t fromHandle, int64_t totalBytes);

}  // namespace quarry
