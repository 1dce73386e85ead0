// The look every run of the editor shares, so that its texts measure the same
// on every machine: one installed font, the Fusion style, the C locale.
#pragma once

class QApplication;

namespace forms {

void SetUpApplication(QApplication& app);

}  // namespace forms
