/*
 * Shows the named colours as swatches with readable names, plus one entry for any other colour.
 * Each entry carries its colour as item data, and Color() reads it back from the current item.
 * SetColor and ItemChosen both note the index they settle on in previous_, so that a cancelled
 * colour dialog can return to it.
 */
#include "app/ColorBox.h"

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
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height, so it
    // is shrunk by one to keep the right and bottom border inside the pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

}  // namespace

QString TColorBox::ReadableName(const std::string& ident) {
    if (ident == "clNone") return QStringLiteral("none");
    if (ident == "clDefault") return QStringLiteral("default");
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
        addItem(Swatch(color, palette()), ReadableName(ident), QVariant(color));
    }
    addItem(QStringLiteral("Custom..."), QVariant(ui::clBlack));
    // activated is emitted for the user's choices and not for setCurrentIndex, so SetColor and
    // SetCustom do not run ItemChosen.
    connect(this, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { ui::Guard([&] { ItemChosen(index); }); });
}

ui::TColor TColorBox::Color() const { return currentData().toInt(); }

void TColorBox::SetColor(ui::TColor color) {
    // A hit on the custom entry itself still goes through SetCustom, which renews its text and
    // swatch.
    const int named = ui::ColorToIdent(color) ? findData(QVariant(color)) : -1;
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
    // The box already stands on the custom entry here, so the dialog starts from the colour of the
    // entry chosen before it.
    ui::TColor color = itemData(previous_).toInt();
    if (ui::Dialogs().ColorDialog(color)) {
        SetCustom(color);
        previous_ = currentIndex();
    } else {
        setCurrentIndex(previous_);
    }
}

}  // namespace penwick
