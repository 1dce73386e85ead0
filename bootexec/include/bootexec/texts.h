// Texts of the boot-time program's message table that these layers show
// themselves (the table comes with the text-screen bridge).
#pragma once

inline constexpr const char* TEXT_MANUAL_REBOOT = "Please manually reboot your computer.";            // 566
inline constexpr const char* TEXT_BOOT_BANNER = "Ardentix 3.00 Boot-Time application for Windows NT\r\n";  // 598
inline constexpr const char* TEXT_REBOOTING = "Rebooting...";                                      // 599
inline constexpr const char* TEXT_BOOT_COMPLETE =
    "\r\nArdentix Boot-Time application for Windows NT complete.\r\n\r\n";  // 600
