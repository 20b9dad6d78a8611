#pragma once
// Drives the register's modal dialogs in tests: OnModal runs steps on the
// next modal window of a type once it is shown (polled every 5 ms); a modal
// window that stays on top longer than the scope's limit is closed so that
// no test hangs, and the test fails. TDialogScope answers message boxes from
// a script and turns an exception that reached the guard into a failure.
// The limits are generous (tens of seconds): they catch a window nobody
// answers, never a slow machine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick::apptest {

template <typename T>
void OnModal(std::function<void(T&)> steps, int limitMs = 60000) {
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
            if (!QTest::qWaitFor([form] { return QApplication::activeWindow() == form; }, 30000)) {
                ADD_FAILURE() << "the dialog did not become active";
            }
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
        // A modal window left open by a failing test is closed once it has
        // been the top modal window for longer than the limit; each window
        // shown has the whole limit to itself, however long the test runs.
        QObject::connect(&limit_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            const auto now = std::chrono::steady_clock::now();
            if (w != watched_) {
                watched_ = w;
                shownAt_ = now;
                return;
            }
            if (w != nullptr && now - shownAt_ > std::chrono::milliseconds(limitMs_)) {
                ADD_FAILURE() << "a dialog was left open";
                watched_ = nullptr;
                w->close();
            }
        });
    }
    ~TDialogScope() {
        ui::Application().OnException = nullptr;
        ui::SetDialogs(previous_);
    }
    // Arms the time limit: from now on every modal window may stay on top at
    // most ms milliseconds before it is closed.
    void Limit(int ms = 60000) {
        limitMs_ = ms;
        watched_ = nullptr;
        limit_.start(100);
    }

    std::shared_ptr<ui::TScriptedDialogs> Dialogs = std::make_shared<ui::TScriptedDialogs>();
    std::vector<std::string> Exceptions;

private:
    std::shared_ptr<ui::IDialogs> previous_;
    QTimer limit_;
    int limitMs_ = 60000;
    QPointer<QWidget> watched_;
    std::chrono::steady_clock::time_point shownAt_;
};

}  // namespace penwick::apptest
