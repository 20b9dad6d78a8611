// designer_shots <folder>: lays out a sample check template in the report
// designer, selects one of its elements and writes the designer as
// designer-check.png into the folder, together with the template's stream as
// sample-check.ctf, so that a person can look at what the designer shows.
// Runs without a display (the offscreen platform unless one is set).
#include <cstdio>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>

#include "platform/report/QRepDesigner.h"
#include "platform/report/TemplateStream.h"

namespace {

using namespace report;

// Builds one detail band by hand, tied together by name: the elements' DataSetName and DataField
// must match the names given to DataSets here. The right-hand elements end at a common edge, for
// example 160 + 24 for the number and 150 + 34 for the amount, both 184, inside the border's
// 190.5.
void SampleCheck(TReportTemplate& t) {
    TQuickRep& r = t.Report();
    r.ReportTitle = "Checks";
    // The five names in the field list repeat the columns of the SELECT, with Payee taken from the
    // alias of p.Name. AmountInWords and AmountInCurrency are not selected; the expressions
    // exWords and exAmount refer to them.
    t.DataSets.push_back({"Data", "PW",
                          {"SELECT r.CheckNo, r.TransDate, p.Name AS Payee, r.Amount, r.Memo", "FROM register r",
                           "JOIN payee p ON p.PayeeID = r.PayeeID", "WHERE r.PayType = 'Check'", "AND r.Printed = FALSE",
                           "", "ORDER BY r.CheckNo"},
                          {{"CheckNo", "integer", 0}, {"TransDate", "date", 0}, {"Payee", "string", 40},
                           {"Amount", "currency", 0}, {"Memo", "string", 60}},
                          {{"AmountInWords", "string", 255}, {"AmountInCurrency", "string", 255}}});
    t.Master = "Data";
    TQRBand& d = r.AddBand(TQRBandType::rbDetail, "CheckBand");
    d.Height = 88.9;
    // Sets place, size and the common font of an element already added to the band. It returns the
    // element's address so that the caller can set one more property in the same statement; auto&
    // keeps the element's own type.
    auto add = [&](auto& e, double x, double y, double w, double h) {
        e.Left = x; e.Top = y; e.Width = w; e.Height = h;
        e.Font.Family = "DejaVu Sans";
        e.Font.Height = -12;
        return &e;
    };
    auto& border = d.Add<TQRShape>("shBorder");
    add(border, 0, 0, 190.5, 86);
    border.Shape = TQRShapeType::qrsRoundRect;
    auto& name = d.Add<TQRLabel>("lblOwner");
    add(name, 6, 5, 80, 6)->Font.Bold = true;
    name.Caption = "Pat Sample, 12 Elm Street";
    auto& no = d.Add<TQRDBText>("dbCheckNo");
    add(no, 160, 5, 24, 6)->Alignment = TAlignment::taRightJustify;
    no.DataSetName = "Data"; no.DataField = "CheckNo";
    auto& date = d.Add<TQRDBText>("dbDate");
    add(date, 140, 16, 44, 6);
    date.DataSetName = "Data"; date.DataField = "TransDate";
    auto& pay = d.Add<TQRLabel>("lblPayTo");
    add(pay, 6, 30, 34, 6)->Caption = "Pay to the order of";
    pay.Caption = "Pay to the order of";
    auto& payee = d.Add<TQRDBText>("dbPayee");
    add(payee, 42, 30, 100, 6);
    payee.DataSetName = "Data"; payee.DataField = "Payee";
    payee.Frame.DrawBottom = true;
    auto& amount = d.Add<TQRExpr>("exAmount");
    add(amount, 150, 30, 34, 6)->Frame = {true, true, true, true, 0.26, TPenStyle::psSolid, 0};
    amount.Expression = "Data.AmountInCurrency";
    auto& words = d.Add<TQRExpr>("exWords");
    add(words, 6, 42, 178, 6)->Frame.DrawBottom = true;
    words.Expression = "Data.AmountInWords";
    auto& memo = d.Add<TQRDBText>("dbMemo");
    add(memo, 6, 66, 80, 6);
    memo.DataSetName = "Data"; memo.DataField = "Memo";
    auto& sign = d.Add<TQRShape>("shSignature");
    add(sign, 110, 70, 74, 2)->Height = 2;
    sign.Shape = TQRShapeType::qrsHorLine;
    auto& note = d.Add<TQRMemo>("mmBank");
    add(note, 6, 76, 100, 8);
    note.Lines = {"First Sample Bank", "Routing 000000000"};
    // Set after add, which would put the height back to -12.
    note.Font.Height = -9;
    auto& page = d.Add<TQRSysData>("sysDetail");
    add(page, 150, 78, 34, 5)->Font.Height = -9;
    page.Data = TQRSysDataType::qrsDetailNo;
    page.Text = "Check ";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: designer_shots <folder>\n");
        return 2;
    }
    // The platform is chosen when QApplication is constructed, so this must come first. With
    // DISPLAY=:0 or a platform already set, the variable stays as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) return 1;

    TReportTemplate t;
    SampleCheck(t);
    // The designer loads the same bytes that go into sample-check.ctf, so picture and file come
    // from one template.
    const std::string bytes = EncodeTemplate(t);
    TQRepDesigner designer;
    if (!designer.LoadFromStream(bytes)) return 1;
    // This name must stay the one given to the payee element in SampleCheck.
    designer.SelectElement("dbPayee");
    designer.resize(designer.sizeHint());
    designer.show();
    // No event loop runs here, so pending events are handled by hand before the picture is taken.
    app.processEvents();
    const QPixmap shot = designer.grab();
    if (!shot.save(dir.filePath("designer-check.png"))) return 1;
    QFile ctf(dir.filePath("sample-check.ctf"));
    // A short write counts as a failure, as does an error, for which write returns -1.
    if (!ctf.open(QIODevice::WriteOnly) || ctf.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return 1;
    std::printf("%s\n", dir.filePath("designer-check.png").toLocal8Bit().constData());
    return 0;
}
