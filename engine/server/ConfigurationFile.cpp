/*
 * Turns a TConfigurationData into the bytes of a configuration file and back. Encoding lays the
 * fields out as a plain body, compresses and enciphers it and puts the version in front; decoding
 * reads the version first, then undoes those steps in reverse, or reads the oldest layout directly
 * when the version is below 40000. The body carries no tags or field names, so a reader must take
 * the fields in exactly the order and width its writer gave them, under the same version gates.
 * TBodyReader checks each size it reads, and damage ends in an EConfigurationFileError.
 */
#include "engine/server/ConfigurationFile.h"

#include "engine/core/routines/Blowfish.h"
#include "engine/core/routines/BufferRoutines.h"
#include "engine/core/routines/MD5.h"

#include <zlib.h>

#include <cstring>

namespace quarry::server {
namespace {

// Field gates: a field is in the body of versions at or above its gate.
constexpr TEngineVersion kFirstCompressedVersion = 40000;
// Unlike the other gates this one is exclusive: a body of version 40400 has no procedure list, one
// of 40401 has. Encoder and decoder must both compare with >, or the events would be read from the
// wrong offset.
constexpr TEngineVersion kProceduresAbove = 40400;         // procedures: versions above 4.04
constexpr TEngineVersion kUserMaxConnectionsFrom = 40900;
constexpr TEngineVersion kDatabaseDescriptionFrom = 42200;
constexpr TEngineVersion kProcedureDescriptionFrom = 42300;

// Appends values little-endian.
class TBodyWriter {
public:
    void Byte(uint8_t v) { FBytes.push_back(v); }
    void Bool(bool v) { Byte(v ? 1 : 0); }
    // The multi-byte writers copy the value as it lies in memory, so the output is little-endian
    // because the host is. The readers below rely on the same.
    void U16(uint16_t v) { Raw(&v, 2); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void I64(int64_t v) { Raw(&v, 8); }
    void Double(double v) { Raw(&v, 8); }
    // A signed 32-bit byte count, then the bytes without a terminator: "abc" takes 7 bytes, an
    // empty text 4.
    void Text(const std::string& s) {
        // Checked before the narrowing cast, which could otherwise store a negative length that
        // the reader takes for damage.
        if (s.size() > static_cast<size_t>(INT32_MAX)) throw EConfigurationFileError("A configuration text is too long");
        I32(static_cast<int32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void Count(size_t n) {
        if (n > static_cast<size_t>(INT32_MAX)) throw EConfigurationFileError("A configuration list is too long");
        I32(static_cast<int32_t>(n));
    }
    // The oldest generation's text: a length byte and the scrambled bytes.
    void ShortText(const std::string& s) {
        // The length has a single byte, so a longer text is refused rather than cut or stored with
        // a wrapped length.
        if (s.size() > 255) throw EConfigurationFileError("A text of an older configuration is longer than 255 bytes");
        Byte(static_cast<uint8_t>(s.size()));
        // ScrambleBuffer works in place, so it gets a copy and the caller's text stays readable.
        std::string scrambled = s;
        ScrambleBuffer(scrambled.data(), scrambled.size(), ConfigScrambleSeed, ConfigScrambleAddend);
        Raw(scrambled.data(), scrambled.size());
    }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        FBytes.insert(FBytes.end(), b, b + n);
    }
    // Handed out by reference so that an encoder can move the bytes out when it is done.
    std::vector<uint8_t>& Bytes() { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// Reads values little-endian; never past the end.
class TBodyReader {
public:
    // Only borrows the bytes: the buffer must outlive the reader. Texts are copied out, so decoded
    // data does not depend on it.
    TBodyReader(const uint8_t* p, size_t n) : FData(p), FSize(n) {}
    uint8_t Byte() { uint8_t v; Raw(&v, 1); return v; }
    // A byte other than 0 counts as true, so a flag stored as 2 is written back as 1.
    bool Bool() { return Byte() != 0; }
    uint16_t U16() { uint16_t v; Raw(&v, 2); return v; }
    int32_t I32() { int32_t v; Raw(&v, 4); return v; }
    uint32_t U32() { uint32_t v; Raw(&v, 4); return v; }
    double Double() { double v; Raw(&v, 8); return v; }
    std::string Text() {
        const int32_t length = I32();
        // A length equal to what is left is fine: the text may be the last thing in the buffer.
        if (length < 0 || static_cast<size_t>(length) > Left()) Damaged();
        std::string s(reinterpret_cast<const char*>(FData + FPos), static_cast<size_t>(length));
        FPos += static_cast<size_t>(length);
        return s;
    }
    std::string ShortText() {
        const uint8_t length = Byte();
        if (length > Left()) Damaged();
        std::string s(reinterpret_cast<const char*>(FData + FPos), length);
        FPos += length;
        // The same call with the same seed and addend both scrambles and restores, so the two
        // constants must match those in the writer's ShortText.
        ScrambleBuffer(s.data(), s.size(), ConfigScrambleSeed, ConfigScrambleAddend);
        return s;
    }
    // A count of entries that take at least minBytes each: 0 or less is none,
    // more than the bytes left can hold is damage.
    size_t Count(size_t minBytes) {
        const int32_t count = I32();
        if (count <= 0) return 0;
        // With 40 bytes left and minBytes 8, a count of 5 passes and 6 is damage. Dividing avoids
        // the overflow a product could have; minBytes must not be 0.
        if (static_cast<size_t>(count) > Left() / minBytes) Damaged();
        return static_cast<size_t>(count);
    }
    void Raw(void* out, size_t n) {
        // Throws before out is touched, so the uninitialised locals of the small readers are never
        // returned.
        if (n > Left()) Damaged();
        std::memcpy(out, FData + FPos, n);
        FPos += n;
    }
    // Cannot wrap below zero, because FPos advances only after a check against this value.
    size_t Left() const { return FSize - FPos; }
    // Static, so that ReadVersion can raise the same error without a reader.
    [[noreturn]] static void Damaged() { throw EConfigurationFileError("The configuration file is cut short or damaged"); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

void WriteAddresses(TBodyWriter& w, const std::vector<std::string>& list) {
    w.Count(list.size());
    for (const std::string& s : list) w.Text(s);
}

std::vector<std::string> ReadAddresses(TBodyReader& r) {
    // 4 bytes is the smallest address: an empty text, just its length.
    std::vector<std::string> list(r.Count(4));
    for (std::string& s : list) s = r.Text();
    return list;
}

void WriteAuthorizations(TBodyWriter& w, const TNamedList<TConfigAuthorization>& list) {
    w.Count(list.Count());
    for (const TConfigAuthorization& a : list) {
        w.Text(a.Name);
        w.U32(a.Rights);
    }
}

void ReadAuthorizations(TBodyReader& r, TNamedList<TConfigAuthorization>& list) {
    // The smallest entry has 8 bytes: 4 for the length of an empty name and 4 for the rights.
    const size_t count = r.Count(8);
    for (size_t i = 0; i < count; ++i) {
        TConfigAuthorization a;
        a.Name = r.Text();
        a.Rights = r.U32();
        list.Add(std::move(a));  // a repeated name keeps its first entry
    }
}

// One byte a day, seven in all, not a bit mask.
void WriteBool7(TBodyWriter& w, const std::array<bool, 7>& days) {
    for (bool d : days) w.Bool(d);
}

// 11 bytes: one flag and five 16-bit values. The oldest layout uses this too, so a field added
// here would shift everything behind it in each generation.
void WriteServerSettings(TBodyWriter& w, const TConfigurationData& d) {
    w.Bool(d.DenyLogins);
    w.U16(d.MaxConnections);
    w.U16(d.Timeout);
    w.U16(d.DeadSessionInterval);
    w.U16(d.DeadSessionExpires);
    w.U16(d.MaxDeadSessions);
}

void ReadServerSettings(TBodyReader& r, TConfigurationData& d) {
    d.DenyLogins = r.Bool();
    d.MaxConnections = r.U16();
    d.Timeout = r.U16();
    d.DeadSessionInterval = r.U16();
    d.DeadSessionExpires = r.U16();
    d.MaxDeadSessions = r.U16();
}

// Works on the raw file: the first 8 bytes are never enciphered, since they decide how the rest is
// read. A shorter file, an empty one included, is damage.
TEngineVersion ReadVersion(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8) TBodyReader::Damaged();
    int64_t version;
    std::memcpy(&version, bytes.data(), 8);
    // A negative version would pass as below 40000 and send the bytes to DecodeOldest.
    if (version < 0) TBodyReader::Damaged();
    return version;
}

// Reads the plain layout, starting just after the version. It has no database descriptions,
// procedures or events, so those keep their defaults. Bytes left over at the end are ignored.
TConfigurationData DecodeOldest(const uint8_t* p, size_t n) {
    TBodyReader r(p, n);
    TConfigurationData d;
    auto shortTexts = [&r] {
        std::vector<std::string> list(r.Count(1));
        for (std::string& s : list) s = r.ShortText();
        return list;
    };
    d.AuthorizedAddresses = shortTexts();
    d.BlockedAddresses = shortTexts();
    ReadServerSettings(r, d);
    d.TemporaryDirectory = r.ShortText();
    // At least 5 bytes a user: four length bytes and the administrator flag.
    const size_t users = r.Count(5);
    for (size_t i = 0; i < users; ++i) {
        TConfigUser u;
        u.Name = r.ShortText();
        u.FullName = r.ShortText();
        u.Password = r.ShortText();
        u.Description = r.ShortText();
        u.Administrator = r.Bool();
        // This layout stores no limit; 100 is also what DecodeConfigurationBody gives users from
        // versions before 40900.
        u.MaxConnections = 100;
        d.Users.Add(std::move(u));
    }
    // At least 6 bytes a database: two length bytes and the 4-byte count of authorised users.
    const size_t databases = r.Count(6);
    for (size_t i = 0; i < databases; ++i) {
        TConfigDatabase db;
        db.Name = r.ShortText();
        db.Path = r.ShortText();
        const size_t authorized = r.Count(2);
        for (size_t k = 0; k < authorized; ++k) {
            TConfigAuthorization a;
            a.Name = r.ShortText();
            // One byte holds only bits 0 to 7, so drMaintain, drBackup and drRestore never come
            // from such a file.
            a.Rights = r.Byte();
            db.AuthorizedUsers.Add(std::move(a));
        }
        d.Databases.Add(std::move(db));
    }
    return d;
}

// Unpacks one zlib stream into out, replacing its content. A wrong password first shows up here,
// as bytes zlib refuses, because the cipher step itself verifies nothing.
void Inflate(const uint8_t* in, size_t inBytes, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EConfigurationFileError("The configuration file could not be decompressed");
    out.clear();
    uint8_t chunk[16384];
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inBytes);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // The failures in this loop break instead of throwing, so that inflateEnd releases the
        // zlib state before the error is raised.
        if (status != Z_OK && status != Z_STREAM_END) break;
        const size_t produced = sizeof chunk - z.avail_out;
        // Tested before the chunk is added, so out never grows past the limit. A small file can
        // inflate to about a thousand times its size, so the check on the file size alone would
        // not bound this.
        if (out.size() + produced > MaxConfigurationBytes) { status = Z_MEM_ERROR; break; }
        out.insert(out.end(), chunk, chunk + produced);
        // Neither input nor output moves any more: a stream cut short ends here instead of looping
        // for ever.
        if (status == Z_OK && produced == 0 && z.avail_in == 0) { status = Z_DATA_ERROR; break; }
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        throw EConfigurationFileError(
            "The configuration file could not be decompressed: it is damaged or keyed with another password");
}

// Handles whole blocks in place and never changes the size: of 21 bytes the first 16 are ciphered
// and the last 5 stay as they are. Chaining makes each block depend on the one before, so they
// must run in order from the first.
void CipherBlocks(std::vector<uint8_t>& bytes, const std::string& password, bool encrypt) {
    const TMD5Digest key = MD5Digest(password);
    TBlowfishContext context;
    BlowfishInit(context, key.Bytes, sizeof key.Bytes);
    // Written as a sum because size() - 8 would wrap for a buffer shorter than 8 bytes.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        if (encrypt) BlowfishEncryptCBC(context, bytes.data() + at);
        else BlowfishDecryptCBC(context, bytes.data() + at);
    }
    std::memset(&context, 0, sizeof context);
}

}  // namespace

void EncryptConfigurationBytes(std::vector<uint8_t>& bytes, const std::string& password) {
    CipherBlocks(bytes, password, true);
}

void DecryptConfigurationBytes(std::vector<uint8_t>& bytes, const std::string& password) {
    CipherBlocks(bytes, password, false);
}

// Leaves out what the given version lacks: at 40400 that is the connection limits, the database
// descriptions and the procedures. The body does not record its version, so
// DecodeConfigurationBody must be given the same one.
std::vector<uint8_t> EncodeConfigurationBody(const TConfigurationData& d, TEngineVersion version) {
    TBodyWriter w;
    WriteAddresses(w, d.AuthorizedAddresses);
    WriteAddresses(w, d.BlockedAddresses);
    WriteServerSettings(w, d);
    w.Text(d.TemporaryDirectory);
    w.Count(d.Users.Count());
    for (const TConfigUser& u : d.Users) {
        w.Text(u.Name);
        w.Text(u.FullName);
        w.Text(u.Password);
        w.Text(u.Description);
        w.Bool(u.Administrator);
        if (version >= kUserMaxConnectionsFrom) w.U16(u.MaxConnections);
    }
    w.Count(d.Databases.Count());
    for (const TConfigDatabase& db : d.Databases) {
        w.Text(db.Name);
        if (version >= kDatabaseDescriptionFrom) w.Text(db.Description);
        w.Text(db.Path);
        WriteAuthorizations(w, db.AuthorizedUsers);
    }
    if (version > kProceduresAbove) {
        w.Count(d.Procedures.Count());
        for (const TConfigProcedure& p : d.Procedures) {
            w.Text(p.Name);
            if (version >= kProcedureDescriptionFrom) w.Text(p.Description);
            WriteAuthorizations(w, p.AuthorizedUsers);
        }
    }
    w.Count(d.Events.Count());
    for (const TConfigEvent& e : d.Events) {
        w.Text(e.Name);
        w.Text(e.Description);
        w.Byte(static_cast<uint8_t>(e.RunType));
        w.Double(e.StartDate);
        w.Double(e.EndDate);
        w.Double(e.StartTime);
        w.Double(e.EndTime);
        // Four bytes: the interval, then the Sunday and Monday flags again
        // (readers skip them).
        w.U16(e.Interval);
        w.Bool(e.Days[0]);
        w.Bool(e.Days[1]);
        // All seven flags, Sunday and Monday once more included; these are the ones the reader
        // uses.
        WriteBool7(w, e.Days);
        w.Byte(e.DayOfMonth);
        w.Byte(e.DayOfWeek);
        for (bool m : e.Months) w.Bool(m);
        w.Double(e.LastRun);
    }
    // Bytes() returns a reference, so without the move the whole body would be copied.
    return std::move(w.Bytes());
}

TConfigurationData DecodeConfigurationBody(const uint8_t* body, size_t size, TEngineVersion version) {
    TBodyReader r(body, size);
    TConfigurationData d;
    d.AuthorizedAddresses = ReadAddresses(r);
    d.BlockedAddresses = ReadAddresses(r);
    ReadServerSettings(r, d);
    d.TemporaryDirectory = r.Text();
    // At least 17 bytes: four text lengths and a flag. The connection limit is left out, as
    // versions before 40900 lack it.
    const size_t users = r.Count(17);
    for (size_t i = 0; i < users; ++i) {
        TConfigUser u;
        u.Name = r.Text();
        u.FullName = r.Text();
        u.Password = r.Text();
        u.Description = r.Text();
        u.Administrator = r.Bool();
        u.MaxConnections = version >= kUserMaxConnectionsFrom ? r.U16() : 100;
        d.Users.Add(std::move(u));
    }
    // At least 12 bytes: the lengths of name and path and the authorisation count. The gated
    // description is not counted, so the minimum holds for every version.
    const size_t databases = r.Count(12);
    for (size_t i = 0; i < databases; ++i) {
        TConfigDatabase db;
        db.Name = r.Text();
        if (version >= kDatabaseDescriptionFrom) db.Description = r.Text();
        db.Path = r.Text();
        ReadAuthorizations(r, db.AuthorizedUsers);
        d.Databases.Add(std::move(db));
    }
    if (version > kProceduresAbove) {
        const size_t procedures = r.Count(8);
        for (size_t i = 0; i < procedures; ++i) {
            TConfigProcedure p;
            p.Name = r.Text();
            if (version >= kProcedureDescriptionFrom) p.Description = r.Text();
            ReadAuthorizations(r, p.AuthorizedUsers);
            d.Procedures.Add(std::move(p));
        }
    }
    // An event with empty texts takes 74 bytes: 8 for the text lengths, 1 run type, 32 for four
    // doubles, 4 for the interval and repeated flags, 7 days, 2 for month day and weekday, 12
    // months and 8 for the last run.
    const size_t events = r.Count(74);
    for (size_t i = 0; i < events; ++i) {
        TConfigEvent e;
        e.Name = r.Text();
        e.Description = r.Text();
        // A run type this server does not know is kept as it is (such an event
        // is never due) rather than refusing the whole file.
        e.RunType = static_cast<TEventRunType>(r.Byte());
        e.StartDate = r.Double();
        e.EndDate = r.Double();
        e.StartTime = r.Double();
        e.EndTime = r.Double();
        e.Interval = r.U16();
        r.U16();  // the spilled Sunday and Monday flags
        for (bool& day : e.Days) day = r.Bool();
        e.DayOfMonth = r.Byte();
        e.DayOfWeek = r.Byte();
        for (bool& month : e.Months) month = r.Bool();
        e.LastRun = r.Double();
        d.Events.Add(std::move(e));
    }
    return d;
}

std::vector<uint8_t> EncodeConfigurationFile(const TConfigurationData& data, const std::string& password) {
    const std::vector<uint8_t> body = EncodeConfigurationBody(data, ConfigurationFileVersion);
    // packedSize goes in as the worst-case capacity and comes back from compress2 as the real
    // size.
    uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK)
        throw EConfigurationFileError("The configuration could not be compressed");
    // Must come before the cipher, or the unused end of the buffer would be enciphered and stored
    // too.
    packed.resize(packedSize);
    // Compression has to come first: enciphered bytes hardly shrink.
    EncryptConfigurationBytes(packed, password);
    TBodyWriter file;
    file.I64(ConfigurationFileVersion);
    file.Raw(packed.data(), packed.size());
    return std::move(file.Bytes());
}

TConfigurationData DecodeConfigurationFile(const std::vector<uint8_t>& bytes, const std::string& password) {
    // Besides bounding the copy below, this keeps the size within the 32-bit input count that
    // Inflate hands to zlib.
    if (bytes.size() > MaxConfigurationBytes) throw EConfigurationFileError("The configuration file is too large");
    const TEngineVersion version = ReadVersion(bytes);
    // The password plays no part for this generation.
    if (version < kFirstCompressedVersion) return DecodeOldest(bytes.data() + 8, bytes.size() - 8);
    std::vector<uint8_t> packed(bytes.begin() + 8, bytes.end());
    DecryptConfigurationBytes(packed, password);
    std::vector<uint8_t> body;
    Inflate(packed.data(), packed.size(), body);
    return DecodeConfigurationBody(body.data(), body.size(), std::min(version, ConfigurationFileVersion));
}

// The caller must pass a version below 40000, or DecodeConfigurationFile would take the result for
// a compressed file. Connection limits, descriptions of databases, procedures and events are not
// carried over.
std::vector<uint8_t> EncodeOldestConfigurationFile(const TConfigurationData& d, TEngineVersion version) {
    TBodyWriter w;
    w.I64(version);
    auto shortTexts = [&w](const std::vector<std::string>& list) {
        w.Count(list.size());
        for (const std::string& s : list) w.ShortText(s);
    };
    shortTexts(d.AuthorizedAddresses);
    shortTexts(d.BlockedAddresses);
    WriteServerSettings(w, d);
    w.ShortText(d.TemporaryDirectory);
    w.Count(d.Users.Count());
    for (const TConfigUser& u : d.Users) {
        w.ShortText(u.Name);
        w.ShortText(u.FullName);
        w.ShortText(u.Password);
        w.ShortText(u.Description);
        w.Bool(u.Administrator);
    }
    w.Count(d.Databases.Count());
    for (const TConfigDatabase& db : d.Databases) {
        w.ShortText(db.Name);
        w.ShortText(db.Path);
        w.Count(db.AuthorizedUsers.Count());
        for (const TConfigAuthorization& a : db.AuthorizedUsers) {
            w.ShortText(a.Name);
            // Keeps the low 8 bits only: all rights, 2047, become 255.
            w.Byte(static_cast<uint8_t>(a.Rights));
        }
    }
    return std::move(w.Bytes());
}

}  // namespace quarry::server
