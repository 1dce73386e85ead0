// Which dialog each entry of the main window opens.
#include "uiforms/dlgconvert.h"
#include "uiforms/dlgcreate.h"
#include "uiforms/dlglabels.h"
#include "uiforms/dlglaunch.h"
#include "uiforms/dlgmain.h"
#include "uiforms/dlgmoveresize.h"
#include "uiforms/fbm.h"

namespace {

// A dialog of the operation pattern: its command's code when it has none.
template <class Dialog>
std::unique_ptr<TlngForm> Make(TdlgMain& owner, KXRESULT* error) {
    auto d = std::make_unique<Dialog>(&owner);
    // The dialog must exist before its code can be asked for. On a code other than 0 it is
    // destroyed unshown, and OpenRegistered reports the code.
    if (KXRESULT e = d->ErrorCode()) {
        *error = e;
        return nullptr;
    }
    return d;
}

template <class Dialog>
std::unique_ptr<TlngForm> MakePlain(TdlgMain& owner, KXRESULT*) {
    // The error argument is left alone: OpenRegistered has already set it to 0 before calling the
    // maker.
    return std::make_unique<Dialog>(&owner);
}

DialogMaker Convert(u8 target) {
    // The target is captured by value, because the maker stays in the registry long after Convert
    // has returned.
    return [target](TdlgMain& owner, KXRESULT* error) -> std::unique_ptr<TlngForm> {
        auto d = std::make_unique<TdlgConvert>(target, &owner);
        if (KXRESULT e = d->ErrorCode()) {
            *error = e;
            return nullptr;
        }
        FillConvertTexts(*d, target);
        return d;
    };
}

}  // namespace

void TdlgMain::RegisterDialogs() {
    RegisterOperationDialog("mnuMoveResizeClick", Make<TdlgMoveResize>);
    RegisterOperationDialog("mnuMoveResizeFATClick", Make<TdlgMoveResizeFAT>);
    RegisterOperationDialog("mnuCreateClick", Make<TdlgCreatePart>);
    RegisterOperationDialog("mnuFormatClick", Make<TdlgFormat>);
    RegisterOperationDialog("mnuFormatConfClick", Make<TdlgFormatConf>);
    RegisterOperationDialog("mnuLabelClick", Make<TdlgLabel>);
    RegisterOperationDialog("mnuHidePartClick", Make<TdlgHide>);
    RegisterOperationDialog("mnuBadSectRetestClick", Make<TdlgBSRetest>);
    RegisterOperationDialog("mnuChgDrvLetterClick", Make<TdlgChgDriveLetter>);
    // mnuConvertClick builds these keys from its number, so 7 leads to mnuCvtTo7Click. A new
    // target needs its own entry here, or OpenRegistered answers with its no-dialog code.
    RegisterOperationDialog("mnuCvtTo1Click", Convert(1));
    RegisterOperationDialog("mnuCvtTo7Click", Convert(7));
    RegisterOperationDialog("mnuCvtTo13Click", Convert(13));
    RegisterOperationDialog("mnuAboutClick", MakePlain<TAboutBox>);
    RegisterOperationDialog("mnuConvertFATtoMuscleClick", MakePlain<TdlgCredits>);
    RegisterOperationDialog("mnuIBMBMConfClick", MakePlain<TfBmMain>);
}
