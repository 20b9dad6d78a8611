#include "app/main/StartDialogs.h"

#include "app/RegisterHost.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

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

}  // namespace penwick
