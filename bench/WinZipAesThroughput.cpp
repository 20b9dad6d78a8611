// bench-libs: archive OpenSSL::Crypto
// Speed of the AES entry cipher: key set-up per entry (PBKDF2-HMAC-SHA1, 1000
// iterations) and AES-CTR with HMAC-SHA1 over the data, for each key length;
// also SHA-1 alone. Each is timed next to OpenSSL's library doing the same work
// in the same run (the same derivation, CTR over the same counters and HMAC of
// the coded bytes, the same digest); the ratio is ours over the peer's time
// (above 1 = slower). Each side runs three times, the best counts. A plain
// timed driver; never run as a test.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "archive/Sha1.h"
#include "archive/WinZipAes.h"

using namespace archive;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

static double Best(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, Seconds(start));
    }
    return best;
}

static const EVP_CIPHER* PeerCtr(int bits) {
    return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

int main() {
    std::vector<uint8_t> data(64 << 20, 0x5A);
    const double mib = double(data.size()) / (1 << 20);
    const char* password = "benchmark password";
    std::printf("%-28s %12s %12s %7s\n", "benchmark", "ours", "OpenSSL", "ratio");
    for (int bits : {128, 192, 256}) {
        const int entries = 50;
        const size_t keyLen = size_t(bits) / 8, derivedLen = 2 * keyLen + 2;
        double ourKeys = Best([&] {
                             for (int i = 0; i < entries; ++i) {
                                 TAESCryptoTransform t(bits, 2, 8);
                                 t.Initialize(Encryption, nullptr);
                                 t.GenerateKey(password);
                             }
                         }) /
                         entries;
        double peerKeys = Best([&] {
                              uint8_t salt[16] = {1, 2, 3}, derived[66];
                              for (int i = 0; i < entries; ++i)
                                  PKCS5_PBKDF2_HMAC_SHA1(password, int(std::char_traits<char>::length(password)),
                                                         salt, int(keyLen / 2), 1000, int(derivedLen), derived);
                          }) /
                          entries;
        std::printf("AES-%d key set-up (ms)      %12.3f %12.3f %7.2f\n", bits, ourKeys * 1000, peerKeys * 1000,
                    ourKeys / peerKeys);

        double ours = Best([&] {
            TAESCryptoTransform t(bits, 2, 8);
            t.Initialize(Encryption, nullptr);
            t.GenerateKey(password);
            for (size_t at = 0; at < data.size(); at += 1 << 20)
                t.EncryptBuffer(data.data(), at, 1 << 20, data.data(), at);
            t.GetFileStorageEndBlock();
        });
        double peer = Best([&] {
            uint8_t key[32] = {7}, iv[16] = {1}, mac[EVP_MAX_MD_SIZE];
            EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
            EVP_EncryptInit_ex(c, PeerCtr(bits), nullptr, key, iv);
            EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, key, keyLen);
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, pkey);
            for (size_t at = 0; at < data.size(); at += 1 << 20) {
                int outLen = 0;
                EVP_EncryptUpdate(c, data.data() + at, &outLen, data.data() + at, 1 << 20);
                EVP_DigestSignUpdate(md, data.data() + at, size_t(outLen));
            }
            size_t sigLen = sizeof(mac);
            EVP_DigestSignFinal(md, mac, &sigLen);
            EVP_MD_CTX_free(md);
            EVP_PKEY_free(pkey);
            EVP_CIPHER_CTX_free(c);
        });
        std::printf("AES-%d CTR + HMAC (MiB/s)   %12.1f %12.1f %7.2f\n", bits, mib / ours, mib / peer, ours / peer);
    }
    double ours = Best([&] {
        THashContext context;
        Sha1Init(context);
        Sha1Update(context, data.data(), uint32_t(data.size()));
        THashDigest digest;
        Sha1Final(context, digest);
    });
    double peer = Best([&] {
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr);
    });
    std::printf("SHA-1 (MiB/s)               %12.1f %12.1f %7.2f\n", mib / ours, mib / peer, ours / peer);
    return 0;
}
