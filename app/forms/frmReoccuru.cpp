/*
 * Shows the user's recurring transactions in a grid filled from an SQL query, and reads the list
 * again after a change instead of patching rows. lines_ holds the query with its sort order as the
 * last line, and keys_ holds the record key for each grid row; OpenQuery rebuilds grid and keys_
 * together, so a row number is valid in both. Add and Edit prepare a row in the dialog's own table
 * and share RunRecordDialog, which posts or cancels it. The constructor leaves the grid empty, so
 * OpenQuery must be called before the list is shown.
 */
#include "app/forms/frmReoccuru.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/forms/RegisterHost.h"
#include "app/forms/WriteFailure.h"
#include "app/forms/frmReoccurDlgu.h"
#include "app/rules/RegisterData.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtText.h"

namespace penwick {

namespace {

using ui::Q;

constexpr const char* kGridSection = "Reoccur Grid";

// The newline after each line also separates the clauses, so none can run into the next.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string sql;
    for (const std::string& line : lines) sql += line + "\n";
    return sql;
}

}  // namespace

// The query is built for the user who is current now; the list keeps to that user for as long as
// it is open.
TfrmReoccur::TfrmReoccur(IRegisterHost& host, ui::TIniFile& store, QWidget* parent)
    : ui::TForm(parent), host_(host), store_(store),
      lines_(ReoccurQueryLines(host.Data().UserID())) {
    RunDialog = [](TfrmReoccurDlg& dialog) { return dialog.ShowModal(); };
    BuildControls();
    ConnectHandlers();
}

void TfrmReoccur::BuildControls() {
    // The register grid's looks as they stand, for the list's grid.
    const TGridLooks looks = RegisterGridLooks(host_, store_);
    // Kept beyond this method because OpenQuery colours the rows from colors_, and FormClose saves
    // the two fonts.
    colors_ = looks.Colors;
    gridFont_ = looks.Font;
    titleFont_ = looks.TitleFont;
    setObjectName("frmReoccur");
    setWindowTitle("Reoccurring Transactions");
    HelpContext = 28;
    const auto& columns = ReoccurColumns();
    gridReoccur = new QTableWidget(0, static_cast<int>(columns.size()), this);
    gridReoccur->setObjectName("gridReoccur");
    gridReoccur->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridReoccur->setSelectionMode(QAbstractItemView::SingleSelection);
    gridReoccur->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridReoccur->verticalHeader()->hide();
    // Title clicks go to gridReoccurTitleButtonClick, which sorts through the query. The grid's
    // own sorting stays off, since it would move rows without moving their entries in keys_.
    gridReoccur->horizontalHeader()->setSectionsClickable(true);
    gridReoccur->setAlternatingRowColors(true);
    gridReoccur->setStyleSheet(QString("QTableWidget { background: %1; alternate-background-color: %2; }")
                                   .arg(ui::ToQColor(colors_.Color, palette(), Qt::white).name(),
                                        ui::ToQColor(colors_.Alternate, palette(), Qt::white).name()));
    gridReoccur->setFont(ui::ToQFont(gridFont_));
    gridReoccur->horizontalHeader()->setFont(ui::ToQFont(titleFont_));
    // The layout gets its columns in the order of ReoccurColumns, which the title marks and title
    // clicks also index by position.
    std::vector<TListColumn> layoutColumns;
    for (const TReoccurColumn& c : columns) layoutColumns.push_back({c.Field, c.Width, c.Title, c.Text});
    layout_ = std::make_unique<TListLayout>(*gridReoccur, std::move(layoutColumns));
    layout_->Load(store_, kGridSection);
    auto button = [this](QPushButton*& b, const char* name, const char* text, const char* hint) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        if (hint) b->setToolTip(hint);
    };
    button(btnAdd, "btnAdd", "Add", "Add New Reoccurring Transaction");
    button(btnEdit, "btnEdit", "Edit", "Edit Selected Reoccurring Transaction");
    button(btnDelete, "btnDelete", "Delete", "Delete Selected Reoccurring Transaction");
    button(btnClose, "btnClose", "Close", nullptr);
    btnAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    btnDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    auto* tools = new QHBoxLayout;
    tools->addWidget(btnAdd);
    tools->addWidget(btnEdit);
    tools->addWidget(btnDelete);
    tools->addStretch(1);
    tools->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(gridReoccur, 1);
    const TWindowSize size = ReadWindowSize(store_, "Reoccur");
    resize(size.Width, size.Height);
}

void TfrmReoccur::ConnectHandlers() {
    // Wraps a member function so that it runs inside the guard. The lambda takes no arguments and
    // Qt drops those it does not accept, so a double-click on a cell can share the handler of the
    // Edit button.
    auto guarded = [this](void (TfrmReoccur::*handler)()) {
        return [this, handler] { ui::Guard([&] { (this->*handler)(); }); };
    };
    connect(btnAdd, &QPushButton::clicked, this, guarded(&TfrmReoccur::btnAddClick));
    connect(btnEdit, &QPushButton::clicked, this, guarded(&TfrmReoccur::btnEditClick));
    connect(btnDelete, &QPushButton::clicked, this, guarded(&TfrmReoccur::btnDeleteClick));
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    // Escape ends the dialog without a close event.
    connect(this, &QDialog::finished, this, guarded(&TfrmReoccur::FormClose));
    connect(gridReoccur, &QTableWidget::cellDoubleClicked, this, guarded(&TfrmReoccur::btnEditClick));
    connect(gridReoccur->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { ui::Guard([&] { gridReoccurTitleButtonClick(column); }); });
}

std::string TfrmReoccur::CurrentKey() const {
    const int row = gridReoccur->currentRow();
    // currentRow is -1 when no cell is current, and the upper bound keeps the index inside keys_.
    return row >= 0 && row < static_cast<int>(keys_.size()) ? keys_[row] : std::string();
}

// Reads the list again and makes the row with the key locate current. If that key is absent the
// first row is taken, and an empty list has no current row.
void TfrmReoccur::OpenQuery(const std::string& locate) {
    const auto rows = SelectSql(host_.Data().PWDB, JoinLines(lines_));
    const rtl::TFormatSettings format = rtl::GetFormatSettings();
    keys_.clear();
    gridReoccur->setRowCount(static_cast<int>(rows.size()));
    int current = rows.empty() ? -1 : 0;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TSqlRow& row = rows[r];
        // The numbers are positions in the select list of ReoccurQueryLines: 0 is the key, 1 the
        // date, 5 the amount and 6 the expense flag. A change to that list must be matched here.
        // Null reads as empty text.
        auto text = [&](int i) { return row[i] ? *row[i] : std::string(); };
        keys_.push_back(text(0));
        if (keys_.back() == locate) current = r;
        rtl::Currency amount = 0;
        // The query's text uses a point whatever the user's settings are; the user's format is
        // applied when the amount is shown.
        rtl::TryStrToCurr(text(5), '.', amount);
        // The date arrives as a day number counted from another day zero than the one DateToStr
        // expects, and subtracting DateDelta converts it. A null date gives an empty cell.
        const QString cells[] = {row[1] ? Q(rtl::DateToStr(std::stod(*row[1]) - rtl::DateDelta, format)) : QString(),
                                 Q(text(7)), Q(text(8)), Q(text(9)), Q(text(2)), Q(text(3)), Q(text(4)),
                                 Q(rtl::CurrToStrF(amount, rtl::TFloatFormat::ffCurrency, 2, format))};
        // Any flag text other than "1", null included, gives the row the income colour.
        const QColor color = ui::ToQColor(text(6) == "1" ? colors_.Expense : colors_.Income, palette(), Qt::black);
        // The 8 must agree with the entries in cells and with the columns of the grid. The grid
        // owns the items, and setItem deletes the one it replaces.
        for (int c = 0; c < 8; ++c) {
            auto* cell = new QTableWidgetItem(cells[c]);
            cell->setForeground(color);
            if (c == 7 || c == 2) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            gridReoccur->setItem(r, c, cell);
        }
    }
    if (current >= 0) gridReoccur->setCurrentCell(current, 0);
    UpdateTitleMarks();
}

void TfrmReoccur::UpdateTitleMarks() {
    const auto& columns = ReoccurColumns();
    for (size_t c = 0; c < columns.size(); ++c) {
        // The mark is worked out from the sort line of the query itself, so titles and row order
        // cannot drift apart. A positive result shows the up triangle, a negative one the down
        // triangle, and zero the diamond.
        const int mark = SortMark(lines_.back(), columns[c]);
        QString title = columns[c].Title;
        title += mark > 0 ? QString::fromUtf8(" \u25B2") : mark < 0 ? QString::fromUtf8(" \u25BC") : QString::fromUtf8(" \u25C7");
        gridReoccur->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(title));
    }
}

void TfrmReoccur::RunRecordDialog(TfrmReoccurDlg& dialog, std::string key) {
    // Runs on each way out, whether the row was posted or cancelled or an exception passes
    // through. After a cancelled Add the key is not found, so the first row becomes current.
    rtl::TFinally restore{[&] { OpenQuery(key); }};
    // When PostKeepingInput returns false the same dialog is shown again on the same row; the loop
    // ends with a successful post or when the user leaves without OK.
    do {
        if (RunDialog(dialog) != ui::mrOk) {
            dialog.tblReoccur.Cancel();
            return;
        }
    } while (!PostKeepingInput(dialog.tblReoccur, "The recurring transaction"));
}

void TfrmReoccur::btnAddClick() {
    TfrmReoccurDlg dialog(host_.Data(), this);
    dialog.tblReoccur.Insert();
    db::TDataSet& row = dialog.tblReoccur;
    // Insert has already run tblReoccurNewRecord, so the key exists and can be kept for finding
    // the row after the post.
    const std::string key = row.FieldByName(ReoccurFields::ReoccurID)->AsString();
    // The open file is offered first; the user may pick another of his files.
    if (!host_.Data().FileID().empty()) row.FieldByName(ReoccurFields::FileID)->SetAsString(host_.Data().FileID());
    const std::string payType = dialog.DefaultPayTypeID();
    if (!payType.empty()) row.FieldByName(ReoccurFields::PayTypeID)->SetAsString(payType);
    // Setting the field is enough: its data change makes the dialog show the value in the repeat
    // combo.
    row.FieldByName(ReoccurFields::Repeat)->SetAsString("Monthly");
    // Ticking the button runs rbIncomeClick, which sets up the pay type controls; the Expense
    // field itself is written on OK.
    dialog.rbExpense->setChecked(true);
    RunRecordDialog(dialog, key);
}

void TfrmReoccur::btnEditClick() {
    const std::string key = CurrentKey();
    if (key.empty()) return;
    TfrmReoccurDlg dialog(host_.Data(), this);
    dialog.setWindowTitle("Edit Reoccurring Transaction");
    // The row may have been deleted since the list was read; in that case no dialog appears.
    if (!dialog.tblReoccur.Locate(ReoccurFields::ReoccurID, rtl::Variant(key), {})) return;
    dialog.tblReoccur.Edit();
    db::TField* expense = dialog.tblReoccur.FieldByName(ReoccurFields::Expense);
    // A null flag counts as income. An income row has its pay type replaced by the default, or
    // cleared if there is none, so a user who switches it to expense starts from the default.
    if (!expense->IsNull() && expense->AsBoolean()) {
        dialog.rbExpense->setChecked(true);
    } else {
        const std::string payType = dialog.DefaultPayTypeID();
        if (payType.empty())
            dialog.tblReoccur.FieldByName(ReoccurFields::PayTypeID)->Clear();
        else
            dialog.tblReoccur.FieldByName(ReoccurFields::PayTypeID)->SetAsString(payType);
        dialog.rbIncome->setChecked(true);
    }
    RunRecordDialog(dialog, key);
}

void TfrmReoccur::btnDeleteClick() {
    const std::string key = CurrentKey();
    if (key.empty()) return;
    // Any answer other than Yes, such as closing the message, keeps the row.
    if (ui::MessageDlg("Are you sure you want to delete selected reoccurring transaction?", ui::mtConfirmation,
                       ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    DeleteReoccur(host_.Data().PWDB, key);
    OpenQuery();
}

void TfrmReoccur::gridReoccurTitleButtonClick(int column) {
    if (keys_.empty() || column < 0 || column >= static_cast<int>(ReoccurColumns().size())) return;
    const std::string key = CurrentKey();
    // The sort order has to remain the last element of lines_, because this replaces it in place.
    // The key taken before the change keeps the same record current in the new order.
    lines_.back() = NextSortLine(lines_.back(), ReoccurColumns()[column]);
    OpenQuery(key);
}

void TfrmReoccur::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // the columns are fitted when the program itself shows the window.
    if (!event->spontaneous()) ui::Guard([this] { layout_->FitToView(); });
}

void TfrmReoccur::FormClose() {
    // Closing can arrive here through closeEvent and through finished; the flag lets the first one
    // save and makes the other do nothing.
    if (closed_) return;
    closed_ = true;
    store_.Batch([this] {
        WriteWindowSize(store_, "Reoccur", {width(), height()});
        layout_->Save(store_, kGridSection);
        SaveFont(store_, gridFont_, "Reoccur Grid Font");
        SaveFont(store_, titleFont_, "Reoccur Grid Title Font");
    });
}

void TfrmReoccur::closeEvent(QCloseEvent* event) {
    ui::Guard([this] { FormClose(); });
    ui::TForm::closeEvent(event);
}

void ShowReoccurList(IRegisterHost& host, ui::TIniFile& store) {
    TfrmReoccur form(host, store, host.Window());
    // Filled before the window is shown and outside the guard, so an exception from the query goes
    // to the caller and no empty list appears.
    form.OpenQuery();
    // The user's name needs an open table with a current row, so both are tested before the field
    // is read.
    const std::string user = host.Data().tblUser.Active() && !host.Data().tblUser.IsEmpty()
                                 ? host.Data().tblUser.FieldByName(UserFields::User)->AsString()
                                 : "";
    form.setWindowTitle(form.windowTitle() + Q(" for " + user));
    form.ShowModal();
}

}  // namespace penwick
