/*
 * Builds the checkbook register and the payee and memo sum reports and shows them in the preview.
 * PrintReports asks for the kind and makes a TRegisterReport for that run, whose constructor sets
 * the SQL, the handlers and the page layout. PrepareCheckbook or PrepareSummary then fills the
 * captions and parameters and opens the query, and Preview comes last because it looks at the
 * opened rows. Opening triggers the balance work: qryAfterOpen corrects the running balances of
 * the checkbook, SumBalances adds up total_, which the summary band prints.
 */
#include "app/output/RegisterReports.h"

#include <QString>
#include <unordered_map>

#include <QCheckBox>
#include <QRadioButton>
#include "app/output/ReportDialogs.h"
#include "app/rules/BalanceRule.h"
#include "app/rules/RegisterData.h"
#include "app/rules/TableFields.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/DateTimeFormat.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/ui/Dialogs.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

using report::TAlignment;
using report::TQRBand;
using report::TQRBandType;

// The report query as the filter dialog rewrites it.
class TRegisterReport::TFilterQuery : public ui::IFilterQuery {
public:
    // Keeps only a reference, so the query must outlive this object.
    explicit TFilterQuery(quarry::TQuarryQuery& query) : query_(query) {}
    // Hands out copies; a changed line reaches the query only through SetSqlLines.
    std::vector<std::string> SqlLines() const override {
        std::vector<std::string> lines;
        for (int i = 0; i < query_.SQL().Count(); ++i) lines.push_back(query_.SQL()[i]);
        return lines;
    }
    void SetSqlLines(const std::vector<std::string>& lines) override {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        query_.SetSQL(text);
    }
    db::TDataSet* DataSet() const override { return &query_; }

private:
    quarry::TQuarryQuery& query_;
};

namespace {

// No line break follows the last line. The ORDER BY must stay the query's last line, because
// PrepareCheckbook and qryAfterOpen pick it out by that position.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

template <class T>
T& Put(TQRBand& band, const std::string& name, double left, double top, double width, int fontHeight,
       TAlignment alignment = TAlignment::taLeftJustify) {
    T& e = band.Add<T>(name);
    e.Left = left;
    e.Top = top;
    e.Width = width;
    e.Font.Family = "Arial";
    e.Font.Height = fontHeight;
    // Font heights are negative pixel counts at 96 to the inch, while the layout is in
    // millimetres. A height of -11 gives 11 * 25.4 / 96 = 2.91 mm, and with 1.3 for line spacing
    // about 3.8 mm.
    e.Height = std::abs(fontHeight) * 25.4 / 96.0 * 1.3;
    e.Alignment = alignment;
    return e;
}

report::TQRLabel& Label(TQRBand& band, const std::string& name, const std::string& caption, double left, double top,
                        double width, int fontHeight, TAlignment alignment = TAlignment::taLeftJustify) {
    auto& l = Put<report::TQRLabel>(band, name, left, top, width, fontHeight, alignment);
    l.Caption = caption;
    return l;
}

void Line(TQRBand& band, const std::string& name, double top, double width, report::TPenStyle style) {
    auto& s = band.Add<report::TQRShape>(name);
    s.Shape = report::TQRShapeType::qrsHorLine;
    s.Top = top;
    s.Width = width;
    s.Height = 0.6;
    s.Pen.Style = style;
}

// A kind not named here counts as a memo report, the checkbook too, so ask only for summary kinds.
// A new kind needs a look at the two tests below as well, and at Title, QueryLines and
// DateLineIndex.
bool IsPayee(TRegisterReportKind k) {
    return k == TRegisterReportKind::PayeeExpenseOpen || k == TRegisterReportKind::PayeeExpenseAll ||
           k == TRegisterReportKind::PayeeIncomeOpen || k == TRegisterReportKind::PayeeIncomeAll;
}

// Decides whether the query is bound by UserID or by FileID, so it must agree with the parameter
// each text in QueryLines uses.
bool IsAllFiles(TRegisterReportKind k) {
    return k == TRegisterReportKind::PayeeExpenseAll || k == TRegisterReportKind::PayeeIncomeAll ||
           k == TRegisterReportKind::MemoExpenseAll || k == TRegisterReportKind::MemoIncomeAll;
}

bool IsExpense(TRegisterReportKind k) {
    return k == TRegisterReportKind::PayeeExpenseOpen || k == TRegisterReportKind::PayeeExpenseAll ||
           k == TRegisterReportKind::MemoExpenseOpen || k == TRegisterReportKind::MemoExpenseAll;
}

// Letter width less both side margins: 215.9 - 25.4 = 190.5 mm. The 12.7 must stay equal to the
// margins set in BuildCommon.
constexpr double kContentWidth = 215.9 - 2 * 12.7;

}  // namespace

// Reads the format settings on each call, so the amounts follow the settings in force when they
// are printed.
std::string ReportMoney(rtl::Currency value) {
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    return rtl::CurrToStrF(value, rtl::TFloatFormat::ffCurrency, settings.CurrencyDecimals, settings);
}

std::string TRegisterReport::Title(TRegisterReportKind kind) {
    switch (kind) {
        case TRegisterReportKind::CheckbookRegister: return "Checkbook Register Report";
        case TRegisterReportKind::PayeeExpenseOpen: return "Payee Expense Report Open File";
        case TRegisterReportKind::PayeeExpenseAll: return "Payee Expense Report All Files";
        case TRegisterReportKind::PayeeIncomeOpen: return "Payee Income Report Open File";
        case TRegisterReportKind::PayeeIncomeAll: return "Payee Income Report All Files";
        case TRegisterReportKind::MemoExpenseOpen: return "Memo Expense Report Open File";
        case TRegisterReportKind::MemoExpenseAll: return "Memo Expense Report All Files";
        case TRegisterReportKind::MemoIncomeOpen: return "Memo Income Report Open File";
        case TRegisterReportKind::MemoIncomeAll: return "Memo Income Report All Files";
    }
    return {};
}

// The text is kept as separate lines because other methods address them by position: the last line
// is the ORDER BY, and DateLineIndex counts lines from the top. Moving, splitting or joining a
// line here means checking both.
std::vector<std::string> TRegisterReport::QueryLines(TRegisterReportKind kind) {
    using K = TRegisterReportKind;
    switch (kind) {
        case K::CheckbookRegister: {
            // The running balance is the register's one balance rule.
            const auto balance = RunningBalanceSqlLines();
            // Grouping by RegisterID keeps one row per transaction. The comma after the second
            // balance line is added here, because further columns follow it.
            return {"SELECT Register.RegisterID, Register.PayTypeID,Register.FileID,Register.TransDate,Paytype.PayType,"
                    "Register.MemoID,Register.PayeeID,",
                    "Register.CheckNo,Payee.Payee,Memo.Memo,Register.Amount,Register.Expense,Register.Note1,",
                    balance.first,
                    balance.second + ",",
                    "Register.ClearDate,Register.Select,Register.Print",
                    "FROM Register LEFT OUTER JOIN PayType ON (Register.PayTypeID = Paytype.PayTypeID)",
                    "LEFT OUTER JOIN Payee ON (Payee.PayeeID = Register.PayeeID)",
                    "LEFT OUTER JOIN Memo ON (Memo.MemoID = Register.MemoID), File",
                    "WHERE Register.FileID = :FileID",
                    "AND Register.FileID = File.FileID",
                    "GROUP BY Register.RegisterID",
                    "ORDER BY Register.TransDate"};
        }
        // Gives one row per payee, with the payee's sum under the name Balance. Amount and
        // TransDate are not grouped and stand for no total, so the layout prints only the name and
        // Balance.
        case K::PayeeExpenseOpen:
            return {"SELECT R.RegisterID, R.FileID, P.Payee, R.Amount, PT.PayType, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.PayeeID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Payee P ON (P.PayeeID = R.PayeeID)",
                    "LEFT OUTER JOIN PayType PT ON (R.PayTypeID = PT.PayTypeID), File F",
                    "WHERE  R.FileID = :FileID",
                    "AND F.FileID = R.FileID",
                    "AND R.Expense = True",
                    "AND PT.PayType <> 'Void'",
                    "GROUP BY R.PayeeID",
                    "ORDER BY P.Payee NOCASE"};
        // Reaches beyond the open file by going from the transaction to its file and on to the
        // file's user, and keeps the rows of one user. "User" is in quotes because it is a
        // reserved word in SQL.
        case K::PayeeExpenseAll:
            return {"SELECT R.RegisterID, R.FileID, P.Payee, R.Amount, PT.PayType, U.UserID, R.TransDate, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.PayeeID, R.Expense",
                    "FROM Register R LEFT OUTER JOIN Payee P ON (P.PayeeID = R.PayeeID)",
                    "LEFT OUTER JOIN PayType PT ON (R.PayTypeID = PT.PayTypeID)",
                    "LEFT OUTER JOIN File F ON (R.FileID = F.FileID)",
                    "LEFT OUTER JOIN \"User\" U ON (U.UserID = F.UserID)",
                    "WHERE U.UserID = :UserID",
                    "AND U.UserID = F.UserID",
                    "AND R.Expense = True",
                    "AND PT.PayType <> 'Void'",
                    "GROUP BY R.PayeeID",
                    "ORDER BY P.Payee NOCASE"};
        // Income needs no test for voids, so PayType is not joined; the WHERE line therefore
        // stands one line higher than in the expense text.
        case K::PayeeIncomeOpen:
            return {"SELECT R.RegisterID, R.FileID, P.Payee, R.Amount, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.PayeeID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Payee P ON (P.PayeeID = R.PayeeID), File F",
                    "WHERE R.FileID = :FileID",
                    "AND R.FileID = F.FileID",
                    "AND R.Expense = False",
                    "GROUP BY R.PayeeID",
                    "ORDER BY P.Payee NOCASE"};
        case K::PayeeIncomeAll:
            return {"SELECT R.RegisterID, R.FileID, P.Payee, R.Amount, U.UserID, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.PayeeID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Payee P ON (P.PayeeID = R.PayeeID)",
                    "LEFT OUTER JOIN File F ON (R.FileID = F.FileID)",
                    "LEFT OUTER JOIN \"User\" U ON (U.UserID = F.UserID)",
                    "WHERE R.Expense = False",
                    "AND U.UserID = :UserID",
                    "GROUP BY R.PayeeID",
                    "ORDER BY P.Payee NOCASE"};
        // Same shape as the payee text for the open file, grouped by MemoID instead of PayeeID.
        case K::MemoExpenseOpen:
            return {"SELECT R.RegisterID, R.FileID, M.Memo, R.Amount, PT.PayType, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.MemoID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Memo M ON (M.MemoID = R.MemoID)",
                    "LEFT OUTER JOIN PayType PT ON (R.PayTypeID = PT.PayTypeID), File F",
                    "WHERE R.FileID = :FileID",
                    "AND R.FileID = F.FileID",
                    "AND R.Expense = True",
                    "AND PT.PayType <> 'Void'",
                    "GROUP BY R.MemoID",
                    "ORDER BY M.Memo NOCASE"};
        case K::MemoExpenseAll:
            return {"SELECT R.RegisterID, R.FileID, M.Memo, R.Amount, PT.PayType, U.UserID, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.MemoID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Memo M ON (M.MemoID = R.MemoID)",
                    "LEFT OUTER JOIN PayType PT ON (R.PayTypeID = PT.PayTypeID)",
                    "LEFT OUTER JOIN File F ON (R.FileID = F.FileID)",
                    "LEFT OUTER JOIN \"User\" U ON (U.UserID = F.UserID)",
                    "WHERE  U.UserID = :UserID",
                    "AND R.Expense = True",
                    "AND PT.PayType <> 'Void'",
                    "GROUP BY R.MemoID",
                    "ORDER BY M.Memo NOCASE"};
        // Sums the open file's income by memo; like the payee income text it leaves PayType out.
        case K::MemoIncomeOpen:
            return {"SELECT R.RegisterID, R.FileID, M.Memo, R.Amount, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.MemoID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Memo M ON (M.MemoID = R.MemoID), File F",
                    "WHERE R.FileID = :FileID",
                    "AND R.FileID = F.FileID",
                    "AND R.Expense = False",
                    "GROUP BY R.MemoID",
                    "ORDER BY M.Memo NOCASE"};
        // The user condition keeps other users' files out of the sum, since no FileID limits it.
        case K::MemoIncomeAll:
            return {"SELECT R.RegisterID, R.FileID, M.Memo, R.Amount, U.UserID, R.Tax,",
                    "SUM(R.Amount) AS Balance, R.MemoID, R.Expense, R.TransDate",
                    "FROM Register R LEFT OUTER JOIN Memo M ON (M.MemoID = R.MemoID)",
                    "LEFT OUTER JOIN File F ON (R.FileID = F.FileID)",
                    "LEFT OUTER JOIN \"User\" U ON (U.UserID = F.UserID)",
                    "WHERE R.Expense = False",
                    "AND U.UserID = :UserID",
                    "GROUP BY R.MemoID",
                    "ORDER BY M.Memo NOCASE"};
    }
    return {};
}

size_t TRegisterReport::DateLineIndex(TRegisterReportKind kind) {
    using K = TRegisterReportKind;
    switch (kind) {
        case K::PayeeExpenseOpen: case K::PayeeIncomeAll: case K::MemoExpenseOpen: case K::MemoIncomeAll: return 7;
        case K::PayeeExpenseAll: case K::MemoExpenseAll: return 9;
        case K::PayeeIncomeOpen: case K::MemoIncomeOpen: return 5;
        // The checkbook takes no date range, and PrepareCheckbook does not ask for an index.
        case K::CheckbookRegister: break;
    }
    return 0;
}

TRegisterReport::TRegisterReport(TRegisterReportKind kind, IRegisterHost& host) : kind_(kind), host_(host) {
    // The report's expressions refer to the query by this name, as in qry.PayType and
    // SUM(qryRegister.Balance), so a change here must be made there too.
    Query.SetName(IsSummary() ? "qryRegister" : "qry");
    Query.SetDatabaseName(TRegisterData::DatabaseName);
    Query.SetSessionName("Default");
    Query.SetSQL(Joined(QueryLines(kind)));
    // Must exist before the layout is built, because the data-bound texts store the adapter's
    // pointer.
    adapter_ = std::make_unique<report::TDBDataSetAdapter>(Query);
    Report.DataSet = adapter_.get();
    Report.ReportTitle = Title(kind);
    BuildCommon();
    if (IsSummary()) {
        BuildSummary();
        // The total is worked out on each opening, before any page is printed.
        Query.AfterOpen = [this](db::TDataSet*) { SumBalances(); };
    } else {
        Query.SetDataSource(&host.Data().dsFile);
        // Neither calculated field is in the SELECT; qryCalcFields fills them row by row. Query is
        // passed as their owner, so the destructor does not delete them.
        incomeCalc_ = new db::TCurrencyField(&Query);
        incomeCalc_->SetFieldName("IncomeCalc");
        incomeCalc_->SetFieldKind(db::TFieldKind::fkCalculated);
        incomeCalc_->SetDataSet(&Query);
        expenseCalc_ = new db::TCurrencyField(&Query);
        expenseCalc_->SetFieldName("ExpenseCalc");
        expenseCalc_->SetFieldKind(db::TFieldKind::fkCalculated);
        expenseCalc_->SetDataSet(&Query);
        Query.OnCalcFields = [this](db::TDataSet*) { qryCalcFields(); };
        Query.AfterOpen = [this](db::TDataSet*) { qryAfterOpen(); };
        // The dialog keeps a plain pointer, so the member holds the adapter for as long as the
        // report lives.
        filterQuery_ = std::make_unique<TFilterQuery>(Query);
        wwFilterDialog2.Query = filterQuery_.get();
        wwFilterDialog2.Caption = "Filter Register";
        wwFilterDialog2.DefaultMatchType = ui::mtStart;
        wwFilterDialog2.DateFormat = "yyyy-mm-dd";
        // Each entry pairs a result field with its table column. The table name is needed because
        // a name such as FileID exists in both Register and File.
        wwFilterDialog2.SelectedFields = {"TransDate=Register.TransDate", "FileID=Register.FileID",
                                          "PayType=Paytype.PayType",      "CheckNo=Register.CheckNo",
                                          "Payee=Payee.Payee",            "Memo=Memo.Memo",
                                          "Amount=Register.Amount",       "ClearDate=Register.ClearDate"};
        // Date conditions are written as yyyy-mm-dd whatever the user's own date format, the same
        // form PrepareSummary puts into its SQL.
        wwFilterDialog2.OnEncodeDateTime = [](ui::TwwFilterDialog&, const std::string&, rtl::TDateTime value,
                                              std::string& text) {
            text = rtl::FormatDateTime("yyyy-mm-dd", value, rtl::GetFormatSettings());
        };
        BuildCheckbook();
    }
}

TRegisterReport::~TRegisterReport() {
    // The handlers capture this and use other members, so they are taken off before Close and
    // before the members are destroyed.
    Query.AfterOpen = nullptr;
    Query.OnCalcFields = nullptr;
    Query.Close();
}

void TRegisterReport::BuildCommon() {
    Report.Page.PaperSize = report::TQRPaperSize::Letter;
    Report.Page.Orientation = report::TPrinterOrientation::poPortrait;
    // The column positions in both layouts count on this margin through kContentWidth.
    Report.Page.LeftMargin = Report.Page.RightMargin = Report.Page.TopMargin = Report.Page.BottomMargin = 12.7;
    Report.Page.Columns = 1;
    Report.Options.FirstPageHeader = true;
    Report.Options.LastPageFooter = true;
}

// The page footer every report has.
static void PageFooter(report::TQuickRep& rep) {
    TQRBand& footer = rep.AddBand(TQRBandType::rbPageFooter, "PageFooterBand1");
    footer.Height = 8;
    Label(footer, "QRLabel2", ReportFooterProduct, 0, 2, 40, -9);
    // Centred by hand: half the content width less half of the 30 mm field, 95.25 - 15 = 80.25 mm
    // from the left.
    auto& page = Put<report::TQRSysData>(footer, "QRSysData1", kContentWidth / 2 - 15, 2, 30, -9, TAlignment::taCenter);
    page.Data = report::TQRSysDataType::qrsPageNumber;
    Label(footer, "QRLabel3", ReportFooterAddress, kContentWidth - 60, 2, 60, -9, TAlignment::taRightJustify);
}

void TRegisterReport::BuildCheckbook() {
    TQRBand& title = Report.AddBand(TQRBandType::rbTitle, "TitleBand1");
    title.Height = 27;
    Label(title, "QRLabel1", "Checkbook Register Report", 0, 0, kContentWidth, -12, TAlignment::taCenter);
    // The pointers are kept because PrepareCheckbook replaces these captions for each run.
    lblUser = &Label(title, "lblUser", "User: ", 0, 7, 120, -11);
    lblFile = &Label(title, "lblFile", "File:", 0, 12, 120, -11);
    // Headings and detail texts are placed from the same entries, so they stay in line. A null
    // field marks the column that an expression computes. The last column ends at 173 + 17.5 =
    // 190.5 mm, exactly the content width, so a wider column must take its room from another.
    struct TColumn { const char* heading; const char* field; double left, width; TAlignment alignment; };
    // The money columns hold "(99,999,999.99)" whole; pay type, payee, memo
    // and note wrap onto further lines of their row (the row grows), so nothing of
    // them is lost; a blank of 2.5 mm parts the date from the pay type.
    const TColumn columns[] = {
        {"Date", RegisterFields::TransDate, 0, 17, TAlignment::taRightJustify},
        {"Pay Type", nullptr, 19.5, 15.5, TAlignment::taLeftJustify},
        {"Payee", PayeeFields::Payee, 36, 30, TAlignment::taLeftJustify},
        {"Memo", MemoFields::Memo, 67, 24, TAlignment::taLeftJustify},
        {"Note", RegisterFields::Note1, 92, 14, TAlignment::taLeftJustify},
        {"Income", "IncomeCalc", 107, 21, TAlignment::taRightJustify},
        {"Expense", "ExpenseCalc", 129, 21, TAlignment::taRightJustify},
        {"Balance", "Balance", 151, 21, TAlignment::taRightJustify},
        {"Cleared", "ClearDate", 173, 17.5, TAlignment::taRightJustify},
    };
    int n = 0;
    for (const TColumn& c : columns)
        Label(title, "Heading" + std::to_string(++n), c.heading, c.left, 20, c.width, -11, c.alignment);
    Line(title, "QRShape1", 25, kContentWidth, report::TPenStyle::psSolid);

    TQRBand& detail = Report.AddBand(TQRBandType::rbDetail, "DetailBand1");
    detail.Height = 4.5;
    for (const TColumn& c : columns) {
        if (!c.field) {
            // One column serves for pay type and number: a check prints just its number, a void
            // prints "Void 102", anything else prints its pay type.
            auto& e = Put<report::TQRExpr>(detail, "QRExprPayType", c.left, 0.5, c.width, -11, c.alignment);
            e.Expression = "IF(qry.PayType = 'Check', STR(qry.CheckNo), IF(qry.PayType = 'Void', qry.PayType + ' ' + "
                           "STR(qry.CheckNo), qry.PayType))";
            e.WordWrap = e.AutoStretch = true;
            continue;
        }
        auto& d = Put<report::TQRDBText>(detail, std::string("QRDB") + c.field, c.left, 0.5, c.width, -11, c.alignment);
        d.DataSet = adapter_.get();
        d.DataField = c.field;
        // Only the left-aligned text columns wrap; dates and amounts are right-aligned and keep to
        // one line.
        if (c.alignment == TAlignment::taLeftJustify) d.WordWrap = d.AutoStretch = true;
    }

    TQRBand& summary = Report.AddBand(TQRBandType::rbSummary, "SummaryBand1");
    summary.Height = 18;
    Line(summary, "QRShape2", 0, kContentWidth, report::TPenStyle::psSolid);
    Label(summary, "QRLabel4", "Beginning Balance: ", 100, 2, 50, -11, TAlignment::taRightJustify);
    Label(summary, "QRLabel5", "Actual Amount:", 100, 7, 50, -11, TAlignment::taRightJustify);
    Label(summary, "QRLabel6", "Bank Amount:", 100, 12, 50, -11, TAlignment::taRightJustify);
    // Left empty here; PrepareCheckbook sets the three amounts once the query is open.
    lblBeginning = &Label(summary, "lblBeginning", "", 152, 2, 38.5, -11, TAlignment::taRightJustify);
    lblActual = &Label(summary, "lblActual", "", 152, 7, 38.5, -11, TAlignment::taRightJustify);
    lblBank = &Label(summary, "lblBank", "", 152, 12, 38.5, -11, TAlignment::taRightJustify);
    PageFooter(Report);
}

void TRegisterReport::BuildSummary() {
    // The eight summary kinds share this layout. They differ in the heading, the name column and
    // the key of the group.
    const bool payee = IsPayee(kind_);
    const std::string nameField = payee ? "Payee" : "Memo";
    TQRBand& title = Report.AddBand(TQRBandType::rbTitle, "TitleBand1");
    title.Height = 32;
    const std::string heading = std::string(payee ? "Payee " : "Memo ") + (IsExpense(kind_) ? "Expense" : "Income") +
                                " Report";
    Label(title, "QRLabel1", heading, 0, 0, kContentWidth, -12, TAlignment::taCenter);
    lblUser = &Label(title, "lblUser", "User: ", 0, 7, 120, -11);
    lblFile = &Label(title, "lblFile", "File:", 0, 12, 120, -11);
    lblDateRange = &Label(title, "lblDateRange", "Date Range:", 0, 17, 120, -11);
    Label(title, "QRLabel7", nameField, 0, 25, 100, -11);
    Label(title, "QRLabel8", "Amount", kContentWidth - 40, 25, 40, -11, TAlignment::taRightJustify);
    Line(title, "QRShape1", 30, kContentWidth, report::TPenStyle::psSolid);

    // Breaks on the id the query also groups by, not on the name, so two payees with the same name
    // keep separate lines.
    auto& group = Report.AddGroup(
        "QRGroup1", std::string("qryRegister.") + (payee ? RegisterFields::PayeeID : RegisterFields::MemoID));
    // The header takes no room; the group's one visible line is its footer.
    group.Height = 0;
    TQRBand& detail = Report.AddBand(TQRBandType::rbDetail, "DetailBand1");
    detail.Height = 0;  // each result row is a group already
    TQRBand& footer = Report.AddBand(TQRBandType::rbGroupFooter, "GroupFooterBand1");
    footer.Height = 5;
    // Ties the footer to the group, so that it prints when the id changes.
    group.FooterBand = &footer;
    Line(footer, "QRShape3", 0, kContentWidth, report::TPenStyle::psDot);
    auto& name = Put<report::TQRDBText>(footer, "QRDBText1", 0, 0.8, 120, -11);
    name.DataSet = adapter_.get();
    name.DataField = nameField;
    auto& balance = Put<report::TQRDBText>(footer, "QRDBText2", kContentWidth - 50, 0.8, 50, -11,
                                           TAlignment::taRightJustify);
    balance.DataSet = adapter_.get();
    // Balance is already the sum the query made for this payee or memo, so the footer adds nothing
    // up.
    balance.DataField = "Balance";

    TQRBand& summary = Report.AddBand(TQRBandType::rbSummary, "SummaryBand1");
    summary.Height = 8;
    Line(summary, "QRShape2", 0, kContentWidth, report::TPenStyle::psSolid);
    QRExpr1 = &Put<report::TQRExpr>(summary, "QRExpr1", kContentWidth - 80, 1.5, 80, -11, TAlignment::taRightJustify);
    QRExpr1->Expression = "SUM(qryRegister.Balance)";
    // The total comes from the values: the printed sum is never read back.
    QRExpr1->OnPrint = [this](report::TQRExpr&, std::string& value) { value = "Total:  " + ReportMoney(total_); };
    PageFooter(Report);
}

void TRegisterReport::qryCalcFields() {
    db::TField* expense = Query.FieldByName(RegisterFields::Expense);
    db::TField* amount = Query.FieldByName(RegisterFields::Amount);
    // A row without an amount leaves both the income and the expense column blank rather than
    // showing zero.
    if (amount->IsNull()) return;
    // The balance rule's side, as in the register: a null Expense is an expense.
    if (!expense->IsNull() && !expense->AsBoolean()) incomeCalc_->SetAsCurrency(amount->AsCurrency());
    else expenseCalc_->SetAsCurrency(amount->AsCurrency());
}

// The query's balances start from zero, so the file's beginning balance is added to each row: with
// 100.00 to begin with, a running value of 50.00 becomes 150.00. It runs on every opening, also
// when the filter dialog opens the query again.
void TRegisterReport::qryAfterOpen() {
    if (!Query.Active()) return;
    for (const char* money : {"Amount", "Balance"})
        if (auto* f = dynamic_cast<db::TFloatField*>(Query.FindField(money))) f->Currency = true;
    const quarry::TQuarryTable& file = host_.Data().tblFile;
    // Without an open file record the balances are left starting from zero.
    const rtl::Currency begin =
        file.Active() && !file.IsEmpty() ? file.FieldByName(FileFields::BeginBal)->AsCurrency() : 0;
    // With filter conditions the balances are those of the whole register.
    std::unordered_map<std::string, rtl::Currency> whole;
    // PrepareCheckbook hands over the conditions only after its first opening, so that opening is
    // still dealt with as unfiltered.
    const bool filtered = !wwFilterDialog2.FieldInfo.empty();
    if (filtered) {
        std::vector<std::string> lines = QueryLines(kind_);
        // Starts from the built-in text, which holds none of the dialog's conditions, and takes
        // over only the order line in use, so that both queries sort alike.
        lines.back() = Query.SQL()[Query.SQL().Count() - 1];
        quarry::TQuarryQuery unfiltered;
        unfiltered.SetDatabaseName(TRegisterData::DatabaseName);
        // No FileID is set on this query; it relies on the data source for the value.
        unfiltered.SetDataSource(&host_.Data().dsFile);
        unfiltered.SetSQL(Joined(lines));
        unfiltered.Open();
        db::TField* key = unfiltered.FieldByName(RegisterFields::RegisterID);
        db::TField* balance = unfiltered.FieldByName("Balance");
        // Stored by RegisterID, because the filtered rows are fewer and their positions don't
        // match.
        for (unfiltered.First(); !unfiltered.Eof(); unfiltered.Next()) whole[key->AsString()] = balance->AsCurrency();
    }
    Query.DisableControls();
    db::TField* balance = Query.FieldByName("Balance");
    db::TField* key = Query.FieldByName(RegisterFields::RegisterID);
    for (Query.First(); !Query.Eof(); Query.Next()) {
        rtl::Currency value = balance->AsCurrency();
        if (filtered) {
            const auto it = whole.find(key->AsString());
            if (it == whole.end()) continue;
            // Takes the balance from the full run. If the filter hides a 20.00 expense between two
            // shown rows, the later row still counts it.
            value = it->second;
        }
        Query.Edit();
        // Written into the row itself, so the Balance column prints the finished figure with no
        // expression.
        balance->SetAsCurrency(value + begin);
        Query.Post();
    }
    // The report has to begin at the first row, and the loop left the cursor past the last one.
    Query.First();
    Query.EnableControls();
}

void TRegisterReport::SumBalances() {
    if (!Query.Active()) return;
    if (auto* f = dynamic_cast<db::TFloatField*>(Query.FindField("Balance"))) f->Currency = true;
    if (auto* f = dynamic_cast<db::TFloatField*>(Query.FindField(RegisterFields::Amount))) f->Currency = true;
    // Reset first, since each opening runs this again and would otherwise add to the former total.
    total_ = 0;
    db::TField* balance = Query.FieldByName("Balance");
    Query.DisableControls();
    // A null sum is passed over and leaves the total as it is.
    for (Query.First(); !Query.Eof(); Query.Next())
        if (!balance->IsNull()) total_ += balance->AsCurrency();
    Query.First();
    Query.EnableControls();
}

// The steps depend on their order: sort line, parameter, opening, captions, and the filter last.
// It needs the labels and the filter query that the constructor makes for the checkbook kind only.
void TRegisterReport::PrepareCheckbook(const std::vector<ui::TwwFieldInfo>& activeFilter) {
    TRegisterData& data = host_.Data();
    const std::string user =
        data.tblUser.Active() && !data.tblUser.IsEmpty() ? data.tblUser.FieldByName(UserFields::User)->AsString() : "";
    const std::string fileName = data.tblFile.Active() && !data.tblFile.IsEmpty()
                                     ? data.tblFile.FieldByName(FileFields::FileName)->AsString()
                                     : "";
    lblUser->Caption = "User: " + user;
    lblFile->Caption = "File: " + fileName;
    Query.ParamByName("FileID")->SetAsString(data.FileID());
    // The main window's sort order.
    if (quarry::TQuarryQuery* view = host_.RegisterQuery(); view && view->SQL().Count() > 0) {
        std::vector<std::string> lines = filterQuery_->SqlLines();
        // Counts on both texts having their whole ORDER BY on the last line. Without a register
        // query the report keeps its own order by date.
        lines.back() = view->SQL()[view->SQL().Count() - 1];
        filterQuery_->SetSqlLines(lines);
    }
    // Set once more after the SQL was replaced, so the value is there whatever the new text did to
    // the parameters.
    Query.ParamByName("FileID")->SetAsString(data.FileID());
    Query.Open();
    const quarry::TQuarryTable& file = data.tblFile;
    lblBeginning->Caption =
        ReportMoney(file.Active() && !file.IsEmpty() ? file.FieldByName(FileFields::BeginBal)->AsCurrency() : 0);
    // The host works out both amounts, not the report's query, so the filter applied below does
    // not change them.
    lblActual->Caption = ReportMoney(host_.CalcActualBalance());
    lblBank->Caption = ReportMoney(host_.CalcBankBalance());
    wwFilterDialog2.ClearFilter();
    // The conditions go in between clearing and applying: earlier, ClearFilter could drop them,
    // and later, ApplyFilter would not see them.
    wwFilterDialog2.FieldInfo = activeFilter;
    wwFilterDialog2.ApplyFilter();
}

// Begins from a fresh copy of the query text each time, so a second call replaces the former range
// instead of adding to it.
void TRegisterReport::PrepareSummary(const TReportRange& range) {
    TRegisterData& data = host_.Data();
    const rtl::TFormatSettings settings = rtl::GetFormatSettings();
    const std::string user =
        data.tblUser.Active() && !data.tblUser.IsEmpty() ? data.tblUser.FieldByName(UserFields::User)->AsString() : "";
    lblUser->Caption = "User: " + user;
    if (IsAllFiles(kind_)) {
        lblFile->Caption = "File: All Files";
    } else {
        const std::string fileName = data.tblFile.Active() && !data.tblFile.IsEmpty()
                                         ? data.tblFile.FieldByName(FileFields::FileName)->AsString()
                                         : "";
        lblFile->Caption = "File: " + fileName;
    }
    // The caption uses the user's short date format; the SQL below does not, because the engine
    // expects one fixed form.
    lblDateRange->Caption = "Date Range: " + rtl::FormatDateTime(settings.ShortDateFormat, range.Begin, settings) +
                            " to " + rtl::FormatDateTime(settings.ShortDateFormat, range.End, settings);
    std::vector<std::string> lines = QueryLines(kind_);
    // The dates go in as the engine's date text, straight from the values.
    auto engineDate = [&](rtl::TDateTime d) { return "'" + rtl::FormatDateTime("yyyy-mm-dd", d, settings) + "'"; };
    const size_t at = DateLineIndex(kind_);
    // Both end dates belong to the range. The line starts with AND, so it needs a condition above
    // it, which DateLineIndex sees to.
    lines.insert(lines.begin() + at,
                 "AND (R.TransDate >= " + engineDate(range.Begin) + " AND R.TransDate <= " + engineDate(range.End) + ")");
    // The range has just taken line at, so the tax condition goes right behind it and still before
    // the GROUP BY.
    if (range.OnlyTax) lines.insert(lines.begin() + at + 1, "AND (R.Tax = True)");
    Query.SetSQL(Joined(lines));
    // Set after SetSQL, because the text decides which parameter exists: UserID for all files,
    // FileID for the open one. At most the first eight characters of the user id are passed; a
    // shorter id goes in whole.
    if (IsAllFiles(kind_)) Query.ParamByName("UserID")->SetAsString(data.UserID().substr(0, 8));
    else Query.ParamByName("FileID")->SetAsString(data.FileID());
    Query.Open();
}

bool TRegisterReport::Preview() {
    // Counts the rows of the opened query, after any filter, so call it only after a Prepare
    // method. With no rows the user gets a message instead of an empty preview, and the result is
    // false.
    if (Query.RecordCount() < 1) {
        ui::MessageDlg(NoRecordsText, ui::mtInformation, ui::Btn(ui::mbOK));
        return false;
    }
    Report.Preview();
    return true;
}

// ---- the report command ------------------------------------------------------

namespace {

void RunSummary(IRegisterHost& host, TRegisterReportKind kind, bool& cancelled) {
    TRegisterData& data = host.Data();
    // The dialog is given the open file's date to start from, or today's date when no file is
    // open.
    const rtl::TDateTime fileDate = data.tblFile.Active() && !data.tblFile.IsEmpty()
                                        ? data.tblFile.FieldByName(FileFields::FileDate)->AsDateTime()
                                        : rtl::Date();
    TReportRange range;
    {
        // The inner block destroys the dialog before the report is built and previewed; the
        // choices live on in range.
        TfrmDateRange dialog(fileDate, host.Window());
        if (dialog.ShowModal() != ui::mrOk) {
            // Set only when the dialog is left without OK. An empty report is no cancellation, so
            // the caller is not told of it.
            cancelled = true;
            return;
        }
        range.Begin = dialog.BeginDate;
        range.End = dialog.EndDate;
        range.OnlyTax = dialog.chkTax->isChecked();
    }
    // A local object is enough, because the preview returns only after its window has closed and
    // the pages are no longer in use.
    TRegisterReport report(kind, host);
    report.PrepareSummary(range);
    report.Preview();
}

}  // namespace

void PrintReports(IRegisterHost& host, const std::vector<ui::TwwFieldInfo>& activeFilter) {
    host.StopTimer();
    // Restarts the timer on every way out, cancelling included. It is noexcept because it runs in
    // a destructor, possibly while another exception is on its way.
    rtl::TFinally restart{[&host]() noexcept { host.StartTimer(); }};
    TfrmReportList list(host.Window());
    // Preselected, so that pressing OK at once prints the checkbook register.
    list.rbCheckbookRegister->setChecked(true);
    if (list.ShowModal() != ui::mrOk) return;
    using K = TRegisterReportKind;
    // Pairs each button with its kind, so a new report needs its entry here to be reached from the
    // list.
    const std::pair<QRadioButton*, K> order[] = {
        {list.rbCheckbookRegister, K::CheckbookRegister}, {list.rbPayeeExpenseOpen, K::PayeeExpenseOpen},
        {list.rbPayeeExpenseAll, K::PayeeExpenseAll},     {list.rbPayeeIncomeOpen, K::PayeeIncomeOpen},
        {list.rbPayeeIncomeAll, K::PayeeIncomeAll},       {list.rbMemoExpenseOpen, K::MemoExpenseOpen},
        {list.rbMemoExpenseAll, K::MemoExpenseAll},       {list.rbMemoIncomeAll, K::MemoIncomeAll},
        {list.rbMemoIncomeOpen, K::MemoIncomeOpen},
    };
    for (const auto& [button, kind] : order) {
        // The loop does not stop at the first match; it relies on the radio buttons allowing one
        // choice at a time.
        if (!button->isChecked()) continue;
        if (kind == K::CheckbookRegister) {
            TRegisterReport report(kind, host);
            report.PrepareCheckbook(activeFilter);
            report.Preview();
        } else {
            bool cancelled = false;
            RunSummary(host, kind, cancelled);
            // Cancelling the date dialog ends the whole command; the report list is not shown
            // again.
            if (cancelled) return;
        }
    }
}

}  // namespace penwick
