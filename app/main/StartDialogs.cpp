#include "app/main/StartDialogs.h"

#include "app/RegisterHost.h"
#include "platform/rtl/Exceptions.h"

#ifdef PENWICK_START_DIALOGS
#include "app/frmFilesu.h"
#include "app/frmFileu.h"
#include "app/frmLoginu.h"
#include "app/RegisterData.h"
#endif

namespace penwick {

#ifdef PENWICK_START_DIALOGS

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

#else

// Until the login and file dialogs are part of the build: no login can be
// made, so a start that needs one ends with this error.
TStartDialogs ProgramStartDialogs() {
    TStartDialogs dialogs;
    dialogs.Login = [](IRegisterHost&) -> std::optional<std::string> {
        throw rtl::Exception("The login of this register is not available in this build.");
    };
    dialogs.ChooseFile = [](IRegisterHost&, const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    dialogs.NewFile = [](IRegisterHost&) { return false; };
    return dialogs;
}

#endif

}  // namespace penwick
