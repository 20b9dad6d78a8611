/*
 * Runs data through a chain of protections, coding it in place. Buffers, streams, files and
 * strings go through the same bracket: CodeBegin, one or more CodeData calls, then CodeEnd. The
 * base versions of these three only hand the call to the next object in the chain. Files are coded
 * as streams, streams in chunks and strings as one buffer. Progress is reported for streams alone,
 * through one callback shared by the process.
 */
#include "archive/CipherProtection.h"

#include <atomic>
#include <string>
#include <vector>

#include "archive/ArchiveStreams.h"
#include "archive/StringFormat.h"
#include "platform/rtl/ScopeGuard.h"

namespace archive {

namespace {

// A multiple of 8 and 16, so with blocks of those sizes only the last chunk of a stream can end in
// a partial block.
constexpr int64_t kChunkSize = 4096;
std::atomic<TProtectionProgress> gProgress{nullptr};

// Folds only a to z ('a' is 97, less 32 gives 'A', 65); bytes outside ASCII must match exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void RaiseNotImplemented(int number) {
    // The texts differ in the case of one letter between numbers, as they always have.
    const char* word = (number == 2 || number == 4) ? "Not Implemented " : "Not implemented ";
    throw EArchiveError(word + std::to_string(number));
}

void SetProtectionProgress(TProtectionProgress progress) { gProgress.store(progress); }

void TProtection::ReportProgress(const void* sender, int64_t current, int64_t maximal) {
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // changes the callback in between.
    TProtectionProgress progress = gProgress.load();
    if (progress != nullptr) progress(sender, current, maximal);
}

TProtection::TProtection(std::shared_ptr<TProtection> protection) : FProtection(std::move(protection)) {}

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
    // Walks the new chain before anything is assigned, so a refusal leaves the old one in place.
    // With A already leading to B, B.SetProtection(A) meets B on the walk and throws. Null skips
    // the loop and detaches the chain.
    for (TProtection* p = protection.get(); p != nullptr; p = p->FProtection.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    FProtection = std::move(protection);
}

void TProtection::CodeBegin(TPAction action) {
    if (FProtection) FProtection->CodeBegin(action);
}

void TProtection::CodeEnd(TPAction action) {
    if (FProtection) FProtection->CodeEnd(action);
}

void TProtection::CodeData(uint8_t* buffer, size_t bufferSize, TPAction action) {
    if (FProtection) FProtection->CodeData(buffer, bufferSize, action);
}

size_t TProtection::CodeBuffer(uint8_t* buffer, size_t bufferSize, TPAction action) {
    CodeBegin(action);
    // Made after CodeBegin, so CodeEnd also runs when CodeData throws, but not when CodeBegin
    // itself does.
    rtl::TFinally restore{[&] { CodeEnd(action); }};
    CodeData(buffer, bufferSize, action);
    return bufferSize;
}

void TProtection::CodeStream(TStream* source, TStream* dest, int64_t dataSize, TPAction action) {
    if (source == nullptr) return;
    if (dest == nullptr) dest = source;
    if (dataSize < 0) {
        // Must come before the position is read below, since coding starts from there.
        source->SetPosition(0);
        dataSize = source->Size();
    }
    int64_t readPos = source->Position();
    // In place, reading and writing share one stream position, so each side keeps its own offset
    // and seeks before use. For 10000 bytes from 0 the chunks are 4096, 4096 and 1808, each
    // written back where it was read.
    int64_t writePos = dest == source ? readPos : dest->Position();
    const int64_t total = dataSize;
    int64_t done = 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkSize));
    CodeBegin(action);
    rtl::TFinally restore{[&] {
        CodeEnd(action);
        ReportProgress(this, total, total);
    }};
    ReportProgress(this, 0, total);
    while (done < total) {
        int64_t want = total - done < kChunkSize ? total - done : kChunkSize;
        source->SetPosition(readPos);
        source->ReadBuffer(chunk.data(), want);
        readPos += want;
        CodeData(chunk.data(), size_t(want), action);
        if (action != paCalc) {
            dest->SetPosition(writePos);
            dest->WriteBuffer(chunk.data(), want);
            writePos += want;
        }
        done += want;
        ReportProgress(this, done, total);
    }
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
    if (!SameNameIgnoringCase(source, dest) && (!IsBlank(dest) || action == paCalc)) {
        TFileStream in(source, fmOpenRead | fmShareDenyNone);
        // paCalc writes nothing, so the source is opened for reading only and no destination is
        // created.
        if (action == paCalc) {
            CodeStream(&in, nullptr, -1, action);
            return;
        }
        TFileStream out(dest, fmCreate);
        CodeStream(&in, &out, -1, action);
        out.SetSize(out.Position());  // cut behind the last byte written
        return;
    }
    TFileStream file(source, fmOpenReadWrite | fmShareExclusive);
    CodeStream(&file, nullptr, -1, action);
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int format) {
    // Empty text returns before CodeBegin, so no protection in the chain is called for it.
    if (source.empty()) return std::string();
    if (action == paDecode) {
        std::string bytes = TextToBytes(source, format);
        CodeBuffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), action);
        return bytes;
    }
    std::string bytes = source;
    CodeBuffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), action);
    return BytesToText(bytes, format);
}

std::string TProtection::Identity() const { RaiseNotImplemented(13); }

}  // namespace archive
