#pragma once
// Shared by the tests of the register's dialogs: the register fixture with
// offscreen Qt, scripted message boxes, the program's key sequence on the
// fixture's data folder, and a way to act on a nested modal dialog that
// closes it after the steps (or after a time limit) so that no test hangs.
#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/rules/RecordKeys.h"
#include "app/tests/RegisterFixture.h"
#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ScriptedDialogs.h"
#include "platform/ui/tests/QtTestApp.h"

namespace penwick::apptest {

class TDialogTest : public TRegisterTest {
protected:
    TDialogTest() : host(data) {
        uitest::App();
        SetRecordKeyFolder(places.DataFolder);
        dialogs = std::make_shared<ui::TScriptedDialogs>();
        previous = ui::SetDialogs(dialogs);
        ui::Application().OnException = [this](const std::string& message) { Errors.push_back(message); };
    }
    ~TDialogTest() override {
        ui::Application().OnException = nullptr;
        ui::SetDialogs(previous);
        SetRecordKeyFolder("");
    }

    // The texts of the message boxes shown so far, then forgotten.
    std::vector<std::string> TakeBoxes() {
        std::vector<std::string> texts;
        for (const auto& box : dialogs->Boxes) texts.push_back(box.Text);
        dialogs->Boxes.clear();
        dialogs->Calls.clear();
        return texts;
    }

    // Steps for a dialog that is open modally: runs them, then closes the
    // dialog with Cancel when the steps left it open.
    template <typename Form>
    static std::function<void(Form&)> Then(std::function<void(Form&)> steps) {
        return [steps](Form& form) {
            steps(form);
            if (form.isVisible()) form.SetModalResult(ui::mrCancel);
        };
    }

    TTestHost host;
    std::shared_ptr<ui::TScriptedDialogs> dialogs;
    std::shared_ptr<ui::IDialogs> previous;
    std::vector<std::string> Errors;  // what the guard showed
};

// Closes any modal dialog still open after the limit.
class TModalLimit {
public:
    explicit TModalLimit(int milliseconds = 10000) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        timer_.start(milliseconds);
    }

private:
    QTimer timer_;
};

}  // namespace penwick::apptest
