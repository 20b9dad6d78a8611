#pragma once
// What the user is told when a row could not be written: the engine's
// failures that a user can act on in words (a folder that cannot be written,
// a full disk, a full table), any other failure with its own text.
#include <exception>
#include <functional>
#include <string>

namespace db {
class TDataSet;
}

namespace penwick {

// Why a read or write of the data failed, in words ("the disk is full. Make
// room on it and try again."); any other failure gives its own text.
std::string FailureReason(const std::exception& error);

// what: the thing that was not saved ("The transaction"); the text names it,
// says why and never gives the engine's number alone.
std::string WriteFailureText(const std::string& what, const std::exception& error);

// Runs a write that is not a dialog's (a row the program makes or keeps for
// the user): when it fails the user is told WriteFailureText(what) and false
// comes back; an abort passes through.
bool WriteOrTell(const std::string& what, const std::function<void()>& write);

// Tells a write's failure caught before (WriteFailureText(what)); an abort
// and a null failure pass through.
void TellWriteFailure(const std::string& what, const std::exception_ptr& failure);

// Posts a dialog's row. When the write fails the user is told why in words
// (WriteFailureText) and the row stays in its edit state with what was typed,
// for the dialog to show again; returns false then. An abort passes through.
bool PostKeepingInput(db::TDataSet& row, const std::string& what);

}  // namespace penwick
