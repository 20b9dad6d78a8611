#pragma once
// What the user is told when a row could not be written: the engine's
// failures that a user can act on in words (a folder that cannot be written,
// a full disk, a full table), any other failure with its own text.
#include <exception>
#include <string>

namespace db {
class TDataSet;
}

namespace penwick {

// what: the thing that was not saved ("The transaction"); the text names it,
// says why and never gives the engine's number alone.
std::string WriteFailureText(const std::string& what, const std::exception& error);

// Posts a dialog's row. When the write fails the user is told why in words
// (WriteFailureText) and the row stays in its edit state with what was typed,
// for the dialog to show again; returns false then. An abort passes through.
bool PostKeepingInput(db::TDataSet& row, const std::string& what);

}  // namespace penwick
