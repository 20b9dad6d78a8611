#pragma once
// Where a file that a client names may lie on the server: backup files and
// the files of imports and exports stay inside the folder of the database
// they work on or the server's exchange folder (TDataServerParams). A name
// without a folder is taken in the database's folder (the exchange folder
// for the in-memory database). Symbolic links and ".." are resolved before
// the test, so neither leads out.
//
// ConfineClientPath returns the absolute path to use, or raises 11013
// ("Access denied to table or backup file") naming the client's text;
// nothing on disk is touched by the test.
#include <string>

namespace quarry {
class TDataDirectory;
}

namespace quarry::server {

class TDataServer;

std::string ConfineClientPath(TDataServer& server, const TDataDirectory& database, const std::string& clientName);

}  // namespace quarry::server
