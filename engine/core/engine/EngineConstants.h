#pragma once
// Values that the engine's files, streams and peers depend on and that are ours
// to choose. Each is chosen once, here, and never changed: a stored table, a
// backup or a remote peer written with one value must stay readable.
#include <cstdint>
#include <string>

namespace quarry {

// The engine's built-in signature text. Its MD5 digest marks every table file
// header, copy stream, backup file and remote message; readers accept the digest
// of the configured signature or of this text.
inline constexpr const char* DefaultSignatureText = "Quarry Database Engine Signature";

// Text whose MD5 digest opens a compressed copy stream (told apart from a raw one
// by these 16 bytes).
inline constexpr const char* CompressionMarkerText = "Quarry Compressed Copy Stream";

// Seed and addend of the byte scrambler for the oldest server configuration
// files and for the passwords of tables of older versions.
inline constexpr uint8_t ConfigScrambleSeed = 0xA7;
inline constexpr uint8_t ConfigScrambleAddend = 0x3D;
inline constexpr uint8_t OldTablePasswordScrambleSeed = 0x5B;
inline constexpr uint8_t OldTablePasswordScrambleAddend = 0xC1;

// Slots of 32 bits that once held a pointer (BLOB handles in record buffers,
// object references on the wire) hold a handle number from a handle table
// instead; 0 is never a valid handle.
inline constexpr uint32_t NoHandle = 0;

// Engine versions are 8-byte fixed-point numbers with four decimal places:
// 43700 stands for 4.37. Peers and files compare them to decide which optional
// fields they carry.
using TEngineVersion = int64_t;
inline constexpr TEngineVersion EngineVersion = 43700;
inline constexpr uint32_t EngineBuildNumber = 1;

// "4.37": the version with "." as separator, at least two decimals, trailing
// zeros beyond those dropped (43750 gives "4.375", 43000 gives "4.30").
std::string EngineVersionToStr(TEngineVersion version);

}  // namespace quarry
