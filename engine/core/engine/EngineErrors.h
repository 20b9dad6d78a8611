#pragma once
// The engine's numbered errors: the code constants, their constant names and
// message texts, the remote request names and the table file version texts.
// Every function here is pure and thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarry {

// Which context value fills a placeholder of a message, in order of appearance.
enum class TErrorArg : uint8_t {
    Table, Field, Index, Database, Server, User, Procedure, Event, Message,
    Line, Column, SessionID, OSErrorNumber
};

constexpr uint16_t QUARRY_NONE = 0;
constexpr uint16_t QUARRY_BOF = 8705;
constexpr uint16_t QUARRY_EOF = 8706;
constexpr uint16_t QUARRY_KEYORRECDELETED = 8708;
constexpr uint16_t QUARRY_NOCURRREC = 8709;
constexpr uint16_t QUARRY_RECNOTFOUND = 8710;
constexpr uint16_t QUARRY_ENDOFBLOB = 8711;
constexpr uint16_t QUARRY_HEADERCORRUPT = 8961;
constexpr uint16_t QUARRY_FILECORRUPT = 8962;
constexpr uint16_t QUARRY_MEMOCORRUPT = 8963;
constexpr uint16_t QUARRY_INDEXCORRUPT = 8965;
constexpr uint16_t QUARRY_READERR = 9217;
constexpr uint16_t QUARRY_WRITEERR = 9218;
constexpr uint16_t QUARRY_RECTOOBIG = 9477;
constexpr uint16_t QUARRY_TABLEFULL = 9479;
constexpr uint16_t QUARRY_DATABASEFULL = 9480;
constexpr uint16_t QUARRY_INTERNALLIMIT = 9482;
constexpr uint16_t QUARRY_INDEXLIMIT = 9487;
constexpr uint16_t QUARRY_FLDLIMIT = 9492;
constexpr uint16_t QUARRY_OPENBLOBLIMIT = 9494;
constexpr uint16_t QUARRY_BLOBLIMIT = 9498;
constexpr uint16_t QUARRY_KEYVIOL = 9729;
constexpr uint16_t QUARRY_MINVALERR = 9730;
constexpr uint16_t QUARRY_MAXVALERR = 9731;
constexpr uint16_t QUARRY_REQDERR = 9732;
constexpr uint16_t QUARRY_OUTOFRANGE = 9985;
constexpr uint16_t QUARRY_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t QUARRY_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t QUARRY_INVALIDFLDTYPE = 10000;
constexpr uint16_t QUARRY_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t QUARRY_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t QUARRY_INVALIDPASSWORD = 10015;
constexpr uint16_t QUARRY_INVALIDINDEXNAME = 10022;
constexpr uint16_t QUARRY_INVALIDIDXDESC = 10023;
constexpr uint16_t QUARRY_INVALIDKEY = 10026;
constexpr uint16_t QUARRY_INDEXEXISTS = 10027;
constexpr uint16_t QUARRY_INVALIDBLOBLEN = 10029;
constexpr uint16_t QUARRY_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t QUARRY_TABLEOPEN = 10031;
constexpr uint16_t QUARRY_INVALIDFIELDNAME = 10038;
constexpr uint16_t QUARRY_NOSUCHFILTER = 10050;
constexpr uint16_t QUARRY_INVALIDFILTER = 10051;
constexpr uint16_t QUARRY_LOCKREADLOCK = 10221;
constexpr uint16_t QUARRY_LOCKREADUNLOCK = 10222;
constexpr uint16_t QUARRY_LOCKWRITELOCK = 10223;
constexpr uint16_t QUARRY_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t QUARRY_READLOCK = 10225;
constexpr uint16_t QUARRY_READUNLOCK = 10226;
constexpr uint16_t QUARRY_WRITELOCK = 10227;
constexpr uint16_t QUARRY_WRITEUNLOCK = 10228;
constexpr uint16_t QUARRY_TRANSLOCK = 10229;
constexpr uint16_t QUARRY_TRANSUNLOCK = 10230;
constexpr uint16_t QUARRY_LOCKED = 10241;
constexpr uint16_t QUARRY_UNLOCKFAILED = 10242;
constexpr uint16_t QUARRY_ERR_10243 = 10243;  // session lock; the table gives it no constant name
constexpr uint16_t QUARRY_NEEDEXCLACCESS = 10253;
constexpr uint16_t QUARRY_RECLOCKFAILED = 10258;
constexpr uint16_t QUARRY_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t QUARRY_NOTABLOB = 10753;
constexpr uint16_t QUARRY_OSENOENT = 11010;
constexpr uint16_t QUARRY_OSEMFILE = 11012;
constexpr uint16_t QUARRY_OSEACCES = 11013;
constexpr uint16_t QUARRY_OSEBADF = 11014;
constexpr uint16_t QUARRY_OSENOMEM = 11016;
constexpr uint16_t QUARRY_OSENODEV = 11023;
constexpr uint16_t QUARRY_OSENOTSAM = 11025;
constexpr uint16_t QUARRY_OSUNKNOWN = 11047;
constexpr uint16_t QUARRY_REMOTECOMMLOST = 11276;
constexpr uint16_t QUARRY_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t QUARRY_REMOTEUNKNOWN = 11279;
constexpr uint16_t QUARRY_REMOTECONNECT = 11280;
constexpr uint16_t QUARRY_REMOTENOLOGIN = 11281;
constexpr uint16_t QUARRY_REMOTEMAXCONNECT = 11282;
constexpr uint16_t QUARRY_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t QUARRY_REMOTECALLBACK = 11284;
constexpr uint16_t QUARRY_REMOTECALLBACKERR = 11285;
constexpr uint16_t QUARRY_REMOTEVERSION = 11286;
constexpr uint16_t QUARRY_REMOTEINVLOGIN = 11287;
constexpr uint16_t QUARRY_REMOTENOTAUTH = 11288;
constexpr uint16_t QUARRY_REMOTENOTADMIN = 11289;
constexpr uint16_t QUARRY_REMOTEINVUSER = 11290;
constexpr uint16_t QUARRY_REMOTENOUSER = 11291;
constexpr uint16_t QUARRY_REMOTEDUPUSER = 11292;
constexpr uint16_t QUARRY_REMOTEINVDB = 11293;
constexpr uint16_t QUARRY_REMOTENODB = 11294;
constexpr uint16_t QUARRY_REMOTEDUPDB = 11295;
constexpr uint16_t QUARRY_REMOTEINVDBUSER = 11296;
constexpr uint16_t QUARRY_REMOTENODBUSER = 11297;
constexpr uint16_t QUARRY_REMOTEDUPDBUSER = 11298;
constexpr uint16_t QUARRY_ERR_11299 = 11299;  // procedure and event codes without constant names
constexpr uint16_t QUARRY_ERR_11300 = 11300;
constexpr uint16_t QUARRY_ERR_11301 = 11301;
constexpr uint16_t QUARRY_ERR_11302 = 11302;
constexpr uint16_t QUARRY_ERR_11303 = 11303;
constexpr uint16_t QUARRY_ERR_11304 = 11304;
constexpr uint16_t QUARRY_ERR_11305 = 11305;
constexpr uint16_t QUARRY_ERR_11306 = 11306;
constexpr uint16_t QUARRY_ERR_11307 = 11307;
constexpr uint16_t QUARRY_REMOTEINVREQUEST = 11308;
constexpr uint16_t QUARRY_IMPORTERROR = 11309;
constexpr uint16_t QUARRY_EXPORTERROR = 11310;
constexpr uint16_t QUARRY_LOADSTREAMERROR = 11312;
constexpr uint16_t QUARRY_SAVESTREAMERROR = 11313;
constexpr uint16_t QUARRY_TRIGGERERROR = 11314;
constexpr uint16_t QUARRY_ERR_11315 = 11315;  // transaction trigger failure
constexpr uint16_t QUARRY_SQLPARSE = 11949;
constexpr uint16_t QUARRY_SQLEXEC = 11950;
constexpr uint16_t QUARRY_OLDVERSION = 12035;
constexpr uint16_t QUARRY_BADSIGNATURE = 12036;
constexpr uint16_t QUARRY_SEARCHCOLREQD = 12292;
constexpr uint16_t QUARRY_TABLEEXISTS = 13060;
constexpr uint16_t QUARRY_COMPRESS = 15001;
constexpr uint16_t QUARRY_UNCOMPRESS = 15002;
constexpr uint16_t QUARRY_CANNOTLOADLDDRV = 15878;

// One row of the error table; nullptr when the code has none.
struct TErrorEntry {
    uint16_t Code;
    const char* ConstantName;  // empty text where the code has no constant name
    const char* Message;       // printf-like, %s and %u only
    const TErrorArg* Args;     // the context values filling the placeholders, in order
    uint8_t ArgCount;
};
const TErrorEntry* FindErrorEntry(uint16_t code);

// Longest message text GetErrorString produces.
constexpr size_t MaxErrorStringLength = 254;

// The message of an unknown code.
extern const char* const UnknownErrorMessage;

struct TErrorContext;
// The message of a code with its placeholders filled from a context, cut to 254
// characters; osErrorNumber fills the OS error placeholder of 11047.
std::string FormatErrorString(uint16_t code, const TErrorContext& context, int32_t osErrorNumber);

std::string TranslateErrorConstant(uint16_t value);
std::string TranslateRequestConstant(uint16_t value);

// Table file version bytes: 0 to 6 are valid, 6 is the current format.
constexpr uint8_t CurrentTableVersion = 6;
bool ValidVersion(uint8_t versionByte);
std::string VersionToStr(uint8_t versionByte);

}  // namespace quarry
