/*
 * Runs the pay type, payee and memo lists with one form, TfrmList, and one editor, TfrmListEditor,
 * told apart by TListKind. Looks and ListKindInfo supply the texts, SQL, columns and field names.
 * The list shows a query while the editor writes through a table of its own; the list posts the
 * editor's row and then reopens the query to show it. The editor's OK looks for a duplicate name
 * in the list's query and puts the query's position back.
 */
#include "app/forms/frmListu.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/forms/WriteFailure.h"
#include "app/rules/RecordKeys.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/rules/TableFields.h"
#include "app/rules/utility.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/OSLocale.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/IniFile.h"
#include "platform/ui/QtText.h"
#include "platform/ui/Screen.h"

namespace penwick {

namespace {

struct TListLooks {
    const char* Caption;
    std::vector<std::string> Sql;
    std::vector<std::string> Columns;
    const char* SizeSection;
    const char* GridSection;
    int HelpContext;
    const char* AddItem;
    const char* EditItem;
    // The editor's edits after the name: caption and column.
    std::vector<std::pair<const char*, const char*>> Lines;
};

// The three descriptions are built once, at the first call, and live to the end of the program, so
// the returned reference can be kept. A kind without a case of its own would get the memo list.
const TListLooks& Looks(TListKind kind) {
    // Default is quoted in the SQL because it is a reserved word there. Lines is empty for pay
    // types, whose editor has two check boxes in place of the extra edits.
    static const TListLooks payTypes{"Pay Types",
                                     {"SELECT PT.PayType, PT.\"Default\", PT.PayTypeID, PT.Cleared", "FROM PayType PT",
                                      "ORDER BY PT.PayType NOCASE"},
                                     {"PayType\t25\tPay Type\tF", "Default\t15\tDefault\tF", "Cleared\t10\tCleared\tF"},
                                     "Paytypes",
                                     "Pay Types Grid",
                                     19,
                                     "Add...",
                                     "Edit...",
                                     {}};
    // PayeeID and Expense are fetched but not shown: rows are found again by key, and the Income
    // and Expense buttons filter on Expense. Lines must hold three entries here and for memos, as
    // the editor reads exactly three.
    static const TListLooks payees{
        "Payees",
        {"SELECT P.Payee, P.PayeeID, P.Expense, P.Payee2, P.Payee3, P.Payee4", "FROM Payee P",
         "ORDER BY P.Payee NOCASE"},
        // The columns fit the list's default size at the default font.
        {"Payee\t22\tPayee\tF", "Payee2\t14\tPayee 2\tF", "Payee3\t14\tPayee 3\tF", "Payee4\t14\tPayee 4\tF"},
        "Payees",
        "Payees Grid",
        0,
        "Add...",
        "Edit...",
        {{"Payee 2", PayeeFields::Payee2}, {"Payee 3", PayeeFields::Payee3}, {"Payee 4", PayeeFields::Payee4}}};
    static const TListLooks memos{
        "Memos",
        {"SELECT Memo, MemoID, Expense, Description1, Description2, Description3", "FROM Memo", "ORDER BY Memo NOCASE"},
        {"Memo\t20\tMemo\tF", "Description1\t15\tDescription 1\tF", "Description2\t15\tDescription 2\tF",
         "Description3\t15\tDescription 3\tF"},
        "Memos",
        "Memos Grid",
        0,
        "Add",
        "Edit",
        {{"Description 1", MemoFields::Description1},
         {"Description 2", MemoFields::Description2},
         {"Description 3", MemoFields::Description3}}};
    switch (kind) {
        case TListKind::PayType: return payTypes;
        case TListKind::Payee: return payees;
        case TListKind::Memo: break;
    }
    return memos;
}

using ui::Q;

template <typename Handler>
void Connect(QObject* context, QAction* action, Handler handler) {
    // The handler is copied into the slot, and with context as the receiver Qt drops the
    // connection when that object is destroyed.
    QObject::connect(action, &QAction::triggered, context, [handler] { ui::Guard(handler); });
}

}  // namespace

// ------------------------------------------------------------------ editor

TfrmListEditor::TfrmListEditor(TListKind kind, TfrmList& list, TMode mode)
    : ui::TForm(&list), kind_(kind), list_(list), mode_(mode) {
    // The table is set up here but opened by the list, which also starts the insert or edit, posts
    // the row and cancels it.
    const TListKindInfo& k = ListKindInfo(kind);
    tblEdit.SetDatabaseName(TRegisterData::DatabaseName);
    tblEdit.SetTableName(k.Table);
    tblEdit.SetIndexName(k.Index);
    tblEdit.OnNewRecord = [this](db::TDataSet*) { tblEditNewRecord(); };
    dsEdit.SetDataSet(&tblEdit);
    BuildControls();
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guard([this] { btnOkClick(); }); });
    SetButtonModalResult(btnCancel, ui::mrCancel);
}

void TfrmListEditor::BuildControls() {
    const TListKindInfo& k = ListKindInfo(kind_);
    setObjectName(QString("frm") + QString(k.Noun).remove(' '));
    setWindowTitle(k.Noun);
    EnterMovesFocus = true;
    auto* grid = new QGridLayout;
    auto addEdit = [&](const char* caption, const char* field, int row) {
        auto* edit = new ui::DBEdit(this);
        edit->setObjectName(QString("edt") + field);
        edit->SetDataSource(&dsEdit);
        edit->SetDataField(field);
        auto* label = new QLabel(caption, this);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    edtName = addEdit(k.Noun, k.NameField, 0);
    // The members that do not belong to the kind stay null: the three lines for pay types, the two
    // check boxes for payees and memos. Test them before use.
    edtLine2 = edtLine3 = edtLine4 = nullptr;
    chkDefault = chkCleared = nullptr;
    if (kind_ == TListKind::PayType) {
        auto addCheck = [&](const char* caption, const char* field, int row) {
            auto* box = new ui::DBCheckBox(this);
            box->setObjectName(QString("chk") + field);
            box->setText(caption);
            box->SetDataSource(&dsEdit);
            box->SetDataField(field);
            grid->addWidget(box, row, 1);
            return box;
        };
        chkDefault = addCheck("Default", PayTypeFields::Default, 1);
        chkCleared = addCheck("Cleared", PayTypeFields::Cleared, 2);
        ui::SetControlHint(chkCleared, "Default to Cleared");
    } else {
        const auto& lines = Looks(kind_).Lines;
        edtLine2 = addEdit(lines[0].first, lines[0].second, 1);
        edtLine3 = addEdit(lines[1].first, lines[1].second, 2);
        edtLine4 = addEdit(lines[2].first, lines[2].second, 3);
    }
    btnOk = new QPushButton("&Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addStretch();
    main->addLayout(buttons);
    resize(kind_ == TListKind::PayType ? 360 : 480, kind_ == TListKind::PayType ? 170 : 210);
    SetFixedBorder(true);
}

namespace {

// A name as the duplicate test compares it: in the code page the names are
// stored in, without letter case.
std::string UpperName(const std::string& name) {
    // "Rent" and "RENT" both come out as "RENT". The result is in the code page, not UTF-8, so it
    // is for comparing and not for showing.
    std::string ansi = os::Utf8ToAnsi(name);
    os::LocaleUpperCase(0, ansi);
    return ansi;
}

}  // namespace

// Runs when Insert makes the row, so the key is there before the editor is shown. The flags are
// set to false so that they do not start out null.
void TfrmListEditor::tblEditNewRecord() {
    const TListKindInfo& k = ListKindInfo(kind_);
    tblEdit.FieldByName(k.KeyField)->SetAsString(NewID());
    if (kind_ == TListKind::PayType) {
        tblEdit.FieldByName(PayTypeFields::Default)->SetAsBoolean(false);
        tblEdit.FieldByName(PayTypeFields::Cleared)->SetAsBoolean(false);
    } else {
        // A new entry goes to the side the list is showing, so it passes the list's filter after
        // the reopen.
        tblEdit.FieldByName("Expense")->SetAsBoolean(list_.rbExpense != nullptr && list_.rbExpense->isChecked());
    }
}

// Checks the name against the rows of the list's query and, when it is free, ends the dialog with
// mrOk; posting is the list's work. If the query is closed, no check is made.
void TfrmListEditor::btnOkClick() {
    tblEdit.UpdateRecord();
    const TListKindInfo& k = ListKindInfo(kind_);
    const std::string name = tblEdit.FieldByName(k.NameField)->AsString();
    // The list shows the entries of this kind only, so an income and an
    // expense entry may share a name.
    quarry::TQuarryQuery& query = list_.qryList;
    bool found = false;
    if (query.Active()) {
        // The search moves the list's own cursor, so its place is marked and the grid is kept
        // still. The bookmark is used again before restore turns the controls on.
        const db::TBookmark mark = query.Bookmark();
        query.DisableControls();
        rtl::TFinally restore{[&] { query.EnableControls(); }};
        if (mode_ == emAdd) {
            // The new row is not posted yet, so a hit here is some other entry, in whatever letter
            // case.
            found = query.Locate(k.NameField, db::Variant(name), {db::loCaseInsensitive});
        } else {
            // An edited entry may keep its own name in another case, not
            // take another entry's.
            const std::string key = tblEdit.FieldByName(k.KeyField)->AsString();
            const std::string upper = UpperName(name);
            // Changing "Rent" to "RENT" passes, because the row with the same key is left out.
            // Changing it to "food" while another row is called "Food" is found and refused. The
            // loop stops at the first hit.
            for (query.First(); !query.Eof() && !found; query.Next()) {
                found = query.FieldByName(k.KeyField)->AsString() != key &&
                        UpperName(query.FieldByName(k.NameField)->AsString()) == upper;
            }
        }
        if (!mark.empty() && query.BookmarkValid(mark)) query.GotoBookmark(mark);
    }
    if (found) {
        // No modal result is set, so the editor stays open with the name as typed.
        ui::MessageDlg(DuplicateMessage(kind_), ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    SetModalResult(ui::mrOk);
}

// ------------------------------------------------------------------ list

TfrmList::TfrmList(TListKind kind, TRegisterData& data, QWidget* parent)
    : ui::TForm(parent), kind_(kind), data_(data), store_(OpenSettingsStore()) {
    // The query gets its SQL here but is not opened; Open does that. The settings store is already
    // there from the initializer list, as the grid's layout, colours and fonts and the window size
    // come from it.
    qryList.SetDatabaseName(TRegisterData::DatabaseName);
    for (const std::string& line : Looks(kind).Sql) qryList.SQL().Add(line);
    dsList.SetDataSet(&qryList);
    BuildControls();
    ConnectHandlers();
    ApplyGridLooks(*store_);
    const TWindowSize size = ReadWindowSize(*store_, SizeSection());
    resize(size.Width, size.Height);
}

// The grid is a child widget and would otherwise be freed after store_, to which it was given a
// plain pointer.
TfrmList::~TfrmList() {
    delete gridList;  // the grid writes its layout before the store goes
    gridList = nullptr;
}

const char* TfrmList::SizeSection() const { return Looks(kind_).SizeSection; }

void TfrmList::BuildControls() {
    const TListLooks& looks = Looks(kind_);
    const TListKindInfo& k = ListKindInfo(kind_);
    const std::string noun = k.Noun;
    setObjectName(QString("frm") + QString(k.Plural).remove(' '));
    setWindowTitle(looks.Caption);
    HelpContext = looks.HelpContext;

    auto tool = [&](const char* name, const char* caption, const std::string& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        ui::SetControlHint(b, hint);
        return b;
    };
    btnAdd = tool("btnAdd", "Add", "Add New " + noun);
    btnEdit = tool("btnEdit", "Edit", "Edit Selected " + noun);
    btnDelete = tool("btnDelete", "Delete", "Delete Selected " + noun);

    PopupMenu1 = new QMenu(this);
    auto item = [&](const char* caption, const std::string& hint, QKeySequence key) {
        QAction* a = PopupMenu1->addAction(caption);
        a->setStatusTip(Q(hint));
        a->setToolTip(Q(hint));
        // An item without a key gets no shortcut and stays in the menu alone. The others are also
        // added to the form, so Insert and Del work while the menu is closed.
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
        return a;
    };
    mnuAdd = item(looks.AddItem, "Add New " + noun, QKeySequence(Qt::Key_Insert));
    mnuEdit = item(looks.EditItem, "Edit Selected " + noun, QKeySequence());
    mnuDelete = item("Delete", "Delete Selected " + noun, QKeySequence(Qt::Key_Delete));
    mnuDeleteUnused = item((std::string("Delete Unused ") + k.Plural).c_str(),
                           std::string("Delete All Unused ") + k.Plural, QKeySequence());

    gridList = new ui::DBGrid(this);
    gridList->setObjectName("gridList");
    gridList->SetDataSource(&dsList);
    gridList->Options.RowSelect = true;
    gridList->Options.ColLines = true;
    gridList->Options.Titles = true;
    gridList->ApplyOptions();
    gridList->Selected = looks.Columns;
    gridList->ApplySelected();
    if (kind_ == TListKind::PayType) {
        gridList->SetCheckBox(PayTypeFields::Default, "True", "False");
        gridList->SetCheckBox(PayTypeFields::Cleared, "True", "False");
    }
    gridList->PopupMenu = PopupMenu1;
    gridList->IniAttributes.Enabled = true;
    gridList->IniAttributes.Store = store_.get();
    gridList->IniAttributes.Section = looks.GridSection;

    btnClose = new QPushButton("&Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);

    auto* tools = new QHBoxLayout;
    tools->addWidget(btnAdd);
    tools->addWidget(btnEdit);
    tools->addWidget(btnDelete);
    tools->addStretch();
    auto* bottom = new QHBoxLayout;
    // Pay types have no income and expense sides and get no buttons. The rest of the form takes a
    // null rbExpense as the sign of that.
    if (kind_ != TListKind::PayType) {
        rbIncome = new QRadioButton("Income", this);
        rbIncome->setObjectName("rbIncome");
        rbExpense = new QRadioButton("Expense", this);
        rbExpense->setObjectName("rbExpense");
        bottom->addWidget(rbIncome);
        bottom->addWidget(rbExpense);
    }
    bottom->addStretch();
    bottom->addWidget(btnClose);
    auto* main = new QVBoxLayout(this);
    main->addLayout(tools);
    main->addWidget(gridList, 1);
    main->addLayout(bottom);
}

void TfrmList::ConnectHandlers() {
    auto on = [this](QToolButton* b, void (TfrmList::*handler)()) {
        connect(b, &QToolButton::clicked, this, [this, handler] { ui::Guard([&] { (this->*handler)(); }); });
    };
    on(btnAdd, &TfrmList::btnAddClick);
    on(btnEdit, &TfrmList::btnEditClick);
    on(btnDelete, &TfrmList::btnDeleteClick);
    Connect(this, mnuAdd, [this] { btnAddClick(); });
    Connect(this, mnuEdit, [this] { btnEditClick(); });
    Connect(this, mnuDelete, [this] { btnDeleteClick(); });
    Connect(this, mnuDeleteUnused, [this] { DeleteUnusedClick(); });
    gridList->OnDblClick = [this](ui::DBGrid&) { btnEditClick(); };
    for (QRadioButton* rb : {rbIncome, rbExpense}) {
        if (rb == nullptr) continue;
        // Switching sides makes both buttons send toggled, one going off and one going on. Only
        // the one going on sets the filter, so it is set once.
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ui::Guard([this] { rbIncomeClick(); });
        });
    }
    connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(ui::mrOk); });
    // QDialog sends finished whichever way the dialog ends, so the size is saved after Close and
    // after Esc.
    connect(this, &QDialog::finished, this, [this] { ui::Guard([this] { FormClose(); }); });
}

void TfrmList::ApplyGridLooks(const ui::TIniFile& store) {
    const TGridColors colors = ReadGridColors(store);
    gridList->Font = ui::ToQFont(LoadFont(store, "Main Grid Font"));
    gridList->TitleFont = ui::ToQFont(LoadFont(store, "Main Grid Title Font"));
    gridList->AlternatingRowColor = colors.Alternate;
    gridList->Color = colors.Color;
    const QColor focus = ui::ToQColor(GridFocusColor(colors), palette(), Qt::white);
    const QColor focusText = ui::ToQColor(GridFocusTextColor(colors), palette(), Qt::black);
    // The colours are captured by value, so later changes in the settings show only after another
    // call. Rows that are not highlighted get black text and keep their brush.
    gridList->OnCalcCellColors = [focus, focusText](ui::DBGrid&, db::TField*, bool highlight, QFont&, QBrush& brush,
                                                    QColor& textColor) {
        textColor = highlight ? focusText : QColor(Qt::black);
        if (highlight) brush = QBrush(focus);
    };
}

void TfrmList::Open() { qryList.Open(); }

// Does nothing for pay types. When the tick really changes, the toggled handler has set the filter
// already and the call below sets the same one again, which changes nothing.
void TfrmList::SetExpense(bool expense) {
    if (rbExpense == nullptr) return;
    (expense ? rbExpense : rbIncome)->setChecked(true);
    rbIncomeClick();  // also when the button was ticked already
}

bool TfrmList::LocateKey(const std::string& key) {
    if (key.empty() || !qryList.Active()) return false;
    return qryList.Locate(ListKindInfo(kind_).KeyField, db::Variant(key), {});
}

std::string TfrmList::CurrentKey() const {
    if (!qryList.Active() || qryList.IsEmpty()) return std::string();
    return qryList.FieldByName(ListKindInfo(kind_).KeyField)->AsString();
}

// Serves both buttons: it reads the state of rbExpense, not which button was clicked. The filter
// works on the open query, so the SQL stays the same for both sides.
void TfrmList::rbIncomeClick() {
    if (rbExpense == nullptr) return;
    qryList.SetFilter(rbExpense->isChecked() ? "Expense = TRUE" : "Expense = FALSE");
    qryList.SetFilteredValue(true);
}

// Entries are written through the editor's table or straight to the database, so the query has to
// be run again to show them. The controls stay off meanwhile, and restore turns them on even if
// Open fails. An empty key means no row is looked for.
void TfrmList::Reopen(const std::string& key) {
    qryList.DisableControls();
    rtl::TFinally restore{[&] { qryList.EnableControls(); }};
    qryList.Close();
    qryList.Open();
    if (!key.empty()) LocateKey(key);
}

namespace {

// Clears the list's pointer to its editor however the showing ends.
struct TEditorScope {
    TfrmListEditor*& slot;
    ~TEditorScope() { slot = nullptr; }
};

}  // namespace

void TfrmList::btnAddClick() {
    auto editor = std::make_unique<TfrmListEditor>(kind_, *this, TfrmListEditor::emAdd);
    editor->tblEdit.Open();
    editor->tblEdit.Insert();
    // The key was assigned by tblEditNewRecord during Insert. It is kept because the editor is
    // gone by the time the list looks for the new row.
    const std::string key = editor->tblEdit.FieldByName(ListKindInfo(kind_).KeyField)->AsString();
    editor_ = editor.get();
    TEditorScope scope{editor_};
    // A failed post shows the editor again with its input; only Cancel or a successful post leaves
    // the loop.
    do {
        if (editor->ShowModal() != ui::mrOk) {
            editor->tblEdit.Cancel();
            return;
        }
    } while (!PostKeepingInput(editor->tblEdit, std::string("The ") + ListKindInfo(kind_).Noun));
    // Done after the post, since the row must be in the table before it can be made the one
    // default.
    if (kind_ == TListKind::PayType && editor->tblEdit.FieldByName(PayTypeFields::Default)->AsBoolean())
        MakeSoleDefaultPayType(data_.PWDB, key);
    editor.reset();
    Reopen(key);
}

void TfrmList::btnEditClick() {
    if (!qryList.Active() || qryList.IsEmpty()) return;
    const TListKindInfo& k = ListKindInfo(kind_);
    const std::string key = CurrentKey();
    auto editor = std::make_unique<TfrmListEditor>(kind_, *this, TfrmListEditor::emEdit);
    editor->tblEdit.Open();
    // The list may show an entry that is no longer in the table; then nothing is edited and the
    // editor is dropped.
    if (!editor->tblEdit.Locate(k.KeyField, db::Variant(key), {})) return;
    editor->tblEdit.Edit();
    bool wasDefault = false;
    if (kind_ == TListKind::PayType) {
        const std::string name = editor->tblEdit.FieldByName(PayTypeFields::PayType)->AsString();
        // Entries named exactly "Check" or "Void" keep their names; their check boxes can still be
        // changed.
        editor->edtName->setEnabled(name != "Check" && name != "Void");
        wasDefault = editor->tblEdit.FieldByName(PayTypeFields::Default)->AsBoolean();
    }
    editor_ = editor.get();
    TEditorScope scope{editor_};
    bool isDefault = false;
    do {
        if (editor->ShowModal() != ui::mrOk) {
            editor->tblEdit.Cancel();
            return;
        }
        // The check box's state must reach the record before it is corrected below. If the default
        // pay type is unticked, Default is false after this line, goes back to true, and isDefault
        // ends up true. This is repeated at each try, as the user may change the box again.
        editor->tblEdit.UpdateRecord();
        if (kind_ == TListKind::PayType) {
            // The default stays the default: another one takes it over only by
            // being made the default itself.
            if (wasDefault) editor->tblEdit.FieldByName(PayTypeFields::Default)->SetAsBoolean(true);
            isDefault = editor->tblEdit.FieldByName(PayTypeFields::Default)->AsBoolean();
        }
    } while (!PostKeepingInput(editor->tblEdit, std::string("The ") + ListKindInfo(kind_).Noun));
    // isDefault stays false for payees and memos, so this runs for pay types only.
    if (isDefault) MakeSoleDefaultPayType(data_.PWDB, key);
    editor.reset();
    Reopen(key);
}

// The refusals come before the question, so the user is not asked about an entry that cannot go:
// first a fixed pay type, then an entry still in use.
void TfrmList::btnDeleteClick() {
    if (!qryList.Active() || qryList.IsEmpty()) return;
    const std::string key = CurrentKey();
    if (kind_ == TListKind::PayType) {
        const std::string refusal = FixedPayTypeRefusal(qryList.FieldByName(PayTypeFields::PayType)->AsString());
        if (!refusal.empty()) {
            ui::MessageDlg(refusal, ui::mtInformation, ui::Btn(ui::mbOK));
            return;
        }
    }
    const std::string used = UseRefusal(data_.PWDB, kind_, key);
    if (!used.empty()) {
        ui::MessageDlg(used, ui::mtError, ui::Btn(ui::mbOK));
        return;
    }
    if (ui::MessageDlg(DeleteQuestion(kind_), ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    // Read before the delete, because afterwards the old default can no longer be told from the
    // new one.
    const std::string defaultBefore = kind_ == TListKind::PayType ? DefaultPayTypeID(data_.PWDB) : std::string();
    {
        ui::TWaitCursor wait;
        DeleteListEntry(data_.PWDB, kind_, key);
        Reopen("");
    }
    SayNewDefault(defaultBefore);
}

// Speaks only when the default has moved. If it was A before the delete and is B now, the message
// is shown; if it is still A, or there was none before, nothing is said. It is called after the
// wait cursor's block has ended.
void TfrmList::SayNewDefault(const std::string& defaultBefore) {
    if (kind_ != TListKind::PayType || defaultBefore.empty() || DefaultPayTypeID(data_.PWDB) == defaultBefore) return;
    const std::string message = NewDefaultPayTypeMessage(data_.PWDB);
    if (!message.empty()) ui::MessageDlg(message, ui::mtInformation, ui::Btn(ui::mbOK));
}

void TfrmList::DeleteUnusedClick() {
    if (!qryList.Active() || qryList.IsEmpty()) return;
    if (ui::MessageDlg(DeleteUnusedQuestion(kind_), ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes) return;
    const std::string defaultBefore = kind_ == TListKind::PayType ? DefaultPayTypeID(data_.PWDB) : std::string();
    {
        ui::TWaitCursor wait;
        // Gets the kind only, not the Income or Expense choice of the buttons.
        DeleteUnusedEntries(data_.PWDB, kind_);
        Reopen("");
    }
    SayNewDefault(defaultBefore);
}

// Saves the size once, even if finished is sent again.
void TfrmList::FormClose() {
    if (closed_) return;
    closed_ = true;
    WriteWindowSize(*store_, SizeSection(), TWindowSize{width(), height()});
}

// The order counts: the query must be open before a key can be looked up, and the side is chosen
// first so that the row is looked for among the rows shown. Without a value in expense no button
// is ticked and no filter is set. An empty or unknown key still shows the list.
void ShowListDialog(TListKind kind, TRegisterData& data, QWidget* parent, std::optional<bool> expense,
                    const std::string& key) {
    TfrmList list(kind, data, parent);
    list.Open();
    if (expense) list.SetExpense(*expense);
    list.LocateKey(key);
    list.ShowModal();
}

}  // namespace penwick
