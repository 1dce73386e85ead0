// The questions and the report around a write of one of a drive's sectors,
// the same in the main form and the boot-record editors.
#pragma once

#include <cstdint>

class KXDrive;
class QWidget;

namespace forms {

// "About to make changes to drive N (M MB)." answered Yes.
bool ConfirmDriveChange(QWidget* parent, const KXDrive* drive);
// "You have not saved your changes." answered Yes.
bool AskSaveNow(QWidget* parent);
// Writes the sector; a failure is reported and answers false.
bool WriteSectorOrReport(QWidget* parent, KXDrive* drive, std::uint32_t sector, const std::uint8_t* data);
// A message with the program's title and nothing to answer.
void Report(QWidget* parent, const char* text);

}  // namespace forms
