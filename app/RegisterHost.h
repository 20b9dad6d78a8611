#pragma once
// IRegisterHost: what the register's dialogs ask of the main window. The main
// window (app/main) implements it; a dialog takes the host it works for, so
// that it can be driven in a test with a host of the test's own.
// Threads: main thread only.
#include <string>

#include "platform/rtl/Currency.h"

class QWidget;

namespace quarry {
class TQuarryQuery;
}

namespace penwick {

class TRegisterData;

class IRegisterHost {
public:
    virtual ~IRegisterHost() = default;

    // The database, the user and file tables; the current user and file.
    virtual TRegisterData& Data() = 0;
    // The window dialogs are shown over.
    virtual QWidget* Window() = 0;

    // Recompute and show the Actual and the Bank totals of the current file,
    // returning them; CalcActualBalance also reopens the register query.
    virtual rtl::Currency CalcActualBalance() = 0;
    virtual rtl::Currency CalcBankBalance() = 0;
    // The caption: "Penwick - " and the open file's name, or "Penwick - Untitled".
    virtual void UpdateCaption() = 0;
    // The recurring timer is stopped while a command's dialog is open.
    virtual void StopTimer() = 0;
    virtual void StartTimer() = 0;

    // The register view's query (qryRegister); nullptr while there is none.
    virtual quarry::TQuarryQuery* RegisterQuery() = 0;
    // Sets the register's sort order text and reopens the query in it.
    virtual void ApplySortOrder(const std::string& spec) = 0;
};

}  // namespace penwick
