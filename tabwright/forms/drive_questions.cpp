/*
 * Puts the yes-or-no questions before a write, and the report after a failed one, through the
 * replaceable message service of Ui(). The write helper asks nothing itself, so a caller that
 * wants consent must call ConfirmDriveChange first.
 */
#include "drive_questions.h"

#include "disklib/kxsystem.h"
#include "ui_services.h"

namespace forms {

bool ConfirmDriveChange(QWidget* parent, const KXDrive* drive) {
    const QString text = QString("About to make changes to drive %1 (%2 MB).\nAre you sure?")
                             .arg(drive->number + 1)
                             .arg(drive->SizeMB());
    return Ui().Message(parent, "Information", text, Buttons::yesNo, Icon::question) == kIdYes;
}

bool AskSaveNow(QWidget* parent) {
    return Ui().Message(parent, "Information", "You have not saved your changes.\nSave them now?", Buttons::yesNo,
                        Icon::none) == kIdYes;
}

bool WriteSectorOrReport(QWidget* parent, KXDrive* drive, std::uint32_t sector, const std::uint8_t* data) {
    // The library's error code is dropped here; callers learn only whether the write succeeded.
    if (gDiskSystem->WriteSectors(drive, sector, data, 1) == KXD_OK) return true;
    Report(parent, "Unable to write changes.");
    return false;
}

void Report(QWidget* parent, const char* text) {
    Ui().Message(parent, kApplicationTitle, text, Buttons::ok, Icon::warning);
}

}  // namespace forms
