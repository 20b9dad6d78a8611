/*
 * Lays out check templates in code and encodes each as a template stream. Make prepares a Letter
 * page with a single detail band, puts a check face and any stubs on it at the given heights,
 * attaches the query and returns the encoded bytes. Elements and query meet only by name, through
 * the data set "Data" and its field names, so a rename must be made on both sides.
 */
#include "app/output/StockCheckTemplates.h"

#include <cctype>

#include "app/rules/TableFields.h"
#include "platform/report/TemplateStream.h"

namespace penwick {

namespace {

using namespace report;

template <class T>
T& Put(TQRBand& band, const std::string& name, double left, double top, double width, double height,
       double points = 10) {
    T& e = band.Add<T>(name);
    e.Left = left;
    e.Top = top;
    e.Width = width;
    e.Height = height;
    e.Font.Family = "Arial";
    e.Font.Size = points;
    return e;
}

// The height follows the font size: 10 points give 10 * 0.5 + 1.5 = 6.5 mm. Label uses the same
// rule, so a label and a field of equal size and top line up.
TQRDBText& Field(TQRBand& band, const std::string& name, const std::string& field, double left, double top,
                 double width, double points = 10) {
    auto& d = Put<TQRDBText>(band, name, left, top, width, points * 0.5 + 1.5, points);
    d.DataSetName = "Data";
    d.DataField = field;
    return d;
}

TQRLabel& Label(TQRBand& band, const std::string& name, const std::string& caption, double left, double top,
                double width, double points = 8) {
    auto& l = Put<TQRLabel>(band, name, left, top, width, points * 0.5 + 1.5, points);
    l.Caption = caption;
    return l;
}

void Line(TQRBand& band, const std::string& name, double left, double top, double width) {
    auto& s = Put<TQRShape>(band, name, left, top, width, 0.5);
    s.Shape = TQRShapeType::qrsHorLine;
}

// One check face of 88.9 mm by 203 mm whose top is at top within the band
// (the paper's own check; nothing is drawn around it).
void CheckFace(TQRBand& band, const std::string& p, double top) {
    // The prefix p keeps element names apart when one band holds a face and stubs, as in CheckDate
    // and Stub1Date.
    Field(band, p + "CheckNo", RegisterFields::CheckNo, 175, top + 6, 22, 11).Alignment = TAlignment::taRightJustify;
    Label(band, p + "DateLabel", "Date", 140, top + 19, 12);
    Field(band, p + "Date", RegisterFields::TransDate, 152, top + 18, 45).Alignment = TAlignment::taRightJustify;
    Line(band, p + "DateLine", 152, top + 24, 45);
    Label(band, p + "PayLabel", "Pay to the Order of", 8, top + 31, 30);
    Field(band, p + "Payee", PayeeFields::Payee, 40, top + 30, 110, 11);
    Line(band, p + "PayeeLine", 40, top + 36.5, 112);
    auto& box = Put<TQRShape>(band, p + "AmountBox", 158, top + 29, 39, 7.5);
    box.Shape = TQRShapeType::qrsRectangle;
    Field(band, p + "Amount", "AmountInCurrency", 160, top + 30, 35, 11).Alignment = TAlignment::taRightJustify;
    // Two lines above the words line: the words of a large amount go on in
    // the second line instead of being cut at the end of the first; the
    // asterisks after them fill the line the words end on.
    auto& words = Field(band, p + "Words", "AmountInWords", 8, top + 39.5, 189, 10);
    // Replaces the one-line height of 6.5 mm set by Field: 39.5 + 10.5 ends at 50, right on the
    // words line.
    words.Height = 10.5;
    words.WordWrap = true;
    Line(band, p + "WordsLine", 8, top + 50, 189);
    Label(band, p + "MemoLabel", "Memo", 8, top + 71, 12);
    Field(band, p + "Memo", MemoFields::Memo, 20, top + 70, 80, 9);
    Line(band, p + "MemoLine", 20, top + 76, 82);
    Line(band, p + "SignatureLine", 120, top + 76, 77);
}

// A stub of the check: date, number, payee, amount and memo for the payer's records.
void Stub(TQRBand& band, const std::string& p, double top) {
    Label(band, p + "Title", "Check", 8, top + 8, 20, 9).Font.Bold = true;
    Field(band, p + "CheckNo", RegisterFields::CheckNo, 30, top + 8, 25, 9);
    Field(band, p + "Date", RegisterFields::TransDate, 150, top + 8, 45, 9).Alignment = TAlignment::taRightJustify;
    Label(band, p + "PayeeLabel", "Payee", 8, top + 18, 20, 9);
    Field(band, p + "Payee", PayeeFields::Payee, 30, top + 18, 120, 9);
    Field(band, p + "Amount", "AmountInCurrency", 150, top + 18, 45, 9).Alignment = TAlignment::taRightJustify;
    Label(band, p + "MemoLabel", "Memo", 8, top + 26, 20, 9);
    Field(band, p + "Memo", MemoFields::Memo, 30, top + 26, 120, 9);
}

void DataSetOf(TReportTemplate& t) {
    TTemplateDataSet data;
    data.Name = "Data";
    data.Database = "PW";
    data.SQL = StockCheckQuery();
    // The data fields are the query's own (made when it opens); only the
    // calculated fields are the template's.
    data.CalcFields = {{"AmountInWords", "string", 255}, {"AmountInCurrency", "string", 40}};
    t.DataSets = {data};
    t.Master = "Data";
}

std::string Make(const std::string& title, int checksPerPage, double checkTop, std::vector<double> stubs) {
    TReportTemplate t;
    NewReportTemplate(t);
    TQuickRep& rep = t.Report();
    rep.ReportTitle = title;
    rep.Page.PaperSize = TQRPaperSize::Letter;
    // Letter is 215.9 mm wide, so 6.35 mm on each side leaves 203.2 mm, just enough for the 203 mm
    // check face.
    rep.Page.LeftMargin = rep.Page.RightMargin = 6.35;
    rep.Page.TopMargin = rep.Page.BottomMargin = 0;
    rep.Options.FirstPageHeader = false;
    rep.Options.LastPageFooter = false;
    rep.Bands.clear();
    TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
    // The whole Letter height of 279.4 mm is usable because the top and bottom margins are 0.
    // Three checks give bands of about 93.08 mm, together 279.25 mm; the 0.05 held back per band
    // keeps their sum below the page height.
    detail.Height = 279.4 / checksPerPage - 0.05;
    CheckFace(detail, "Check", checkTop);
    for (size_t i = 0; i < stubs.size(); ++i) Stub(detail, "Stub" + std::to_string(i + 1), stubs[i]);
    DataSetOf(t);
    return EncodeTemplate(t);
}

}  // namespace

// The outer joins keep register rows that have no payee or memo. The selection is placed by line
// position, so adding a join or splitting a line here would shift it. RegisterID settles the order
// of equal check numbers.
std::vector<std::string> StockCheckQuery() {
    return {"SELECT Register.RegisterID, Register.TransDate, Register.CheckNo, Payee.Payee, Register.Amount, Memo.Memo",
            "FROM Register",
            "LEFT OUTER JOIN Payee ON (Payee.PayeeID = Register.PayeeID)",
            "LEFT OUTER JOIN Memo ON (Memo.MemoID = Register.MemoID)",
            "LEFT OUTER JOIN PayType ON (PayType.PayTypeID = Register.PayTypeID)",
            "ORDER BY Register.CheckNo,",
            "Register.RegisterID"};
}

// The last two arguments are the top of the face and the tops of the stubs in mm. A stub takes 32
// mm, so in the middle layout the parts span 4 to 36, 95 to 183.9 and 190 to 222 without
// overlapping.
std::vector<std::pair<std::string, std::string>> MakeStockCheckTemplates() {
    return {{"Business 3 Per Pg Laser", Make("Business 3 Per Pg Laser", 3, 2, {})},
            {"Personal Check Top 2 Stubs", Make("Personal Check Top 2 Stubs", 1, 2, {96, 186})},
            {"Business Check Middle", Make("Business Check Middle", 1, 95, {4, 190})}};
}

std::string StockTemplateFileName(const std::string& name) {
    std::string file;
    // Each character that is no letter or digit becomes its own dash, so two spaces give two
    // dashes. The cast is needed because isalnum is undefined for negative char values.
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
    return file + ".ctf";
}

}  // namespace penwick
