#pragma once
// The update information file and its checks, free of any network access.
// The file is an ini text, at most 64 KiB, section Update: Version (four
// numbers "a.b.c.d"), Date ("mm/dd/yyyy"), Archive (an https address of the
// release archive), SHA256 (its digest, 64 hexadecimal digits), Size (the
// archive's size in bytes, the download's limit) and Notes (one line).
// Its detached signature is verified with OpenSSL against a PEM public key.
#include <cstdint>
#include <string>

namespace ui {

constexpr int64_t kUpdateInfoLimit = 64 * 1024;
constexpr int64_t kUpdateSignatureLimit = 16 * 1024;
constexpr int64_t kUpdateArchiveLimit = int64_t{1} << 30;

struct TUpdateInfo {
    std::string Version, Date, Archive, SHA256, Notes;
    int64_t Size = 0;
};

// False with the reason when a key is missing or malformed.
bool ParseUpdateInfo(const std::string& text, TUpdateInfo& info, std::string& reason);
// Compares "a.b.c.d" versions number by number: <0, 0, >0. A missing number counts 0.
int CompareVersions(const std::string& a, const std::string& b);
bool IsVersionText(const std::string& text);
bool IsHttpsAddress(const std::string& address);
// Lower-case hexadecimal SHA-256 of the bytes / of a file ("" when it cannot be read).
std::string Sha256Hex(const std::string& bytes);
std::string Sha256OfFile(const std::string& fileName);
// True when signature is a valid signature of data by the key (PEM text):
// SHA-256 with an RSA or EC key, or an Ed25519 key. False with a reason otherwise.
bool VerifyDetachedSignature(const std::string& data, const std::string& signature, const std::string& publicKeyPem,
                             std::string& reason);

}  // namespace ui
