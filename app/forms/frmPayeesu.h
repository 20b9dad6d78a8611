#pragma once
// The Payee list window; its one-row editor is the list's TfrmListEditor
// for the kind (frmListu.h has what both do).
#include "app/forms/frmListu.h"

namespace penwick {

class TfrmPayees : public TfrmList {
public:
    explicit TfrmPayees(TRegisterData& data, QWidget* parent = nullptr) : TfrmList(TListKind::Payee, data, parent) {}
};

}  // namespace penwick
