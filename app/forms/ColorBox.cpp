/*
 * Offers the named colours as swatches, folding system colours that paint alike into one entry,
 * and keeps a last entry for any other colour. Each entry holds its colour as item data, which
 * Color() returns. SetColor looks for the exact colour, then for an entry of the same theme
 * colour, and otherwise rewrites the custom entry. Both SetColor and ItemChosen leave the settled
 * index in previous_, the place a cancelled dialog returns to.
 */
#include "app/forms/ColorBox.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace penwick {

namespace {

QIcon Swatch(ui::TColor color, const QPalette& palette) {
    QPixmap pixmap(16, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), ui::ToQColor(color, palette, palette.color(QPalette::Base)));
    painter.setPen(Qt::black);
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// A system colour has all bits of its top byte set and its number in the low byte: 0xFF00000F is
// one, 0x0000FF00 is a plain colour.
bool IsSystemColor(ui::TColor color) { return (static_cast<uint32_t>(color) & 0xFF000000u) == 0xFF000000u; }

// The system colours by the theme colour they paint with (as ui::ToQColor
// paints them): one entry per theme colour, under the theme's own name.
const char* ThemeName(ui::TColor color) {
    // 0xFF00000F gives 15 and so "Theme Button". The names double as keys: the constructor and
    // SetColor find a theme colour's entry by this text, so two theme colours must not share one.
    switch (static_cast<uint32_t>(color) & 0xFFu) {
        case 5: return "Theme Base (fields and lists)";
        case 7: case 8: case 9: return "Theme Text";
        case 4: case 15: case 30: return "Theme Button";
        case 18: return "Theme Button Text";
        case 13: case 29: return "Theme Selection";
        case 14: return "Theme Selected Text";
        case 17: return "Theme Disabled Text";
        case 23: return "Theme Tooltip Text";
        case 24: return "Theme Tooltip";
        case 0: case 1: case 2: case 3: case 6: case 10: case 11: case 12: case 16: case 20: case 21: case 22:
        case 26: case 27: case 28: return "Theme Window";
        default: return "Theme Window Text";
    }
}

}  // namespace

QString TColorBox::ReadableName(const std::string& ident) {
    if (ident == "clNone") return QStringLiteral("none");
    if (ident == "clDefault") return QStringLiteral("default");
    // System colours leave here under their theme name; the word splitting below is for the other
    // names.
    if (ui::TColor color = 0; ui::IdentToColor(ident, color) && IsSystemColor(color)) return QString(ThemeName(color));
    QString name;
    const std::string bare = ident.rfind("cl", 0) == 0 ? ident.substr(2) : ident;
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (size_t i = 0; i < bare.size(); ++i) {
        const char c = bare[i];
        // A word starts at a capital after a small letter, or at the last capital of a run ("3DDk": "3D Dk").
        if (i > 0 && upper(c) &&
            (lower(bare[i - 1]) || (upper(bare[i - 1]) && i + 1 < bare.size() && lower(bare[i + 1]))))
            name += ' ';
        name += QChar(c);
    }
    return name;
}

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
    for (const std::string& ident : ui::ColorNames()) {
        ui::TColor color = 0;
        ui::IdentToColor(ident, color);
        const QString name = ReadableName(ident);
        // The first system colour of a theme colour makes the entry and later ones are skipped.
        // Plain colours are added without this test.
        if (IsSystemColor(color) && findText(name) >= 0) continue;  // the same theme colour
        addItem(Swatch(color, palette()), name, QVariant(color));
    }
    // Has to be added last, because CustomIndex() is count() - 1; an entry added after it would be
    // overwritten by SetCustom.
    addItem(QStringLiteral("Custom..."), QVariant(ui::clBlack));
    connect(this, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { ui::Guard([&] { ItemChosen(index); }); });
}

ui::TColor TColorBox::Color() const { return currentData().toInt(); }

void TColorBox::SetColor(ui::TColor color) {
    int named = ui::ColorToIdent(color) ? findData(QVariant(color)) : -1;
    if (named < 0 && IsSystemColor(color) && ui::ColorToIdent(color)) {
        // Another system colour of the same theme colour: its entry, keeping
        // the colour as it was set.
        named = findText(QString(ThemeName(color)));
        // From here on the entry returns the new colour. If "Theme Button" held 0xFF00000F and
        // 0xFF000004 is set, Color() gives 0xFF000004, and setting 0xFF00000F later finds the
        // entry by its name again.
        if (named >= 0) setItemData(named, QVariant(color));
    }
    if (named >= 0 && named != CustomIndex()) setCurrentIndex(named);
    else SetCustom(color);
    previous_ = currentIndex();
}

void TColorBox::SetCustom(ui::TColor color) {
    setItemText(CustomIndex(), QStringLiteral("Custom ") + QString::fromStdString(ui::ColorToString(color)));
    setItemData(CustomIndex(), QVariant(color));
    setItemIcon(CustomIndex(), Swatch(color, palette()));
    setCurrentIndex(CustomIndex());
}

void TColorBox::ItemChosen(int index) {
    if (index != CustomIndex()) {
        previous_ = index;
        return;
    }
    // When the custom entry was also the previous one, the dialog opens with the last custom
    // colour.
    ui::TColor color = itemData(previous_).toInt();
    if (ui::Dialogs().ColorDialog(color)) {
        SetCustom(color);
        previous_ = currentIndex();
    } else {
        // Setting the index from code does not emit activated, so going back does not call
        // ItemChosen again.
        setCurrentIndex(previous_);
    }
}

}  // namespace penwick
