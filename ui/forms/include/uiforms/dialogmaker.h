// The main window's maker of a dialog that keeps the code of a failed
// construction: the dialog, or none and that code.
#pragma once

#include <memory>

#include "uiforms/dlgmain.h"

template <class Dialog>
std::unique_ptr<TlngForm> MakeDialog(TdlgMain& owner, KXRESULT* error) {
    auto d = std::make_unique<Dialog>(&owner);
    if (KXRESULT e = d->ErrorCode()) {
        *error = e;
        return nullptr;
    }
    return d;
}
