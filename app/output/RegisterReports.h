#pragma once
// The nine register reports and the report command that runs them.
//
// TRegisterReport is one report form: its query (qry for the checkbook
// register, qryRegister for the summaries) on database "PW", the report built
// in code on the band model, and its labels. The checkbook register lists
// the open file's transactions with their running balance (the one balance
// rule plus the file's beginning balance), in the main window's sort order
// and under its active filter; the eight summaries total the amounts per
// payee or memo, for income or expenses, over the open file or all files of
// the user, within a date range and optionally only tax-marked rows. Totals
// are summed from the values, never read back from printed text; the dates
// of the range go into the SQL in the engine's date form; filter values reach
// the SQL only through the filter dialog's quoting.
//
// How the main window runs the command (its Reports button and "&Print
// Reports..."):
//     PrintReports(host, wwFilterDialog1.FieldInfo);
// It stops the recurring timer, asks for the report (and the date range),
// previews it in the preview window and restarts the timer on every way out.
//
// Errors: the engine's pass to the caller (the guard's error box). Main
// thread only.
#include <memory>
#include <string>
#include <vector>

#include "app/forms/RegisterHost.h"
#include "engine/components/QuarryQuery.h"
#include "platform/report/DataSetAdapter.h"
#include "platform/report/ReportModel.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/FilterDialog.h"

namespace penwick {

enum class TRegisterReportKind {
    CheckbookRegister,
    PayeeExpenseOpen,
    PayeeExpenseAll,
    PayeeIncomeOpen,
    PayeeIncomeAll,
    MemoExpenseOpen,
    MemoExpenseAll,
    MemoIncomeOpen,
    MemoIncomeAll,
};

struct TReportRange {
    rtl::TDateTime Begin = 0, End = 0;
    bool OnlyTax = false;
};

inline constexpr const char* NoRecordsText = "No records to preview.";
inline constexpr const char* ReportFooterProduct = "Penwick 4.0";
inline constexpr const char* ReportFooterAddress = "www.penwick.example";

class TRegisterReport {
public:
    TRegisterReport(TRegisterReportKind kind, IRegisterHost& host);
    ~TRegisterReport();
    TRegisterReport(const TRegisterReport&) = delete;
    TRegisterReport& operator=(const TRegisterReport&) = delete;

    // The checkbook register: labels, the open file, the main window's sort
    // order and a copy of its filter conditions; opens the query.
    void PrepareCheckbook(const std::vector<ui::TwwFieldInfo>& activeFilter);
    // A summary: labels, the key parameter, the date line (and the tax
    // line); opens the query.
    void PrepareSummary(const TReportRange& range);
    // "No records to preview." when the query has no row; else the preview
    // (returns once it closed). False when there was nothing to show.
    bool Preview();

    TRegisterReportKind Kind() const { return kind_; }
    bool IsSummary() const { return kind_ != TRegisterReportKind::CheckbookRegister; }
    // The report title ("Checkbook Register Report", "Payee Expense Report Open File", ...).
    static std::string Title(TRegisterReportKind kind);
    // The design-time SQL lines of a report's query, and for a summary the
    // index at which the date line goes.
    static std::vector<std::string> QueryLines(TRegisterReportKind kind);
    static size_t DateLineIndex(TRegisterReportKind kind);

    quarry::TQuarryQuery Query;  // "qry" or "qryRegister"
    report::TQuickRep Report;
    ui::TwwFilterDialog wwFilterDialog2;  // the checkbook register's filter
    report::TQRLabel *lblUser = nullptr, *lblFile = nullptr, *lblDateRange = nullptr, *lblBeginning = nullptr,
                     *lblActual = nullptr, *lblBank = nullptr;
    report::TQRExpr* QRExpr1 = nullptr;  // the summaries' total
    // The summaries' total, summed from the rows' Balance values.
    rtl::Currency Total() const { return total_; }

private:
    class TFilterQuery;
    void BuildCommon();
    void BuildCheckbook();
    void BuildSummary();
    void qryAfterOpen();
    void qryCalcFields();
    void SumBalances();

    TRegisterReportKind kind_;
    IRegisterHost& host_;
    std::unique_ptr<report::TDBDataSetAdapter> adapter_;
    std::unique_ptr<TFilterQuery> filterQuery_;
    db::TField *incomeCalc_ = nullptr, *expenseCalc_ = nullptr;
    rtl::Currency total_ = 0;
};

// Money as the reports print it ("%m").
std::string ReportMoney(rtl::Currency value);

// The report command.
void PrintReports(IRegisterHost& host, const std::vector<ui::TwwFieldInfo>& activeFilter);

}  // namespace penwick
