// A report over a dataset of the framework.
#include <gtest/gtest.h>

#include "platform/db/testing/VectorDataSet.h"
#include "platform/report/DataSetAdapter.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportExpr.h"

using namespace report;

namespace {

// PayeeID differs in all three rows, so each row forms a group of its own and prints one footer
// with three elements. The summary adds the tenth text.
TEST(DataSetAdapter, GroupedReportOverAFrameworkDataSet) {
    db::testing::TVectorDataSet ds;
    ds.SetName("qryRegister");
    ds.FieldDefs().Add("PayeeID", db::ftString, 8);
    ds.FieldDefs().Add("Payee", db::ftString, 100);
    ds.FieldDefs().Add("Balance", db::ftFloat);
    ds.FieldDefs().Add("Tax", db::ftBoolean);
    ds.Open();
    // The rows cover a full record, an empty payee and a null Tax.
    ds.AddRow({"P1", "Grocer", 12.25, true});
    ds.AddRow({"P2", "", 7.0, false});
    ds.AddRow({"P3", "Utility", 100.5, rtl::Variant()});
    ds.Close();  // the report opens it

    TDBDataSetAdapter qry(ds);
    TQuickRep rep;
    rep.DataSet = &qry;
    TQRGroup& group = rep.AddGroup("Group", "qryRegister.PayeeID");
    group.Height = 0;
    TQRBand& footer = rep.AddBand(TQRBandType::rbGroupFooter, "Footer");
    group.FooterBand = &footer;
    TQRDBText& name = footer.Add<TQRDBText>("Name");
    name.DataField = "Payee";
    TQRExpr& balance = footer.Add<TQRExpr>("Balance");
    balance.Expression = "qryRegister.Balance";
    balance.Left = 100;
    TQRExpr& tax = footer.Add<TQRExpr>("Tax");
    tax.Expression = "qryRegister.Tax";
    tax.Left = 150;
    rep.AddBand(TQRBandType::rbDetail, "Detail").Height = 0;
    TQRBand& summary = rep.AddBand(TQRBandType::rbSummary, "Summary");
    TQRExpr& total = summary.Add<TQRExpr>("Total");
    total.Expression = "SUM(qryRegister.Balance)";
    // The handler gets the value already formatted as text and may change what is printed.
    total.OnPrint = [](TQRExpr&, std::string& value) { value = "Total:  " + value; };

    TQRPrinter& store = rep.Prepare();
    ASSERT_EQ(store.PageCount(), 1);
    std::vector<std::string> texts;
    // Reads the first line of each item; at() throws if an item has no line.
    for (const auto& item : store.Page(1).Items) texts.push_back(item.Lines.at(0));
    // A footer shows the values of the row its group ended on. The null Tax prints as empty text,
    // not as "False", and the sum is 12.25 + 7 + 100.5 = 119.75.
    std::vector<std::string> expected = {"Grocer", "12.25", "True", "", "7", "False", "Utility", "100.5", "",
                                         "Total:  119.75"};
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(ds.Active());
    // Preparing has opened the dataset and leaves it open, past its last row.
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(rep.RecordCount(), 3);

    // An unknown field is refused before anything is generated.
    TQRExpr& bad = summary.Add<TQRExpr>("Bad");
    bad.Expression = "qryRegister.Nothing";
    EXPECT_THROW(rep.Prepare(), EQRExprError);
}

}  // namespace
