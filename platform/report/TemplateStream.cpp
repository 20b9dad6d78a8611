/*
 * Converts report templates to JSON text and back. Encoding builds a TJson tree from the report
 * and the dataset definitions, and Write prints it with the members in the order they were added.
 * Decoding parses the bytes with Qt and walks them through TReader, which checks type and range
 * and throws TRefused with the path of the offending member. Results are built in a local object
 * and handed over only once complete, so a refused stream leaves the caller's data as it was. Both
 * directions share the name tables and must agree on the member keys.
 */
#include "platform/report/TemplateStream.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <variant>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace report {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of 0x80 and above can be as plain char.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// Dataset names compare ignoring case, as the report and the printer match
// them: two names differing only in case would be one dataset to them.
TTemplateDataSet* TReportTemplate::FindDataSet(const std::string& name) {
    // The result points into DataSets, so it is valid only until that vector grows or is replaced.
    for (auto& d : DataSets)
        if (SameName(d.Name, name)) return &d;
    return nullptr;
}

// The new report is built aside and swapped in, so t keeps its old contents if building throws.
// After the swap fresh holds the old report and destroys it on return, which ends the life of
// pointers into it. The band's 25.4 mm are one inch.
void NewReportTemplate(TReportTemplate& t) {
    TReportTemplate fresh;
    fresh.Report().AddBand(TQRBandType::rbDetail, "DetailBand1").Height = 25.4;
    t.Swap(fresh);
}

namespace {

// ---------------------------------------------------------------- names

template <class E>
struct TNamed { E value; const char* name; };

// The strings in these tables are what the stream contains: NameOf writes them and TReader::Enum
// accepts nothing else. Changing one makes templates saved with the old name unreadable, while a
// new enum value needs an entry here before it can be saved. The first entry also serves as the
// fallback in NameOf, so its position matters.
constexpr TNamed<TQRPaperSize> kPapers[] = {{TQRPaperSize::Letter, "Letter"}, {TQRPaperSize::Legal, "Legal"},
    {TQRPaperSize::A4, "A4"}, {TQRPaperSize::A5, "A5"}, {TQRPaperSize::Executive, "Executive"},
    {TQRPaperSize::Custom, "Custom"}};
constexpr TNamed<TPrinterOrientation> kOrientations[] = {{TPrinterOrientation::poPortrait, "portrait"},
    {TPrinterOrientation::poLandscape, "landscape"}};
constexpr TNamed<TQRUnit> kUnits[] = {{TQRUnit::MM, "mm"}, {TQRUnit::Inches, "inches"}, {TQRUnit::Pixels, "pixels"},
    {TQRUnit::Characters, "characters"}, {TQRUnit::Native, "native"}};
constexpr TNamed<TQRBin> kBins[] = {{TQRBin::First, "first"}, {TQRBin::Upper, "upper"}, {TQRBin::Lower, "lower"},
    {TQRBin::Middle, "middle"}, {TQRBin::Manual, "manual"}, {TQRBin::Envelope, "envelope"},
    {TQRBin::EnvManual, "envelopeManual"}, {TQRBin::Auto, "auto"}, {TQRBin::Tractor, "tractor"},
    {TQRBin::SmallFormat, "smallFormat"}, {TQRBin::LargeFormat, "largeFormat"},
    {TQRBin::LargeCapacity, "largeCapacity"}, {TQRBin::Cassette, "cassette"}, {TQRBin::Last, "last"}};
constexpr TNamed<TQRBandType> kBandTypes[] = {{TQRBandType::rbTitle, "title"}, {TQRBandType::rbPageHeader, "pageHeader"},
    {TQRBandType::rbColumnHeader, "columnHeader"}, {TQRBandType::rbDetail, "detail"},
    {TQRBandType::rbGroupHeader, "groupHeader"}, {TQRBandType::rbGroupFooter, "groupFooter"},
    {TQRBandType::rbSummary, "summary"}, {TQRBandType::rbPageFooter, "pageFooter"}};
constexpr TNamed<TElementKind> kKinds[] = {{TElementKind::Label, "label"}, {TElementKind::DBText, "data"},
    {TElementKind::Expr, "expr"}, {TElementKind::SysData, "sysdata"}, {TElementKind::Shape, "shape"},
    {TElementKind::Memo, "memo"}, {TElementKind::Image, "image"}};
constexpr TNamed<TAlignment> kAlignments[] = {{TAlignment::taLeftJustify, "left"}, {TAlignment::taCenter, "center"},
    {TAlignment::taRightJustify, "right"}};
constexpr TNamed<TPenStyle> kPenStyles[] = {{TPenStyle::psSolid, "solid"}, {TPenStyle::psDash, "dash"},
    {TPenStyle::psDot, "dot"}, {TPenStyle::psClear, "clear"}};
constexpr TNamed<TQRSysDataType> kSysData[] = {{TQRSysDataType::qrsPageNumber, "pageNumber"},
    {TQRSysDataType::qrsPageCount, "pageCount"}, {TQRSysDataType::qrsDate, "date"}, {TQRSysDataType::qrsTime, "time"},
    {TQRSysDataType::qrsDateTime, "dateTime"}, {TQRSysDataType::qrsReportTitle, "reportTitle"},
    {TQRSysDataType::qrsDetailNo, "detailNo"}};
constexpr TNamed<TQRShapeType> kShapes[] = {{TQRShapeType::qrsHorLine, "horLine"}, {TQRShapeType::qrsVertLine, "vertLine"},
    {TQRShapeType::qrsRectangle, "rectangle"}, {TQRShapeType::qrsRoundRect, "roundRect"},
    {TQRShapeType::qrsCircle, "circle"}};
// ReadField refuses other types. The report printer's MakeField has a branch for each of these
// six, so a new type has to be added in both places.
constexpr const char* kFieldTypes[] = {"string", "integer", "number", "currency", "date", "boolean"};

// Searches the table in order. A value without an entry is written under the first name, so an
// unlisted paper size would be saved as "Letter".
template <class E, size_t N>
const char* NameOf(const TNamed<E> (&table)[N], E value) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return table[0].name;
}

// ---------------------------------------------------------------- writing

// An ordered JSON value, written with two-space indentation; arrays of
// numbers stay on one line.
struct TJson {
    using TObject = std::vector<std::pair<std::string, TJson>>;
    using TArray = std::vector<TJson>;
    // Integers are held as doubles, so Write has one number case. An object is a vector of pairs
    // rather than a map, which keeps its members in insertion order and does not look for repeated
    // keys.
    std::variant<bool, double, std::string, TArray, TObject> v;

    TJson(bool b) : v(b) {}
    TJson(double d) : v(d) {}
    // Without this overload an int would convert equally well to bool and to double, and the call
    // would be ambiguous.
    TJson(int i) : v(static_cast<double>(i)) {}
    TJson(std::string s) : v(std::move(s)) {}
    // Without this overload a string literal would choose the bool constructor, since pointer to
    // bool is a built-in conversion and is preferred to making a std::string.
    TJson(const char* s) : v(std::string(s)) {}
    TJson(TArray a) : v(std::move(a)) {}
    TJson(TObject o) : v(std::move(o)) {}
};

// Escapes what JSON forbids inside a string: quote, backslash and control characters. Bytes of
// 0x80 and above pass unchanged, so UTF-8 text stays UTF-8.
void WriteString(std::string& out, const std::string& s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void WriteNumber(std::string& out, double d) {
    char buf[32];
    // to_chars gives the shortest text that reads back as the same double and ignores the locale,
    // so the decimal separator is a point: 25.4 stays 25.4 and the whole number 3 is written as 3.
    // The text has no terminating zero, hence the append up to r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

// Recurses through the tree. depth is the nesting level of j itself: at depth 0 the members are
// indented by two spaces and the closing bracket by none. The caller has already placed the
// opening position, so nothing is indented before the value.
void Write(std::string& out, const TJson& j, int depth) {
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string close(static_cast<size_t>(depth) * 2, ' ');
    if (const bool* b = std::get_if<bool>(&j.v)) {
        out += *b ? "true" : "false";
    } else if (const double* d = std::get_if<double>(&j.v)) {
        WriteNumber(out, *d);
    } else if (const auto* s = std::get_if<std::string>(&j.v)) {
        WriteString(out, *s);
    } else if (const auto* a = std::get_if<TJson::TArray>(&j.v)) {
        if (a->empty()) { out += "[]"; return; }
        // One item that is not a number puts the whole array on separate lines. A rectangle comes
        // out as [10, 20.5, 30, 5], while a list of SQL lines takes one line per string.
        bool numbers = true;
        for (const auto& item : *a) numbers = numbers && std::holds_alternative<double>(item.v);
        out += '[';
        for (size_t i = 0; i < a->size(); ++i) {
            if (numbers) {
                if (i) out += ", ";
            } else {
                out += i ? ",\n" : "\n";
                out += indent;
            }
            Write(out, (*a)[i], depth + 1);
        }
        if (!numbers) { out += '\n'; out += close; }
        out += ']';
    } else {
        const auto& o = std::get<TJson::TObject>(j.v);
        if (o.empty()) { out += "{}"; return; }
        out += '{';
        for (size_t i = 0; i < o.size(); ++i) {
            out += i ? ",\n" : "\n";
            out += indent;
            WriteString(out, o[i].first);
            out += ": ";
            Write(out, o[i].second, depth + 1);
        }
        out += '\n';
        out += close;
        out += '}';
    }
}

// The mask limits the value to six digits, which with the # and the terminator fill the buffer
// exactly: 0xFF102030 becomes #102030. The top byte is not saved.
std::string Colour(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xFFFFFFu);
    return buf;
}

TJson Field(const TTemplateField& f) {
    return TJson::TObject{{"name", f.Name}, {"type", f.Type}, {"size", f.Size}};
}

// Writes the members common to every element first, then those of its kind. ReadElement looks them
// up by the same keys, and a key it does not find silently becomes a default, so a key renamed on
// one side alone loses the setting without an error.
TJson ElementJson(const TQRPrintable& e) {
    TJson::TObject o;
    o.emplace_back("kind", NameOf(kKinds, e.Kind()));
    o.emplace_back("name", e.Name);
    o.emplace_back("rectMm", TJson::TArray{e.Left, e.Top, e.Width, e.Height});
    o.emplace_back("font", TJson::TObject{{"family", e.Font.Family}, {"size", e.Font.Size}, {"height", e.Font.Height},
        {"bold", e.Font.Bold}, {"italic", e.Font.Italic}, {"underline", e.Font.Underline},
        {"strikeOut", e.Font.StrikeOut}, {"color", Colour(e.Font.Color)}});
    o.emplace_back("alignment", NameOf(kAlignments, e.Alignment));
    o.emplace_back("autoSize", e.AutoSize);
    o.emplace_back("wordWrap", e.WordWrap);
    o.emplace_back("autoStretch", e.AutoStretch);
    o.emplace_back("transparent", e.Transparent);
    o.emplace_back("color", Colour(e.Color));
    o.emplace_back("frame", TJson::TObject{{"top", e.Frame.DrawTop}, {"bottom", e.Frame.DrawBottom},
        {"left", e.Frame.DrawLeft}, {"right", e.Frame.DrawRight}, {"widthMm", e.Frame.Width},
        {"style", NameOf(kPenStyles, e.Frame.Style)}, {"color", Colour(e.Frame.Color)}});
    o.emplace_back("enabled", e.Enabled);
    // The static casts below rely on Kind() naming the element's real class.
    switch (e.Kind()) {
        case TElementKind::Label:
            o.emplace_back("caption", static_cast<const TQRLabel&>(e).Caption);
            break;
        case TElementKind::DBText: {
            const auto& d = static_cast<const TQRDBText&>(e);
            // A bound dataset's own name goes before the stored one; an unbound element keeps the
            // name it was loaded with. Only the name is saved, and the report printer binds it
            // again before generating.
            o.emplace_back("dataSet", d.DataSet ? d.DataSet->Name() : d.DataSetName);
            o.emplace_back("dataField", d.DataField);
            o.emplace_back("mask", d.Mask);
            break;
        }
        case TElementKind::Expr: {
            const auto& x = static_cast<const TQRExpr&>(e);
            o.emplace_back("expression", x.Expression);
            o.emplace_back("mask", x.Mask);
            o.emplace_back("resetAfterPrint", x.ResetAfterPrint);
            break;
        }
        case TElementKind::SysData: {
            const auto& s = static_cast<const TQRSysData&>(e);
            o.emplace_back("data", NameOf(kSysData, s.Data));
            o.emplace_back("text", s.Text);
            break;
        }
        case TElementKind::Shape: {
            const auto& s = static_cast<const TQRShape&>(e);
            o.emplace_back("shape", NameOf(kShapes, s.Shape));
            o.emplace_back("pen", TJson::TObject{{"widthMm", s.Pen.Width}, {"style", NameOf(kPenStyles, s.Pen.Style)},
                {"color", Colour(s.Pen.Color)}});
            o.emplace_back("brush", TJson::TObject{{"clear", s.Brush.Clear}, {"color", Colour(s.Brush.Color)}});
            break;
        }
        case TElementKind::Memo: {
            TJson::TArray lines;
            for (const auto& l : static_cast<const TQRMemo&>(e).Lines) lines.emplace_back(l);
            o.emplace_back("lines", std::move(lines));
            break;
        }
        case TElementKind::Image: {
            const auto& i = static_cast<const TQRImage&>(e);
            // JSON text cannot hold arbitrary bytes, so the picture goes out as base64, which
            // makes it about a third larger. An empty picture gives an empty string.
            const QByteArray raw(reinterpret_cast<const char*>(i.Picture.data()), static_cast<qsizetype>(i.Picture.size()));
            o.emplace_back("picture", raw.toBase64().toStdString());
            o.emplace_back("stretch", i.Stretch);
            o.emplace_back("center", i.Center);
            break;
        }
    }
    return o;
}

// ---------------------------------------------------------------- reading

struct TRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets callers go on without a return or an else, as the end of Enum does. The
// exception is turned into false and a message by DecodeTemplate and DecodeElements.
[[noreturn]] void Refuse(const std::string& what) { throw TRefused(what); }

// Reads the members of one JSON object; path names it in the errors.
class TReader {
public:
    TReader(const QJsonObject& o, std::string path) : o_(o), path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    // A member whose value is null counts as present, so the readers below refuse it for its type
    // instead of using the default.
    bool Has(const char* key) const { return o_.contains(QLatin1String(key)); }

    bool Bool(const char* key, bool def) const {
        if (!Has(key)) return def;
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isBool()) Refuse(At(key) + " is not true or false");
        return v.toBool();
    }
    // The range applies to a value from the stream; the default is returned unchecked and may lie
    // outside it.
    double Number(const char* key, double def, double lo, double hi) const {
        if (!Has(key)) return def;
        return CheckNumber(o_.value(QLatin1String(key)), At(key), lo, hi);
    }
    // Reads through Number, so 2.0 is accepted and 2.5 refused. The limits are ints, which ensures
    // that a value from the stream fits the cast.
    int Int(const char* key, int def, int lo, int hi) const {
        const double d = Number(key, def, lo, hi);
        if (d != std::floor(d)) Refuse(At(key) + " is not a whole number");
        return static_cast<int>(d);
    }
    std::string Text(const char* key, const std::string& def = {}) const {
        if (!Has(key)) return def;
        return CheckText(o_.value(QLatin1String(key)), At(key));
    }
    uint32_t ColourOf(const char* key, uint32_t def) const {
        if (!Has(key)) return def;
        const std::string s = Text(key);
        // Six digits are required, with no short form. "#00ff80" gives 0x00FF80.
        if (s.size() != 7 || s[0] != '#') Refuse(At(key) + " is not a colour");
        uint32_t value = 0;
        const auto r = std::from_chars(s.data() + 1, s.data() + 7, value, 16);
        // from_chars stops without an error at the first character that is no hex digit: "#12g456"
        // ends after two digits. Comparing the end pointer catches that.
        if (r.ec != std::errc() || r.ptr != s.data() + 7) Refuse(At(key) + " is not a colour");
        return value;
    }
    template <class E, size_t N>
    E Enum(const char* key, const TNamed<E> (&table)[N], E def) const {
        if (!Has(key)) return def;
        const std::string s = Text(key);
        // Names must match exactly, case included: "Letter" is a paper, "letter" is refused.
        for (const auto& entry : table)
            if (s == entry.name) return entry.value;
        Refuse(At(key) + " has the unknown value \"" + s + "\"");
    }
    // A missing list reads as an empty one. The count is checked before the caller looks at an
    // entry.
    QJsonArray Array(const char* key, size_t maxCount) const {
        if (!Has(key)) return {};
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isArray()) Refuse(At(key) + " is not a list");
        const QJsonArray a = v.toArray();
        if (static_cast<size_t>(a.size()) > maxCount)
            Refuse(At(key) + " has more than " + std::to_string(maxCount) + " entries");
        return a;
    }
    // A missing object yields a reader over an empty one, so each member asked of it returns its
    // default and callers need no separate test.
    TReader Object(const char* key) const {
        if (!Has(key)) return TReader(QJsonObject(), At(key));
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isObject()) Refuse(At(key) + " is not an object");
        return TReader(v.toObject(), At(key));
    }
    std::vector<std::string> Lines(const char* key, size_t maxCount) const {
        std::vector<std::string> out;
        const QJsonArray a = Array(key, maxCount);
        for (qsizetype i = 0; i < a.size(); ++i) out.push_back(CheckText(a.at(i), At(key) + "[" + std::to_string(i) + "]"));
        return out;
    }
    // Exactly count numbers are required. A missing list is empty and would be refused as well, so
    // callers with an optional list ask Has first.
    std::vector<double> Numbers(const char* key, size_t count, double lo, double hi) const {
        const QJsonArray a = Array(key, count);
        if (static_cast<size_t>(a.size()) != count) Refuse(At(key) + " needs " + std::to_string(count) + " numbers");
        std::vector<double> out;
        for (qsizetype i = 0; i < a.size(); ++i) out.push_back(CheckNumber(a.at(i), At(key), lo, hi));
        return out;
    }

    static double CheckNumber(const QJsonValue& v, const std::string& where, double lo, double hi) {
        if (!v.isDouble()) Refuse(where + " is not a number");
        const double d = v.toDouble();
        // Both limits are inclusive. The finite test is needed because NaN compares false with lo
        // and hi and would slip past them.
        if (!std::isfinite(d) || d < lo || d > hi) Refuse(where + " is out of range");
        return d;
    }
    static std::string CheckText(const QJsonValue& v, const std::string& where) {
        if (!v.isString()) Refuse(where + " is not a text");
        return v.toString().toStdString();
    }

private:
    // Builds the name used in messages: path "page" and key "widthMm" give "page.widthMm", while
    // at the root the key stands alone.
    std::string At(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
    QJsonObject o_;
    std::string path_;
};

TReader ObjectAt(const QJsonValue& v, const std::string& path) {
    if (!v.isObject()) Refuse(path + " is not an object");
    return TReader(v.toObject(), path);
}

// Reads one field on its own; ReadTemplate compares its name with the dataset's other fields.
// Without a type it is a string, and size 0 leaves the length to the report printer.
TTemplateField ReadField(const TReader& r) {
    TTemplateField f;
    f.Name = r.Text("name");
    if (f.Name.empty()) Refuse(r.Path() + ".name is empty");
    f.Type = r.Text("type", "string");
    bool known = false;
    for (const char* t : kFieldTypes) known = known || f.Type == t;
    if (!known) Refuse(r.Path() + ".type has the unknown value \"" + f.Type + "\"");
    f.Size = r.Int("size", 0, 0, 65535);
    return f;
}

TPenStyle ReadStyle(const TReader& r, TPenStyle def) { return r.Enum("style", kPenStyles, def); }

// The kind picks the class and the members read for it; the members common to all kinds follow
// once the object exists. Where a default is taken from the new element itself, a missing member
// keeps what the constructor set.
std::unique_ptr<TQRPrintable> ReadElement(const TReader& r) {
    if (!r.Has("kind")) Refuse(r.Path() + " has no kind");
    const std::string kind = r.Text("kind");
    std::unique_ptr<TQRPrintable> e;
    if (kind == "label") {
        auto x = std::make_unique<TQRLabel>();
        x->Caption = r.Text("caption");
        e = std::move(x);
    } else if (kind == "data") {
        auto x = std::make_unique<TQRDBText>();
        x->DataSetName = r.Text("dataSet");
        x->DataField = r.Text("dataField");
        x->Mask = r.Text("mask");
        e = std::move(x);
    } else if (kind == "expr") {
        auto x = std::make_unique<TQRExpr>();
        x->Expression = r.Text("expression");
        x->Mask = r.Text("mask");
        x->ResetAfterPrint = r.Bool("resetAfterPrint", false);
        e = std::move(x);
    } else if (kind == "sysdata") {
        auto x = std::make_unique<TQRSysData>();
        x->Data = r.Enum("data", kSysData, x->Data);
        x->Text = r.Text("text");
        e = std::move(x);
    } else if (kind == "shape") {
        auto x = std::make_unique<TQRShape>();
        x->Shape = r.Enum("shape", kShapes, x->Shape);
        const TReader pen = r.Object("pen");
        x->Pen.Width = pen.Number("widthMm", x->Pen.Width, 0, 100);
        x->Pen.Style = ReadStyle(pen, x->Pen.Style);
        x->Pen.Color = pen.ColourOf("color", x->Pen.Color);
        const TReader brush = r.Object("brush");
        x->Brush.Clear = brush.Bool("clear", x->Brush.Clear);
        x->Brush.Color = brush.ColourOf("color", x->Brush.Color);
        e = std::move(x);
    } else if (kind == "memo") {
        auto x = std::make_unique<TQRMemo>();
        x->Lines = r.Lines("lines", kMaxMemoLines);
        e = std::move(x);
    } else if (kind == "image") {
        auto x = std::make_unique<TQRImage>();
        const std::string text = r.Text("picture");
        // Base64 uses 4 characters for every 3 bytes, so an oversized text can be refused before
        // memory is spent on decoding it. For a limit of 10 bytes the bound is (3 + 1) * 4 + 8 =
        // 24 characters, where 16 are needed.
        if (text.size() > (kMaxPictureBytes / 3 + 1) * 4 + 8) Refuse(r.Path() + ".picture is larger than 4 MiB");
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // The abort option makes a character outside the alphabet an error; by default Qt skips it
        // and decodes the rest.
        if (!decoded) Refuse(r.Path() + ".picture is not base64");
        // The bound on the text leaves some slack, so the exact limit is applied to the decoded
        // bytes.
        if (static_cast<size_t>(decoded.decoded.size()) > kMaxPictureBytes) Refuse(r.Path() + ".picture is larger than 4 MiB");
        x->Picture.assign(decoded.decoded.begin(), decoded.decoded.end());
        x->Stretch = r.Bool("stretch", false);
        x->Center = r.Bool("center", false);
        e = std::move(x);
    } else {
        // Refuse does not return, so e is set wherever the code below is reached.
        Refuse(r.Path() + " has the unknown kind \"" + kind + "\"");
    }
    e->Name = r.Text("name");
    // Order is left, top, width, height. The position may be negative, the size may not; without
    // the member the constructor's rectangle stays.
    if (r.Has("rectMm")) {
        const auto rect = r.Numbers("rectMm", 4, -kMaxLengthMm, kMaxLengthMm);
        if (rect[2] < 0 || rect[3] < 0) Refuse(r.Path() + ".rectMm has a negative size");
        e->Left = rect[0]; e->Top = rect[1]; e->Width = rect[2]; e->Height = rect[3];
    }
    const TReader font = r.Object("font");
    e->Font.Family = font.Text("family", e->Font.Family);
    e->Font.Size = font.Number("size", e->Font.Size, 1, 1000);
    e->Font.Height = font.Int("height", e->Font.Height, -1000, 1000);
    e->Font.Bold = font.Bool("bold", e->Font.Bold);
    e->Font.Italic = font.Bool("italic", e->Font.Italic);
    e->Font.Underline = font.Bool("underline", e->Font.Underline);
    e->Font.StrikeOut = font.Bool("strikeOut", e->Font.StrikeOut);
    e->Font.Color = font.ColourOf("color", e->Font.Color);
    e->Alignment = r.Enum("alignment", kAlignments, e->Alignment);
    e->AutoSize = r.Bool("autoSize", e->AutoSize);
    e->WordWrap = r.Bool("wordWrap", e->WordWrap);
    e->AutoStretch = r.Bool("autoStretch", e->AutoStretch);
    e->Transparent = r.Bool("transparent", e->Transparent);
    e->Color = r.ColourOf("color", e->Color);
    const TReader frame = r.Object("frame");
    // The four sides default to off whatever the constructor set, unlike width, style and colour,
    // which keep its values.
    e->Frame.DrawTop = frame.Bool("top", false);
    e->Frame.DrawBottom = frame.Bool("bottom", false);
    e->Frame.DrawLeft = frame.Bool("left", false);
    e->Frame.DrawRight = frame.Bool("right", false);
    e->Frame.Width = frame.Number("widthMm", e->Frame.Width, 0, 100);
    e->Frame.Style = ReadStyle(frame, e->Frame.Style);
    e->Frame.Color = frame.ColourOf("color", e->Frame.Color);
    e->Enabled = r.Bool("enabled", true);
    return e;
}

void ReadElements(const QJsonArray& a, const std::string& path, size_t& total,
                  std::vector<std::unique_ptr<TQRPrintable>>& out) {
    for (qsizetype i = 0; i < a.size(); ++i) {
        // total runs on across the calls for the different bands, so the limit holds for the whole
        // template and not for one band. It is checked before the element is read.
        if (++total > kMaxElements) Refuse("the template has more than " + std::to_string(kMaxElements) + " elements");
        out.push_back(ReadElement(ObjectAt(a.at(i), path + "[" + std::to_string(i) + "]")));
    }
}

QJsonDocument Parse(const std::string& bytes) {
    // The size is checked before the parser does any work on the bytes.
    if (bytes.size() > kMaxTemplateBytes) Refuse("the stream is larger than 10 MiB");
    QJsonParseError err{};
    // fromRawData does not copy, so bytes must stay alive during the call; the finished document
    // no longer refers to them.
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), &err);
    if (err.error != QJsonParseError::NoError)
        Refuse("the stream is not a template (" + err.errorString().toStdString() + " at byte " +
               std::to_string(err.offset) + ")");
    return doc;
}

// Fills t step by step and throws at the first bad member, leaving t half filled, so it has to be
// given a template that can be thrown away. It also expects a new one: missing page members keep
// what the report already has, and datasets and bands are added to those present.
void ReadTemplate(const std::string& bytes, TReportTemplate& t) {
    const QJsonDocument doc = Parse(bytes);
    if (!doc.isObject()) Refuse("the stream is not a template");
    const TReader root(doc.object(), "");
    if (root.Text("format") != kTemplateFormat) Refuse("the stream is not a template (format)");
    // Int returns its default without a range check, so a missing version would pass as 0 if it
    // were not refused here.
    if (!root.Has("version")) Refuse("the stream has no version");
    const int version = root.Int("version", 0, 1, 1000000);
    // Older versions are accepted and read by the same code; a newer one might hold members this
    // reader would silently ignore.
    if (version > kTemplateVersion) Refuse("the template's version " + std::to_string(version) + " is newer than this program's");

    TQuickRep& rep = t.Report();
    rep.ReportTitle = root.Text("title");
    const TReader page = root.Object("page");
    rep.Page.PaperSize = page.Enum("paper", kPapers, rep.Page.PaperSize);
    rep.Page.Width = page.Number("widthMm", rep.Page.Width, 1, kMaxLengthMm);
    rep.Page.Length = page.Number("heightMm", rep.Page.Length, 1, kMaxLengthMm);
    rep.Page.Orientation = page.Enum("orientation", kOrientations, rep.Page.Orientation);
    // Order is left, top, right, bottom, as EncodeTemplate writes it. All four are needed once the
    // member is present.
    if (page.Has("marginsMm")) {
        const auto m = page.Numbers("marginsMm", 4, 0, kMaxLengthMm);
        rep.Page.LeftMargin = m[0]; rep.Page.TopMargin = m[1]; rep.Page.RightMargin = m[2]; rep.Page.BottomMargin = m[3];
    }
    rep.Page.Columns = page.Int("columns", 1, 1, 100);
    rep.Page.ColumnSpace = page.Number("columnSpaceMm", 0, 0, kMaxLengthMm);
    rep.Page.Units = page.Enum("units", kUnits, rep.Page.Units);
    rep.PrinterSettings.Duplex = page.Bool("duplex", false);
    rep.PrinterSettings.ExtendedDuplex = page.Int("extendedDuplex", 0, 0, 65535);
    rep.PrinterSettings.OutputBin = page.Enum("bin", kBins, rep.PrinterSettings.OutputBin);
    rep.PrinterSettings.CustomBinCode = page.Int("customBin", 0, 0, 65535);
    rep.PrinterSettings.CustomPaperCode = page.Int("customPaper", 0, 0, 65535);
    rep.PrinterSettings.Copies = page.Int("copies", 1, 1, 999);
    const TReader options = root.Object("options");
    rep.Options.FirstPageHeader = options.Bool("firstPageHeader", true);
    rep.Options.LastPageFooter = options.Bool("lastPageFooter", true);
    rep.PrintIfEmpty = options.Bool("printIfEmpty", false);
    const TReader labels = root.Object("labels");
    rep.FirstLabel = labels.Int("firstLabel", 1, 1, 1000);
    rep.LabelCount = labels.Int("labelCount", 0, 0, 1000000);

    const QJsonArray sets = root.Array("datasets", kMaxDataSets);
    for (qsizetype i = 0; i < sets.size(); ++i) {
        const TReader r = ObjectAt(sets.at(i), "datasets[" + std::to_string(i) + "]");
        TTemplateDataSet d;
        d.Name = r.Text("name");
        if (d.Name.empty()) Refuse(r.Path() + ".name is empty");
        // d is not in the list yet, so it is compared with the earlier datasets only: "Due"
        // followed by "due" is refused at the second.
        if (t.FindDataSet(d.Name)) Refuse(r.Path() + ".name repeats \"" + d.Name + "\"");
        d.Database = r.Text("database", "PW");
        d.SQL = r.Lines("sql", kMaxSqlLines);
        // Data fields come first, so each calculated field is compared with all of them as well as
        // with the calculated ones before it.
        for (const char* key : {"fields", "calcFields"}) {
            const QJsonArray fields = r.Array(key, kMaxFields);
            auto& target = std::string(key) == "fields" ? d.Fields : d.CalcFields;
            for (qsizetype k = 0; k < fields.size(); ++k) {
                const std::string path = r.Path() + "." + key + "[" + std::to_string(k) + "]";
                TTemplateField f = ReadField(ObjectAt(fields.at(k), path));
                // A dataset finds its fields by name ignoring case: a repeated
                // name would hide one field behind the other.
                for (const auto* list : {&d.Fields, &d.CalcFields})
                    for (const auto& other : *list)
                        if (SameName(other.Name, f.Name)) Refuse(path + ".name repeats \"" + f.Name + "\"");
                target.push_back(std::move(f));
            }
        }
        t.DataSets.push_back(std::move(d));
    }
    t.Master = root.Text("master");
    // This has to follow the loop, as the master may be any of the datasets. An empty name is
    // accepted; the report printer then takes its first query.
    if (!t.Master.empty() && !t.FindDataSet(t.Master)) Refuse("the master dataset \"" + t.Master + "\" is not defined");

    const QJsonArray bands = root.Array("bands", kMaxBands);
    size_t total = 0;
    // A group names its footer, which may be a band further down the list, so the pairs are kept
    // until all bands exist. Bands are held through pointers, so the group addresses stay good
    // while more are added.
    std::vector<std::pair<TQRGroup*, std::string>> footers;
    for (qsizetype i = 0; i < bands.size(); ++i) {
        const TReader r = ObjectAt(bands.at(i), "bands[" + std::to_string(i) + "]");
        if (!r.Has("type")) Refuse(r.Path() + " has no type");
        // The default is not used here, since a band without a type was refused just above.
        const TQRBandType type = r.Enum("type", kBandTypes, TQRBandType::rbDetail);
        const std::string name = r.Text("name");
        TQRBand* band = nullptr;
        // A group header has to be made through AddGroup, because a plain band has no place for an
        // expression or a footer.
        if (type == TQRBandType::rbGroupHeader) {
            TQRGroup& g = rep.AddGroup(name, r.Text("expression"));
            footers.emplace_back(&g, r.Text("footer"));
            band = &g;
        } else {
            band = &rep.AddBand(type, name);
        }
        band->Height = r.Number("heightMm", band->Height, 0, kMaxLengthMm);
        band->Enabled = r.Bool("enabled", true);
        ReadElements(r.Array("elements", kMaxElements), r.Path() + ".elements", total, band->Elements);
    }
    for (auto& [group, footer] : footers) {
        // A group without a footer name is allowed and keeps FooterBand as AddGroup left it.
        if (footer.empty()) continue;
        TQRBand* band = rep.Band(footer);
        // The type is tested too, so a group that names, say, a detail band is refused instead of
        // printing it as its footer.
        if (!band || band->BandType != TQRBandType::rbGroupFooter)
            Refuse("the footer \"" + footer + "\" of group \"" + group->Name + "\" is not a group footer band");
        group->FooterBand = band;
    }
}

}  // namespace

// Gathers the whole template into one tree before any text is produced. The keys and the order of
// the margins are those ReadTemplate expects, and lengths are written in millimetres whatever
// display unit the page has.
std::string EncodeTemplate(const TReportTemplate& t) {
    const TQuickRep& rep = t.Report();
    TJson::TObject root;
    root.emplace_back("format", kTemplateFormat);
    root.emplace_back("version", kTemplateVersion);
    root.emplace_back("title", rep.ReportTitle);
    root.emplace_back("page", TJson::TObject{{"paper", NameOf(kPapers, rep.Page.PaperSize)},
        {"widthMm", rep.Page.Width}, {"heightMm", rep.Page.Length},
        {"orientation", NameOf(kOrientations, rep.Page.Orientation)},
        {"marginsMm", TJson::TArray{rep.Page.LeftMargin, rep.Page.TopMargin, rep.Page.RightMargin, rep.Page.BottomMargin}},
        {"columns", rep.Page.Columns}, {"columnSpaceMm", rep.Page.ColumnSpace}, {"units", NameOf(kUnits, rep.Page.Units)},
        {"duplex", rep.PrinterSettings.Duplex}, {"extendedDuplex", rep.PrinterSettings.ExtendedDuplex},
        {"bin", NameOf(kBins, rep.PrinterSettings.OutputBin)}, {"customBin", rep.PrinterSettings.CustomBinCode},
        {"customPaper", rep.PrinterSettings.CustomPaperCode}, {"copies", rep.PrinterSettings.Copies}});
    root.emplace_back("options", TJson::TObject{{"firstPageHeader", rep.Options.FirstPageHeader},
        {"lastPageFooter", rep.Options.LastPageFooter}, {"printIfEmpty", rep.PrintIfEmpty}});
    root.emplace_back("labels", TJson::TObject{{"firstLabel", rep.FirstLabel}, {"labelCount", rep.LabelCount}});
    TJson::TArray sets;
    for (const auto& d : t.DataSets) {
        // An empty list is still written, as [], so each dataset shows the same members.
        TJson::TArray sql, fields, calc;
        for (const auto& l : d.SQL) sql.emplace_back(l);
        for (const auto& f : d.Fields) fields.push_back(Field(f));
        for (const auto& f : d.CalcFields) calc.push_back(Field(f));
        sets.emplace_back(TJson::TObject{{"name", d.Name}, {"database", d.Database}, {"sql", std::move(sql)},
            {"fields", std::move(fields)}, {"calcFields", std::move(calc)}});
    }
    root.emplace_back("datasets", std::move(sets));
    root.emplace_back("master", t.Master);
    TJson::TArray bands;
    for (const auto& b : rep.Bands) {
        TJson::TObject o{{"type", NameOf(kBandTypes, b->BandType)}, {"name", b->Name}, {"heightMm", b->Height},
                         {"enabled", b->Enabled}};
        if (b->BandType == TQRBandType::rbGroupHeader) {
            // The band type alone does not prove the class, so the cast is checked and a band that
            // is no TQRGroup is written without expression and footer.
            if (const auto* g = dynamic_cast<const TQRGroup*>(b.get())) {
                o.emplace_back("expression", g->Expression);
                // The link to the footer band is saved as its name, and reading looks the band up
                // by it; an empty name stands for no footer.
                o.emplace_back("footer", g->FooterBand ? g->FooterBand->Name : std::string());
            }
        }
        TJson::TArray elements;
        for (const auto& e : b->Elements) elements.push_back(ElementJson(*e));
        o.emplace_back("elements", std::move(elements));
        bands.emplace_back(std::move(o));
    }
    root.emplace_back("bands", std::move(bands));
    std::string out;
    Write(out, TJson(std::move(root)), 0);
    out += '\n';
    return out;
}

bool DecodeTemplate(const std::string& bytes, TReportTemplate& target, std::string* error) {
    try {
        TReportTemplate loaded;
        ReadTemplate(bytes, loaded);
        // Reached only after a complete read. loaded now holds the target's former contents and
        // destroys them on return, so pointers into the old report must not be used after a
        // successful call.
        target.Swap(loaded);
        return true;
    } catch (const std::exception& e) {  // TRefused, or memory running out on a hostile stream
        // error may be null. It is set only on failure, so after a success it still holds whatever
        // the caller had in it.
        if (error) *error = e.what();
        return false;
    }
}

// Writes a bare JSON array in the order given, without format name or version, so the result can
// be read by DecodeElements but not by DecodeTemplate. The pointers must not be null; they are
// only read.
std::string EncodeElements(const std::vector<const TQRPrintable*>& elements) {
    TJson::TArray a;
    for (const TQRPrintable* e : elements) a.push_back(ElementJson(*e));
    std::string out;
    Write(out, TJson(std::move(a)), 0);
    return out;
}

bool DecodeElements(const std::string& bytes, std::vector<std::unique_ptr<TQRPrintable>>& out, std::string* error) {
    try {
        const QJsonDocument doc = Parse(bytes);
        if (!doc.isArray()) Refuse("not a list of elements");
        std::vector<std::unique_ptr<TQRPrintable>> loaded;
        // The count starts at 0 for this list, so the limit does not consider elements a report
        // already holds.
        size_t total = 0;
        ReadElements(doc.array(), "elements", total, loaded);
        // Replaces what out held instead of adding to it, and only when each element was accepted;
        // one bad element leaves out unchanged.
        out = std::move(loaded);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace report
