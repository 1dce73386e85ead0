// The conversion of a volume in use, left to the next start: the Session
// Manager's BootExecute list gets "autoconv \??\X: /FS:NTFS", which the
// boot-time run takes out again before it converts.
#pragma once

#include <string>

// False with the reason when the list cannot be read or written.
bool ScheduleConversion(char letter, std::string* error);
bool DropScheduledConversion(char letter, std::string* error);
// The entry for the letter, as the list holds it.
std::string ConversionEntry(char letter);
