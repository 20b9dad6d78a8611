// The template stream: lossless round trips, the bytes of the layout, and the
// refusal of damaged and hostile streams without touching the target.
#include <gtest/gtest.h>

#include "platform/report/TemplateStream.h"

namespace report {
namespace {

// A template whose every member differs from its default, with one element
// of each kind, so that a member the stream drops changes the bytes.
void FillEveryKind(TReportTemplate& t) {
    TQuickRep& r = t.Report();
    // Quotes and a line break need escaping in the stream.
    r.ReportTitle = "Checks \"3-up\"\n";
    r.Page.PaperSize = TQRPaperSize::Custom;
    r.Page.Width = 210.5;
    r.Page.Length = 99.25;
    r.Page.Orientation = TPrinterOrientation::poLandscape;
    r.Page.LeftMargin = 1.1; r.Page.TopMargin = 2.2; r.Page.RightMargin = 3.3; r.Page.BottomMargin = 4.4;
    r.Page.Columns = 2;
    r.Page.ColumnSpace = 5.5;
    r.Page.Units = TQRUnit::MM;
    // Positional, as are Options, Font, Frame, Pen and Brush below: a member added in the middle
    // of one of these types shifts the values after it.
    r.PrinterSettings = {true, 2, TQRBin::Tractor, 7, 9, 3};
    r.Options = {false, false};
    r.PrintIfEmpty = true;
    r.FirstLabel = 3;
    r.LabelCount = 4;
    // The empty lines in the middle must survive in place, since the statement is kept as a list
    // of lines and not as one text.
    t.DataSets.push_back({"Data", "PW", {"SELECT *", "FROM register", "", "", "", "WHERE 1=1", "ORDER BY CheckNo"},
                          {{"Payee", "string", 40}, {"Amount", "currency", 0}},
                          {{"AmountInWords", "string", 255}, {"AmountInCurrency", "string", 255}}});
    // The second dataset has no calculated fields, which covers the empty list, and gives dbPayee
    // a dataset other than the master.
    t.DataSets.push_back({"Other", "PW", {"SELECT * FROM payee"}, {{"Paid", "boolean", 0}}, {}});
    t.Master = "Data";

    // The order of these calls fixes the band order that the round trip checks by index: group 0,
    // detail 1, footer 2.
    TQRGroup& g = r.AddGroup("Group1", "Data.Payee");
    g.Height = 7.5;
    TQRBand& detail = r.AddBand(TQRBandType::rbDetail, "Detail");
    detail.Height = 93.1;
    detail.Enabled = false;
    TQRBand& footer = r.AddBand(TQRBandType::rbGroupFooter, "Footer1");
    footer.Height = 0;
    // A pointer in the model but a band name in the stream. The footer comes after its group, so
    // the decoder can resolve the name only once the later bands are known.
    g.FooterBand = &footer;

    auto& label = detail.Add<TQRLabel>("lblPay");
    label.Caption = "Pay to the order of ü";
    // One third has no finite decimal form, so it comes back equal only if the stream writes
    // enough digits.
    label.Left = 0.1; label.Top = 1.0 / 3; label.Width = 30; label.Height = 4.2333;
    label.Font = {"DejaVu Serif", 11.5, -12, true, true, true, true, 0x102030};
    label.Alignment = TAlignment::taRightJustify;
    label.AutoSize = label.WordWrap = label.AutoStretch = true;
    label.Transparent = false;
    label.Color = 0xABCDEF;
    label.Frame = {true, true, true, true, 0.5, TPenStyle::psDash, 0x112233};
    label.Enabled = false;
    auto& data = detail.Add<TQRDBText>("dbPayee");
    data.DataSetName = "Other";
    data.DataField = "Payee";
    data.Mask = "!";
    auto& expr = detail.Add<TQRExpr>("exAmount");
    expr.Expression = "FORMATNUMERIC('#,##0.00', Data.Amount)";
    expr.Mask = "$";
    expr.ResetAfterPrint = true;
    auto& sys = g.Add<TQRSysData>("sysPage");
    sys.Data = TQRSysDataType::qrsDetailNo;
    sys.Text = "No. ";
    auto& shape = g.Add<TQRShape>("shLine");
    shape.Shape = TQRShapeType::qrsRoundRect;
    shape.Pen = {0.75, TPenStyle::psDot, 0x445566};
    shape.Brush = {false, 0x778899};
    auto& memo = footer.Add<TQRMemo>("mmNote");
    // The empty middle line and the tab must both survive.
    memo.Lines = {"first", "", "third\ttab"};
    auto& image = footer.Add<TQRImage>("imgLogo");
    // Contains a zero byte and 0xFF, which would break if handled as text. Eight bytes are not a
    // multiple of three, so the base64 form also needs padding.
    image.Picture = {0x89, 'P', 'N', 'G', 0, 1, 2, 0xFF};
    image.Stretch = image.Center = true;
}

TEST(TemplateStream, EveryKindRoundTripsToTheSameModel) {
    TReportTemplate t;
    FillEveryKind(t);
    const std::string bytes = EncodeTemplate(t);
    TReportTemplate back;
    std::string error;
    ASSERT_TRUE(DecodeTemplate(bytes, back, &error)) << error;
    // Comparing the encoded bytes covers every member the encoder writes. A member the encoder
    // left out would be missing from both sides, so the checks below compare decoded values with
    // literals.
    EXPECT_EQ(EncodeTemplate(back), bytes);

    const TQuickRep& r = back.Report();
    EXPECT_EQ(r.ReportTitle, "Checks \"3-up\"\n");
    EXPECT_EQ(r.Page.PaperSize, TQRPaperSize::Custom);
    EXPECT_EQ(r.Page.Length, 99.25);
    EXPECT_EQ(r.PrinterSettings.OutputBin, TQRBin::Tractor);
    EXPECT_EQ(r.FirstLabel, 3);
    EXPECT_EQ(back.DataSets, t.DataSets);
    EXPECT_EQ(back.Master, "Data");
    ASSERT_EQ(r.Bands.size(), 3u);
    // The cast succeeds only if the decoder created a real TQRGroup and not a plain band of that
    // type.
    auto* group = dynamic_cast<TQRGroup*>(r.Bands[0].get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Expression, "Data.Payee");
    // The footer must point into the decoded report's own bands, not to those of the source
    // template.
    EXPECT_EQ(group->FooterBand, r.Bands[2].get());
    EXPECT_FALSE(r.Bands[1]->Enabled);
    // The static casts here and below are unchecked and rely on FillEveryKind giving each name
    // exactly this kind.
    const auto* label = static_cast<const TQRLabel*>(r.Element("lblPay"));
    EXPECT_EQ(label->Top, 1.0 / 3);  // numbers keep every bit
    EXPECT_EQ(label->Font.Height, -12);
    EXPECT_EQ(label->Font.Color, 0x102030u);
    EXPECT_EQ(label->Frame.Style, TPenStyle::psDash);
    EXPECT_EQ(label->Caption, "Pay to the order of ü");
    EXPECT_EQ(static_cast<const TQRDBText*>(r.Element("dbPayee"))->DataSetName, "Other");
    EXPECT_EQ(static_cast<const TQRSysData*>(r.Element("sysPage"))->Data, TQRSysDataType::qrsDetailNo);
    EXPECT_EQ(static_cast<const TQRShape*>(r.Element("shLine"))->Pen.Style, TPenStyle::psDot);
    EXPECT_EQ(static_cast<const TQRMemo*>(r.Element("mmNote"))->Lines, (std::vector<std::string>{"first", "", "third\ttab"}));
    EXPECT_EQ(static_cast<const TQRImage*>(r.Element("imgLogo"))->Picture, (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2, 0xFF}));
}

// Fixes key order, indentation, number format and defaults. A change to any of them alters
// existing streams, so this text should change only together with a deliberate change of the
// format.
TEST(TemplateStream, BytesFollowTheLayout) {
    TReportTemplate t;
    auto& band = t.Report().AddBand(TQRBandType::rbDetail, "D");
    band.Height = 12.5;
    auto& shape = band.Add<TQRShape>("s");
    shape.Shape = TQRShapeType::qrsHorLine;
    shape.Left = 1; shape.Top = 0; shape.Width = 50.25; shape.Height = 1;
    // Apart from the band and the shape these are the defaults. Lengths are in millimetres even
    // though units says inches: Letter is 8.5 by 11 inches, which gives 215.9 by 279.4, and the
    // margins are half an inch, 12.7. Numbers carry no padding zeros, as in 12.5 and 0. The
    // literal ends with a line break, which is part of the expected bytes.
    const std::string expected = R"({
  "format": "penwick-report",
  "version": 1,
  "title": "",
  "page": {
    "paper": "Letter",
    "widthMm": 215.9,
    "heightMm": 279.4,
    "orientation": "portrait",
    "marginsMm": [12.7, 12.7, 12.7, 12.7],
    "columns": 1,
    "columnSpaceMm": 0,
    "units": "inches",
    "duplex": false,
    "extendedDuplex": 0,
    "bin": "auto",
    "customBin": 0,
    "customPaper": 0,
    "copies": 1
  },
  "options": {
    "firstPageHeader": true,
    "lastPageFooter": true,
    "printIfEmpty": false
  },
  "labels": {
    "firstLabel": 1,
    "labelCount": 0
  },
  "datasets": [],
  "master": "",
  "bands": [
    {
      "type": "detail",
      "name": "D",
      "heightMm": 12.5,
      "enabled": true,
      "elements": [
        {
          "kind": "shape",
          "name": "s",
          "rectMm": [1, 0, 50.25, 1],
          "font": {
            "family": "Arial",
            "size": 10,
            "height": 0,
            "bold": false,
            "italic": false,
            "underline": false,
            "strikeOut": false,
            "color": "#000000"
          },
          "alignment": "left",
          "autoSize": false,
          "wordWrap": false,
          "autoStretch": false,
          "transparent": true,
          "color": "#ffffff",
          "frame": {
            "top": false,
            "bottom": false,
            "left": false,
            "right": false,
            "widthMm": 0.26,
            "style": "solid",
            "color": "#000000"
          },
          "enabled": true,
          "shape": "horLine",
          "pen": {
            "widthMm": 0.26,
            "style": "solid",
            "color": "#000000"
          },
          "brush": {
            "clear": true,
            "color": "#ffffff"
          }
        }
      ]
    }
  ]
}
)";
    EXPECT_EQ(EncodeTemplate(t), expected);
}

TEST(TemplateStream, AStreamCutAnywhereIsRefusedAndTheTargetKept) {
    TReportTemplate t;
    FillEveryKind(t);
    const std::string bytes = EncodeTemplate(t);
    TReportTemplate target;
    // A band that the stream doesn't contain, so both a cleared and a partly filled target would
    // be noticed.
    target.Report().AddBand(TQRBandType::rbTitle, "Kept");
    // The stream ends with a closing brace and a line break. Cutting only the line break would
    // leave a complete template, so the loop stays below that point. The first cut, at 0, is the
    // empty stream; the step of 64 keeps the number of decodes low.
    for (size_t cut = 0; cut < bytes.size() - 2; cut += 64) {
        std::string error;
        EXPECT_FALSE(DecodeTemplate(bytes.substr(0, cut), target, &error)) << cut;
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(target.Report().Bands.size(), 1u);
        EXPECT_EQ(target.Report().Bands[0]->Name, "Kept");
    }
}

std::string Wrap(const std::string& bands, const std::string& extra = "") {
    // Extra goes between the version and the bands, so it has to bring its own leading comma.
    return R"({"format": "penwick-report", "version": 1)" + extra + R"(, "bands": [)" + bands + "]}";
}

std::string Repeat(const std::string& item, int n) {
    std::string out;
    // The comma goes before each item but the first, so the result fits between the brackets of a
    // JSON list.
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

TEST(TemplateStream, RefusesDamagedAndHostileStreams) {
    // Left open on purpose: each case adds its elements and closes the list and the band with
    // "]}".
    const std::string detail = R"({"type": "detail", "name": "D", "elements": [)";
    const std::string label = R"({"kind": "label", "name": "L"})";
    // Base64 holds three bytes in four characters. For 4194304 bytes this gives 1398101 * 4 + 8 =
    // 5592412 characters, which decode to 4194309 bytes, five over the limit. The letter A is
    // valid base64, so only the size can be refused, and the text stays below the 10 MiB limit of
    // the whole stream.
    const std::string bigPicture(kMaxPictureBytes / 3 * 4 + 8, 'A');
    // The last member is a part of the expected message, which makes sure that a case is refused
    // for its own reason and not for another fault in the stream.
    struct TCase { const char* what; std::string bytes; const char* error; };
    // Counts go just over their limit (65 bands, 201 lines, one byte too many) where possible. The
    // element limit applies to the whole report: five bands of 500 make 2500, though no band alone
    // exceeds 2000. 1e9 is a valid number outside the range, while 1e999 doesn't fit a double and
    // already fails as JSON. Dataset names are compared without case, and a calculated field may
    // not repeat the name of a stored one.
    const TCase cases[] = {
        {"empty", "", "not a template"},
        {"not json", "PK\x03\x04 binary", "not a template"},
        {"a list", "[]", "not a template"},
        {"other format", R"({"format": "other", "version": 1})", "format"},
        {"no version", R"({"format": "penwick-report"})", "version"},
        {"newer version", R"({"format": "penwick-report", "version": 2})", "newer"},
        {"unknown element kind", Wrap(detail + R"({"kind": "script", "code": "x"}]})"), "unknown kind"},
        {"element without kind", Wrap(detail + R"({"name": "x"}]})"), "no kind"},
        {"unknown band type", Wrap(R"({"type": "macro"})"), "unknown value"},
        {"wrong type", Wrap(R"({"type": "detail", "heightMm": "ten"})"), "not a number"},
        {"number too large", Wrap(R"({"type": "detail", "heightMm": 1e9})"), "range"},
        {"number overflowing", Wrap(R"({"type": "detail", "heightMm": 1e999})"), "not a template"},
        {"negative width", Wrap(detail + R"({"kind": "label", "rectMm": [0, 0, -1, 1]}]})"), "negative"},
        {"short rect", Wrap(detail + R"({"kind": "label", "rectMm": [0, 0, 1]}]})"), "needs 4"},
        {"bad colour", Wrap(detail + R"({"kind": "label", "color": "red"}]})"), "colour"},
        {"fractional count", Wrap("", R"(, "page": {"columns": 1.5})"), "whole number"},
        {"too many bands", Wrap(Repeat(R"({"type": "detail"})", 65)), "more than 64"},
        {"too many elements", Wrap(Repeat(detail + Repeat(label, 500) + "]}", 5)), "more than 2000"},
        {"too many sql lines", Wrap("", R"(, "datasets": [{"name": "Data", "sql": [)" + Repeat("\"x\"", 201) + "]}]"), "more than 200"},
        {"picture too large", Wrap(detail + R"({"kind": "image", "picture": ")" + bigPicture + "\"}]}"), "4 MiB"},
        {"picture not base64", Wrap(detail + R"({"kind": "image", "picture": "!!!"}]})"), "base64"},
        {"stream too large", std::string(kMaxTemplateBytes + 1, ' '), "10 MiB"},
        {"master not defined", Wrap("", R"(, "master": "Data")"), "master"},
        {"repeated dataset", Wrap("", R"(, "datasets": [{"name": "A"}, {"name": "A"}])"), "repeats"},
        {"dataset repeated in other case", Wrap("", R"(, "datasets": [{"name": "Data"}, {"name": "DATA"}])"), "repeats"},
        {"repeated field", Wrap("", R"(, "datasets": [{"name": "A", "fields": [{"name": "Payee"}], "calcFields": [{"name": "PAYEE"}]}])"), "repeats"},
        {"unknown field type", Wrap("", R"(, "datasets": [{"name": "A", "fields": [{"name": "f", "type": "blob"}]}])"), "unknown value"},
        {"footer not a footer", Wrap(R"({"type": "groupHeader", "name": "G", "footer": "D"}, {"type": "detail", "name": "D"})"), "not a group footer"},
    };
    for (const auto& c : cases) {
        // A new target for each case, so that one case can't hide what another did to it.
        TReportTemplate target;
        target.Report().AddBand(TQRBandType::rbTitle, "Kept");
        std::string error;
        EXPECT_FALSE(DecodeTemplate(c.bytes, target, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        ASSERT_EQ(target.Report().Bands.size(), 1u) << c.what;
        EXPECT_EQ(target.Report().Bands[0]->Name, "Kept") << c.what;
    }
}

TEST(TemplateStream, UnknownKeysAreIgnoredAndMissingOnesTakeDefaults) {
    TReportTemplate t;
    std::string error;
    // Unknown keys appear at all three levels: the stream, a band and an element. Only keys are
    // tolerated this way; an unknown element kind or band type is refused, as the cases above
    // show.
    ASSERT_TRUE(DecodeTemplate(Wrap(R"({"type": "detail", "name": "D", "future": {"x": 1}, "elements": [{"kind": "label", "name": "L", "later": true}]})",
                                    R"(, "script": "ignored")"),
                               t, &error))
        << error;
    const TQuickRep& r = t.Report();
    // The stream has no page or options at all, so these values come from the defaults.
    EXPECT_EQ(r.Page.PaperSize, TQRPaperSize::Letter);
    EXPECT_TRUE(r.Options.FirstPageHeader);
    EXPECT_FALSE(r.PrintIfEmpty);
    ASSERT_NE(r.Element("L"), nullptr);
    EXPECT_EQ(r.Element("L")->Kind(), TElementKind::Label);
}

TEST(TemplateStream, ElementsAloneRoundTrip) {
    TReportTemplate t;
    FillEveryKind(t);
    // Borrowed pointers: the template owns the elements and must outlive this list.
    std::vector<const TQRPrintable*> items;
    for (const auto& b : t.Report().Bands)
        for (const auto& e : b->Elements) items.push_back(e.get());
    // Encodes a bare list of elements without bands, so the elements of all three bands end up in
    // one sequence, in band order.
    const std::string bytes = EncodeElements(items);
    std::vector<std::unique_ptr<TQRPrintable>> back;
    ASSERT_TRUE(DecodeElements(bytes, back));
    ASSERT_EQ(back.size(), items.size());
    std::vector<const TQRPrintable*> again;
    // The encoder takes plain pointers while the decoder returns owning ones, hence the second
    // list.
    for (const auto& e : back) again.push_back(e.get());
    EXPECT_EQ(EncodeElements(again), bytes);
    // A refused list must leave the output as it was: back still holds the seven elements decoded
    // before.
    EXPECT_FALSE(DecodeElements(R"([{"kind": "script"}])", back));
    EXPECT_EQ(back.size(), items.size());
}

}  // namespace
}  // namespace report
