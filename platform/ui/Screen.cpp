/*
 * Keeps at most one override cursor of its own on Qt's application-wide stack and measures the
 * screen the main window is on. cursor_ remembers the last value set, and SetCursor compares
 * against it to know whether an earlier override must come off first. Without a QGuiApplication
 * the value is still remembered.
 */
#include "platform/ui/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

void TScreen::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    if (QGuiApplication::instance() != nullptr) {
        // Qt stacks override cursors, so the previous one is popped before the next is pushed.
        if (cursor_ != crDefault) QGuiApplication::restoreOverrideCursor();
        if (cursor == crHourGlass) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else if (cursor != crDefault) {
            QGuiApplication::setOverrideCursor(CursorShape(cursor));
        }
    }
    cursor_ = cursor;
}

void TScreen::SetCursorShape(int index, const QCursor& shape) { shapes_[index] = shape; }

QCursor TScreen::CursorShape(int index) const {
    auto it = shapes_.find(index);
    if (it != shapes_.end()) return it->second;
    return index == crHourGlass ? QCursor(Qt::WaitCursor) : QCursor(Qt::ArrowCursor);
}

namespace {
QScreen* ScreenOf(QWidget* w) {
    // A null window falls through to the primary screen.
    if (w != nullptr && w->screen() != nullptr) return w->screen();
    return QGuiApplication::instance() != nullptr ? QGuiApplication::primaryScreen() : nullptr;
}
}  // namespace

int TScreen::Width() const {
    QScreen* s = ScreenOf(MainWindow);
    // With no screen the size is 0.
    return s != nullptr ? s->geometry().width() : 0;
}

int TScreen::Height() const {
    QScreen* s = ScreenOf(MainWindow);
    return s != nullptr ? s->geometry().height() : 0;
}

}  // namespace ui
