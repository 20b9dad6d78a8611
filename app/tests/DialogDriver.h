#pragma once
// Drives the register's modal dialogs in tests: OnModal runs steps on the
// next modal window of a type once it is shown (polled every 5 ms); any
// modal window still open after the time limit is closed so that no test
// hangs, and the test fails. TDialogScope answers message boxes from a
// script and turns an exception that reached the guard into a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick::apptest {

template <typename T>
void OnModal(std::function<void(T&)> steps, int limitMs = 10000) {
    auto* timer = new QTimer;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, start, limitMs, steps] {
        if (auto* form = dynamic_cast<T*>(QApplication::activeModalWidget()); form != nullptr && form->isVisible()) {
            timer->stop();
            timer->deleteLater();
            // Focus moves (and so the boxes' leave handlers) need the active
            // window: the dialog itself, not its owner. A window counts as
            // active while the window it stands over has the focus, so a
            // dialog shown over a main window that holds the focus would pass
            // a wait for an active window at once and take the keys unfocused.
            form->activateWindow();
            if (!QTest::qWaitFor([form] { return QApplication::activeWindow() == form; }, 5000))
                ADD_FAILURE() << "the dialog did not become active";
            steps(*form);
            return;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected dialog was not shown in time";
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        }
    });
    timer->start(5);
}

class TDialogScope {
public:
    TDialogScope() {
        uitest::App();
        previous_ = ui::SetDialogs(Dialogs);
        ui::Application().OnException = [this](const std::string& message) {
            Exceptions.push_back(message);
            ADD_FAILURE() << "exception reached the guard: " << message;
        };
        // A modal window left open by a failing test is closed after the limit.
        limit_.setSingleShot(true);
        QObject::connect(&limit_, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "a dialog was left open";
                w->close();
            }
        });
    }
    ~TDialogScope() {
        ui::Application().OnException = nullptr;
        ui::SetDialogs(previous_);
    }
    // Arms the time limit for the next modal showing.
    void Limit(int ms = 20000) { limit_.start(ms); }

    std::shared_ptr<ui::TScriptedDialogs> Dialogs = std::make_shared<ui::TScriptedDialogs>();
    std::vector<std::string> Exceptions;

private:
    std::shared_ptr<ui::IDialogs> previous_;
    QTimer limit_;
};

}  // namespace penwick::apptest
