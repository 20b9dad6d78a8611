#pragma once
// A colour box of the settings dialog: the named colours (standard and
// extended colours under readable names, the system colours once per theme
// colour they paint with, as "Theme Button" and the like), "none", "default" and a custom
// colour chosen through the colour dialog (ui::Dialogs()). A colour set that
// has no name shows as the custom entry. Main thread only.
#include <QComboBox>

#include "platform/ui/Colors.h"

namespace penwick {

class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);

    ui::TColor Color() const;
    void SetColor(ui::TColor color);

    // "clMoneyGreen" as "Money Green", "clBtnFace" as "Theme Button", clNone as
    // "none", clDefault as "default".
    static QString ReadableName(const std::string& ident);

private:
    void ItemChosen(int index);
    int CustomIndex() const { return count() - 1; }
    void SetCustom(ui::TColor color);

    int previous_ = 0;
};

}  // namespace penwick
