#pragma once
// The PayType list window; its one-row editor is the list's TfrmListEditor
// for the kind (frmListu.h has what both do).
#include "app/forms/frmListu.h"

namespace penwick {

class TfrmPayTypes : public TfrmList {
public:
    explicit TfrmPayTypes(TRegisterData& data, QWidget* parent = nullptr) : TfrmList(TListKind::PayType, data, parent) {}
};

}  // namespace penwick
