/*
 * Turns the requests and arguments of IDialogs into modal Qt windows and writes the answers back.
 * Each call builds its window, runs it until the user closes it and then reads the result, so the
 * calls share no state. Cancelling a text, file, folder, font, colour or print dialog returns
 * false and leaves the caller's value as it was. Message texts and file patterns are rewritten
 * first by the two string helpers, NormalizeLineBreaks and CaseInsensitivePattern.
 */
#include "platform/ui/QtDialogs.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/ui/Application.h"
#include "platform/ui/Help.h"
#include "platform/ui/QtText.h"

namespace ui {

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case mtError: return QMessageBox::Critical;
        case mtInformation: return QMessageBox::Information;
        case mtConfirmation: return QMessageBox::Question;
        case mtWarning: return QMessageBox::Warning;
        // Falls through to NoIcon below, as would a value outside the enum.
        case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// Qt arranges buttons by role in the order of the platform's style, so the role decides where a
// button stands, not what it answers: MessageBox finds the answer from the button itself. A value
// without a case here counts as accepting.
QMessageBox::ButtonRole RoleOf(TMsgDlgBtn b) {
    switch (b) {
        case mbYes: case mbYesToAll: return QMessageBox::YesRole;
        case mbNo: case mbNoToAll: return QMessageBox::NoRole;
        case mbCancel: case mbAbort: return QMessageBox::RejectRole;
        case mbHelp: return QMessageBox::HelpRole;
        default: return QMessageBox::AcceptRole;
    }
}

}  // namespace

// Works byte by byte and changes only ASCII letters, so wildcards, dots, digits and the bytes of a
// longer UTF-8 character pass through as they are.
std::string CaseInsensitivePattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            out += c;
            continue;
        }
        // The two cases of an ASCII letter differ only in bit 0x20: 'Z' is 0x5A, setting the bit
        // gives 0x7A, 'z', and clearing it gives 0x5A again.
        char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
        out += '[';
        out += lower;
        out += upper;
        out += ']';
    }
    return out;
}

std::string NormalizeLineBreaks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, which would otherwise count as a second break: a, CR
            // LF, b, CR, c becomes three lines. The size test covers a CR that ends the text.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every pass of the loop builds a fresh box from the same request. Only Help leads to another
// pass; any other button, Escape or the close box returns.
TModalResult TQtDialogs::MessageBox(const TMessageBoxRequest& request) {
    for (;;) {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(Q(request.Caption));
        // Left to itself Qt guesses the format, and a message that contains tags could be shown as
        // rich text with the tags gone.
        box.setTextFormat(Qt::PlainText);
        box.setText(Q(NormalizeLineBreaks(request.Text)));
        box.setIcon(IconOf(request.Type));
        // Ties each Qt button to its code, since clickedButton gives back only a pointer. The
        // hidden button added below is not entered here, so pressing it is "not found" and ends in
        // the escape result.
        std::vector<std::pair<QAbstractButton*, TMsgDlgBtn>> buttons;
        const TModalResult escape = EscapeResult(request.Buttons);
        for (TMsgDlgBtn b : ButtonsOf(request.Buttons)) {
            QPushButton* button = box.addButton(Q(ButtonText(b)), RoleOf(b));
            // The list is still empty only for the first button, so that one becomes the default
            // that Enter presses.
            if (buttons.empty()) box.setDefaultButton(button);
            if (ButtonResult(b) == escape) box.setEscapeButton(button);
            buttons.emplace_back(button, b);
        }
        if (box.escapeButton() == nullptr) {
            // No button gives the escape result (Abort, Retry, Ignore): Escape
            // and the close box press a hidden one, so that they answer with
            // that result rather than with whichever button Qt would pick.
            QPushButton* hidden = box.addButton(QString(), QMessageBox::RejectRole);
            hidden->hide();
            box.setEscapeButton(hidden);
        }
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        auto found = std::find_if(buttons.begin(), buttons.end(), [&](const auto& p) { return p.first == clicked; });
        if (found == buttons.end()) return EscapeResult(request.Buttons);
        if (found->second != mbHelp) return ButtonResult(found->second);
        // Help opens the box's help context and shows the box again.
        Application().HelpContext(request.HelpContext);
    }
}

bool TQtDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    bool ok = false;
    QString text = QInputDialog::getText(QApplication::activeWindow(), Q(caption), Q(prompt), QLineEdit::Normal,
                                         Q(value), &ok);
    // The flag decides, not the text: an empty text can be a real answer as well as what a
    // cancelled dialog returns.
    if (ok) value = text.toStdString();
    return ok;
}

bool TQtDialogs::PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value,
                               int maxLength) {
    QDialog dialog(nullptr);
    dialog.setWindowTitle(Q(caption));
    auto* layout = new QVBoxLayout(&dialog);
    // The dialog is narrow: a longer prompt wraps instead of being cut off.
    auto* label = new QLabel(Q(prompt), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* edit = new QLineEdit(&dialog);
    edit->setEchoMode(QLineEdit::Password);
    // A preset value longer than this is cut as well and comes back cut after OK. The limit counts
    // UTF-16 units, so the UTF-8 result can have more bytes: eight "é" make sixteen.
    edit->setMaxLength(maxLength);
    edit->setText(Q(value));
    // With the preset selected, the first key typed replaces it.
    edit->selectAll();
    layout->addWidget(edit);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.setFixedWidth(270);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = edit->text().toStdString();
    return true;
}

// Returns the position in buttons, whatever order Qt shows them in. An empty list still gets an OK
// button from Qt itself, and pressing that gives -1.
int TQtDialogs::Choose(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(Q(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(NormalizeLineBreaks(text)));
    std::vector<QAbstractButton*> made;
    for (const std::string& b : buttons) made.push_back(box.addButton(Q(b), QMessageBox::AcceptRole));
    if (!made.empty()) box.setDefaultButton(static_cast<QPushButton*>(made.front()));
    box.exec();
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i] == box.clickedButton()) return static_cast<int>(i);
    }
    return -1;
}

// request carries the presets in and the answer out. Files, FileName and FilterIndex are written
// only after the dialog is accepted. A FileName with wildcards acts as an extra filter rather than
// as a preset name.
bool TQtDialogs::FileDialog(TFileDialogRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), Q(request.Title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (request.Save) {
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    } else {
        dialog.setFileMode(request.AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.InitialDir.empty()) dialog.setDirectory(Q(request.InitialDir));
    QStringList filters;
    std::vector<std::string> entries = ConvertFileFilter(request.Filter);
    for (const std::string& e : entries) {
        // The pattern part in brackets matches without regard to case.
        size_t open = e.rfind('(');
        std::string shown = e;
        if (open != std::string::npos && e.back() == ')') {
            // Only the text between the last "(" and the closing ")" is rewritten, so the
            // description stays readable: "Zip (*.zip)" becomes "Zip (*.[zZ][iI][pP])". An entry
            // without such an ending is passed on whole.
            shown = e.substr(0, open + 1) + CaseInsensitivePattern(e.substr(open + 1, e.size() - open - 2)) + ")";
        }
        filters << Q(shown);
    }
    const bool wildcardName = request.FileName.find_first_of("*?") != std::string::npos;
    // Goes in front of the converted entries and so moves each of them up by one; the index sums
    // below allow for that.
    if (wildcardName) filters.prepend(Q(CaseInsensitivePattern(request.FileName)));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1 and the Qt list from 0, so 2 selects filters[1]. A wildcard
        // name overrides it and selects its own filter at 0. An index outside the list leaves Qt's
        // choice.
        int index = request.FilterIndex - 1 + (wildcardName ? 1 : 0);
        if (wildcardName) index = 0;
        if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
    }
    if (!wildcardName && !request.FileName.empty()) dialog.selectFile(Q(request.FileName));
    if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(Q(NormalizeDefaultExt(request.DefaultExt)));
    if (dialog.exec() != QDialog::Accepted) return false;
    request.Files.clear();
    for (const QString& f : dialog.selectedFiles()) request.Files.push_back(f.toStdString());
    if (!request.Files.empty()) request.FileName = request.Files.front();
    int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    // The reverse of the sum above. Without a wildcard name, filters[1] gives 2. With one, the
    // caller's first entry stands at 1 and gives 1, while 0 means the wildcard filter itself.
    if (chosen >= 0) request.FilterIndex = chosen + (wildcardName ? 0 : 1);
    return true;
}

bool TQtDialogs::FolderDialog(const std::string& title, std::string& directory) {
    QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(title), Q(directory),
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Qt reports a cancelled dialog as an empty path.
    if (chosen.isEmpty()) return false;
    directory = chosen.toStdString();
    return true;
}

namespace {

// Family list, style, size list, sample, and the effects group when asked for.
class TFontChooser : public QDialog {
public:
    // The controls are filled before their signals are connected, so the sample is not redrawn for
    // each preset. The effects controls exist only when effects is true; their pointers stay null
    // otherwise, and Result() goes by that.
    TFontChooser(const TFontValue& font, bool effects, QWidget* parent) : QDialog(parent), font_(font) {
        setWindowTitle(QStringLiteral("Font"));
        auto* layout = new QVBoxLayout(this);
        auto* form = new QFormLayout();
        families_ = new QComboBox(this);
        families_->addItems(QFontDatabase::families());
        // A font that is not installed is put on top of the list, so that OK without a change
        // returns the same name instead of another family.
        if (families_->findText(Q(font.Name)) < 0) families_->insertItem(0, Q(font.Name));
        families_->setCurrentText(Q(font.Name));
        style_ = new QComboBox(this);
        style_->addItems({QStringLiteral("Regular"), QStringLiteral("Italic"), QStringLiteral("Bold"),
                          QStringLiteral("Bold Italic")});
        // The index is two bits, bold worth 2 and italic worth 1, so the order of the four entries
        // matters: bold italic is 3. Result() takes it apart again.
        style_->setCurrentIndex((font.Style.Bold ? 2 : 0) + (font.Style.Italic ? 1 : 0));
        size_ = new QSpinBox(this);
        // A size outside the range is moved to the nearest end, so a preset of 500 shows and
        // returns 400.
        size_->setRange(1, 400);
        size_->setValue(font.Size());
        form->addRow(QStringLiteral("&Font:"), families_);
        form->addRow(QStringLiteral("Font st&yle:"), style_);
        form->addRow(QStringLiteral("&Size:"), size_);
        layout->addLayout(form);
        if (effects) {
            auto* group = new QGroupBox(QStringLiteral("Effects"), this);
            auto* g = new QVBoxLayout(group);
            strike_ = new QCheckBox(QStringLiteral("Stri&keout"), group);
            underline_ = new QCheckBox(QStringLiteral("&Underline"), group);
            strike_->setChecked(font.Style.StrikeOut);
            underline_->setChecked(font.Style.Underline);
            color_ = new QComboBox(group);
            for (const std::string& name : ColorNames()) {
                TColor c = 0;
                IdentToColor(name, c);
                // Keeps plain colours, whose top byte is zero, and drops values that use that
                // byte. The entry shows the name without its first two characters and carries the
                // number as its data, which Result() reads.
                if (static_cast<uint32_t>(c) <= 0xFFFFFFu) color_->addItem(Q(name.substr(2)), c);
            }
            int at = color_->findData(font.Color);
            // A colour the list lacks gets an entry of its own, so that opening the dialog and
            // pressing OK does not change it.
            if (at < 0) {
                color_->addItem(Q(ColorToString(font.Color)), font.Color);
                at = color_->count() - 1;
            }
            color_->setCurrentIndex(at);
            g->addWidget(strike_);
            g->addWidget(underline_);
            g->addWidget(new QLabel(QStringLiteral("&Color:"), group));
            g->addWidget(color_);
            layout->addWidget(group);
        }
        sample_ = new QLabel(QStringLiteral("AaBbYyZz"), this);
        sample_->setMinimumHeight(48);
        sample_->setAlignment(Qt::AlignCenter);
        layout->addWidget(sample_);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(box);
        auto update = [this] { sample_->setFont(ToQFont(Result())); };
        connect(families_, &QComboBox::currentTextChanged, this, update);
        connect(style_, &QComboBox::currentIndexChanged, this, update);
        connect(size_, &QSpinBox::valueChanged, this, update);
        // Draws the sample for the presets, as no signal has fired yet.
        update();
    }

    // Starts from the font passed in, so whatever the dialog has no control for is carried over.
    // It serves both the sample while the dialog is open and the final answer.
    TFontValue Result() const {
        TFontValue f = font_;
        f.Name = families_->currentText().toStdString();
        f.Style.Bold = style_->currentIndex() >= 2;
        // Odd entries are the italic ones, 1 and 3; from 2 on they are bold.
        f.Style.Italic = style_->currentIndex() % 2 == 1;
        f.SetSize(size_->value());
        // Without the effects group, strikeout, underline and colour keep the values they came
        // with.
        if (strike_ != nullptr) {
            f.Style.StrikeOut = strike_->isChecked();
            f.Style.Underline = underline_->isChecked();
            f.Color = color_->currentData().toInt();
        }
        return f;
    }

private:
    TFontValue font_;
    QComboBox* families_ = nullptr;
    QComboBox* style_ = nullptr;
    QSpinBox* size_ = nullptr;
    QCheckBox* strike_ = nullptr;
    QCheckBox* underline_ = nullptr;
    QComboBox* color_ = nullptr;
    QLabel* sample_ = nullptr;
};

}  // namespace

bool TQtDialogs::FontDialog(TFontValue& font, bool effects) {
    TFontChooser chooser(font, effects, QApplication::activeWindow());
    if (chooser.exec() != QDialog::Accepted) return false;
    font = chooser.Result();
    return true;
}

bool TQtDialogs::ColorDialog(TColor& color) {
    QColor start = ToQColor(color, QApplication::palette(), Qt::black);
    QColor chosen = QColorDialog::getColor(start, QApplication::activeWindow(), QString(),
                                           QColorDialog::DontUseNativeDialog);
    // An invalid colour is how Qt reports Cancel.
    if (!chosen.isValid()) return false;
    color = FromQColor(chosen);
    return true;
}

// The QPrinter only carries settings into and out of the dialog; nothing is printed here.
bool TQtDialogs::PrintDialog(TPrintDialogRequest& request) {
    QPrinter printer;
    // An empty name leaves the printer that QPrinter starts with, the system's default.
    if (!request.PrinterName.empty()) printer.setPrinterName(Q(request.PrinterName));
    printer.setCopyCount(request.Copies);
    printer.setCollateCopies(request.Collate);
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    dialog.setMinMax(request.MinPage, request.MaxPage);
    // Without PageNumbers the dialog does not offer a choice of pages.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, request.PageNumbers);
    if (request.FromPage > 0) printer.setFromTo(request.FromPage, request.ToPage);
    if (dialog.exec() != QDialog::Accepted) return false;
    request.FromPage = printer.fromPage();
    request.ToPage = printer.toPage();
    request.Copies = printer.copyCount();
    request.Collate = printer.collateCopies();
    // The user may have picked another printer. Its name goes back in the request only; the
    // current printer of TPrinters is not changed here.
    request.PrinterName = printer.printerName().toStdString();
    return true;
}

}  // namespace ui
