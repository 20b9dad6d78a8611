/*
 * Runs an incremental search over register transactions and hands back the row the user settles
 * on. The constructor prepares one parameterised statement plus two calculated money columns;
 * Start must run before the window is shown, because it turns the filter on and opens the query.
 * After that, typing changes the parameters, the radio buttons change the filter, and both paths
 * end in Reopen. The query's current row is the choice, so the query stays open after the dialog
 * closes for ChosenRegisterID to read.
 */
#include "app/forms/frmSearchu.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/forms/GridFit.h"
#include "app/forms/RegisterHost.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/stringlib.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/IniFile.h"

namespace penwick {

namespace {

// The conditions are joined by OR, so the file and the view can't be added as one more line; they
// come in through SetFilter, which narrows the whole result. Text columns are compared in upper
// case, so a lower-case letter in a pattern would not match. Numbers and dates are cast to text so
// that a part of them can match. The doubled backslash is one backslash in the SQL, which lets a
// pattern hold a literal percent sign. A NULL column makes just its own condition fail, so a row
// without a payee can still match by memo.
const char* const kSearchSql[] = {
    "SELECT DISTINCT RegisterID, TransDate, PayType, Payee, Memo, Amount, FileID, CheckNo, ClearDate,",
    "Payee2, Payee3, Payee4, Description1, Description2, Description3, Note1, Note2, Note3, Expense",
    "FROM Register ",
    "LEFT OUTER JOIN PayType ON (Register.PayTypeID = PayType.PayTypeID)",
    "LEFT OUTER JOIN Payee ON (Register.PayeeID = Payee.PayeeID)",
    "LEFT OUTER JOIN Memo ON (Register.MemoID = Memo.MemoID), File",
    "WHERE ",
    "(UPPER(Payee) LIKE :sPayee ESCAPE '\\')",
    "OR (UPPER(Payee2) LIKE :sPayee ESCAPE '\\')",
    "OR (UPPER(Payee3) LIKE :sPayee ESCAPE '\\')",
    "OR (UPPER(Payee4) LIKE :sPayee ESCAPE '\\')",
    "OR (UPPER(PayType) LIKE :sPayType ESCAPE '\\')",
    "OR (UPPER(Memo) LIKE :sMemo ESCAPE '\\')",
    "OR (UPPER(Description1) LIKE :sMemo ESCAPE '\\')",
    "OR (UPPER(Description2) LIKE :sMemo ESCAPE '\\')",
    "OR (UPPER(Description3) LIKE :sMemo ESCAPE '\\')",
    "OR (UPPER(Note1) LIKE :sDesc ESCAPE '\\')",
    "OR (UPPER(Note2) LIKE :sDesc ESCAPE '\\')",
    "OR (UPPER(Note3) LIKE :sDesc ESCAPE '\\')",
    "OR (CAST(Amount AS VARCHAR(10)) LIKE :sAmount ESCAPE '\\')",
    "OR (CAST(CheckNo AS VARCHAR(10)) LIKE :sCheckNo ESCAPE '\\')",
    "OR (CAST(TransDate AS VARCHAR(10)) LIKE :sDate ESCAPE '\\')",
    "OR (CAST(ClearDate AS VARCHAR(10)) LIKE :sCleared ESCAPE '\\')",
    "ORDER BY TransDate",
};

// Tab-separated entries that begin with field name, width and title. IncomeCalc and ExpenseCalc
// are not columns of the statement but the fields the constructor makes, so the names must agree
// in both places.
const std::vector<std::string> kDefaultColumns{
    "TransDate\t10\tDate\tF",   "PayType\t15\tPay Type\tF",  "CheckNo\t9\tCheck No.\tF",
    "Payee\t25\tPayee\tF",      "Memo\t25\tMemo\tF",         "IncomeCalc\t10\tIncome\tF",
    "ExpenseCalc\t10\tExpense\tF", "ClearDate\t10\tCleared\tF"};

db::TCurrencyField* MoneyCalc(quarry::TQuarryQuery& query, const char* name) {
    auto* f = new db::TCurrencyField(&query);
    f->SetFieldName(name);
    f->SetFieldKind(db::TFieldKind::fkCalculated);
    f->SetDataSet(&query);
    return f;
}

QString Upper(const QString& s) { return s.toUpper(); }

}  // namespace

// The calculated fields are made before BuildControls, whose default grid columns name them. The
// settings store is opened in the initialiser list because BuildControls already reads the grid
// colours from it.
TfrmSearch::TfrmSearch(IRegisterHost& host, QWidget* parent)
    : ui::TForm(parent), host_(host), store_(OpenSettingsStore()) {
    qrySearch.SetDatabaseName(TRegisterData::DatabaseName);
    for (const char* line : kSearchSql) qrySearch.SQL().Add(line);
    fldIncomeCalc = MoneyCalc(qrySearch, "IncomeCalc");
    fldExpenseCalc = MoneyCalc(qrySearch, "ExpenseCalc");
    // Splits the one Amount into two columns by the Expense flag: 25.00 with Expense true shows
    // 25.00 under Expense and leaves Income blank. Both are cleared first so that the column not
    // chosen stays empty; a null amount leaves both empty.
    qrySearch.OnCalcFields = [this](db::TDataSet*) {
        db::TField* amount = qrySearch.FieldByName(RegisterFields::Amount);
        const bool expense = qrySearch.FieldByName(RegisterFields::Expense)->AsBoolean();
        fldIncomeCalc->Clear();
        fldExpenseCalc->Clear();
        if (!amount->IsNull()) (expense ? fldExpenseCalc : fldIncomeCalc)->SetAsCurrency(amount->AsCurrency());
    };
    dsSearch.SetDataSet(&qrySearch);
    BuildControls();
    ConnectHandlers();
    const TWindowSize size = ReadWindowSize(*store_, "Find");
    resize(size.Width, size.Height);
}

TfrmSearch::~TfrmSearch() {
    // Qt deletes child widgets in the base destructor, which runs after the members qrySearch and
    // dsSearch are gone, so the grid must go here. The pointer is then nulled because eventFilter
    // tests it.
    delete gridFind;  // before the query it shows
    gridFind = nullptr;
}

void TfrmSearch::BuildControls() {
    setObjectName("frmSearch");
    setWindowTitle("Find");
    HelpContext = 8;
    lblSearchFor = new QLabel("Search For", this);
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName("edtSearch");
    ui::SetControlHint(edtSearch, "Press F1 for help");
    lblSearchFor->setBuddy(edtSearch);
    rbUncleared = new QRadioButton("Uncleared", this);
    rbUncleared->setObjectName("rbUncleared");
    rbCleared = new QRadioButton("Cleared", this);
    rbCleared->setObjectName("rbCleared");
    rbAll = new QRadioButton("All", this);
    rbAll->setObjectName("rbAll");
    // Ticked before ConnectHandlers runs, so this does not call ViewClick while the query is still
    // unprepared for use.
    rbAll->setChecked(true);

    gridFind = new ui::DBGrid(this);
    gridFind->setObjectName("gridFind");
    gridFind->SetDataSource(&dsSearch);
    gridFind->Selected = kDefaultColumns;
    gridFind->ApplySelected();
    const TGridColors colors = ReadGridColors(*store_);
    const QColor focus = ui::ToQColor(GridFocusColor(colors), palette(), Qt::white);
    const QColor focusText = ui::ToQColor(GridFocusTextColor(colors), palette(), Qt::black);
    // The focus colours are captured by value and stay fixed for this window, while highlight_ is
    // read through this at each call and so follows the typing. The match is tested last, so blue
    // wins over the focus text colour. It looks at the displayed text, whichever column made the
    // row match.
    gridFind->OnCalcCellColors = [this, focus, focusText](ui::DBGrid&, db::TField* field, bool highlight, QFont&,
                                                          QBrush& brush, QColor& textColor) {
        textColor = highlight ? focusText : QColor(Qt::black);
        if (highlight) brush = QBrush(focus);
        if (field != nullptr && !highlight_.empty() &&
            Upper(QString::fromStdString(field->DisplayText())).contains(QString::fromStdString(highlight_)))
            textColor = Qt::blue;
    };

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(lblSearchFor);
    top->addWidget(edtSearch, 1);
    top->addSpacing(12);
    top->addWidget(rbUncleared);
    top->addWidget(rbCleared);
    top->addWidget(rbAll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(gridFind, 1);
    main->addLayout(buttons);
}

void TfrmSearch::ConnectHandlers() {
    connect(edtSearch, &QLineEdit::textChanged, this, [this] { ui::Guard([this] { edtSearchChange(); }); });
    for (QRadioButton* rb : {rbUncleared, rbCleared, rbAll}) {
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            // Changing the view toggles two buttons, one off and one on; reacting to the one going
            // on runs the query once.
            if (on) ui::Guard([this] { ViewClick(); });
        });
    }
    SetButtonModalResult(btnOk, ui::mrOk);
    SetButtonModalResult(btnCancel, ui::mrCancel);
    gridFind->OnDblClick = [this](ui::DBGrid&) { SetModalResult(ui::mrOk); };
    connect(this, &QDialog::finished, this, [this] { ui::Guard([this] { FormClose(); }); });
}

void TfrmSearch::showEvent(QShowEvent* event) {
    ui::TForm::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; skipping them keeps widths the user has set since.
    if (!event->spontaneous()) ui::Guard([this] { FitColumns(); });
}

void TfrmSearch::FitColumns() { FitColumnsToView(*gridFind); }

void TfrmSearch::Start(const std::vector<std::string>& registerColumns) {
    if (!registerColumns.empty()) {
        gridFind->Selected = registerColumns;
        gridFind->ApplySelected();
    }
    qrySearch.SetFilter(SearchFilter(host_.Data().FileID(), TSearchView::All));
    // edtSearchChange sets the filter text but not this switch, so it relies on the switch being
    // on from here.
    qrySearch.SetFilteredValue(true);
    for (const char* name : {"sPayee", "sPayType", "sMemo", "sDesc", "sAmount", "sCheckNo", "sDate", "sCleared"})
        qrySearch.ParamByName(name)->SetAsString("%");
    // The change handler opens the query with every parameter "%".
    edtSearch->clear();
    // Clearing a box that is already empty emits no textChanged, so the first search has to be
    // called directly.
    edtSearchChange();
}

std::string TfrmSearch::ChosenRegisterID() const {
    if (!qrySearch.Active() || qrySearch.IsEmpty()) return std::string();
    return qrySearch.FieldByName(RegisterFields::RegisterID)->AsString();
}

void TfrmSearch::Reopen() {
    qrySearch.DisableControls();
    // Turns the controls on again even when Open throws; otherwise the grid would stay cut off
    // from the query.
    rtl::TFinally restore{[&] { qrySearch.EnableControls(); }};
    qrySearch.Close();
    // Every key runs the statement again: a fresh preparation starts on
    // an empty result, where a prepared one first empties the last
    // result row by row (thousands of rows of a large register).
    qrySearch.UnPrepare();
    qrySearch.Open();
}

void TfrmSearch::edtSearchChange() {
    // The typed text searches the whole file again; the view's tick stays.
    qrySearch.SetFilter(SearchFilter(host_.Data().FileID(), TSearchView::All));
    qrySearch.Close();
    const TSearchParams p = SearchParamsFor(edtSearch->text().toStdString(), rtl::GetFormatSettings());
    const std::pair<const char*, const std::string*> params[] = {
        {"sPayee", &p.sPayee}, {"sPayType", &p.sPayType}, {"sMemo", &p.sMemo},     {"sDesc", &p.sDesc},
        {"sAmount", &p.sAmount}, {"sCheckNo", &p.sCheckNo}, {"sDate", &p.sDate}, {"sCleared", &p.sCleared}};
    for (const auto& [name, value] : params) qrySearch.ParamByName(name)->SetAsString(*value);
    // Set before Reopen so that the new rows are painted with the new text: " rent " gives "RENT".
    // An empty text turns the blue marking off.
    highlight_ = Upper(edtSearch->text().trimmed()).toStdString();
    Reopen();
}

void TfrmSearch::ViewClick() {
    const TSearchView view = rbUncleared->isChecked() ? TSearchView::Uncleared
                             : rbCleared->isChecked() ? TSearchView::Cleared
                                                      : TSearchView::All;
    qrySearch.SetFilter(SearchFilter(host_.Data().FileID(), view));
    qrySearch.SetFilteredValue(true);
    // The parameters are left alone, so the view narrows the current search. Before the first
    // opening just the filter is stored.
    if (qrySearch.Active()) Reopen();
}

// A handled key counts as used even when the row can't move further, so it doesn't reach the
// focused widget. With the query closed it is left to that widget.
bool TfrmSearch::NavigationKey(int key) {
    if (!qrySearch.Active()) return false;
    switch (key) {
        case Qt::Key_Up: qrySearch.Prior(); return true;
        case Qt::Key_Down: qrySearch.Next(); return true;
        case Qt::Key_PageUp: qrySearch.MoveBy(-16); return true;
        case Qt::Key_PageDown: qrySearch.MoveBy(16); return true;
        default: return false;
    }
}

bool TfrmSearch::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    // A key goes to the focus widget first, then to its parents when ignored.
    if (gridFind != nullptr && edtSearch != nullptr && widget != nullptr && widget == focus &&
        widget->window() == this) {
        // Inside the grid the key press is left to the grid's own handling; elsewhere it moves the
        // query's row.
        const bool inGrid = focus != nullptr && gridFind->isAncestorOf(focus);
        if (event->type() == QEvent::KeyPress && !inGrid) {
            bool used = false;
            ui::Guard([&] { used = NavigationKey(static_cast<QKeyEvent*>(event)->key()); });
            if (used) return true;
        } else if (event->type() == QEvent::KeyRelease && focus != edtSearch) {
            // After any key the caret goes back to the end of the search text.
            edtSearch->setFocus();
            edtSearch->setCursorPosition(static_cast<int>(edtSearch->text().size()));
        }
    }
    return ui::TForm::eventFilter(watched, event);
}

void TfrmSearch::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Width and height exclude the window frame, as resize in the constructor does, so the size
    // doesn't drift from one opening to the next.
    WriteWindowSize(*store_, "Find", TWindowSize{width(), height()});
}

}  // namespace penwick
