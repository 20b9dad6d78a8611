/*
 * Checks update information and files and reports failures as a reason text or an empty string.
 * ParseUpdateInfo reads the ini text and accepts it only when every required field passes its
 * format check. The digest functions give lower-case hexadecimal, the same form in which the
 * parsed SHA256 is stored, so the two can be compared as strings. VerifyDetachedSignature works on
 * the raw text and does not depend on the parsing.
 */
#include "platform/ui/UpdateInfo.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/ui/IniDocument.h"

namespace ui {

namespace {

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        // Touches ASCII letters only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool IsDateText(const std::string& s) {
    // The fixed length and the slashes at 2 and 5 come first, so the substr calls below stay in
    // range and stoi gets just two digits.
    if (s.size() != 10 || s[2] != '/' || s[5] != '/') return false;
    if (!AllDigits(s.substr(0, 2)) || !AllDigits(s.substr(3, 2)) || !AllDigits(s.substr(6))) return false;
    int month = std::stoi(s.substr(0, 2)), day = std::stoi(s.substr(3, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

bool IsVersionText(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part, as in "1..2.3" or after a final dot, fails here. Nine digits at most keep
        // each number within 32 bits.
        if (!AllDigits(part) || part.size() > 9) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

int CompareVersions(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long long x = 0, y = 0;
        while (i < a.size() && a[i] != '.') x = x * 10 + (a[i++] - '0');
        while (j < b.size() && b[j] != '.') y = y * 10 + (b[j++] - '0');
        if (x != y) return x < y ? -1 : 1;
        // Steps over the dot the number ended at.
        if (i < a.size()) ++i;
        if (j < b.size()) ++j;
    }
    return 0;
}

bool IsHttpsAddress(const std::string& address) {
    // The prefix has 8 characters and something must follow it; the scheme may be in any case.
    return address.size() > 8 && Lower(address.substr(0, 8)) == "https://";
}

bool ParseUpdateInfo(const std::string& text, TUpdateInfo& info, std::string& reason) {
    if (static_cast<int64_t>(text.size()) > kUpdateInfoLimit) {
        reason = "the update information is too large";
        return false;
    }
    TIniDocument d(text);
    auto get = [&](const char* key, std::string& out) {
        auto v = d.Value("Update", key);
        if (!v) {
            reason = std::string("the update information has no ") + key;
            return false;
        }
        out = *v;
        return true;
    };
    // Everything is gathered in a local value, so info stays untouched when the function returns
    // false.
    TUpdateInfo r;
    std::string size;
    // Stops at the first missing key, which is the one the reason names.
    if (!get("Version", r.Version) || !get("Date", r.Date) || !get("Archive", r.Archive) || !get("SHA256", r.SHA256) ||
        !get("Size", size)) {
        return false;
    }
    // Notes may be absent and then stays empty.
    if (auto notes = d.Value("Update", "Notes")) r.Notes = *notes;
    if (!IsVersionText(r.Version)) {
        reason = "the update information has an invalid version";
        return false;
    }
    if (!IsDateText(r.Date)) {
        reason = "the update information has an invalid date";
        return false;
    }
    if (!IsHttpsAddress(r.Archive)) {
        reason = "the release archive is not offered over HTTPS";
        return false;
    }
    // Lowered before the check, so that upper-case digits are accepted and later compare equal to
    // Sha256OfFile.
    r.SHA256 = Lower(r.SHA256);
    if (r.SHA256.size() != 64 || r.SHA256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        reason = "the update information has an invalid digest";
        return false;
    }
    // The order matters: digits only and at most 12 of them means stoll can neither throw nor
    // overflow. Zero is refused, and the largest size accepted is 1073741824 bytes.
    if (!AllDigits(size) || size.size() > 12 || std::stoll(size) <= 0 || std::stoll(size) > kUpdateArchiveLimit) {
        reason = "the update information has an invalid size";
        return false;
    }
    r.Size = std::stoll(size);
    info = r;
    return true;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
    return Hex(digest, length);
}

std::string Sha256OfFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return "";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last block is usually short and sets the stream's fail state, yet its bytes still
        // count; gcount tells how many there are.
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(in.gcount())) != 1) return "";
    }
    // Separates a read error from the normal end of the file, so a partly read file gets no
    // digest.
    if (in.bad()) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return "";
    return Hex(digest, length);
}

bool VerifyDetachedSignature(const std::string& data, const std::string& signature, const std::string& publicKeyPem,
                             std::string& reason) {
    // The BIO reads the caller's string in place without a copy.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())),
                                                  BIO_free);
    if (!bio) {
        reason = "the update key cannot be read";
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key) {
        reason = "the update key cannot be read";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const int type = EVP_PKEY_get_base_id(key.get());
    // The Ed25519 and Ed448 schemes hash the message themselves, and OpenSSL requires a null
    // digest for them; other key types use SHA-256.
    const EVP_MD* md = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
        reason = "the update key cannot be used";
        return false;
    }
    int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A wrong signature gives 0 and other errors may give a negative value, so only 1 counts as
    // success.
    if (ok != 1) {
        reason = "the signature of the update information does not verify";
        return false;
    }
    return true;
}

}  // namespace ui
