#pragma once
// The Memo list window; its one-row editor is the list's TfrmListEditor
// for the kind (frmListu.h has what both do).
#include "app/forms/frmListu.h"

namespace penwick {

class TfrmMemos : public TfrmList {
public:
    explicit TfrmMemos(TRegisterData& data, QWidget* parent = nullptr) : TfrmList(TListKind::Memo, data, parent) {}
};

}  // namespace penwick
