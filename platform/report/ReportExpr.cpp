/*
 * Turns expression text into a tree of nodes by recursive descent and computes values by walking
 * that tree. Compile runs the parser, which reads one token ahead and resolves datasets and fields
 * while it builds the nodes, so a bad name is reported before anything is evaluated. Evaluate
 * leaves the tree unchanged and reads fields from the record on which their dataset stands. The
 * running totals live in the aggregate nodes: Accumulate adds the current record, Evaluate reads
 * the totals and Reset clears them, so a record shows in a total only if Accumulate ran first.
 */
#include "platform/report/ReportExpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QString>

#include "platform/report/FormatFloat.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FloatText.h"
#include "platform/rtl/FormatSettings.h"

namespace report {

namespace {

// Folds byte by byte, which is enough for keywords and function names. The UPPER function goes
// through QString instead, because it has to handle letters of more than one byte.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

enum class TTok { End, Number, String, Name, LParen, RParen, Comma, Dot, Op };

struct TToken {
    TTok Kind = TTok::End;
    std::string Text;  // operator, name (as written) or string contents
    double Number = 0;
    // Zero-based start of the token; Fail adds one for its message.
    size_t Pos = 0;
};

}  // namespace

enum class TNodeKind {
    Constant, Field, Unary, Binary, If, Str, Upper, Lower, Copy, FormatNumeric, FormatDateTime,
    Date, Time, PageNumber, Sum, Count, Min, Max, Average
};

// Kind decides which of these fields are in use. The type is outside the unnamed namespace because
// the header declares it for the root pointer of TQRExpression.
struct TExprNode {
    TNodeKind Kind = TNodeKind::Constant;
    TReportValue Value;            // constant
    std::string Op;                // unary or binary operator
    TReportDataSet* DataSet = nullptr;
    std::string FieldName;
    std::vector<std::unique_ptr<TExprNode>> Args;
    // Levels of nodes from this one down to its deepest leaf (a leaf is 1).
    int Height = 1;
    // Aggregate state.
    double Total = 0;
    // Counts records for COUNT and non-null values for SUM and AVERAGE; MIN and MAX leave it at
    // zero.
    long Count = 0;
    // Best value so far of MIN or MAX, kept as a whole value so that dates and strings keep their
    // kind. Null means that no value has been taken yet.
    TReportValue Extreme;
};

namespace {

bool IsAggregate(TNodeKind kind) {
    return kind == TNodeKind::Sum || kind == TNodeKind::Count || kind == TNodeKind::Min ||
           kind == TNodeKind::Max || kind == TNodeKind::Average;
}

constexpr size_t kMaxExpressionLength = 65536;
constexpr int kMaxDepth = 200;

class TParser {
public:
    // Reads the first token at once, so every Parse method can assume that tok_ holds the next
    // unread token. Text and scope are held by reference and must outlive the parser.
    TParser(const std::string& text, const TExprScope& scope) : text_(text), scope_(scope) { Advance(); }

    std::unique_ptr<TExprNode> ParseAll() {
        if (text_.size() > kMaxExpressionLength)
            throw EQRExprError("Expression too long (" + std::to_string(text_.size()) + " characters)");
        auto node = ParseOr();
        // In "1 2" ParseOr stops after the 1, and the leftover 2 is refused here.
        if (tok_.Kind != TTok::End) Fail();
        return node;
    }

private:
    [[noreturn]] void Fail() const {
        throw EQRExprError("Syntax error in expression \"" + text_ + "\" at position " + std::to_string(tok_.Pos + 1));
    }

    // Replaces tok_ with the token at pos_ and moves pos_ behind it. At the end of the text tok_
    // keeps its default kind, End. Pos is set before the token is read, so a failure inside a
    // number or a string is reported at its start.
    void Advance() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        tok_ = TToken{};
        tok_.Pos = pos_;
        if (pos_ >= text_.size()) return;
        char c = text_[pos_];
        // A dot starts a number only if a digit follows: ".5" is a number, while the dot in
        // "Orders.Total" becomes a token of its own.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
            size_t start = pos_;
            while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) ++pos_;
            // The exponent is taken only when a digit follows the E and its optional sign. "2E+3"
            // is one number; in "2E" the number ends at 2 and E starts the next token, a name.
            if (pos_ < text_.size() && (text_[pos_] == 'E' || text_[pos_] == 'e')) {
                size_t e = pos_ + 1;
                if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
                if (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) {
                    pos_ = e;
                    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
                }
            }
            // The digit loop accepts several dots, so it is left to the conversion to refuse
            // "1.2.3". The separator is fixed to a dot, so an expression reads the same under
            // every regional setting.
            if (!rtl::TryStrToFloat(text_.substr(start, pos_ - start), '.', tok_.Number)) Fail();
            tok_.Kind = TTok::Number;
            return;
        }
        if (c == '\'') {
            ++pos_;
            std::string s;
            for (;;) {
                // The closing quote is missing; the reported position is that of the opening one.
                if (pos_ >= text_.size()) Fail();
                if (text_[pos_] == '\'') {
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') { s += '\''; pos_ += 2; continue; }
                    ++pos_;
                    break;
                }
                s += text_[pos_++];
            }
            tok_.Kind = TTok::String;
            tok_.Text = s;
            return;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = pos_;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
            tok_.Kind = TTok::Name;
            tok_.Text = text_.substr(start, pos_ - start);
            return;
        }
        ++pos_;
        switch (c) {
            case '(': tok_.Kind = TTok::LParen; return;
            case ')': tok_.Kind = TTok::RParen; return;
            case ',': tok_.Kind = TTok::Comma; return;
            case '.': tok_.Kind = TTok::Dot; return;
            case '+': case '-': case '*': case '/': case '=':
                tok_.Kind = TTok::Op; tok_.Text = std::string(1, c); return;
            case '<':
                tok_.Kind = TTok::Op;
                // The longer operators are tried first, or "<=" would be read as "<" and a stray
                // "=" where an operand is due.
                if (pos_ < text_.size() && (text_[pos_] == '>' || text_[pos_] == '=')) tok_.Text = std::string("<") + text_[pos_++];
                else tok_.Text = "<";
                return;
            case '>':
                tok_.Kind = TTok::Op;
                if (pos_ < text_.size() && text_[pos_] == '=') { tok_.Text = ">="; ++pos_; }
                else tok_.Text = ">";
                return;
            default:
                tok_.Pos = pos_ - 1;
                Fail();
        }
    }

    // Compares the whole token, so a name such as Order is not taken for OR.
    bool IsKeyword(const char* word) const { return tok_.Kind == TTok::Name && Upper(tok_.Text) == word; }
    bool IsOp(const char* op) const { return tok_.Kind == TTok::Op && tok_.Text == op; }

    // Takes ownership of both operands. Args[0] is the left one, which matters for - and / and for
    // the short circuit of AND and OR.
    std::unique_ptr<TExprNode> Binary(std::string op, std::unique_ptr<TExprNode> a, std::unique_ptr<TExprNode> b) {
        auto node = std::make_unique<TExprNode>();
        node->Kind = TNodeKind::Binary;
        node->Op = std::move(op);
        node->Args.push_back(std::move(a));
        node->Args.push_back(std::move(b));
        return Bounded(std::move(node));
    }

    // The tree's height is bounded as well as the parser's recursion, since
    // evaluating and freeing a tree recurse along it: a chain of 5,000
    // additions is parsed by a loop but makes a tree 5,000 levels deep.
    std::unique_ptr<TExprNode> Bounded(std::unique_ptr<TExprNode> node) const {
        // A leaf has height 1, so a sum of n fields has height n: 200 terms pass and 201 raise.
        for (const auto& arg : node->Args) node->Height = std::max(node->Height, arg->Height + 1);
        if (node->Height > kMaxDepth) TooDeep();
        return node;
    }

    [[noreturn]] void TooDeep() const {
        throw EQRExprError("Expression nested too deeply: \"" + text_.substr(0, 80) + "\"");
    }

    // Nesting is bounded so that a hostile template cannot exhaust the stack.
    struct TDepth {
        // Counts one level for the lifetime of a Parse call. If the constructor throws, the
        // destructor does not run and the count stays raised, which does not matter because the
        // exception ends the parse.
        explicit TDepth(TParser& p) : parser(p) {
            if (++parser.depth_ > kMaxDepth) parser.TooDeep();
        }
        ~TDepth() { --parser.depth_; }
        TParser& parser;
    };

    // Precedence rises from OR through AND, NOT, comparison, + and -, * and /, and the signs to
    // ParsePrimary; each method parses its operands with the next one. In a + b * c ParseAdd takes
    // a and gets b * c from ParseMul as its right operand. Brackets come back here, so one level
    // of them passes three depth guards: those of ParseOr, ParseNot and ParseUnary.
    std::unique_ptr<TExprNode> ParseOr() {
        TDepth depth(*this);
        auto left = ParseAnd();
        while (IsKeyword("OR")) { Advance(); left = Binary("OR", std::move(left), ParseAnd()); }
        return left;
    }
    std::unique_ptr<TExprNode> ParseAnd() {
        auto left = ParseNot();
        while (IsKeyword("AND")) { Advance(); left = Binary("AND", std::move(left), ParseNot()); }
        return left;
    }
    // NOT binds more weakly than a comparison, so NOT a = b means NOT (a = b).
    std::unique_ptr<TExprNode> ParseNot() {
        TDepth depth(*this);
        if (IsKeyword("NOT")) {
            Advance();
            auto node = std::make_unique<TExprNode>();
            node->Kind = TNodeKind::Unary;
            node->Op = "NOT";
            node->Args.push_back(ParseNot());
            return Bounded(std::move(node));
        }
        return ParseCompare();
    }
    std::unique_ptr<TExprNode> ParseCompare() {
        auto left = ParseAdd();
        // This is an if and not a loop, so a < b < c leaves the second < over and ends in a syntax
        // error unless brackets are used.
        if (IsOp("=") || IsOp("<>") || IsOp("<") || IsOp(">") || IsOp("<=") || IsOp(">=")) {
            std::string op = tok_.Text;
            Advance();
            left = Binary(op, std::move(left), ParseAdd());
        }
        return left;
    }
    std::unique_ptr<TExprNode> ParseAdd() {
        auto left = ParseMul();
        // Each turn wraps the tree built so far as the left operand, so 10 - 4 - 3 is (10 - 4) - 3
        // = 3 and not 9.
        while (IsOp("+") || IsOp("-")) {
            // Copied because Advance overwrites tok_.
            std::string op = tok_.Text;
            Advance();
            left = Binary(op, std::move(left), ParseMul());
        }
        return left;
    }
    std::unique_ptr<TExprNode> ParseMul() {
        auto left = ParseUnary();
        while (IsOp("*") || IsOp("/")) {
            std::string op = tok_.Text;
            Advance();
            left = Binary(op, std::move(left), ParseUnary());
        }
        return left;
    }
    std::unique_ptr<TExprNode> ParseUnary() {
        TDepth depth(*this);
        if (IsOp("-") || IsOp("+")) {
            std::string op = tok_.Text;
            Advance();
            auto node = std::make_unique<TExprNode>();
            node->Kind = TNodeKind::Unary;
            node->Op = op;
            node->Args.push_back(ParseUnary());
            return Bounded(std::move(node));
        }
        return ParsePrimary();
    }

    void Expect(TTok kind) {
        if (tok_.Kind != kind) Fail();
        Advance();
    }

    // Called with tok_ on the opening bracket; leaves it behind the closing one. Empty brackets
    // give no arguments, so DATE() equals DATE. A comma with nothing behind it fails in
    // ParsePrimary.
    std::vector<std::unique_ptr<TExprNode>> ParseArgs() {
        std::vector<std::unique_ptr<TExprNode>> args;
        Expect(TTok::LParen);
        if (tok_.Kind == TTok::RParen) { Advance(); return args; }
        for (;;) {
            args.push_back(ParseOr());
            if (tok_.Kind == TTok::Comma) { Advance(); continue; }
            Expect(TTok::RParen);
            return args;
        }
    }

    std::unique_ptr<TExprNode> ParsePrimary() {
        auto node = std::make_unique<TExprNode>();
        if (tok_.Kind == TTok::Number) {
            node->Value = TReportValue::FromNumber(tok_.Number);
            Advance();
            return node;
        }
        if (tok_.Kind == TTok::String) {
            node->Value = TReportValue::FromString(tok_.Text);
            Advance();
            return node;
        }
        // The inner tree is returned as it is: brackets shape the tree but add no node and no
        // height.
        if (tok_.Kind == TTok::LParen) {
            Advance();
            auto inner = ParseOr();
            Expect(TTok::RParen);
            return inner;
        }
        if (tok_.Kind != TTok::Name) Fail();
        std::string name = tok_.Text;
        std::string upper = Upper(name);
        Advance();
        if (upper == "TRUE" || upper == "FALSE") {
            node->Value = TReportValue::FromBool(upper == "TRUE");
            return node;
        }
        struct TFunc { const char* Name; TNodeKind Kind; int MinArgs, MaxArgs; };
        static const TFunc functions[] = {
            {"IF", TNodeKind::If, 3, 3}, {"STR", TNodeKind::Str, 1, 1}, {"UPPER", TNodeKind::Upper, 1, 1},
            {"LOWER", TNodeKind::Lower, 1, 1}, {"COPY", TNodeKind::Copy, 3, 3},
            {"FORMATNUMERIC", TNodeKind::FormatNumeric, 2, 2}, {"FORMATDATETIME", TNodeKind::FormatDateTime, 2, 2},
            {"DATE", TNodeKind::Date, 0, 0}, {"TIME", TNodeKind::Time, 0, 0},
            {"PAGENUMBER", TNodeKind::PageNumber, 0, 0}, {"SUM", TNodeKind::Sum, 1, 1},
            {"COUNT", TNodeKind::Count, 0, 0}, {"MIN", TNodeKind::Min, 1, 1}, {"MAX", TNodeKind::Max, 1, 1},
            {"AVERAGE", TNodeKind::Average, 1, 1},
        };
        // Tested before the function table, so a dataset may bear a function's name: in
        // Count.Total the word Count is a dataset.
        if (tok_.Kind == TTok::Dot) {
            Advance();
            if (tok_.Kind != TTok::Name) Fail();
            std::string field = tok_.Text;
            Advance();
            TReportDataSet* dataSet = scope_.FindDataSet(name);
            if (!dataSet) throw EQRExprError("Unknown dataset \"" + name + "\" in expression \"" + text_ + "\"");
            return FieldNode(dataSet, field, name + "." + field);
        }
        // A function name wins over a field of the master dataset. A field called Date is reached
        // only with its dataset in front, as in Orders.Date.
        for (const TFunc& f : functions) {
            if (upper != f.Name) continue;
            node->Kind = f.Kind;
            if (tok_.Kind == TTok::LParen) node->Args = ParseArgs();
            // Eval indexes Args without checking, so the number of arguments must be settled here.
            // It also refuses a function such as SUM written without brackets.
            int n = static_cast<int>(node->Args.size());
            if (n < f.MinArgs || n > f.MaxArgs)
                throw EQRExprError("Wrong number of arguments for " + std::string(f.Name) + " in expression \"" + text_ + "\"");
            return Bounded(std::move(node));
        }
        if (tok_.Kind == TTok::LParen) throw EQRExprError("Unknown function \"" + name + "\" in expression \"" + text_ + "\"");
        TReportDataSet* master = scope_.Master();
        if (!master) throw EQRExprError("Unknown field \"" + name + "\" in expression \"" + text_ + "\"");
        return FieldNode(master, name, name);
    }

    // The node keeps the dataset and the field name, not a value, so each evaluation reads the
    // record that is current then. shown serves only the message.
    std::unique_ptr<TExprNode> FieldNode(TReportDataSet* dataSet, const std::string& field, const std::string& shown) {
        if (!dataSet->HasField(field))
            throw EQRExprError("Unknown field \"" + shown + "\" in expression \"" + text_ + "\"");
        auto node = std::make_unique<TExprNode>();
        node->Kind = TNodeKind::Field;
        node->DataSet = dataSet;
        node->FieldName = field;
        return node;
    }

    const std::string& text_;
    const TExprScope& scope_;
    size_t pos_ = 0;
    TToken tok_;
    int depth_ = 0;
};

// inside tells whether an aggregate stands above this node. SUM(a) + MAX(b) passes, as the two are
// siblings; SUM(MAX(b)) raises. AccumulateNode relies on this, since it does not look below an
// aggregate.
void CheckNoNestedAggregate(const TExprNode& node, bool inside, const std::string& text) {
    bool aggregate = IsAggregate(node.Kind);
    if (aggregate && inside) throw EQRExprError("Nested aggregate in expression \"" + text + "\"");
    for (const auto& arg : node.Args) CheckNoNestedAggregate(*arg, inside || aggregate, text);
}

// Null counts as 0 and a Boolean as 1 or 0. A string is read with the regional decimal separator,
// unlike a number written in an expression, and raises if it does not convert.
double AsNumber(const TReportValue& v) {
    switch (v.Kind) {
        case TValueKind::Number: case TValueKind::DateTime: return v.Number;
        case TValueKind::Boolean: return v.Bool ? 1 : 0;
        case TValueKind::String: {
            double d = 0;
            if (!rtl::TryStrToFloat(v.Text, rtl::GetDecimalSeparator(), d))
                throw EQRExprError("Type mismatch in expression: '" + v.Text + "' is not a number");
            return d;
        }
        case TValueKind::Null: return 0;
    }
    return 0;
}

bool AsBool(const TReportValue& v) {
    switch (v.Kind) {
        case TValueKind::Boolean: return v.Bool;
        case TValueKind::Number: case TValueKind::DateTime: return v.Number != 0;
        case TValueKind::String: {
            const std::string upper = Upper(v.Text);
            if (upper != "TRUE" && upper != "FALSE")
                throw EQRExprError("Type mismatch in expression: '" + v.Text + "' is not a Boolean");
            return upper == "TRUE";
        }
        case TValueKind::Null: return false;
    }
    return false;
}

// One string operand makes the comparison textual, byte by byte: '10' < '9' is true because 1
// sorts before 9. Otherwise both sides become numbers, so Null equals 0 and FALSE.
int Compare(const TReportValue& a, const TReportValue& b) {
    bool textual = a.Kind == TValueKind::String || b.Kind == TValueKind::String;
    if (textual) {
        std::string x = PrintedText(a), y = PrintedText(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = AsNumber(a), y = AsNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Code points of a UTF-8 text, so that COPY counts characters.
std::vector<std::string> Characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so the
        // character has two bytes. A byte that cannot lead a sequence counts as one character, and
        // a sequence cut off by the end of the text is shortened to what is left.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        len = std::min(len, s.size() - i);
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

TReportValue Eval(const TExprNode& node, const TExprContext& context);

TReportValue EvalBinary(const TExprNode& node, const TExprContext& context) {
    const std::string& op = node.Op;
    // AND and OR come before the operands are evaluated, so the right side is skipped when the
    // left decides. This lets b <> 0 AND a / b > 1 avoid the division by zero.
    if (op == "AND") return TReportValue::FromBool(AsBool(Eval(*node.Args[0], context)) && AsBool(Eval(*node.Args[1], context)));
    if (op == "OR") return TReportValue::FromBool(AsBool(Eval(*node.Args[0], context)) || AsBool(Eval(*node.Args[1], context)));
    TReportValue a = Eval(*node.Args[0], context);
    TReportValue b = Eval(*node.Args[1], context);
    if (op == "+") {
        if (a.Kind == TValueKind::String || b.Kind == TValueKind::String)
            return TReportValue::FromString(PrintedText(a) + PrintedText(b));
        if (a.Kind == TValueKind::DateTime && b.Kind != TValueKind::DateTime)
            return TReportValue::FromDateTime(a.Number + AsNumber(b));
        return TReportValue::FromNumber(AsNumber(a) + AsNumber(b));
    }
    if (op == "-") {
        // A date minus a number of days stays a date; a date minus a date falls through and gives
        // the days between them.
        if (a.Kind == TValueKind::DateTime && b.Kind != TValueKind::DateTime)
            return TReportValue::FromDateTime(a.Number - AsNumber(b));
        return TReportValue::FromNumber(AsNumber(a) - AsNumber(b));
    }
    if (op == "*") return TReportValue::FromNumber(AsNumber(a) * AsNumber(b));
    if (op == "/") {
        double d = AsNumber(b);
        // AsNumber turns Null into 0, so an empty field as divisor raises too.
        if (d == 0) throw EQRExprError("Division by zero");
        return TReportValue::FromNumber(AsNumber(a) / d);
    }
    int c = Compare(a, b);
    if (op == "=") return TReportValue::FromBool(c == 0);
    if (op == "<>") return TReportValue::FromBool(c != 0);
    if (op == "<") return TReportValue::FromBool(c < 0);
    if (op == ">") return TReportValue::FromBool(c > 0);
    if (op == "<=") return TReportValue::FromBool(c <= 0);
    return TReportValue::FromBool(c >= 0);  // ">="
}

TReportValue Eval(const TExprNode& node, const TExprContext& context) {
    switch (node.Kind) {
        case TNodeKind::Constant: return node.Value;
        case TNodeKind::Field: return node.DataSet->FieldValue(node.FieldName);
        case TNodeKind::Unary: {
            TReportValue v = Eval(*node.Args[0], context);
            if (node.Op == "NOT") return TReportValue::FromBool(!AsBool(v));
            if (node.Op == "-") return TReportValue::FromNumber(-AsNumber(v));
            return TReportValue::FromNumber(AsNumber(v));
        }
        case TNodeKind::Binary: return EvalBinary(node, context);
        case TNodeKind::If:
            // Only the chosen branch is evaluated, so an error in the other does not surface.
            // Accumulate differs: it reaches the aggregates of both branches.
            return AsBool(Eval(*node.Args[0], context)) ? Eval(*node.Args[1], context) : Eval(*node.Args[2], context);
        case TNodeKind::Str: return TReportValue::FromString(PrintedText(Eval(*node.Args[0], context)));
        case TNodeKind::Upper: case TNodeKind::Lower: {
            const QString s = QString::fromStdString(PrintedText(Eval(*node.Args[0], context)));
            return TReportValue::FromString((node.Kind == TNodeKind::Upper ? s.toUpper() : s.toLower()).toStdString());
        }
        case TNodeKind::Copy: {
            std::vector<std::string> chars = Characters(PrintedText(Eval(*node.Args[0], context)));
            double start = std::floor(AsNumber(Eval(*node.Args[1], context)));
            double count = std::floor(AsNumber(Eval(*node.Args[2], context)));
            // A start below 1 is raised without shortening the count, so COPY('Report', 0, 3)
            // gives Rep. A count past the end stops at the end, and one of zero or less gives an
            // empty text.
            if (start < 1) start = 1;
            std::string out;
            for (double i = start - 1; i < static_cast<double>(chars.size()) && i < start - 1 + count; ++i)
                out += chars[static_cast<size_t>(i)];
            return TReportValue::FromString(out);
        }
        case TNodeKind::FormatNumeric:
            return TReportValue::FromString(FormatFloat(PrintedText(Eval(*node.Args[0], context)),
                                                        AsNumber(Eval(*node.Args[1], context))));
        case TNodeKind::FormatDateTime: {
            const rtl::TFormatSettings settings = rtl::GetFormatSettings();
            // The range test is written as a negation so that NaN fails it as well.
            double when = AsNumber(Eval(*node.Args[1], context));
            // 0001-01-01 .. 9999-12-31 in days since 1899-12-30.
            if (!(when >= -693593.0 && when < 2958466.0)) throw EQRExprError("Invalid date in FORMATDATETIME");
            return TReportValue::FromString(rtl::FormatDateTime(PrintedText(Eval(*node.Args[0], context)), when, settings));
        }
        case TNodeKind::Date: return TReportValue::FromDateTime(rtl::Date());
        case TNodeKind::Time: {
            rtl::TDateTime now = rtl::Now();
            return TReportValue::FromDateTime(now - std::floor(now));
        }
        case TNodeKind::PageNumber: return TReportValue::FromNumber(context.PageNumber);
        case TNodeKind::Sum: return TReportValue::FromNumber(node.Total);
        case TNodeKind::Count: return TReportValue::FromNumber(static_cast<double>(node.Count));
        case TNodeKind::Min: case TNodeKind::Max: return node.Extreme;
        case TNodeKind::Average:
            // Without any value taken the average is 0 instead of a division by zero.
            return TReportValue::FromNumber(node.Count ? node.Total / static_cast<double>(node.Count) : 0.0);
    }
    return {};
}

// Finds the topmost aggregates and feeds them the current record. Nodes above them, such as the
// product in SUM(Price) * 2, are not evaluated.
void AccumulateNode(TExprNode& node, const TExprContext& context) {
    if (!IsAggregate(node.Kind)) {
        for (auto& arg : node.Args) AccumulateNode(*arg, context);
        return;
    }
    if (node.Kind == TNodeKind::Count) { ++node.Count; return; }
    TReportValue v = Eval(*node.Args[0], context);
    // Null is left out: for 10, Null and 20 the AVERAGE is 30 / 2 = 15, not 10. COUNT has already
    // returned and includes the record.
    if (v.IsNull()) return;
    if (node.Kind == TNodeKind::Min || node.Kind == TNodeKind::Max) {
        // The first value is taken without comparing, since Compare would treat the Null as 0 and
        // MIN could never rise to 5.
        if (node.Extreme.IsNull()) node.Extreme = v;
        else {
            int c = Compare(v, node.Extreme);
            if ((node.Kind == TNodeKind::Min && c < 0) || (node.Kind == TNodeKind::Max && c > 0)) node.Extreme = v;
        }
        return;
    }
    node.Total += AsNumber(v);
    ++node.Count;
}

void ResetNode(TExprNode& node) {
    node.Total = 0;
    node.Count = 0;
    node.Extreme = TReportValue::Null();
    for (auto& arg : node.Args) ResetNode(*arg);
}

bool HasAggregateNode(const TExprNode& node) {
    if (IsAggregate(node.Kind)) return true;
    for (const auto& arg : node.Args)
        if (HasAggregateNode(*arg)) return true;
    return false;
}

}  // namespace

// These are defined here because destroying the unique_ptr needs the complete TExprNode, which the
// header only declares.
TQRExpression::TQRExpression() = default;
TQRExpression::~TQRExpression() = default;
TQRExpression::TQRExpression(TQRExpression&&) noexcept = default;
TQRExpression& TQRExpression::operator=(TQRExpression&&) noexcept = default;

TQRExpression TQRExpression::Compile(const std::string& text, const TExprScope& scope) {
    TQRExpression expr;
    expr.text_ = text;
    // The parser refers to expr.text_, so the text has to be stored before this.
    TParser parser(expr.text_, scope);
    expr.root_ = parser.ParseAll();
    CheckNoNestedAggregate(*expr.root_, false, text);
    return expr;
}

// A default-constructed or moved-from expression has no root and gives Null; Accumulate and Reset
// then do nothing.
TReportValue TQRExpression::Evaluate(const TExprContext& context) const {
    return root_ ? Eval(*root_, context) : TReportValue::Null();
}

void TQRExpression::Accumulate(const TExprContext& context) {
    if (root_) AccumulateNode(*root_, context);
}

void TQRExpression::Reset() {
    if (root_) ResetNode(*root_);
}

bool TQRExpression::HasAggregate() const { return root_ && HasAggregateNode(*root_); }

}  // namespace report
