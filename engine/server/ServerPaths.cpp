#include "engine/server/ServerPaths.h"

#include <filesystem>
#include <system_error>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/server/DatabaseServer.h"

namespace quarry::server {

namespace fs = std::filesystem;

namespace {

// The folder resolved as far as it exists; empty when it cannot be.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return {};
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) return {};
    return resolved.lexically_normal();
}

bool Inside(const fs::path& file, const fs::path& folder) {
    if (folder.empty() || file.empty()) return false;
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // the trailing separator of a folder
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();  // the folder itself is no file inside it
}

// Whether a part of the resolved path is a link. Resolving followed every link
// that leads somewhere, so one left is a link to nothing yet, and a file
// written through it would land wherever it points.
bool ThroughLink(const fs::path& resolved) {
    fs::path part;
    for (const fs::path& piece : resolved) {
        part /= piece;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(part, error))) return true;
    }
    return false;
}

std::string DiskFolder(const std::string& folder) {
    std::string text = folder;
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace

std::string ConfineClientPath(TDataServer& server, const TDataDirectory& database, const std::string& clientName) {
    std::vector<fs::path> allowed;
    if (!database.InMemory() && !database.Directory().empty()) allowed.push_back(Resolved(DiskFolder(database.Directory())));
    if (!server.Params().ExchangeDirectory.empty())
        allowed.push_back(Resolved(DiskFolder(server.Params().ExchangeDirectory)));
    const std::string name = DiskFolder(clientName);
    fs::path given(name);
    fs::path result;
    if (!name.empty() && name.find('\0') == std::string::npos && !allowed.empty()) {
        const fs::path candidate = given.is_absolute() ? given : allowed.front() / given;
        const fs::path resolved = Resolved(candidate);
        for (const fs::path& folder : allowed)
            if (Inside(resolved, folder) && !ThroughLink(resolved)) {
                result = resolved;
                break;
            }
    }
    if (result.empty()) {
        TErrorContext context;
        context.TableName = clientName;
        context.DatabaseName = database.Name();
        context.RemoteName = server.Name();
        server.Engine().RaiseError(QUARRY_OSEACCES, context);
    }
    return result.string();
}

}  // namespace quarry::server
