#include "platform/ui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QStyleFactory>
#include <QWidget>

#include <exception>

#include "platform/db/DataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Help.h"

namespace ui {

namespace {

// Ends the run when the main form's close has gone through. The form's own
// close handler runs here, inside the filter, so that the end follows from
// that handler's return: a handler that asks a question or shows a progress
// window runs nested loops, and a check queued before it would run (and find
// the form still shown) inside them, never to run again.
class TMainFormClose : public QObject {
public:
    TMainFormClose(QWidget& form, QEventLoop& loop) : form_(form), loop_(loop) { form_.installEventFilter(this); }
    ~TMainFormClose() override { form_.removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &form_ || event->type() != QEvent::Close || inClose_) return false;
        inClose_ = true;
        static_cast<QObject&>(form_).event(event);
        inClose_ = false;
        if (event->isAccepted()) {
            // The close hides the form once this returns; the loop ends after.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!form_.isVisible()) loop_.quit();
                },
                Qt::QueuedConnection);
        }
        return true;
    }

private:
    QWidget& form_;
    QEventLoop& loop_;
    bool inClose_ = false;
};

}  // namespace

TApplication& Application() {
    static TApplication app;
    return app;
}

void TApplication::Initialize() {
    terminated_ = false;
    // The datasets hand the errors of their controls' writes to the guard.
    db::SetApplicationExceptionHandler([](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            Application().HandleException();
        }
    });
    if (QCoreApplication::instance() != nullptr && !Title.empty()) {
        QCoreApplication::setApplicationName(QString::fromStdString(Title));
    }
}

void TApplication::Run(QWidget* mainForm) {
    if (terminated_ || mainForm == nullptr || QApplication::instance() == nullptr) return;
    running_ = true;
    QEventLoop loop;
    QObject::connect(qApp, &QApplication::lastWindowClosed, &loop, &QEventLoop::quit);
    mainForm->setAttribute(Qt::WA_QuitOnClose, true);
    if (!mainForm->isVisible()) mainForm->show();
    QObject::connect(mainForm, &QObject::destroyed, &loop, &QEventLoop::quit);
    // QApplication tells of its last window closing only inside its own
    // exec(), which this loop is not: the main form's close ends the run
    // itself, once the close has gone through (a form may refuse it).
    TMainFormClose watch(*mainForm, loop);
    if (!terminated_) loop.exec();
    running_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (running_ && QCoreApplication::instance() != nullptr) {
        // Queued: the loop ends once the running handler has returned.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                for (QWidget* w : QApplication::topLevelWidgets()) w->close();
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }
}

void TApplication::ProcessMessages() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

void TApplication::HelpContext(int32_t context) { ShowHelpContext(HelpFile, context); }

void TApplication::ShowException(const std::string& message) {
    if (OnException) {
        OnException(message);
        return;
    }
    MessageDlg(message, mtError, Btn(mbOK));
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const rtl::EAbort&) {
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

void TApplication::SetHint(const std::string& hint) {
    std::string longHint = GetLongHint(hint);
    if (longHint == Hint) return;
    Hint = longHint;
    if (OnHint) Guard(OnHint);
}

std::string GetShortHint(const std::string& hint) {
    size_t bar = hint.find('|');
    return bar == std::string::npos ? hint : hint.substr(0, bar);
}

std::string GetLongHint(const std::string& hint) {
    size_t bar = hint.find('|');
    return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

bool Guard(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (...) {
        Application().HandleException();
        return false;
    }
}

void ApplySlateStyle() {
    if (QApplication::instance() == nullptr) return;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor slate(0x8C, 0x9C, 0xAE), slateLight(0xB4, 0xC0, 0xCC), dark(0x1E, 0x24, 0x2B);
    p.setColor(QPalette::Window, slateLight);
    p.setColor(QPalette::WindowText, dark);
    p.setColor(QPalette::Button, slate.lighter(120));
    p.setColor(QPalette::ButtonText, dark);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF1, 0xF4));
    p.setColor(QPalette::Text, dark);
    p.setColor(QPalette::Highlight, QColor(0x3A, 0x5A, 0x7C));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::ToolTipText, dark);
    // Disabled controls look disabled: greyed text on the window's colour
    // instead of white fields.
    const QColor greyed(0x6E, 0x78, 0x82);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText,
                                     QPalette::HighlightedText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, greyed);
    p.setColor(QPalette::Disabled, QPalette::Base, slateLight);
    p.setColor(QPalette::Disabled, QPalette::AlternateBase, slateLight);
    p.setColor(QPalette::Disabled, QPalette::Button, slateLight);
    p.setColor(QPalette::Disabled, QPalette::Highlight, slate);
    QApplication::setPalette(p);
    qApp->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 12px; }"
                                       "QHeaderView::section { padding: 2px 4px; }"));
}

}  // namespace ui
