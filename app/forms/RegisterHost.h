#pragma once
// IRegisterHost: what the register's dialogs ask of the main window. The main
// window (app/main) implements it; a dialog takes the host it works for, so
// that it can be driven in a test with a host of the test's own.
// Threads: main thread only.
#include <optional>
#include <string>

#include "app/rules/Settings.h"
#include "platform/rtl/Currency.h"
#include "platform/ui/Fonts.h"

class QWidget;

namespace quarry {
class TQuarryQuery;
}

namespace penwick {

class TRegisterData;

// The register grid's fonts and colours, which the other grids of the
// register take.
struct TGridLooks {
    ui::TFontValue Font, TitleFont;
    TGridColors Colors;
};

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

    // The register grid's fonts and colours as they stand now (the user may
    // have changed them since the start; the settings store gets them at the
    // close). nullopt from a host without that grid: the dialogs then read
    // the store.
    virtual std::optional<TGridLooks> GridLooks() { return std::nullopt; }
};

// The host's looks, or else what the settings store holds for the register
// grid ("Main Grid Font", "Main Grid Title Font", "Main Grid Color").
TGridLooks RegisterGridLooks(IRegisterHost& host, const ui::TIniFile& store);

}  // namespace penwick
