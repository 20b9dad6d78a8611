/*
 * Builds the chaining modes, the keying steps and the key-stream counter on top of a derived
 * class's EncodeBlock and DecodeBlock, and keeps a registry of cipher classes by name. A cipher
 * has to be keyed before it codes: EndInit fixes the start vector in FVector and marks the object
 * ready. Code then chains through FFeedback, so successive calls continue one message until Done
 * puts the start vector back. Counter mode keeps its state apart, in the ctrMode_ fields, which
 * Done leaves alone.
 */
#include "archive/Cipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "archive/AesCipher.h"
#include "archive/HashProtection.h"

namespace archive {

namespace {

// dest may be the same buffer as a or b; the callers often fold into an operand in place.
void Xor(uint8_t* dest, const uint8_t* a, const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) dest[i] = a[i] ^ b[i];
}

// The counter has the same byte order in the block on every host, so data coded on one machine
// decodes on another.
void StoreLittle64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    for (size_t i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
#endif
}

// Writing through a volatile pointer keeps the compiler from dropping the zeros as dead stores
// before the memory is freed.
void WipeBytes(std::vector<uint8_t>& v) {
    volatile uint8_t* p = v.data();
    for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

}  // namespace

// FUser holds 32-bit words, so its byte size is rounded up: 480 bytes make 120 words, 481 would
// make 121. The object starts unkeyed, and coding throws until EndInit has run.
TCipher::TCipher(const TCipherContext& context, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      FHashClass(&THash_RipeMD256::Create),
      FKeySize(context.KeySize),
      FBufSize(context.BufSize),
      FUserSize(context.UserSize),
      FBuffer(context.BufSize),
      FVector(context.BufSize),
      FFeedback(context.BufSize),
      FUser((context.UserSize + 3) / 4),
      ctrMode_Position(context.BufSize),
      ctrMode_EncryptionBlock(context.BufSize),
      ctrMode_Nonce(context.BufSize) {
    TCipher::Protect();
}

TCipher::~TCipher() {
    TCipher::Protect();
    // Protect does not touch the last key-stream block, so it is wiped separately.
    WipeBytes(ctrMode_EncryptionBlock);
}

void TCipher::ChangeFlag(uint8_t flag, bool on) {
    if (on)
        FFlags |= flag;
    else
        FFlags &= uint8_t(~flag);
}

// Forgets the key: the flags go first, then the buffers are overwritten with two patterns before
// they get their resting values. FVector rests at 0xFF, and that value matters, because EndInit
// encodes whatever FVector holds when no start vector is given.
void TCipher::Protect() {
    ChangeFlag(kFlagHasHashKey | kFlagInitialized, false);
    for (uint8_t pattern : {uint8_t(0xAA), uint8_t(0x55)}) {
        std::fill(FVector.begin(), FVector.end(), pattern);
        std::fill(FFeedback.begin(), FFeedback.end(), pattern);
        std::fill(FBuffer.begin(), FBuffer.end(), pattern);
        std::fill(FUser.begin(), FUser.end(), uint32_t(pattern) * 0x01010101u);
    }
    std::fill(FVector.begin(), FVector.end(), 0xFF);
    std::fill(FFeedback.begin(), FFeedback.end(), 0xFF);
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    std::fill(FUser.begin(), FUser.end(), 0);
    std::fill(ctrMode_Nonce.begin(), ctrMode_Nonce.end(), 0);
    // A new key starts a new key stream.
    ctrMode_Position = FBufSize;
}

// The round keys must be in place, since without a start vector one is made by encoding FVector in
// place. EncodeBlock is called directly because EncodeBuffer would throw before the flag is set. A
// given iVector must hold FBufSize bytes.
void TCipher::EndInit(const uint8_t* iVector) {
    if (iVector != nullptr)
        std::memcpy(FVector.data(), iVector, FBufSize);
    else
        EncodeBlock(FVector.data(), FVector.data());
    FFeedback = FVector;
    ChangeFlag(kFlagInitialized, true);
}

// The final feedback is kept in FBuffer before the start vector returns; for the MAC modes that is
// the code of the message. If the feedback equals the start vector, FBuffer stays as it was.
void TCipher::Done() {
    if (FFeedback != FVector) {
        FBuffer = FFeedback;
        FFeedback = FVector;
    }
}

void TCipher::CheckKeySize(int size) const {
    if (size > int(FKeySize))
        throw ECipherException("Length from Encryptionkey is invalid.\r\nKeysize for " + std::string(ClassName()) +
                                   " must be to 0-" + std::to_string(FKeySize) + " bytes",
                               kCipherErrKeySize);
}

void TCipher::RaiseNotInitialized() const {
    throw ECipherException(std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
                           kCipherErrNotInitialized);
}

void TCipher::KnownAnswer() const { RaiseNotImplemented(14); }
void TCipher::SelfTest() const { RaiseNotImplemented(14); }

std::shared_ptr<THash> TCipher::Hash() {
    if (!FHash) FHash = FHashClass();
    return FHash;
}

// A null class selects the default. The cached hash object is dropped only when the class changes,
// and Hash makes the next one on demand.
void TCipher::SetHashClass(THashClass hashClass) {
    if (hashClass == nullptr) hashClass = &THash_RipeMD256::Create;
    if (hashClass != FHashClass) FHash.reset();
    FHashClass = hashClass;
}

void TCipher::InitKey(const std::string& key, const uint8_t* iVector) {
    std::shared_ptr<THash> hash = Hash();
    hash->Init();
    hash->Calc(key.data(), key.size());
    hash->Done();
    uint8_t* digest = hash->DigestBytes();
    size_t digestSize = hash->DigestKeySize();
    Init(digest, int(std::min(digestSize, FKeySize)), iVector);
    // Overwrites the digest with its own encoded form once it has served as the key, which needs
    // the cipher keyed first. Done then undoes the effect on the feedback. In counter mode the
    // call also moves the counter on, and Done does not rewind it, so leaving this step out would
    // change the output that follows.
    EncodeBuffer(digest, digest, digestSize);
    Done();
    ChangeFlag(kFlagHasHashKey, true);
}

// keyLength is cut to the bytes present before it is checked: 40 with a 16-byte vector counts as
// 16, while 40 with a 40-byte vector throws for a cipher with 32-byte keys. Afterwards the whole
// vector is replaced by its encoded form, not just the first keyLength bytes.
void TCipher::InitKey(std::vector<uint8_t>& key, size_t keyLength, const uint8_t* iVector) {
    keyLength = std::min(keyLength, key.size());
    // The limit is the largest int, so a huge length cannot turn negative in the cast and slip
    // under the check.
    CheckKeySize(int(std::min(keyLength, size_t(0x7FFFFFFF))));
    Init(key.data(), int(keyLength), iVector);
    std::vector<uint8_t> hidden(key.size());
    EncodeBuffer(key.data(), hidden.data(), key.size());
    WipeBytes(key);
    key = std::move(hidden);
    Done();
    ChangeFlag(kFlagHasHashKey, true);
}

// Every action but paCalc starts from the start vector again; paCalc carries the present feedback
// on. Wiping is refused here and in CodeEnd.
void TCipher::CodeBegin(TPAction action) {
    if (!Initialized()) RaiseNotInitialized();
    if (action != paCalc) {
        if (action == paWipe) RaiseNotImplemented(12);
        Done();
    }
    TProtection::CodeBegin(action);
}

void TCipher::CodeEnd(TPAction action) {
    TProtection::CodeEnd(action);
    if (action != paCalc) {
        if (action == paWipe) RaiseNotImplemented(12);
        Done();
    }
}

// Decoding runs the two steps in the opposite order to encoding, so the step applied last is
// undone first.
void TCipher::CodeData(uint8_t* buffer, size_t bufferSize, TPAction action) {
    if (action == paDecode) {
        if (HasAction(action)) DecodeBuffer(buffer, buffer, bufferSize);
        TProtection::CodeData(buffer, bufferSize, action);
    } else {
        TProtection::CodeData(buffer, bufferSize, action);
        if (HasAction(action)) EncodeBuffer(buffer, buffer, bufferSize);
    }
}

void TCipher::EncodeBuffer(const void* source, void* dest, size_t dataSize) {
    if (!Initialized()) RaiseNotInitialized();
    Code(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), dataSize, false);
}

void TCipher::DecodeBuffer(const void* source, void* dest, size_t dataSize) {
    if (!Initialized()) RaiseNotInitialized();
    Code(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), dataSize, true);
}

void TCipher::EncodeBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) EncodeBlock(in + i * FBufSize, out + i * FBufSize);
}

// False tells CodeCounterBlocks that nothing was coded, and it then uses its own loop. A class
// with a faster way overrides this.
bool TCipher::CodeCounterRun(uint64_t, const uint8_t*, const uint8_t*, uint8_t*, size_t, uint8_t*) { return false; }

// Codes as many whole blocks as fit and returns their size in bytes, or 0 when the block size does
// not suit the word-wise loop; the caller does the rest through NextCounterBlock. Both ways must
// produce the same key stream and leave the same state behind.
size_t TCipher::CodeCounterBlocks(const uint8_t* s, uint8_t* d, size_t size) {
    // Whole key-stream blocks a run at a time: the counters of the run are laid
    // out, coded in one call, and folded into the data a word at a time.
    constexpr size_t kRun = 4096;
    const size_t b = FBufSize;
    if (b == 0 || b > kRun || b % 8 != 0) return 0;
    alignas(16) uint8_t counters[kRun], stream[kRun];
    // The counter is the little-endian integer of the first 8 bytes; the rest
    // of the block never changes.
    uint8_t* nonce = ctrMode_Nonce.data();
    uint64_t counter = 0;
    for (size_t i = 0; i < 8; ++i) counter |= uint64_t(nonce[i]) << (8 * i);
    // The counter passed is the last one used, so the run starts at counter + 1. With the counter
    // at 5, 16-byte blocks and 40 bytes of data, two blocks use 6 and 7, 7 is stored and 32 is
    // returned.
    if (const size_t blocks = size / b;
        blocks > 0 && CodeCounterRun(counter, nonce, s, d, blocks, ctrMode_EncryptionBlock.data())) {
        StoreLittle64(nonce, counter + blocks);
        return blocks * b;
    }
    // Every slot gets the full nonce once, 256 slots for 16-byte blocks; later rounds rewrite only
    // the first 8 bytes of each.
    for (size_t k = 0; k < kRun / b; ++k) std::memcpy(counters + k * b, nonce, b);
    size_t done = 0;
    while (size - done >= b) {
        const size_t blocks = std::min(kRun / b, (size - done) / b);
        for (size_t k = 0; k < blocks; ++k) {
            ++counter;
            StoreLittle64(counters + k * b, counter);
        }
        EncodeBlocks(counters, stream, blocks);
        const size_t bytes = blocks * b;
        for (size_t at = 0; at < bytes; at += 8) {
            uint64_t x, k;
            // memcpy allows unaligned data, and each word is read before it is written, so s and d
            // may be the same buffer.
            std::memcpy(&x, s + done + at, 8);
            std::memcpy(&k, stream + at, 8);
            x ^= k;
            std::memcpy(d + done + at, &x, 8);
        }
        // The last key-stream block is kept, as NextCounterBlock would have left it.
        std::memcpy(ctrMode_EncryptionBlock.data(), stream + bytes - b, b);
        done += bytes;
    }
    StoreLittle64(nonce, counter);
    std::memset(stream, 0, sizeof(stream));
    // Tells the compiler that the stream buffer may be read here, so that it cannot drop the
    // clearing above.
    __asm__ __volatile__("" : : "r"(stream) : "memory");
    return done;
}

void TCipher::NextCounterBlock() {
    // The counter is a little-endian integer over the first 8 bytes of the block.
    size_t width = std::min<size_t>(8, FBufSize);
    // Adds one with carry: the bytes FF 01 become 00 02. The loop stops at the first byte that
    // does not wrap to zero, and after all eight have wrapped the count starts again from 0.
    for (size_t i = 0; i < width; ++i)
        if (++ctrMode_Nonce[i] != 0) break;
    EncodeBlock(ctrMode_Nonce.data(), ctrMode_EncryptionBlock.data());
    ctrMode_Position = 0;
}

void TCipher::MacTail(const uint8_t* s, size_t tail) {
    // K := E(F); F := F xor K; the tail bytes are folded into F as well, so
    // that the code depends on every byte of the message.
    uint8_t* f = FFeedback.data();
    EncodeBlock(f, FBuffer.data());
    Xor(f, f, FBuffer.data(), FBufSize);
    Xor(f, f, s, tail);
}

// Codes size bytes from s to d in the mode FMode. With 16-byte blocks a size of 35 splits into 32
// whole bytes and a tail of 3. The MAC modes write nothing to d and ignore decode; their result is
// the feedback. f and work point into the members, so the chain carries over to the next call.
void TCipher::Code(const uint8_t* s, uint8_t* d, size_t size, bool decode) {
    const size_t b = FBufSize;
    uint8_t* f = FFeedback.data();
    uint8_t* work = FBuffer.data();
    std::vector<uint8_t> block(b), saved(b);
    const size_t whole = size - size % b;
    const size_t tail = size % b;

    // Covers a short tail with key stream, so the output is as long as the input. The same step
    // codes and decodes, because the feedback changes by the key stream alone and not by the data.
    auto ctsTail = [&](const uint8_t* src, uint8_t* dst) {
        EncodeBlock(f, work);
        Xor(dst, src, work, tail);
        Xor(f, f, work, b);
    };
    // Drops the oldest byte of the feedback and appends the new one; the ranges overlap, hence
    // memmove.
    auto shiftIn = [&](uint8_t value) {
        std::memmove(f, f + 1, b - 1);
        f[b - 1] = value;
    };

    switch (FMode) {
        case cmCTS:
        case cmCBC:
            // The two modes differ in the feedback: cmCBC replaces it with the ciphertext block,
            // cmCTS folds that block into it. Both directions must use the ciphertext, or decoding
            // loses step after the first block.
            for (size_t at = 0; at < whole; at += b) {
                if (!decode) {
                    Xor(block.data(), s + at, f, b);
                    EncodeBlock(block.data(), d + at);
                    if (FMode == cmCTS)
                        Xor(f, f, d + at, b);
                    else
                        std::memcpy(f, d + at, b);
                } else {
                    // The ciphertext is copied first because d may be s, and it is still needed
                    // for the feedback after the plain text has overwritten it.
                    std::memcpy(saved.data(), s + at, b);
                    DecodeBlock(saved.data(), block.data());
                    Xor(d + at, block.data(), f, b);
                    if (FMode == cmCTS)
                        Xor(f, f, saved.data(), b);
                    else
                        std::memcpy(f, saved.data(), b);
                }
            }
            if (tail > 0) ctsTail(s + whole, d + whole);
            break;
        case cmCFB:
        case cmOFB:
            for (size_t i = 0; i < size; ++i) {
                // One block is encoded for each byte and only its first byte is used, in both
                // directions. cmCFB feeds back the ciphertext byte, which is the input when
                // decoding and the output when encoding; cmOFB feeds back the key byte.
                EncodeBlock(f, work);
                uint8_t in = s[i];
                uint8_t out = uint8_t(in ^ work[0]);
                d[i] = out;
                if (FMode == cmOFB)
                    shiftIn(work[0]);
                else
                    shiftIn(decode ? in : out);
            }
            break;
        case cmCTR:
            // Uses up a started key-stream block first, then whole blocks in a run, then part of a
            // new one. With 16-byte blocks, position 12 and 50 bytes, that is 4, 32 and 14 bytes,
            // and the next call goes on at position 14.
            for (size_t i = 0; i < size;) {
                if (ctrMode_Position >= b) {
                    // ctrMode_Position stays at b: the run used its last block whole.
                    const size_t run = CodeCounterBlocks(s + i, d + i, size - i);
                    i += run;
                    if (i == size) break;
                    NextCounterBlock();
                }
                const size_t n = std::min(b - ctrMode_Position, size - i);
                const uint8_t* key = ctrMode_EncryptionBlock.data() + ctrMode_Position;
                for (size_t k = 0; k < n; ++k) d[i + k] = s[i + k] ^ key[k];
                ctrMode_Position += n;
                i += n;
            }
            break;
        case cmECB:
            // A tail shorter than a block could not be decoded again: refused.
            if (tail > 0)
                throw ECipherException(std::string(ClassName()) + ": ECB mode codes whole blocks only",
                                       kCipherErrPartialBlock);
            for (size_t at = 0; at < whole; at += b) {
                if (decode)
                    DecodeBlock(s + at, d + at);
                else
                    EncodeBlock(s + at, d + at);
            }
            break;
        case cmCTSMAC:
        case cmCBCMAC:
            // The same chaining as in cmCTS and cmCBC, except that the encoded blocks go only into
            // the feedback.
            for (size_t at = 0; at < whole; at += b) {
                Xor(block.data(), s + at, f, b);
                if (FMode == cmCTSMAC) {
                    EncodeBlock(block.data(), work);
                    Xor(f, f, work, b);
                } else {
                    EncodeBlock(block.data(), f);
                }
            }
            if (tail > 0) MacTail(s + whole, tail);
            break;
        case cmCFBMAC:
            for (size_t i = 0; i < size; ++i) {
                EncodeBlock(f, work);
                // The ciphertext byte of cmCFB is shifted into the feedback and otherwise
                // discarded.
                shiftIn(uint8_t(s[i] ^ work[0]));
            }
            break;
    }
}

namespace {

struct TCipherRegistry {
    std::mutex Lock;
    std::vector<TCipherClassEntry> Entries;
};

std::shared_ptr<TCipher> MakeRijndael() { return std::make_shared<TCipher_Rijndael>(); }

// The registry is created on first use and never freed, so static initialisers and destructors of
// other units can use it in whatever order they run. Callers take Lock before they touch Entries.
TCipherRegistry& CipherRegistry() {
    static TCipherRegistry* registry = [] {
        auto* r = new TCipherRegistry;
        r->Entries.push_back({"Rijndael=", "TCipher_Rijndael", &MakeRijndael});
        return r;
    }();
    return *registry;
}

// "TCipher_Rijndael" gives "Rijndael"; without an underscore only a leading T is removed.
std::string NameFromClassName(const std::string& className) {
    size_t underscore = className.find('_');
    if (underscore != std::string::npos) return className.substr(underscore + 1);
    if (!className.empty() && className[0] == 'T') return className.substr(1);
    return className;
}

// Changes ASCII letters only, so matching does not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

}  // namespace

// A name that is empty or all spaces is replaced by one made from the class name. Registering a
// class name again updates its entry in place, so the list keeps its order and holds no class
// twice.
void RegisterCipherClass(const std::string& className, TCipherFactory factory, const std::string& name,
                         const std::string& description) {
    std::string shown = name.find_first_not_of(' ') == std::string::npos ? NameFromClassName(className) : name;
    TCipherRegistry& registry = CipherRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (TCipherClassEntry& entry : registry.Entries)
        if (entry.ClassName == className) {
            entry.Line = shown + "=" + description;
            entry.Factory = factory;
            return;
        }
    registry.Entries.push_back({shown + "=" + description, className, factory});
}

// Returns a copy taken under the lock, so the caller can walk it while others register.
std::vector<TCipherClassEntry> RegisteredCipherClasses() {
    TCipherRegistry& registry = CipherRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    return registry.Entries;
}

// Compares the part of Line before the first "=", ignoring case. If two classes share a shown
// name, the one registered first is found; an unknown name gives nullptr.
TCipherFactory FindCipherClass(const std::string& name) {
    TCipherRegistry& registry = CipherRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (const TCipherClassEntry& entry : registry.Entries)
        if (Upper(entry.Line.substr(0, entry.Line.find('='))) == Upper(name)) return entry.Factory;
    return nullptr;
}

}  // namespace archive
