/*
 * Settles which looks a dialog's grid takes; the store is read only when the host returns nullopt.
 */
#include "app/forms/RegisterHost.h"

#include "app/rules/utility.h"

namespace penwick {

TGridLooks RegisterGridLooks(IRegisterHost& host, const ui::TIniFile& store) {
    if (std::optional<TGridLooks> looks = host.GridLooks()) return *looks;
    return {LoadFont(store, "Main Grid Font"), LoadFont(store, "Main Grid Title Font"), ReadGridColors(store)};
}

}  // namespace penwick
