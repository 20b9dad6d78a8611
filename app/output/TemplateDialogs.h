#pragma once
// The two small dialogs of the check template commands: the name prompt
// ("Template Name") and the picker of a template to copy ("Open Check
// Template"). Both are created per use and freed by the caller; callers read
// the prompt's edit box and the picker's current row after they closed.
// Handlers run inside the guard. Main thread only.
#include <memory>

#include "engine/components/QuarryTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Forms.h"
#include "platform/ui/IniFile.h"

class QLineEdit;
class QPushButton;

namespace penwick {

inline constexpr const char* BlankTemplateNameText = "'Template' Name cannot be blank.";

// Close accepts a name that is not blank after trimming (mrOk); a blank one
// shows BlankTemplateNameText and keeps the dialog open. Enter moves to the
// next control; the close box gives mrCancel.
class TfrmTemplateName : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmTemplateName(QWidget* parent = nullptr);
    std::string TemplateName() const;
    void SetTemplateName(const std::string& name);
    void btnCloseClick();

    QLineEdit* edtTemplateName;
    QPushButton* btnClose;
};

// OK or a double click in the grid gives mrOk with the chosen row current in
// tblTemplates; Cancel (or Escape) gives mrCancel.
class TfrmTemplateFiles : public ui::TForm {
    Q_OBJECT
public:
    explicit TfrmTemplateFiles(QWidget* parent = nullptr);
    ~TfrmTemplateFiles() override;

    quarry::TQuarryTable tblTemplates;  // "check" by CheckName
    db::TDataSource dsTemplates;
    ui::DBGrid* gridTemplates;
    QPushButton *btnOk, *btnCancel;

private:
    std::unique_ptr<ui::TIniFile> gridStore_;
};

// The store the list grids keep their column layouts in.
std::unique_ptr<ui::TIniFile> OpenGridStore();

}  // namespace penwick
