#include "app/output/PrintChecks.h"

#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/rules/AppSql.h"
#include "app/rules/RegisterData.h"
#include "app/rules/Settings.h"
#include "app/output/CheckRestriction.h"
#include "app/output/NumWords.h"
#include "app/rules/TableFields.h"
#include "platform/report/QRPrinter.h"
#include "platform/rtl/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/rtl/ScopeGuard.h"

namespace penwick {

TfrmPrintChecks* frmPrintChecks = nullptr;

namespace {

// The element the dialog adds to a template's detail band for a run: it
// prints the key of each check, so that the pages tell which checks they
// hold; its items are taken out of the pages before they show.
constexpr const char* kKeyElement = "PenwickPrintedCheckKey";

rtl::Variant Key(const std::string& text) { return rtl::Variant(text); }

}  // namespace

TfrmPrintChecks::TfrmPrintChecks(IRegisterHost& host, QWidget* parent)
    : ui::TForm(parent ? parent : host.Window()), Host(host), TemplateQueries(&host.Data().dsFile),
      ReportPrinterDialog1(TemplateQueries) {
    MemoryDB.SetName("PrintChecksMemory");
    MemoryDB.SetDatabaseName("Memory");
    PrintChecks.SetName("PrintChecks");
    PrintChecks.SetDatabaseName("Memory");
    PrintChecks.SetTableName("PrintChecks");
    dsPrintChecks.SetDataSet(&PrintChecks);
    qryChecks.SetName("qryChecks");
    qryChecks.SetDatabaseName(TRegisterData::DatabaseName);
    qryChecks.SetSQL(CheckListSql());
    qryChecks.SetDataSource(&host.Data().dsFile);
    tblCheck.SetName("tblCheck");
    tblCheck.SetDatabaseName(TRegisterData::DatabaseName);
    tblCheck.SetTableName("check");
    tblCheck.SetIndexName("CheckNameIdx");
    tblCheck.OnNewRecord = [this](db::TDataSet*) { tblCheckNewRecord(); };
    dsCheck.SetDataSet(&tblCheck);

    ReportPrinterDialog1.SessionName = "Default";
    ReportPrinterDialog1.DatabaseName = TRegisterData::DatabaseName;
    ReportPrinterDialog1.PrintIfEmpty = true;
    ReportPrinterDialog1.ModalPreview = false;
    ReportPrinterDialog1.FirstLabel = 1;
    ReportPrinterDialog1.LabelCount = 0;
    ReportPrinterDialog1.OnBeforeOpenDataset = [this](report::TTemplateQuery& q) {
        ReportPrinterDialog1BeforeOpenDataset(q);
    };
    ReportPrinterDialog1.OnCalcFields = [this](db::TDataSet& ds) { ReportPrinterDialog1CalcFields(ds); };
    ReportPrinterDialog1.OnAfterPreview = [this] { ReportPrinterDialog1AfterPreview(); };

    BuildControls();
    FormCreate();
}

TfrmPrintChecks::~TfrmPrintChecks() {
    if (frmPrintChecks == this) frmPrintChecks = nullptr;
    ui::Guard([&] { FormClose(); });
    // The grid goes first: it keeps its layout in the store and reads the
    // data source, both members that go before the child widgets would.
    delete gridPrintChecks;
    gridPrintChecks = nullptr;
}

void TfrmPrintChecks::BuildControls() {
    setWindowTitle("Print Checks");
    HelpContext = 15;
    Position = ui::poMainFormCenter;
    auto* layout = new QVBoxLayout(this);

    auto* toolBar = new QHBoxLayout;
    auto tool = [&](const char* text, const char* hint) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(hint);
        toolBar->addWidget(b);
        return b;
    };
    btnPrint = tool("Preview", "Print Preview Selected Checks");
    btnNew = tool("New", "New Check Template");
    btnEdit = tool("Edit", "Edit Selected Check Template");
    btnImport = tool("Import", "Import Check Template");
    btnExport = tool("Export", "Export Check Template");
    btnDelete = tool("Delete", "Delete Selected Check Template");
    toolBar->addStretch(1);
    layout->addLayout(toolBar);

    auto* templateRow = new QHBoxLayout;
    auto* label = new QLabel("&Selected Template", this);
    cbTemplate = new QComboBox(this);
    cbTemplate->setEditable(false);
    cbTemplate->setMinimumWidth(260);
    cbTemplate->setContextMenuPolicy(Qt::CustomContextMenu);
    label->setBuddy(cbTemplate);
    auto* skipLabel = new QLabel("Skip Check", this);
    spnSkipCheck = new QSpinBox(this);
    spnSkipCheck->setRange(1, 100);
    spnSkipCheck->setSingleStep(1);
    spnSkipCheck->setValue(1);
    spnSkipCheck->setToolTip("Start Label Number");
    templateRow->addWidget(label);
    templateRow->addWidget(cbTemplate, 1);
    templateRow->addWidget(skipLabel);
    templateRow->addWidget(spnSkipCheck);
    layout->addLayout(templateRow);

    gridPrintChecks = new ui::DBGrid(this);
    gridPrintChecks->Selected = {"Select\t10\tSelect\tF", "TransDate\t10\tDate\tT", "CheckNo\t8\tCheck No.\tT",
                                 "Payee\t40\tPayee\tT", "Amount\t10\tAmount\tT"};
    gridPrintChecks->Options.Editing = true;
    gridPrintChecks->ApplyOptions();
    gridPrintChecks->SetCheckBox("Select", "True", "False");
    gridStore_ = OpenSettingsStore();
    gridPrintChecks->IniAttributes.Enabled = true;
    gridPrintChecks->IniAttributes.Store = gridStore_.get();
    gridPrintChecks->IniAttributes.Section = "Print Checks Grid";
    gridPrintChecks->SetDataSource(&dsPrintChecks);
    layout->addWidget(gridPrintChecks, 1);

    auto* bottom = new QHBoxLayout;
    rbUnprinted = new QRadioButton("Unprinted", this);
    rbPrinted = new QRadioButton("Printed", this);
    rbAll = new QRadioButton("All", this);
    btnOk = new QPushButton("&Close", this);
    bottom->addWidget(rbUnprinted);
    bottom->addWidget(rbPrinted);
    bottom->addWidget(rbAll);
    bottom->addStretch(1);
    bottom->addWidget(btnOk);
    layout->addLayout(bottom);
    resize(760, 440);
    SetFixedBorder(true);

    pmTemplate = new QMenu(this);
    miEditTemplateDescription = pmTemplate->addAction("Edit Template Description");
    pmGrid = new QMenu(this);
    miImport = pmGrid->addAction("Import Check Template");
    miExport = pmGrid->addAction("Export Check Template");
    pmGrid->addSeparator();
    miMarkPrinted = pmGrid->addAction("Mark Selected as Printed");
    miMarkUnprinted = pmGrid->addAction("Mark Selected as Unprinted");
    MarkAllSelected1 = pmGrid->addAction("Select All");
    MarkAllSelected1->setShortcut(QKeySequence("Ctrl+A"));
    MarkAllUnselected1 = pmGrid->addAction("Unselect All");
    MarkAllUnselected1->setShortcut(QKeySequence("Ctrl+Shift+A"));
    for (QAction* a : {MarkAllSelected1, MarkAllUnselected1}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        gridPrintChecks->addAction(a);
    }
    gridPrintChecks->PopupMenu = pmGrid;

    auto guarded = [this](auto handler) { return [this, handler] { ui::Guard([&] { (this->*handler)(); }); }; };
    connect(btnPrint, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::btnPrintClick));
    connect(btnNew, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::btnNewClick));
    connect(btnEdit, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::btnEditClick));
    connect(btnImport, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::miImportClick));
    connect(btnExport, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::miExportClick));
    connect(btnDelete, &QToolButton::clicked, this, guarded(&TfrmPrintChecks::btnDeleteClick));
    connect(miImport, &QAction::triggered, this, guarded(&TfrmPrintChecks::miImportClick));
    connect(miExport, &QAction::triggered, this, guarded(&TfrmPrintChecks::miExportClick));
    connect(miEditTemplateDescription, &QAction::triggered, this,
            guarded(&TfrmPrintChecks::miEditTemplateDescriptionClick));
    connect(miMarkPrinted, &QAction::triggered, this, guarded(&TfrmPrintChecks::miMarkPrintedClick));
    connect(miMarkUnprinted, &QAction::triggered, this, guarded(&TfrmPrintChecks::miMarkUnprintedClick));
    connect(MarkAllSelected1, &QAction::triggered, this, guarded(&TfrmPrintChecks::MarkAllSelected1Click));
    connect(MarkAllUnselected1, &QAction::triggered, this, guarded(&TfrmPrintChecks::MarkAllUnselected1Click));
    connect(rbUnprinted, &QRadioButton::clicked, this, guarded(&TfrmPrintChecks::rbUnprintedClick));
    connect(rbPrinted, &QRadioButton::clicked, this, guarded(&TfrmPrintChecks::rbPrintedClick));
    connect(rbAll, &QRadioButton::clicked, this, guarded(&TfrmPrintChecks::rbAllClick));
    SetButtonModalResult(btnOk, ui::mrOk);
    connect(cbTemplate, &QComboBox::activated, this,
            [this](int index) { ui::Guard([&] { cbTemplateChange(index); }); });
    connect(cbTemplate, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmTemplate->popup(cbTemplate->mapToGlobal(at)); });
    gridPrintChecks->OnMouseDown = [this](ui::DBGrid&, Qt::MouseButton button, Qt::KeyboardModifiers shift, int,
                                          int) { gridPrintChecksMouseDown(button, shift); };
    const TGridColors colors = ReadGridColors(*OpenSettingsStore());
    const ui::TColor focus = GridFocusColor(colors);
    gridPrintChecks->OnCalcCellColors = [this, focus](ui::DBGrid&, db::TField*, bool highlight, QFont&,
                                                      QBrush& brush, QColor& textColor) {
        textColor = Qt::black;
        if (highlight) brush = QBrush(ui::ToQColor(focus, palette(), Qt::white));
    };
    gridPrintChecks->AlternatingRowColor = colors.Alternate;
}

// ---- the check list -----------------------------------------------------

void TfrmPrintChecks::CreatePrintChecks() {
    if (PrintChecks.Exists()) return;
    ExecSql(MemoryDB,
            "CREATE TABLE PrintChecks (RegisterID VARCHAR(8), FileID VARCHAR(8), PayType VARCHAR(30), CheckNo "
            "INTEGER, Payee VARCHAR(100), Amount MONEY, \"Print\" BOOL, TransDate DATE, \"Select\" BOOL)");
    ExecSql(MemoryDB, "CREATE INDEX CheckNoIdx ON PrintChecks (CheckNo)");
}

void TfrmPrintChecks::FillPrintChecks() {
    PrintChecks.SetIndexName("CheckNoIdx");
    PrintChecks.Open();
    PrintChecks.DisableControls();
    rtl::TFinally enable{[this]() noexcept { PrintChecks.EnableControls(); }};
    qryChecks.Close();
    qryChecks.Open();
    for (qryChecks.First(); !qryChecks.Eof(); qryChecks.Next()) {
        PrintChecks.Append();
        for (const char* name : {"RegisterID", "FileID", "PayType", "CheckNo", "Payee", "Amount", "Print", "TransDate"})
            PrintChecks.FieldByName(name)->SetValue(qryChecks.FieldByName(name)->Value());
        PrintChecks.FieldByName("Select")->SetAsBoolean(false);
        PrintChecks.Post();
    }
    qryChecks.Close();
    PrintChecks.First();
}

void TfrmPrintChecks::RefillPrintChecks() {
    const std::string filter = PrintChecks.Filter();
    PrintChecks.Close();
    if (PrintChecks.Exists()) ExecSql(MemoryDB, "DROP TABLE PrintChecks");
    CreatePrintChecks();
    SetFilter(filter);
    FillPrintChecks();
}

void TfrmPrintChecks::SetFilter(const std::string& filter) {
    PrintChecks.SetFilter(filter);
    PrintChecks.SetFilteredValue(!filter.empty());
}

void TfrmPrintChecks::MarkChecks(const std::set<std::string>& keys) {
    if (keys.empty()) return;
    quarry::TQuarryTable reg;
    reg.SetDatabaseName(TRegisterData::DatabaseName);
    reg.SetTableName("register");
    reg.Open();
    for (const std::string& key : keys) {
        if (!reg.Locate(RegisterFields::RegisterID, Key(key), {})) continue;
        reg.Edit();
        reg.FieldByName(RegisterFields::Print)->SetAsBoolean(true);
        reg.Post();
    }
}

void TfrmPrintChecks::MarkSelectedChecks(bool value) {
    quarry::TQuarryTable reg;
    reg.SetDatabaseName(TRegisterData::DatabaseName);
    reg.SetTableName("register");
    reg.SetFilter("FileID = " + SqlQuoted(Host.Data().FileID()));
    reg.SetFilteredValue(true);
    reg.Open();
    PrintChecks.DisableControls();
    rtl::TFinally enable{[this]() noexcept { PrintChecks.EnableControls(); }};
    for (PrintChecks.First(); !PrintChecks.Eof(); PrintChecks.Next()) {
        if (!PrintChecks.FieldByName("Select")->AsBoolean()) continue;
        if (!reg.Locate(RegisterFields::RegisterID, Key(PrintChecks.FieldByName("RegisterID")->AsString()), {}))
            continue;
        reg.Edit();
        reg.FieldByName(RegisterFields::Print)->SetAsBoolean(value);
        reg.Post();
    }
}

bool TfrmPrintChecks::AnySelected() {
    const std::string current = PrintChecks.FieldByName("RegisterID")->AsString();
    bool any = false;
    PrintChecks.DisableControls();
    for (PrintChecks.First(); !PrintChecks.Eof() && !any; PrintChecks.Next())
        any = PrintChecks.FieldByName("Select")->AsBoolean();
    PrintChecks.Locate("RegisterID", Key(current), {});
    PrintChecks.EnableControls();
    return any;
}

void TfrmPrintChecks::SetAllSelected(bool value) {
    if (PrintChecks.IsEmpty()) return;
    const std::string current = PrintChecks.FieldByName("RegisterID")->AsString();
    PrintChecks.DisableControls();
    for (PrintChecks.First(); !PrintChecks.Eof(); PrintChecks.Next()) {
        PrintChecks.Edit();
        PrintChecks.FieldByName("Select")->SetAsBoolean(value);
        PrintChecks.Post();
    }
    PrintChecks.Locate("RegisterID", Key(current), {});
    PrintChecks.EnableControls();
}

// ---- opening and closing ------------------------------------------------

std::string TfrmPrintChecks::CurrentTemplateName() const { return cbTemplate->currentText().toStdString(); }

void TfrmPrintChecks::FormCreate() {
    tblCheck.Open();
    CreatePrintChecks();
    FillPrintChecks();
    rbUnprinted->setChecked(true);
    rbUnprintedClick();
    auto store = OpenSettingsStore();
    const std::string name = store->ReadString("General", "Template", "Business 3 Per Pg Laser");
    tblCheck.Locate(CheckFields::CheckName, Key(name), {});
    RefreshTemplateList();
    switch (store->ReadInteger("General", "PrintChecksFilter", 0)) {
        case 0: rbAll->setChecked(true); rbAllClick(); break;
        case 1: rbUnprinted->setChecked(true); rbUnprintedClick(); break;
        case 2: rbPrinted->setChecked(true); rbPrintedClick(); break;
        default: break;
    }
}

void TfrmPrintChecks::FormClose() {
    if (closed_) return;
    closed_ = true;
    auto store = OpenSettingsStore();
    store->WriteString("General", "Template", CurrentTemplateName());
    store->WriteInteger("General", "PrintChecksFilter", rbPrinted->isChecked() ? 2 : rbUnprinted->isChecked() ? 1 : 0);
    PrintChecks.Close();
    if (PrintChecks.Exists()) ExecSql(MemoryDB, "DROP TABLE PrintChecks");
}

void TfrmPrintChecks::done(int result) {
    ui::Guard([&] { FormClose(); });
    ui::TForm::done(result);
}

// ---- the commands of the list --------------------------------------------

void TfrmPrintChecks::rbUnprintedClick() { SetFilter("Print <> True"); }
void TfrmPrintChecks::rbPrintedClick() { SetFilter("Print = True"); }
void TfrmPrintChecks::rbAllClick() { SetFilter(""); }

void TfrmPrintChecks::miMarkPrintedClick() {
    if (PrintChecks.IsEmpty()) return;
    MarkSelectedChecks(true);
    RefillPrintChecks();
}

void TfrmPrintChecks::miMarkUnprintedClick() {
    if (PrintChecks.IsEmpty()) return;
    MarkSelectedChecks(false);
    RefillPrintChecks();
}

void TfrmPrintChecks::MarkAllSelected1Click() { SetAllSelected(true); }
void TfrmPrintChecks::MarkAllUnselected1Click() { SetAllSelected(false); }

void TfrmPrintChecks::gridPrintChecksMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
    const auto keys = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (button != Qt::LeftButton || keys != Qt::ControlModifier || PrintChecks.IsEmpty()) return;
    PrintChecks.Edit();
    db::TField* select = PrintChecks.FieldByName("Select");
    select->SetAsBoolean(!select->AsBoolean());
    PrintChecks.Post();
}

void TfrmPrintChecks::cbTemplateChange(int index) {
    if (index < 0) return;
    tblCheck.Locate(CheckFields::CheckName, Key(cbTemplate->itemText(index).toStdString()), {});
}

// ---- a check run ----------------------------------------------------------

void TfrmPrintChecks::btnPrintClick() {
    if (PrintChecks.IsEmpty()) return;
    if (!AnySelected()) {
        ui::MessageDlg(NoChecksSelectedText, ui::mtInformation, ui::Btn(ui::mbOK));
        return;
    }
    ReportPrinterDialog1.FirstLabel = static_cast<int>(std::lround(spnSkipCheck->value()));
    runKeys_.clear();
    runPages_.clear();
    runKnowsPages_ = false;
    const std::string bytes = tblCheck.IsEmpty() ? std::string() : tblCheck.FieldByName(CheckFields::Check)->AsString();
    rtl::TFinally endRun{[this]() noexcept {
        runKeys_.clear();
        runPages_.clear();
    }};
    ReportPrinterDialog1.Preview(bytes);
}

void TfrmPrintChecks::ReportPrinterDialog1BeforeOpenDataset(report::TTemplateQuery& query) {
    db::TDataSet& ds = query.DataSet();
    if (ds.Name() != "Data") return;
    std::vector<std::string> keys;
    PrintChecks.DisableControls();
    for (PrintChecks.First(); !PrintChecks.Eof(); PrintChecks.Next())
        if (PrintChecks.FieldByName("Select")->AsBoolean()) keys.push_back(PrintChecks.FieldByName("RegisterID")->AsString());
    PrintChecks.EnableControls();
    RestrictCheckQuery(query.SQL(), keys);
    try {
        query.Prepare();
    } catch (const std::exception& e) {
        throw rtl::Exception(std::string(CheckQueryLayoutError) + "\n" + e.what());
    }
    runKeys_ = keys;
    // Every check printed leaves its key on its page.
    if (report::TQuickRep* rep = ReportPrinterDialog1.Report()) {
        for (auto& band : rep->Bands) {
            if (band->BandType != report::TQRBandType::rbDetail) continue;
            auto& marker = band->Add<report::TQRExpr>(kKeyElement);
            marker.Expression = "''";
            marker.Width = marker.Height = 0;
            marker.OnPrint = [&ds](report::TQRExpr&, std::string& text) {
                db::TField* key = ds.FindField(RegisterFields::RegisterID);
                text = key ? key->AsString() : std::string();
            };
        }
    }
}

void TfrmPrintChecks::ReportPrinterDialog1CalcFields(db::TDataSet& dataSet) {
    if (dataSet.Name() != "Data") return;
    db::TField* amount = dataSet.FindField(RegisterFields::Amount);
    if (!amount) return;
    const double value = amount->AsFloat();
    if (db::TField* words = dataSet.FindField("AmountInWords"))
        words->SetAsString(GlobalNumWords.EMoney(value) + AmountWordsFiller);
    if (db::TField* currency = dataSet.FindField("AmountInCurrency"))
        currency->SetAsString(rtl::Format("%m", {rtl::Variant(value)}));
}

void TfrmPrintChecks::ReportPrinterDialog1AfterPreview() {
    runPages_.clear();
    runKnowsPages_ = true;
    if (report::TQuickRep* rep = ReportPrinterDialog1.Report())
        if (report::TQRPrinter* store = rep->QRPrinter())
            for (int page = 1; page <= store->PageCount(); ++page) {
                auto& items = store->Pages()[page - 1].Items;
                for (auto it = items.begin(); it != items.end();) {
                    if (it->ElementName != kKeyElement) { ++it; continue; }
                    if (it->Text.empty()) runKnowsPages_ = false;
                    else runPages_[page].push_back(it->Text);
                    it = items.erase(it);
                }
            }
    // The list shows the rows and ticks as they were.
    const std::string current = PrintChecks.Active() ? PrintChecks.FieldByName("RegisterID")->AsString() : "";
    PrintChecks.Close();
    PrintChecks.Open();
    PrintChecks.Locate("RegisterID", Key(current), {});
}

void TfrmPrintChecks::PagesPrinted(int fromPage, int toPage) {
    if (runKeys_.empty() || !PrintChecks.Active() || PrintChecks.IsEmpty()) return;
    std::set<std::string> keys;
    if (runKnowsPages_) {
        const std::set<std::string> ticked(runKeys_.begin(), runKeys_.end());
        for (const auto& [page, pageKeys] : runPages_)
            if (page >= fromPage && page <= toPage)
                for (const auto& key : pageKeys)
                    if (ticked.count(key)) keys.insert(key);
    } else {
        keys.insert(runKeys_.begin(), runKeys_.end());
    }
    MarkChecks(keys);
    RefillPrintChecks();
}

}  // namespace penwick
