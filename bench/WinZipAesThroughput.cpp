// bench-libs: archive
// Speed of the AES entry cipher: key set-up per entry (PBKDF2-HMAC-SHA1, 1000
// iterations) and AES-CTR with HMAC-SHA1 over the data, for each key length;
// also SHA-1 alone. A plain timed driver; never run as a test.
#include <chrono>
#include <cstdio>
#include <vector>

#include "archive/Sha1.h"
#include "archive/WinZipAes.h"

using namespace archive;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int main() {
    std::vector<uint8_t> data(64 << 20, 0x5A);
    for (int bits : {128, 192, 256}) {
        auto start = Clock::now();
        const int entries = 50;
        for (int i = 0; i < entries; ++i) {
            TAESCryptoTransform t(bits, 2, 8);
            t.Initialize(Encryption, nullptr);
            t.GenerateKey("benchmark password");
        }
        double keySetUp = Seconds(start) / entries;

        TAESCryptoTransform t(bits, 2, 8);
        t.Initialize(Encryption, nullptr);
        t.GenerateKey("benchmark password");
        start = Clock::now();
        for (size_t at = 0; at < data.size(); at += 1 << 20) t.EncryptBuffer(data.data(), at, 1 << 20, data.data(), at);
        t.GetFileStorageEndBlock();
        double mbps = double(data.size()) / (1 << 20) / Seconds(start);
        std::printf("AES-%d entry: key set-up %.2f ms, CTR + HMAC-SHA1 %.1f MiB/s\n", bits, keySetUp * 1000, mbps);
    }
    THashContext context;
    Sha1Init(context);
    auto start = Clock::now();
    Sha1Update(context, data.data(), uint32_t(data.size()));
    THashDigest digest;
    Sha1Final(context, digest);
    std::printf("SHA-1: %.1f MiB/s\n", double(data.size()) / (1 << 20) / Seconds(start));
    return 0;
}
