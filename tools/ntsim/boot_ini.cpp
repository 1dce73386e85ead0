/*
 * Builds the text of a boot.ini: arc_path names the Windows directory on its disk and partition,
 * and boot_ini_text puts that one path in the default and both menu entries.
 */
#include "boot_ini.h"

namespace ntsim {

std::string arc_path(std::uint32_t rdisk, std::uint32_t partition, const std::string& directory) {
    return "multi(0)disk(0)rdisk(" + std::to_string(rdisk) + ")partition(" + std::to_string(partition) + ")\\" +
           directory;
}

std::string boot_ini_text(const std::string& arc) {
    return "[boot loader]\r\n"
           "timeout=30\r\n"
           "default=" + arc + "\r\n"
           "[operating systems]\r\n" +
           arc + "=\"Windows NT Server Version 4.00\"\r\n" +
           arc + "=\"Windows NT Server Version 4.00 [VGA mode]\" /basevideo /sos\r\n";
}

}  // namespace ntsim
