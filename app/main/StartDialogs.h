#pragma once
// The dialogs of the program's start, behind one small seam so that the main
// window reaches them in one place and a test can answer them: the login, the
// file list of a user with several files and the new-file dialog of a user
// with none. Main thread only; the dialogs are modal.
#include <functional>
#include <optional>
#include <string>

namespace penwick {

class IRegisterHost;

struct TStartDialogs {
    // The login: the UserID of the user who logged in, nullopt on Cancel.
    std::function<std::optional<std::string>(IRegisterHost& host)> Login;
    // The file list, positioned on the remembered file: the FileID chosen,
    // nullopt on Cancel (the file located before stays current).
    std::function<std::optional<std::string>(IRegisterHost& host, const std::string& rememberedFileID)> ChooseFile;
    // The new-file dialog over a new row of the current user's files: true
    // when it posted the row (OK), false on Cancel.
    std::function<bool(IRegisterHost& host)> NewFile;
};

// The program's own dialogs.
TStartDialogs ProgramStartDialogs();

}  // namespace penwick
