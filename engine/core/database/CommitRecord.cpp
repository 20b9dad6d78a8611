/*
 * Turns commit records and marks into bytes and back. Both encoders write a magic, their fields
 * and then a common tail of digest and end marker added by Seal. Both decoders first let Unseal
 * prove the magic and tail, then read the fields through a TReader limited to the bytes before the
 * digest. A decoder succeeds when the fields are valid and use up those bytes exactly.
 */
#include "engine/core/database/CommitRecord.h"

#include <cstring>

#include "engine/core/routines/MD5.h"

namespace quarry {

namespace {

constexpr char RecordEnd[4] = {'D', 'O', 'N', 'E'};
constexpr size_t TailSize = 16 + 4;

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// The length goes into one byte, so the name must be at most 255 bytes long; the encoders do not
// check this themselves.
void PutName(std::vector<uint8_t>& out, const std::string& name) {
    Put<uint8_t>(out, uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// Must come last: the digest covers everything in the buffer so far, and anything appended later
// would move the tail from the end, where Unseal looks for it.
void Seal(std::vector<uint8_t>& out) {
    const TMD5Digest digest = MD5Digest(out.data(), out.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&digest);
    out.insert(out.end(), bytes, bytes + 16);
    out.insert(out.end(), RecordEnd, RecordEnd + 4);
}

// The bytes before the digest, when magic, digest and end marker are right.
bool Unseal(const uint8_t* data, size_t size, const char magic[4], size_t& body) {
    // The size test comes first because the later steps subtract from size. The smallest accepted
    // input is 24 bytes: 4 of magic and 20 of tail.
    if (!data || size < 4 + TailSize || std::memcmp(data, magic, 4) != 0 ||
        std::memcmp(data + size - 4, RecordEnd, 4) != 0)
        return false;
    body = size - TailSize;
    const TMD5Digest digest = MD5Digest(data, body);
    return std::memcmp(&digest, data + body, 16) == 0;
}

// Reads forward through a buffer it does not own. FAt never passes FSize, so FSize - FAt cannot
// wrap, and each getter compares the length it needs with that rest before it copies.
class TReader {
public:
    TReader(const uint8_t* data, size_t size, size_t at) : FData(data), FSize(size), FAt(at) {}
    template <typename T>
    bool Get(T& value) {
        if (FSize - FAt < sizeof value) return false;
        std::memcpy(&value, FData + FAt, sizeof value);
        FAt += sizeof value;
        return true;
    }
    bool GetName(std::string& name) {
        uint8_t length = 0;
        // With 5 bytes left after the length byte, a length of 6 is refused before any byte of the
        // name is read.
        if (!Get(length) || FSize - FAt < length) return false;
        name.assign(reinterpret_cast<const char*>(FData + FAt), length);
        FAt += length;
        return ValidCommitFileName(name);
    }
    bool GetBytes(std::vector<uint8_t>& bytes, uint32_t length) {
        if (FSize - FAt < length) return false;
        bytes.assign(FData + FAt, FData + FAt + length);
        FAt += length;
        return true;
    }
    bool AtEnd() const { return FAt == FSize; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt;
};

}  // namespace

bool ValidCommitFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// One member named a.dat with 10 journal bytes gives 16 bytes of start, 1 + 5 for the name, 4 for
// the length and 10 of journal, which is 36, and 56 with the tail.
std::vector<uint8_t> EncodeCommitRecord(const TCommitRecord& record) {
    std::vector<uint8_t> out(CommitRecordMagic, CommitRecordMagic + 4);
    Put<uint64_t>(out, record.CommitID);
    Put<uint32_t>(out, uint32_t(record.Members.size()));
    for (const TCommitMember& member : record.Members) {
        PutName(out, member.DataFileName);
        Put<uint32_t>(out, uint32_t(member.Journal.size()));
        out.insert(out.end(), member.Journal.begin(), member.Journal.end());
    }
    Seal(out);
    return out;
}

// The record is emptied first and filled member by member, so after a false result it may hold
// some members and must not be used.
bool DecodeCommitRecord(const uint8_t* data, size_t size, TCommitRecord& record) {
    record = TCommitRecord();
    size_t body = 0;
    if (!Unseal(data, size, CommitRecordMagic, body)) return false;
    // Starts behind the 4 magic bytes and ends at body, so a wrong length cannot make the reader
    // take digest bytes for member data.
    TReader reader(data, body, 4);
    uint32_t count = 0;
    if (!reader.Get(record.CommitID) || !reader.Get(count) || count == 0 || count > MaxCommitMembers) return false;
    for (uint32_t i = 0; i < count; ++i) {
        TCommitMember member;
        uint32_t length = 0;
        if (!reader.GetName(member.DataFileName) || !reader.Get(length) || length > MaxCommitJournalSize ||
            !reader.GetBytes(member.Journal, length))
            return false;
        record.Members.push_back(std::move(member));
    }
    // Bytes left over after the last member make the record invalid, even when the digest matches.
    return reader.AtEnd();
}

std::vector<uint8_t> EncodeCommitMark(const TCommitMark& mark) {
    std::vector<uint8_t> out(CommitMarkMagic, CommitMarkMagic + 4);
    Put<uint64_t>(out, mark.CommitID);
    PutName(out, mark.RecordFileName);
    Seal(out);
    return out;
}

bool DecodeCommitMark(const uint8_t* data, size_t size, TCommitMark& mark) {
    mark = TCommitMark();
    size_t body = 0;
    if (!Unseal(data, size, CommitMarkMagic, body)) return false;
    TReader reader(data, body, 4);
    return reader.Get(mark.CommitID) && reader.GetName(mark.RecordFileName) && reader.AtEnd();
}

// Tests the magic alone, so a mark cut short by a crash is still told apart from a single-table
// journal in a file of the same name.
bool LooksLikeCommitMark(const uint8_t* data, size_t size) {
    return data && size >= 4 && std::memcmp(data, CommitMarkMagic, 4) == 0;
}

}  // namespace quarry
