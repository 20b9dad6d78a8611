// The AES entry reader over a fuzzed entry body with a fixed password: the
// first byte picks the key length, the rest is the start block (salt and
// verification value), the encrypted data and the 10-byte trailer. The reader
// may refuse the password or find the data altered; it must not fail otherwise.
// The same bytes as plain data, encrypted by the writer, must come back from
// the reader exactly, with the password accepted and the trailer verified, and
// a changed byte of the encrypted data must fail the trailer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/SCExcept.h"
#include "archive/WinZipAes.h"
#include "archive/WinZipAesEntryCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace archive;
    if (size < 1) return 0;
    static const TSCCryptoAlgorithm kAlgorithms[] = {caAES_128, caAES_192, caAES_256};
    const TSCCryptoAlgorithm algorithm = kAlgorithms[data[0] % 3];
    std::vector<uint8_t> body(data + 1, data + size);
    try {
        auto dec = MakeAesEntryDecryptor(algorithm, TSCZipCentralDir());
        TMemoryStream stream(body);
        bool ok = dec->CheckPassword(stream, "pw");
        // A second round, as the password loop does after a refusal.
        stream.SetPosition(0);
        ok = dec->CheckPassword(stream, "pw") || ok;
        const size_t head = dec->HeaderSize(), trail = dec->TrailerSize();
        if (body.size() >= head + trail) {
            std::vector<uint8_t> payload(body.begin() + int64_t(head), body.end() - int64_t(trail));
            dec->Decrypt(payload.data(), payload.size());
            dec->VerifyTrailer(body.data() + body.size() - trail, trail);
        }
        (void)ok;
    } catch (const ESCException&) {
    } catch (const EArchiveError&) {
    }

    // The transform itself, with the start block and trailer handed over as buffers.
    try {
        TAESCryptoTransform t(AesKeyBits(algorithm), kAesVendorVersionAE2, 0);
        t.Initialize(Decryption, nullptr);
        t.GenerateKey("pw");
        t.LoadFileStorageStartBlock(body.data(), body.size());
        t.CheckPassword("pw", nullptr);
        size_t head = t.GetFileStorageStartBlockSize();
        if (body.size() > head) {
            std::vector<uint8_t> rest(body.begin() + int64_t(head), body.end());
            t.DecryptBuffer(rest.data(), 0, uint32_t(rest.size()), rest.data(), 0);
            TMemoryStream trailer(std::vector<uint8_t>(body.end() - int64_t(std::min<size_t>(10, body.size())), body.end()));
            t.LoadFileStorageEndBlock(trailer, 0);
            t.IsDirItemCorrupted(nullptr, 0);
        }
    } catch (const ESCException&) {
    } catch (const EArchiveError&) {
    }
    // The round trip through the writer and the reader.
    {
        auto enc = MakeAesEntryEncryptor(algorithm, "pw", static_cast<int64_t>(body.size()));
        std::vector<uint8_t> header = enc->Header(0);
        std::vector<uint8_t> sealed = body;
        if (!sealed.empty()) enc->Encrypt(sealed.data(), sealed.size());
        std::vector<uint8_t> trailer = enc->Trailer();
        auto dec = MakeAesEntryDecryptor(algorithm, TSCZipCentralDir());
        TMemoryStream start(header);
        if (header.size() != dec->HeaderSize() || trailer.size() != dec->TrailerSize() || !dec->CheckPassword(start, "pw")) {
            std::fprintf(stderr, "the reader refuses what the writer made\n");
            std::abort();
        }
        std::vector<uint8_t> opened = sealed;
        if (!opened.empty()) dec->Decrypt(opened.data(), opened.size());
        if (opened != body || !dec->VerifyTrailer(trailer.data(), trailer.size())) {
            std::fprintf(stderr, "the reader does not give back what the writer sealed\n");
            std::abort();
        }
        if (!sealed.empty()) {
            auto changed = MakeAesEntryDecryptor(algorithm, TSCZipCentralDir());
            TMemoryStream again(header);
            changed->CheckPassword(again, "pw");
            sealed[sealed.size() / 2] ^= 0x01;
            changed->Decrypt(sealed.data(), sealed.size());
            if (changed->VerifyTrailer(trailer.data(), trailer.size())) {
                std::fprintf(stderr, "a changed byte passed the authentication\n");
                std::abort();
            }
        }
    }
    return 0;
}
