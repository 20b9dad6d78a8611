// Renders a small demo form (grid, lookup combo, bound edits) and the filter
// dialog to PNG files so a person can look at them. Usage: ui_shots <folder>.
// Run under xvfb-run (or the offscreen platform); exits non-zero when an image
// could not be rendered or written.
#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTableView>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/ui/SortTitleImages.h"
#include "platform/ui/DBLookupCombo.h"
#include "platform/ui/FilterDialog.h"

using db::testing::TVectorDataSet;

namespace {

// Shows the widget, runs ten rounds of the event loop so that layout and painting can settle, then
// grabs it. A null picture, or one under 50 pixels in either direction, counts as a failure, as
// does a PNG that cannot be written.
bool Save(QWidget& w, const QString& file) {
    w.show();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QPixmap shot = w.grab();
    if (shot.isNull() || shot.width() < 50 || shot.height() < 50) return false;
    return shot.save(file, "PNG");
}

// Stands in for the query the filter dialog works on: its SQL is a plain list of lines, which
// SetSqlLines replaces whole. The dataset is only pointed to, so it has to outlive the dialog.
class TQuery : public ui::IFilterQuery {
public:
    TVectorDataSet* data = nullptr;
    std::vector<std::string> lines{"SELECT * FROM Register", "ORDER BY Register.TransDate"};
    std::vector<std::string> SqlLines() const override { return lines; }
    void SetSqlLines(const std::vector<std::string>& l) override { lines = l; }
    db::TDataSet* DataSet() const override { return data; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_shots <folder>\n");
        return 2;
    }
    // Qt needs the application object before the first widget or pixmap; the argument check above
    // comes first, so the usage text needs no display.
    ui::TGuardedApplication app(argc, argv);
    ui::Application().Title = "Penwick";
    ui::ApplySlateStyle();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    TVectorDataSet payees;
    payees.FieldDefs().Add("PayeeID", db::ftInteger);
    payees.FieldDefs().Add("Payee", db::ftString, 30);
    payees.Open();
    const char* names[] = {"Acme Hardware", "Bolt Electric", "City Water", "Dart Groceries", "Echo Telephone"};
    // The payees get the numbers 1 to 5, the same range the register rows refer to below.
    for (int i = 0; i < 5; ++i) payees.AddRow({int32_t(i + 1), std::string(names[i])});

    TVectorDataSet reg;
    reg.FieldDefs().Add("CheckNo", db::ftInteger);
    reg.FieldDefs().Add("TransDate", db::ftDate);
    reg.FieldDefs().Add("PayeeID", db::ftInteger);
    reg.FieldDefs().Add("Memo", db::ftString, 30);
    reg.FieldDefs().Add("Amount", db::ftCurrency);
    reg.FieldDefs().Add("Tax", db::ftBoolean);
    reg.Open();
    const char* memos[] = {"Nails and screws", "Wiring", "Quarterly bill", "Weekly shopping", "Long distance",
                           "Paint", "Lamp", "Refund"};
    for (int i = 0; i < 8; ++i) {
        reg.Append();
        reg.FieldByName("CheckNo")->SetAsInteger(1001 + i);
        // Eight checks, 1001 to 1008, dated every third day from 3 to 24 November, so the day
        // never leaves the month.
        reg.FieldByName("TransDate")->SetAsDateTime(rtl::EncodeDate(2026, 11, 3 + i * 3));
        // Wraps round the five payees: row 5 refers to payee 1 again.
        reg.FieldByName("PayeeID")->SetAsInteger(i % 5 + 1);
        reg.FieldByName("Memo")->SetAsString(memos[i]);
        // Amounts run from -12.50 down to -87.50; the last row is -100 + 1450 = 1350, the one
        // positive amount, which shows the cell colouring both ways.
        reg.FieldByName("Amount")->SetAsFloat(-12.5 * (i + 1) + (i == 7 ? 1450 : 0));
        reg.FieldByName("Tax")->SetAsBoolean(i % 3 == 0);
        reg.Post();
    }
    reg.First();
    // Makes the second row current, so the bound edits show check 1002 with payee 2, "Bolt
    // Electric", and the memo "Wiring".
    reg.Next();
    db::TDataSource source;
    source.SetDataSet(&reg);

    bool ok = true;
    {
        // The form owns the controls created below and dies at the end of this block, before the
        // data source and the datasets they are bound to.
        QWidget form;
        form.setWindowTitle("Penwick - demo register");
        form.resize(760, 420);
        auto* layout = new QVBoxLayout(&form);
        auto* grid = new ui::DBGrid(&form);
        // Each entry is separated by tabs, with the field name first and the title third. PayeeID
        // has no column; the lookup combo shows it instead.
        grid->Selected = {"CheckNo\t9\tCheck #\tF", "TransDate\t13\tDate\tF", "Memo\t22\tMemo\tF",
                          "Amount\t10\tAmount\tF", "Tax\t4\tTax\tF"};
        grid->AlternatingRowColor = ui::clMoneyGreen;
        grid->Options.ShowFooter = true;
        grid->ApplyOptions();
        grid->SetCheckBox("Tax", "True", "False");
        grid->SetDataSource(&source);
        grid->ApplySelected();
        // A fixed sample text, not the sum of the rows. ColumnByName may return null, hence the
        // test.
        if (ui::TDBGridColumn* c = grid->ColumnByName("Amount")) c->FooterValue = "-250.00";
        // Negative amounts turn red, except in a highlighted cell, which keeps its own text
        // colour.
        grid->OnCalcCellColors = [&](ui::DBGrid&, db::TField* f, bool highlight, QFont&, QBrush&, QColor& text) {
            if (!highlight && f->FieldName() == "Amount" && f->AsFloat() < 0) text = QColor(0xB0, 0x10, 0x10);
        };
        grid->TitleImageList = ui::SortOrderTitleImages(14, form.palette().color(QPalette::ButtonText));
        grid->OnCalcTitleImage = [](ui::DBGrid&, db::TField* f, ui::TTitleImageAttributes& a) {
            a.ImageIndex = f->FieldName() == "TransDate" ? 0 : (f->FieldName() == "CheckNo" ? 3 : ui::kNeutralSortImage);
        };
        layout->addWidget(grid, 1);
        auto* box = new QGroupBox("Transaction", &form);
        auto* fields = new QFormLayout(box);
        auto* payee = new ui::DBLookupCombo(box);
        // The combo has two sides: PayeeID is looked up in payees to show the name, and the
        // same-named field of the current register row holds the value.
        payee->Selected = {"Payee\t24\tPayee"};
        payee->LookupField = "PayeeID";
        payee->SetLookupTable(&payees);
        payee->SetDataSource(&source);
        payee->SetDataField("PayeeID");
        auto* memo = new ui::DBEdit(box);
        memo->SetDataSource(&source);
        memo->SetDataField("Memo");
        auto* tax = new ui::DBCheckBox(box);
        tax->setText("Tax deductible");
        tax->SetDataSource(&source);
        tax->SetDataField("Tax");
        fields->addRow("&Payee:", payee);
        fields->addRow("&Memo:", memo);
        fields->addRow("", tax);
        auto* balance = new QLineEdit(QStringLiteral("$1,187.50"), box);
        balance->setEnabled(false);
        fields->addRow("Balance (disabled):", balance);
        layout->addWidget(box);
        form.show();
        grid->View()->setFocus();
        // Save stands before "&& ok" so that the picture is still made after an earlier failure;
        // the failure is kept all the same.
        ok = Save(form, folder + "/demo-form.png") && ok;
        payee->showPopup();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        QWidget* popup = QApplication::activePopupWidget();
        // The open list is a window of its own and is missing from the form's grab. The picture is
        // made 120 pixels taller to leave room for a list hanging below the form.
        QPixmap formShot = form.grab();
        QPixmap whole(formShot.width(), formShot.height() + 120);
        whole.fill(form.palette().color(QPalette::Window));
        {
            // The inner block ends this painter before the next one starts, as a pixmap takes only
            // one painter at a time.
            QPainter p(&whole);
            p.drawPixmap(0, 0, formShot);
        }
        if (popup != nullptr) {
            // The open list drawn over the form.
            QPainter p(&whole);
            // The difference of the two screen positions places the list: a popup at (140, 420)
            // over a form at (100, 50) is drawn at (40, 370).
            p.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - form.mapToGlobal(QPoint(0, 0)), popup->grab());
        }
        ok = whole.save(folder + "/lookup-combo-open.png", "PNG") && ok;
        payee->hidePopup();
    }
    {
        TQuery query;
        query.data = &reg;
        ui::TwwFilterDialog dialog;
        dialog.Query = &query;
        dialog.Caption = "Filter Register";
        dialog.SelectedFields = {"TransDate=Register.TransDate", "CheckNo=Register.CheckNo", "Memo=Register.Memo",
                                 "Amount=Register.Amount", "Tax=Register.Tax"};
        ui::TwwFieldInfo memo;
        memo.FieldName = "Memo";
        memo.FilterValue = "bill";
        memo.MatchType = ui::mtAnywhere;
        // The window starts with one condition already entered, "bill" on Memo, and SelectField
        // brings that field up for the picture.
        ui::TFilterDialogWindow window(dialog, {memo});
        window.setWindowTitle("Filter Register");
        window.SelectField("Memo");
        ok = Save(window, folder + "/filter-dialog.png") && ok;
    }
    std::printf("%s\n", ok ? "rendered" : "failed");
    return ok ? 0 : 1;
}
