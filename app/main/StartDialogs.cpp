#include "app/main/StartDialogs.h"

#include "app/RegisterData.h"
#include "app/RegisterHost.h"
#include "app/frmFilesu.h"
#include "app/frmFileu.h"
#include "app/frmLoginu.h"

namespace penwick {

TStartDialogs ProgramStartDialogs() {
    TStartDialogs dialogs;
    dialogs.Login = [](IRegisterHost& host) -> std::optional<std::string> {
        TfrmLogin login(host, host.Window());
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
