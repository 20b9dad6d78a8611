/*
 * Checks the expression node and the operations on whole trees: value storage, packing into bytes,
 * unpacking, comparing, copying, displaying and freeing. The central path packs a tree, unpacks
 * it, and compares the two as trees, as text and as bytes. Other tests feed the unpacker cut,
 * altered or impossible buffers and expect an engine error with no tree handed out. Stored sample
 * buffers tie the byte layout to something other than the packer under test. Nodes made by hand
 * are released by hand, and the order of those releases matters where nodes are shared.
 */
#include "engine/expr/ExpToken.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/ExpPacking.h"
#include "engine/expr/ExpressionText.h"
#include "engine/expr/tests/ExprTestSupport.h"

using namespace quarry;
using namespace quarry::test;

namespace {

class TreeTest : public ExprTest {};

// One token goes through all the sizes, so each result depends on the step before. Requests from 1
// to 1024 get 1024 bytes. Larger ones grow the buffer but keep a bigger one already there: 3000
// after 4096 stays 4096, while 2000 after 1024 becomes 2000. Size 0 gives the buffer up, so
// Value() is null until a new size is set, and the new buffer starts zeroed.
TEST_F(TreeTest, ValueBufferSizingRule) {
    TExpToken t;
    EXPECT_EQ(t.ValueBufferSize(), 1024);
    t.SetDataSize(4096);
    EXPECT_EQ(t.ValueBufferSize(), 4096);
    t.SetDataSize(3000);
    EXPECT_EQ(t.ValueBufferSize(), 4096);  // above 1024 it never shrinks
    t.SetDataSize(10);
    EXPECT_EQ(t.ValueBufferSize(), 1024);
    t.SetDataSize(2000);
    EXPECT_EQ(t.ValueBufferSize(), 2000);
    t.SetDataSize(0);
    EXPECT_EQ(t.ValueBufferSize(), 0);
    EXPECT_EQ(t.Value(), nullptr);
    t.SetDataSize(1);
    EXPECT_EQ(t.ValueBufferSize(), 1024);
    EXPECT_EQ(t.Value()[1023], 0);
}

TEST_F(TreeTest, FieldViewHandsOnTheExactValueLength) {
    // A value shown to a custom function as a BLOB goes as a 32-bit length and
    // an address; the length is the value's own, without a terminating zero.
    struct Case {
        const char* Name;
        uint8_t Type, SubType;
        std::string Bytes;  // the value bytes that DataSize counts
        int32_t Length;     // the length handed on
    };
    const std::string text600(600, 't');
    // Texts and memos lose one ending zero if they have it: 601 bytes give 600, but a memo of 5
    // bytes without a zero stays 5. Binary and graphic values keep their zeros, because there a
    // zero is data. Subtracting one everywhere, or nowhere, would fail some row.
    const std::vector<Case> cases = {
        {"long string", 1, 0, text600 + '\0', 600},
        {"long fixed text", 1, 31, text600 + '\0', 600},
        {"memo counting its zero", 3, 22, std::string("abcde") + '\0', 5},
        {"memo without a zero", 3, 22, "abcde", 5},
        {"empty memo", 3, 22, std::string(1, '\0'), 0},
        {"binary BLOB", 3, 0, std::string("ab\0\0", 4), 4},
        {"graphic", 3, 26, std::string("\x01\0", 2), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TExpToken t;
        t.FDataType = c.Type;
        t.FSubType = c.SubType;
        t.SetDataSize(int32_t(c.Bytes.size()));
        t.ZeroValue();
        std::memcpy(t.Value(), c.Bytes.data(), c.Bytes.size());
        ASSERT_EQ(t.GetFieldDataType(), 3);
        // The filler makes bytes that the copy leaves unwritten show up as a wrong length or
        // address instead of a plausible zero.
        std::vector<uint8_t> slot(size_t(t.GetFieldDataSize()), 0xEE);
        t.CopyToFieldBuffer(slot.data());
        int32_t length = -1;
        const uint8_t* address = nullptr;
        // The address sits at offset 4, which need not be aligned for a pointer, so both parts are
        // taken out with memcpy.
        std::memcpy(&length, slot.data(), 4);
        std::memcpy(&address, slot.data() + 4, sizeof(address));
        EXPECT_EQ(length, c.Length);
        // The field view points into the token's own buffer and copies nothing, so it is valid no
        // longer than that value buffer.
        EXPECT_EQ(address, t.Value());
    }
}

TEST_F(TreeTest, PackSizesAndNilCases) {
    std::vector<uint8_t> buffer{1, 2, 3};
    EXPECT_EQ(PackExpression(nullptr, buffer), 0);
    EXPECT_EQ(buffer.size(), 3u);  // left alone
    // Starts as a non-null pointer that is never followed, so the check below proves that
    // unpacking nothing still resets the output.
    TExpToken* none = reinterpret_cast<TExpToken*>(1);
    EXPECT_EQ(UnpackExpression(nullptr, 10, none), 0);
    EXPECT_EQ(none, nullptr);

    TExpTreeHolder abc(Parse("'abc'"));
    abc.Tree->FTokenLiteral = "'abc'";
    EXPECT_EQ(GetTotalPackSize(*abc.Tree), 120);
    EXPECT_EQ(PackExpression(abc.Tree, buffer), 120);
    EXPECT_EQ(buffer.size(), 120u);
    // Item 1: the literal's length and characters; item 2: the token type, one byte.
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(std::string(buffer.begin() + 4, buffer.begin() + 9), "'abc'");
    // Each item is a 4-byte length followed by its bytes. The literal takes offsets 0 to 8, so the
    // next length stands at 9 and its value at 13. Reading one byte of a length works because the
    // low byte comes first.
    EXPECT_EQ(buffer[9], 1);
    EXPECT_EQ(buffer[13], etCONST);
}

// Trees that cover every token kind, operands on one side only, and arguments.
std::vector<TExpToken*> SampleTrees(ExprTest& test, std::function<TExpToken*(const std::string&, TParseOptions)> parse) {
    (void)test;
    // The caller owns the returned trees and must free each one. Parsing comes in as a callback,
    // which lets this free function use the fixture's parser.
    std::vector<TExpToken*> trees;
    for (const char* text :
         {"Amount > 100 AND Payee LIKE 'A%' ESCAPE '!'", "NOT Paid OR -Num < 3", "Num IN (1, 2, NULL)",
          "SUBSTRING(Payee FROM 1 FOR 2) || 'x' = 'ab'", "CASE Num WHEN 1 THEN 'a' ELSE 'b' END",
          "CAST(Payee AS VARCHAR(10))", "D BETWEEN '2020-01-01' AND '2020-12-31'", "TRUE", "Payee IS NULL",
          "IF(Paid THEN Amount ELSE 0)", "REPEAT(Payee, 2)", "TRIM(BOTH 'x' FROM Payee)"})
        trees.push_back(parse(text, SqlOptions));
    // Kinds the parser never makes: compare, tuple and null nodes.
    auto* compare = new TExpToken;
    compare->FTokenType = etCOMPARE;
    compare->FTokenOperator = eoEQ;
    // The partial length and the case flag are set away from their defaults, so that losing them
    // in a round trip can be noticed.
    compare->FPartialLength = 2;
    compare->FCaseInsensitive = true;
    compare->FLeftExpToken = parse("Payee", SqlOptions);
    compare->FRightExpToken = parse("'Sm'", SqlOptions);
    trees.push_back(compare);
    for (TExpTokenType kind : {etTUPLE, etNULL}) {
        auto* t = new TExpToken;
        t->FTokenType = kind;
        t->FTokenLiteral = "x";
        t->FDescending = true;
        trees.push_back(t);
    }
    auto* leftOnly = new TExpToken;  // a node with a left operand and no right one
    leftOnly->FTokenType = etUNARY;
    leftOnly->FTokenOperator = eoNOT;
    leftOnly->FLeftExpToken = parse("Paid", SqlOptions);
    trees.push_back(leftOnly);
    return trees;
}

// Equality is checked in several ways because they differ in strictness: SameExpression ignores
// the case of field names, for example, while packing the result again must reproduce the exact
// bytes.
TEST_F(TreeTest, PackUnpackCompareRoundTrips) {
    auto trees = SampleTrees(*this, [this](const std::string& s, TParseOptions o) { return ParseVerified(s, o); });
    for (TExpToken* tree : trees) {
        SCOPED_TRACE(ExpressionToText(tree));
        std::vector<uint8_t> packed;
        int32_t size = PackExpression(tree, packed);
        ASSERT_EQ(size_t(size), packed.size());
        TExpToken* back = nullptr;
        EXPECT_EQ(UnpackExpression(packed.data(), packed.size(), back), size);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(SameExpression(tree, back));
        EXPECT_EQ(ExpressionToText(tree), ExpressionToText(back));
        std::vector<uint8_t> again;
        PackExpression(back, again);
        EXPECT_EQ(again, packed);

        TExpToken* copy = CopyExpression(tree);
        EXPECT_TRUE(SameExpression(tree, copy));
        EXPECT_TRUE(SameExpressionOrNil(copy, back));
        // Both conversions change the tree in place and must undo each other. Between the two
        // calls the type fields hold old numbers, so the copy should not be evaluated, displayed
        // or compared there.
        ConvertToOldTokenTypes(copy);
        ConvertFromOldTokenTypes(copy);
        EXPECT_TRUE(SameExpression(tree, copy));
        FreeExpression(copy);
        FreeExpression(back);
        EXPECT_EQ(back, nullptr);
    }
    for (auto* t : trees) FreeExpression(t);
}

// A record is followed directly by what hangs below it, and packing writes the offsets back into
// the source nodes. The root's left operand therefore starts at the root's own record size. Offset
// 0 is where the root lies, so it can stand for a missing operand.
TEST_F(TreeTest, PackedLayoutOfOperandsAndArguments) {
    TExpTreeHolder notNode(ParseVerified("NOT Paid"));
    std::vector<uint8_t> packed;
    PackExpression(notNode.Tree, packed);
    int32_t record = GetTotalPackSize(*notNode.Tree);
    EXPECT_EQ(notNode.Tree->FLeftPackOffset, record);
    EXPECT_EQ(notNode.Tree->FRightPackOffset, 0);

    TExpTreeHolder call(ParseVerified("SUBSTRING(Payee FROM 1 FOR 2)"));
    // The buffer is used again without clearing, since packing replaces its contents.
    PackExpression(call.Tree, packed);
    EXPECT_EQ(call.Tree->FArgumentsPackOffset, GetTotalPackSize(*call.Tree));
    // Arguments lie one after another. The first is a plain column with no children, so the second
    // starts one record later, and its literal "1" has length 1.
    int32_t second = call.Tree->FArgumentsPackOffset + GetTotalPackSize(*call.Tree->GetArgumentExpToken(0));
    int32_t literalLength;
    std::memcpy(&literalLength, &packed[size_t(second)], 4);
    EXPECT_EQ(literalLength, 1);
    EXPECT_EQ(packed[size_t(second) + 4], '1');
}

TEST_F(TreeTest, OldTokenNumbering) {
    TExpTreeHolder tree(ParseVerified("UPPER(Payee) LIKE 'A%'"));
    ConvertToOldTokenTypes(tree.Tree);
    // Compared as bare numbers, because the enumerator names belong to the current numbering. LIKE
    // keeps its two sides as arguments 0 and 1, so the checks walk down from LIKE through UPPER to
    // the column, then to the pattern.
    EXPECT_EQ(uint8_t(tree.Tree->FTokenType), 12);
    EXPECT_EQ(uint8_t(tree.Tree->GetArgumentExpToken(0)->FTokenType), 10);
    EXPECT_EQ(uint8_t(tree.Tree->GetArgumentExpToken(0)->GetArgumentExpToken(0)->FTokenType), 4);
    EXPECT_EQ(uint8_t(tree.Tree->GetArgumentExpToken(1)->FTokenType), 5);
    // An old peer's tree unpacks and maps back.
    std::vector<uint8_t> packed;
    PackExpression(tree.Tree, packed);
    TExpToken* back = nullptr;
    // The last argument tells the unpacker to expect old type numbers. It does not translate them,
    // so the conversion has to follow before the tree is used.
    UnpackExpression(packed.data(), packed.size(), back, true);
    ConvertFromOldTokenTypes(back);
    ConvertFromOldTokenTypes(tree.Tree);
    EXPECT_TRUE(SameExpression(tree.Tree, back));
    EXPECT_EQ(back->FTokenType, etEXTBINARY);
    FreeExpression(back);
}

TEST_F(TreeTest, SameExpressionSeesBytesAndSlots) {
    TExpTreeHolder a(ParseVerified("Payee = 'abc' AND Num IN (1, 2)"));
    TExpTreeHolder b(CopyExpression(a.Tree));
    EXPECT_TRUE(SameExpression(a.Tree, b.Tree));
    // Changes the constant from "abc" to "aXc" without touching any other field, so the comparison
    // must look at the value bytes themselves.
    b.Tree->FLeftExpToken->FRightExpToken->Value()[1] = 'X';
    EXPECT_FALSE(SameExpression(a.Tree, b.Tree));
    b.Tree->FLeftExpToken->FRightExpToken->Value()[1] = 'b';
    EXPECT_TRUE(SameExpression(a.Tree, b.Tree));
    b.Tree->FLeftExpToken->FLeftExpToken->FFieldName = "PAYEE";  // names compare without case
    EXPECT_TRUE(SameExpression(a.Tree, b.Tree));
    TExpToken* in = b.Tree->FRightExpToken;
    TExpToken* item = in->FArgumentExpTokens[1];
    // The slot is emptied while the argument count stays 2, so comparing counts alone would miss
    // it. The saved pointer goes back below, otherwise the holder would no longer free that node.
    in->FArgumentExpTokens[1] = nullptr;
    EXPECT_FALSE(SameExpression(a.Tree, b.Tree));
    std::vector<uint8_t> packed;
    EXPECT_TRUE(Capture([&] { PackExpression(b.Tree, packed); }).has_value());  // an empty slot has no encoding
    in->FArgumentExpTokens[1] = item;
    EXPECT_TRUE(SameExpressionOrNil(nullptr, nullptr));
    EXPECT_FALSE(SameExpressionOrNil(a.Tree, nullptr));
}

// Hostile packed buffers: refused with the engine error, never a crash or a
// huge allocation. Every truncation and many byte changes of real trees.
TEST_F(TreeTest, HostileBuffersAreRefused) {
    TExpTreeHolder tree(ParseVerified("Amount > 100 AND Payee LIKE 'A%' OR Num IN (1, 2, 3)"));
    std::vector<uint8_t> packed;
    PackExpression(tree.Tree, packed);
    // A proper prefix of a valid buffer can never be complete, so every cut has to fail with the
    // same error code and leave the output null.
    for (size_t cut = 1; cut < packed.size(); ++cut) {
        TExpToken* back = nullptr;
        auto failure = Capture([&] { UnpackExpression(packed.data(), cut, back); });
        ASSERT_TRUE(failure.has_value()) << cut;
        EXPECT_EQ(failure->Code, QUARRY_SQLPARSE);
        EXPECT_EQ(back, nullptr);
    }
    // Takes the buffer by value, so each altered version differs from the valid one in one place.
    auto put32 = [](std::vector<uint8_t> b, size_t at, int32_t v) {
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // Offsets of the root record's items (its literal "OR" is 2 bytes).
    const size_t dataSizeItem = 4 + 2 + 5 + 5 + 5 + 4 + 0 + 6;
    const size_t countItem = packed.size();  // placeholder, computed below
    (void)countItem;
    // The size field's item begins at 31: 6 bytes for the literal, three one-byte items of 5 each,
    // an empty item of 4 and a two-byte item of 6. Its value starts 4 bytes later, after the item
    // length.
    std::vector<std::vector<uint8_t>> bad = {
        put32(packed, 0, -1),                   // negative literal length
        put32(packed, 0, 0x7FFFFFF0),           // literal length past the end
        put32(packed, 6, 2),                    // token type item two bytes wide
        put32(packed, dataSizeItem + 4, 0x7FFFFFFF),  // huge data size
    };
    std::vector<uint8_t> unknownType = packed;
    // The literal "OR" fills offsets 0 to 5 and the next item length 6 to 9, so the type byte is
    // at 10. By the same count the operator byte is at 15.
    unknownType[10] = 9;
    bad.push_back(unknownType);
    std::vector<uint8_t> unknownOperator = packed;
    unknownOperator[15] = 200;
    bad.push_back(unknownOperator);
    for (auto& b : bad) {
        TExpToken* back = nullptr;
        EXPECT_TRUE(Capture([&] { UnpackExpression(b.data(), b.size(), back); }).has_value());
        EXPECT_EQ(back, nullptr);
    }
    // The fixed seed makes each run produce the same byte changes, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> b = packed;
        for (int k = 0; k < 3; ++k) b[random() % b.size()] = uint8_t(random());
        TExpToken* back = nullptr;
        // The outcome is ignored on purpose. Some changes, such as one in a literal's characters,
        // can still give a valid tree, so the loop just demands that the call ends in a tree or an
        // error. The release below copes with both, as a refused buffer leaves a null pointer.
        Capture([&] { UnpackExpression(b.data(), b.size(), back); });
        FreeExpression(back);
    }
}

TEST_F(TreeTest, UnpackingBoundsCountsAndDepth) {
    // A function node claiming two billion arguments in a buffer of one record.
    TExpToken node;
    node.FTokenType = etFUNC;
    node.FTokenOperator = eoCOALESCE;
    // Packing needs a real argument to write a count of 1; the count is then overwritten in the
    // bytes.
    node.FArgumentExpTokens.push_back(new TExpToken);
    std::vector<uint8_t> packed;
    PackExpression(&node, packed);
    FreeExpression(node.FArgumentExpTokens[0]);
    node.FArgumentExpTokens.clear();
    int32_t huge = 2000000000;
    // The argument count starts 12 bytes before the end of the node's record. The message check
    // below makes sure it is the count that gets refused, and not some other part of the buffer.
    std::memcpy(&packed[size_t(GetTotalPackSize(node) - 12)], &huge, 4);
    TExpToken* back = nullptr;
    auto failure = Capture([&] { UnpackExpression(packed.data(), packed.size(), back); });
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->Message.find("argument count"), std::string::npos);

    // A chain of NOT nodes deeper than any tree the parser makes.
    std::vector<uint8_t> chain;
    TExpToken* deep = nullptr;
    auto* leaf = new TExpToken;
    leaf->FTokenType = etCONST;
    deep = leaf;
    for (int i = 0; i < MaxExpTreeDepth + 5; ++i) {
        auto* n = new TExpToken;
        n->FTokenType = etUNARY;
        n->FTokenOperator = eoNOT;
        n->FLeftExpToken = deep;
        deep = n;
    }
    // Packing has the same depth limit as unpacking, so a tree this deep cannot be written in the
    // first place, and the buffer for the next part has to be put together from single records.
    EXPECT_TRUE(Capture([&] { PackExpression(deep, chain); }).has_value());
    FreeExpression(deep);
    // The same records written by hand: every record says "a left operand follows".
    std::vector<uint8_t> record;
    TExpToken n;
    n.FTokenType = etUNARY;
    n.FTokenOperator = eoNOT;
    n.FLeftExpToken = new TExpToken;
    // The node needs a left operand while it is packed, so that its record announces one. Just the
    // first record is repeated below and the child's bytes are left out, which makes each copy
    // take the next one as its operand.
    PackExpression(&n, record);
    size_t one = size_t(GetTotalPackSize(n));
    FreeExpression(n.FLeftExpToken);
    for (int i = 0; i < 100000; ++i) chain.insert(chain.end(), record.begin(), record.begin() + long(one));
    failure = Capture([&] { UnpackExpression(chain.data(), chain.size(), back); });
    ASSERT_TRUE(failure);
    // The text is checked because the buffer also ends without a leaf. The depth limit has to stop
    // the descent before that end is reached.
    EXPECT_NE(failure->Message.find("too deep"), std::string::npos);
}

TEST_F(TreeTest, UnpackedTreesHaveTheShapeTheirTypesNeed) {
    // A binary node whose right operand is missing would leave the evaluator a null operand.
    TExpToken n;
    n.FTokenType = etBINARY;
    n.FTokenOperator = eoADD;
    n.FLeftExpToken = new TExpToken;
    std::vector<uint8_t> packed;
    // The packer accepts the incomplete node; the demand for two operands is made on unpacking,
    // where the bytes may come from elsewhere.
    PackExpression(&n, packed);
    FreeExpression(n.FLeftExpToken);
    TExpToken* back = nullptr;
    EXPECT_TRUE(Capture([&] { UnpackExpression(packed.data(), packed.size(), back); }).has_value());
    EXPECT_EQ(back, nullptr);
}

TEST_F(TreeTest, DisplayTexts) {
    // The display is a normal form and not the source text. Keywords between arguments turn into
    // commas, as in EXTRACT(YEAR,d), and IN lists are spaced as "1 , 2". Code that compares texts
    // has to expect this form.
    const std::pair<const char*, const char*> cases[] = {
        {"a = 1 AND NOT b LIKE 'x%'", "a = 1 AND NOT b LIKE 'x%'"},
        {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR,d)"},
        {"-5", "-5"},
        {"x IN (1,2)", "x IN (1 , 2)"},
        {"x NOT BETWEEN 1 AND 2", "x NOT BETWEEN 1 AND 2"},
        {"UPPER(a) <> LOWER('b')", "UPPER(a) <> LOWER('b')"},
        {"TRIM(TRAILING ' ' FROM a)", "TRIM(TRAILING ' ',a)"},
        {"COALESCE(a, b, 'c')", "COALESCE(a,b,'c')"},
    };
    for (auto [text, written] : cases) {
        TExpTreeHolder tree(Parse(text));
        EXPECT_EQ(ExpressionToText(tree.Tree), written);
    }
    EXPECT_EQ(ExpressionToText(nullptr), "");
}

TEST_F(TreeTest, CopyLeavesPositionsAndSharesChildren) {
    TExpTreeHolder tree(Parse("a = 1"));
    TExpToken shallow;
    shallow.Copy(*tree.Tree);
    EXPECT_EQ(shallow.FLeftExpToken, tree.Tree->FLeftExpToken);
    EXPECT_EQ(shallow.FLine, 0);
    // The shallow copy shares its children with the parsed tree. Dropping the pointers here leaves
    // the holder as their one owner.
    shallow.FLeftExpToken = shallow.FRightExpToken = nullptr;
    TExpTreeHolder deep(CopyExpression(tree.Tree));
    EXPECT_NE(deep.Tree->FLeftExpToken, tree.Tree->FLeftExpToken);
    // Freeing a very deep tree needs no deep recursion.
    TExpToken* chain = new TExpToken;
    for (int i = 0; i < 200000; ++i) {
        auto* n = new TExpToken;
        // A new token starts with a 1024-byte value buffer. Over 200000 nodes that would come to
        // about 205 million bytes, so each node gives its buffer up.
        n->SetValueBufferSize(0);
        n->FLeftExpToken = chain;
        chain = n;
    }
    // Depth counts nodes, not links: 200000 parents and the first leaf make 200001.
    EXPECT_EQ(ExpressionDepth(chain), 200001);
    FreeExpression(chain);
    EXPECT_EQ(chain, nullptr);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int, because EOF must stay distinct from the byte 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// The seed buffers were written by a separate encoder from the layout table:
// they must unpack to the trees they describe and pack back byte for byte.
TEST_F(TreeTest, IndependentlyEncodedBuffersReadBack) {
    const std::string folder = std::string(TEST_SOURCE_DIR) + "/../fuzz/corpus/PackedExpressionFuzz/";
    const std::tuple<const char*, bool, const char*> files[] = {
        {"filter.bin", false, "a > 100 AND s LIKE 'A%'"},
        {"function.bin", false, "SUBSTRING(s,2,3) = 'bc'"},
        {"old.bin", true, "a IN (1 , NULL)"},
        {"unary.bin", false, "-5"},
    };
    for (auto [name, old, text] : files) {
        std::vector<uint8_t> bytes = ReadFile(folder + name);
        // The first byte of each file is not part of the packed tree and is skipped below, so at
        // least one more must follow. This also catches a file that was not found.
        ASSERT_GT(bytes.size(), 1u) << name;
        TExpToken* tree = nullptr;
        EXPECT_EQ(UnpackExpression(bytes.data() + 1, bytes.size() - 1, tree, old), int32_t(bytes.size() - 1));
        // Display needs the current type numbers, while the stored bytes hold the old ones. The
        // tree is therefore converted for the text check and back again before packing, or the
        // byte comparison would fail.
        if (old) ConvertFromOldTokenTypes(tree);
        EXPECT_EQ(ExpressionToText(tree), text) << name;
        if (old) ConvertToOldTokenTypes(tree);
        std::vector<uint8_t> again;
        PackExpression(tree, again);
        EXPECT_EQ(again, std::vector<uint8_t>(bytes.begin() + 1, bytes.end())) << name;
        FreeExpression(tree);
    }
}

}  // namespace
