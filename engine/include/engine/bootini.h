// boot.ini for an unattended start: the active boot.ini is saved as BOOT.KXB
// beside it and replaced by one that starts the Windows installation at once.
#pragma once

#include "core/kxpart.h"

#include <string>

inline constexpr KXRESULT KX_ERR_NO_WINDOWS_PARTITION = 39;
inline constexpr u32 BOOT_ENTRY_SIZE = 100;

// "multi(0)disk(0)rdisk(R)partition(P)\winnt" of the Windows installation;
// 39 without a Windows partition, 4 when the entry does not fit out.
KXRESULT ntCreateBootEntry(char* out, int outSize);

// The boot.ini that starts `entry` at once: a new [boot loader] section in
// front of the old file's [operating systems] section and all after it.
std::string ntQuickBootText(const std::string& old, const char* entry);

// The boot.ini steps alone: 0 when boot.ini was saved and rewritten, or when
// the system partition is none to touch (no letter, or a kind without
// boot.ini); otherwise the failure, with boot.ini left as it was.
KXRESULT ntQuickBootSetup();

// The steps above, then the restart (enReboot) when they succeeded; the
// result of the step that failed or of the restart request.
KXRESULT ntQuickBoot();
