#pragma once
// The bytes of the server's configuration file ("<name>.scf").
//
//   offset 0, 8 bytes  the version, little-endian, version x 10000 (43700 = 4.37)
//   offset 8           from 4.00 on: the body, compressed as one zlib stream at
//                      level 9, then Blowfish-CBC (zero initial value, keyed by
//                      the MD5 digest of the configuration password) over its
//                      whole 8-byte blocks, a shorter tail left plain;
//                      before 4.00: the oldest body, plain, with scrambled short texts
//
// The body's fields and the versions that carry them are in the .cpp (Field
// gates). Writers write only 4.37; readers take the three generations: before
// 4.00, 4.00 to 4.04 (no procedures), and after 4.04; a version above 4.37 reads
// as 4.37. Every count and length is checked against the bytes that are left
// before anything is allocated; a body that ends early, a count out of bounds, a
// stream that does not inflate (the wrong password) raise EConfigurationFileError
// and yield nothing. Pure functions; thread-safe.
#include "engine/core/engine/EngineConstants.h"
#include "engine/server/ConfigurationData.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry::server {

inline constexpr TEngineVersion ConfigurationFileVersion = 43700;
// The most bytes a configuration file or its inflated body may have.
inline constexpr size_t MaxConfigurationBytes = 64u << 20;

class EConfigurationFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The whole file for the current version.
std::vector<uint8_t> EncodeConfigurationFile(const TConfigurationData& data, const std::string& password);
// Reads a file of any generation.
TConfigurationData DecodeConfigurationFile(const std::vector<uint8_t>& bytes, const std::string& password);

// The plain body of a version from 4.00 on, and its reader.
std::vector<uint8_t> EncodeConfigurationBody(const TConfigurationData& data, TEngineVersion version);
TConfigurationData DecodeConfigurationBody(const uint8_t* body, size_t size, TEngineVersion version);

// A file of the oldest generation (version below 4.00): the server never writes
// one; tests and fuzz seeds do.
std::vector<uint8_t> EncodeOldestConfigurationFile(const TConfigurationData& data, TEngineVersion version);

// The engine's cipher over a buffer as the file uses it, in place.
void EncryptConfigurationBytes(std::vector<uint8_t>& bytes, const std::string& password);
void DecryptConfigurationBytes(std::vector<uint8_t>& bytes, const std::string& password);

}  // namespace quarry::server
