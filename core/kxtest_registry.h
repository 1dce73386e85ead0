// The part of an NT installation the disk library reads at start: a SYSTEM
// hive on the Windows volume whose "SystemPartition" names that volume.
// Test machines built byte by byte get it here; a stub boot sector on the
// Windows volume gives way to a real FAT made by mkfs.fat.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diskfixture.h"
#include "hive/hive.h"
#include "machine/device_names.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "testsupport.h"

namespace kxtest {

inline void InstallSystemRegistry(const std::filesystem::path& folder) {
    std::unique_ptr<machine::Machine> m;
    try {
        m = machine::Machine::load(folder);
    } catch (const machine::MachineError&) {
        return;  // the test wants a machine that cannot be loaded
    }
    const char letter = m->windows_letter();
    const machine::LetteredVolume* v = m->volume(letter);
    if (!v) return;
    const machine::Disk* d = m->disk(v->disk);
    const std::string image = d->path().string();
    const std::string at = image + "@@" + std::to_string(v->start * 512);
    if (testsupport::run({"minfo", "-i", at}).status != 0) {
        const machine::Geometry g = d->geometry();
        testsupport::RunResult r = testsupport::run(
            {testsupport::sbin("mkfs.fat"), "--offset=" + std::to_string(v->start), "-a", "-g",
             std::to_string(g.heads) + "/" + std::to_string(g.sectors_per_track), "-F",
             v->sectors < 32680 ? "12" : "16", "-n", "SYSTEM", image, std::to_string((v->sectors - (v->start & 1)) / 2)});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    hive::Hive h = hive::Hive::create();
    ASSERT_TRUE(h.create_key("Select").ok());
    ASSERT_TRUE(h.create_key("Setup").ok());
    ASSERT_TRUE(h.set_value("Select", "Current", hive::reg_dword, hive::dword_bytes(1)).ok());
    ASSERT_TRUE(h.create_key("ControlSet001\\Control").ok());
    const std::string device = machine::partition_device_name(v->disk, v->nt_number);
    ASSERT_TRUE(h.set_value("Setup", "SystemPartition", hive::reg_sz, hive::sz_bytes(hive::utf16(device))).ok());
    // Straight into the image with mtools: the machine refuses writes to a
    // disk it serves read-only, which some tests ask for.
    std::string dir = "::";
    for (char c : m->config().system.windows_dir.substr(2)) dir += c == '\\' ? '/' : c;
    for (const std::string& sub : {dir, dir + "/SYSTEM32", dir + "/SYSTEM32/CONFIG"})
        testsupport::run({"mmd", "-i", at, sub});
    const std::filesystem::path file = folder / "system.hive";
    testsupport::write_file(file, h.save());
    testsupport::RunResult r = testsupport::run({"mcopy", "-o", "-i", at, file.string(), dir + "/SYSTEM32/CONFIG/system"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::filesystem::remove(file);
}

}  // namespace kxtest
