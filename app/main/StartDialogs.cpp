/*
 * Fills the three function slots with lambdas that open the real modal forms over the host's
 * window and turn each outcome into an optional key or a bool.
 */
#include "app/main/StartDialogs.h"

#include "app/rules/RegisterData.h"
#include "app/forms/RegisterHost.h"
#include "app/forms/frmFilesu.h"
#include "app/forms/frmFileu.h"
#include "app/forms/frmLoginu.h"

namespace penwick {

TStartDialogs ProgramStartDialogs() {
    TStartDialogs dialogs;
    dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        TfrmLogin login(host, host.Window());
        // An OK with an empty UserID counts as a cancel, so a caller never receives an empty key.
        if (login.ShowModal() != ui::mrOk || login.UserID().empty()) return std::nullopt;
        return login.UserID();
    };
    dialogs.ChooseFile = [](IRegisterHost& host, const std::string& remembered) -> std::optional<std::string> {
        if (!ChooseFile(host, host.Window(), remembered)) return std::nullopt;
        return host.Data().FileID();
    };
    dialogs.NewFile = [](IRegisterHost& host) { return !RunNewFile(host, host.Window(), false).empty(); };
    return dialogs;
}

}  // namespace penwick
