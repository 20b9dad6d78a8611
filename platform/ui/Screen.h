#pragma once
// The screen: the application-wide cursor, the size of the screen that holds
// the main window, and the program's own pointers. Main thread only.
#include <map>

#include <QCursor>

class QWidget;

namespace ui {

enum TCursor { crDefault = 0, crHourGlass = -11, crDragCopy = -23 };

class TScreen {
public:
    TCursor Cursor() const { return cursor_; }
    // crHourGlass sets the wait cursor over the whole application; crDefault
    // removes the override. Callers restore the cursor they found.
    void SetCursor(TCursor cursor);
    // Installs a pointer of the program under a number (the drag-and-copy pointer).
    void SetCursorShape(int index, const QCursor& shape);
    QCursor CursorShape(int index) const;
    int Width() const;
    int Height() const;
    // The window the sizes are taken from (the main window); nullptr: the primary screen.
    QWidget* MainWindow = nullptr;

private:
    TCursor cursor_ = crDefault;
    std::map<int, QCursor> shapes_;
};

TScreen& Screen();

// The wait cursor while the object lives; the cursor found is put back
// however the work ends.
class TWaitCursor {
public:
    TWaitCursor() : saved_(Screen().Cursor()) { Screen().SetCursor(crHourGlass); }
    ~TWaitCursor() { Screen().SetCursor(saved_); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    TCursor saved_;
};

}  // namespace ui
