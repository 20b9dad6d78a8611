/*
 * Turns an expression tree into one flat run of bytes and builds it again. PackExpression walks
 * the tree through PackNode, which sets aside each node's space, packs the children behind it and
 * writes the record last, when their positions are known. UnpackExpression reads the records in
 * that same order through a Reader, so on reading a stored position only tells whether a child
 * exists. WriteRecord, ReadRecord and FixedRecordBytes describe the same layout and have to change
 * together. Any failure is raised through PackError.
 */
#include "engine/expr/ExpPacking.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"

namespace quarry {

namespace {

constexpr int32_t ItemCount = 19;
// 19 length prefixes take 76 bytes and the 16 fixed-width values take 35, together 111. The
// literal, the field name and the value add only their prefixes here.
constexpr int32_t FixedRecordBytes = ItemCount * 4 + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
static_assert(FixedRecordBytes == 111);

// Marked as not returning, so the code after each check may take the condition as met.
[[noreturn]] void PackError(const std::string& what) {
    TErrorContext context;
    context.Message = "Invalid packed expression (" + what + ")";
    CurrentDataEngine()->RaiseError(QUARRY_SQLPARSE, context);
}

// Appends length-prefixed items to a buffer it does not own; the buffer must outlive the writer.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : FOut(out) {}
    void Item(size_t at, const void* bytes, int32_t length, size_t& pos) {
        // The buffer grows only when needed, because a parent's record is written into a gap its
        // children have already been placed behind.
        if (FOut.size() < pos + 4 + size_t(length)) FOut.resize(pos + 4 + size_t(length), 0);
        // The bytes are copied rather than assigned through a pointer, since items can start at
        // unaligned positions.
        std::memcpy(&FOut[pos], &length, 4);
        if (length > 0) std::memcpy(&FOut[pos + 4], bytes, size_t(length));
        pos += 4 + size_t(length);
        (void)at;
    }
    // The width of T is the width in the packed form, so callers name the type explicitly.
    // Changing one alters the format.
    template <typename T>
    void Fixed(T value, size_t& pos) { Item(0, &value, sizeof(T), pos); }

private:
    std::vector<uint8_t>& FOut;
};

// Writes the node's record at pos; returns the position after it.
size_t WriteRecord(std::vector<uint8_t>& out, const TExpToken& t, size_t pos, int32_t argumentCount) {
    Writer w(out);
    // The order of these calls is the format; ReadRecord takes the items in exactly this order.
    w.Item(0, t.FTokenLiteral.data(), int32_t(t.FTokenLiteral.size()), pos);
    w.Fixed<uint8_t>(t.FTokenType, pos);
    w.Fixed<uint8_t>(t.FTokenOperator, pos);
    w.Fixed<uint8_t>(t.FOptimizeLevel, pos);
    w.Item(0, t.FFieldName.data(), int32_t(t.FFieldName.size()), pos);
    w.Fixed<uint16_t>(t.FFieldNumber, pos);
    // A negative size is written as 0, as GetTotalPackSize counts it, so the record fills exactly
    // the space set aside.
    int32_t dataSize = t.FDataSize < 0 ? 0 : t.FDataSize;
    w.Fixed<int32_t>(dataSize, pos);
    // If the token's buffer is shorter than its declared size, the remaining bytes are sent as
    // zeros.
    std::vector<uint8_t> value(size_t(dataSize), 0);
    if (t.Value() && dataSize > 0)
        std::memcpy(value.data(), t.Value(), size_t(std::min(dataSize, t.ValueBufferSize())));
    w.Item(0, value.data(), dataSize, pos);
    w.Fixed<uint8_t>(t.FIsNull ? 1 : 0, pos);
    w.Fixed<int32_t>(t.FPartialLength, pos);
    w.Fixed<uint8_t>(t.FCaseInsensitive ? 1 : 0, pos);
    w.Fixed<uint8_t>(t.FDescending ? 1 : 0, pos);
    w.Fixed<uint8_t>(t.FDataType, pos);
    w.Fixed<uint8_t>(t.FSubType, pos);
    w.Fixed<uint8_t>(t.FDataDecimals, pos);
    // PackNode must have set the three positions by now.
    w.Fixed<int32_t>(t.FLeftPackOffset, pos);
    w.Fixed<int32_t>(t.FRightPackOffset, pos);
    w.Fixed<int32_t>(argumentCount, pos);
    w.Fixed<int32_t>(t.FArgumentsPackOffset, pos);
    return pos;
}

// Packs the sub-tree at pos; returns the position after it. Depth is bounded
// by the trees the parser and unpacking make.
size_t PackNode(std::vector<uint8_t>& out, TExpToken* t, size_t pos, int32_t depth) {
    if (depth > MaxExpTreeDepth) PackError("tree too deep");
    // A missing argument has no packed form, and skipping it would make the stored count disagree
    // with the records that follow.
    for (auto* a : t->FArgumentExpTokens)
        if (!a) PackError("empty argument slot");
    size_t recordPos = pos;
    // The record's size is known before it is written, so the first child's position is too: a
    // root with a 1-byte literal and nothing else takes 112 bytes, and its child starts at 112.
    size_t next = pos + size_t(GetTotalPackSize(*t));
    if (next > size_t(INT32_MAX)) PackError("tree too large");
    // The positions are stored in the caller's own tokens, so packing changes them. Zero can mean
    // "no child" because position 0 always belongs to the root.
    t->FLeftPackOffset = t->FRightPackOffset = t->FArgumentsPackOffset = 0;
    if (t->FLeftExpToken) {
        t->FLeftPackOffset = int32_t(next);
        next = PackNode(out, t->FLeftExpToken, next, depth + 1);
    }
    if (t->FRightExpToken) {
        t->FRightPackOffset = int32_t(next);
        next = PackNode(out, t->FRightExpToken, next, depth + 1);
    }
    if (!t->FArgumentExpTokens.empty()) {
        t->FArgumentsPackOffset = int32_t(next);
        // Only the first argument's position is kept; the others follow it directly, each after
        // the whole sub-tree of the one before.
        for (auto* a : t->FArgumentExpTokens) next = PackNode(out, a, next, depth + 1);
    }
    // Repeated because the children have moved next. The parent casts this returned position to 32
    // bits for its next child.
    if (next > size_t(INT32_MAX)) PackError("tree too large");
    WriteRecord(out, *t, recordPos, int32_t(t->FArgumentExpTokens.size()));
    return next;
}

// Moves a position forward through bytes it does not own. The position never passes the end, so
// the subtraction giving the bytes left cannot go below zero.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    // The next item's length, checked against the bytes left.
    int32_t Length() {
        if (FSize - FPos < 4) PackError("item runs past the end");
        int32_t length;
        std::memcpy(&length, FData + FPos, 4);
        FPos += 4;
        if (length < 0 || size_t(length) > FSize - FPos) PackError("item runs past the end");
        return length;
    }
    std::string Text() {
        int32_t length = Length();
        std::string s(reinterpret_cast<const char*>(FData + FPos), size_t(length));
        FPos += size_t(length);
        return s;
    }
    template <typename T>
    T Fixed() {
        // The width must match exactly; a shorter or longer item is refused, not converted.
        if (Length() != int32_t(sizeof(T))) PackError("item of the wrong width");
        T v;
        std::memcpy(&v, FData + FPos, sizeof(T));
        FPos += sizeof(T);
        return v;
    }
    // Makes no check of its own, so the length must be the one Length has just returned.
    const uint8_t* Bytes(int32_t length) {
        const uint8_t* p = FData + FPos;
        FPos += size_t(length);
        return p;
    }
    size_t Pos() const { return FPos; }
    size_t Left() const { return FSize - FPos; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The kind of a stored type number in the numbering the peer uses; -1 unknown.
int KindOf(uint8_t v, bool oldTokenTypes) {
    // In the current numbering the kind is the number itself, from 0 to 8.
    if (!oldTokenTypes) return v <= 8 ? v : -1;
    // Older numbers have gaps: 7, 8, 9 and 11 stand for nothing and are refused.
    switch (v) {
        case 0: case 1: case 2: case 3: return v;
        case 4: return etFIELD;
        case 5: return etCONST;
        case 6: return etTUPLE;
        case 10: return etFUNC;
        case 12: return etEXTBINARY;
        default: return -1;
    }
}

// Fewest arguments an operator's node has, so that evaluation never meets a
// missing operand.
size_t MinimumArguments(TExpTokenType kind, TExpOperator op) {
    if (kind == etEXTBINARY) {
        // BETWEEN needs the tested value and its two bounds.
        if (op == eoBETWEEN || op == eoNOTBETWEEN) return 3;
        return 2;
    }
    // Other kinds keep their operands in the left and right links, which CheckShape tests.
    if (kind != etFUNC) return 0;
    switch (op) {
        case eoPI: case eoRAND: case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP: case eoCURGUID:
        case eoCUSTOMFUNC: case eoCASEOPTION: case eoCASERESULT: case eoLASTAUTOINC: case eoIDENTCURRENT:
            return 0;
        case eoSUBSTRING: case eoREPLACE: case eoIF: case eoIFNULL:
            return op == eoSUBSTRING ? 2 : 3;
        case eoPOS: case eoOCCURS: case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH: case eoLEFT:
        case eoRIGHT: case eoREPEAT: case eoCONCAT: case eoMOD: case eoATAN2: case eoPOWER: case eoTEXTSEARCH:
        case eoTEXTOCCURS: case eoNULLIF: case eoCASE:
            return 2;
        // A function operator not named above needs at least one argument.
        default:
            return 1;
    }
}

// Reads one node's record (its links not yet followed); argumentCount is the
// stored number of argument slots.
TExpToken* ReadRecord(Reader& r, bool old, int32_t& argumentCount, int& kind) {
    // A cheap lower bound, tested before a node is allocated; each item is still checked as it is
    // read.
    if (r.Left() < size_t(FixedRecordBytes)) PackError("record runs past the end");
    // The holder owns the node until Release, so an error raised further down does not leak it.
    TExpTreeHolder holder(new TExpToken);
    TExpToken& t = *holder.Tree;
    t.FTokenLiteral = r.Text();
    uint8_t type = r.Fixed<uint8_t>();
    kind = KindOf(type, old);
    if (kind < 0) PackError("unknown token type");
    // The token keeps the number as received, even an old one; kind carries the translated meaning
    // for the checks.
    t.FTokenType = TExpTokenType(type);
    uint8_t op = r.Fixed<uint8_t>();
    if (op >= ExpOperatorCount) PackError("unknown operator");
    t.FTokenOperator = TExpOperator(op);
    uint8_t level = r.Fixed<uint8_t>();
    if (level > olFull) PackError("unknown optimize level");
    t.FOptimizeLevel = TOptimizeLevel(level);
    t.FFieldName = r.Text();
    t.FFieldNumber = r.Fixed<uint16_t>();
    int32_t dataSize = r.Fixed<int32_t>();
    // The size is bounded before it is used to allocate the value buffer.
    if (dataSize < 0 || dataSize > MaxExpValueSize) PackError("invalid data size");
    int32_t valueLength = r.Length();
    if (valueLength != dataSize) PackError("value length differs from its data size");
    t.SetDataSize(dataSize);
    // A 1024-byte value therefore gets a 1025-byte buffer instead of exactly filling the standard
    // one.
    t.SetValueBufferSize(dataSize + 1);  // a zero byte always follows the value
    if (dataSize > 0) std::memcpy(t.Value(), r.Bytes(valueLength), size_t(valueLength));
    t.FIsNull = r.Fixed<uint8_t>() != 0;
    t.FPartialLength = r.Fixed<int32_t>();
    if (t.FPartialLength < 0) PackError("negative partial length");
    t.FCaseInsensitive = r.Fixed<uint8_t>() != 0;
    t.FDescending = r.Fixed<uint8_t>() != 0;
    t.FDataType = r.Fixed<uint8_t>();
    t.FSubType = r.Fixed<uint8_t>();
    t.FDataDecimals = r.Fixed<uint8_t>();
    t.FLeftPackOffset = r.Fixed<int32_t>();
    t.FRightPackOffset = r.Fixed<int32_t>();
    argumentCount = r.Fixed<int32_t>();
    t.FArgumentsPackOffset = r.Fixed<int32_t>();
    // The count decides how many records will be read. With 1,110 bytes left, for example, at most
    // 10 arguments are accepted.
    if (argumentCount < 0) PackError("negative argument count");
    if (t.FArgumentsPackOffset != 0) {
        // Every argument is a whole record: the count cannot exceed what is left.
        if (size_t(argumentCount) > r.Left() / size_t(FixedRecordBytes)) PackError("argument count too large");
    } else if (argumentCount != 0) {
        PackError("arguments without their position");
    }
    return holder.Release();
}

// The links a node's type needs must be there.
void CheckShape(const TExpToken& t, int kind) {
    // Goes by the translated kind, because the token's own type may still be in the old numbering.
    // It runs after the node's children have been read.
    if (kind == etUNARY && !t.FLeftExpToken) PackError("unary node without operand");
    if ((kind == etBINARY || kind == etCOMPARE) && (!t.FLeftExpToken || !t.FRightExpToken))
        PackError("binary node without operands");
    if ((kind == etEXTBINARY || kind == etFUNC) &&
        t.FArgumentExpTokens.size() < MinimumArguments(TExpTokenType(kind), t.FTokenOperator))
        PackError("too few arguments");
}

// Reads the tree without recursion: the path from the root to the node being
// filled is an explicit stack, bounded by MaxExpTreeDepth.
TExpToken* UnpackTree(Reader& r, bool old) {
    // Stage is the next link to try: 0 for left, 1 for right, 2 for the arguments. It is advanced
    // before a child is pushed, so the node resumes at the right place.
    struct Frame {
        TExpToken* Node;
        int32_t ArgumentCount;
        int Kind;
        int Stage;
    };
    int32_t count;
    int kind;
    TExpTreeHolder root(ReadRecord(r, old, count, kind));
    std::vector<Frame> path{{root.Tree, count, kind, 0}};
    while (!path.empty()) {
        // This reference is valid only until the push at the end of the loop, which may move the
        // frames; nothing uses it after that.
        Frame& f = path.back();
        TExpToken* node = f.Node;
        TExpToken** slot = nullptr;
        if (f.Stage == 0) {
            f.Stage = 1;
            if (node->FLeftPackOffset != 0) slot = &node->FLeftExpToken;
        } else if (f.Stage == 1) {
            f.Stage = 2;
            if (node->FRightPackOffset != 0) slot = &node->FRightExpToken;
        } else if (node->FArgumentsPackOffset != 0 && int32_t(node->FArgumentExpTokens.size()) < f.ArgumentCount) {
            // A later push_back may move the slots, but this one is filled in the same turn,
            // before another is added.
            node->FArgumentExpTokens.push_back(nullptr);
            slot = &node->FArgumentExpTokens.back();
        } else {
            CheckShape(*node, f.Kind);
            path.pop_back();
            continue;
        }
        if (!slot) continue;
        // The path holds the parent and all above it, so the new node would be one level deeper;
        // this gives the same limit as PackNode.
        if (int32_t(path.size()) >= MaxExpTreeDepth) PackError("tree too deep");
        *slot = ReadRecord(r, old, count, kind);  // linked at once: freed with the root on failure
        path.push_back({*slot, count, kind, 0});
    }
    return root.Release();
}

}  // namespace

// Has to count what WriteRecord writes: a 3-byte literal, a 5-byte field name and 4 bytes of data
// make 111 + 12 = 123. The sum is made in 64 bits so the limit check sees the true total.
int32_t GetTotalPackSize(const TExpToken& token) {
    int64_t size = FixedRecordBytes + int64_t(token.FTokenLiteral.size()) + int64_t(token.FFieldName.size()) +
                   (token.FDataSize > 0 ? token.FDataSize : 0);
    if (size > INT32_MAX) PackError("node too large");
    return int32_t(size);
}

int32_t PackExpression(TExpToken* token, std::vector<uint8_t>& buffer) {
    if (!token) return 0;
    // Packing goes into a local buffer that is moved out at the end, so an error leaves the
    // caller's buffer unchanged.
    std::vector<uint8_t> out;
    size_t end = PackNode(out, token, 0, 1);
    out.resize(end, 0);
    buffer = std::move(out);
    return int32_t(end);
}

int32_t UnpackExpression(const uint8_t* buffer, size_t size, TExpToken*& token, bool oldTokenTypes) {
    // Cleared first, so the caller holds no tree if reading fails.
    token = nullptr;
    if (!buffer || size == 0) return 0;
    Reader r(buffer, size);
    token = UnpackTree(r, oldTokenTypes);
    // This can be less than size: bytes after the tree are not refused, and the caller can tell
    // from the count where they begin.
    return int32_t(r.Pos());
}

}  // namespace quarry
