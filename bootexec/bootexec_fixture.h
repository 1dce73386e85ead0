// Machines for the boot-time layers' tests, booted afresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bootexec/console.h"
#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "ntapi/ntapi.h"
#include "ntapi/testing.h"
#include "testsupport.h"

namespace bootexectest {

// mtools' form of a partition of an image.
inline std::string at(const std::filesystem::path& image, std::uint64_t sector) {
    return image.string() + "@@" + std::to_string(sector * 512);
}

class BootTest : public testing::Test {
protected:
    void SetUp() override {
        nt::testing::SetScreenEcho(false);
        unsetenv("NTSIM_KEYS");
        nt::testing::ResetForTests();
        kbhit = 0;
    }
    void TearDown() override {
        CloseLibrary();
        kxNtCloseKeyboard();
        nt::testing::ResetForTests();
        unsetenv("NTSIM_KEYS");
    }
    // An `ntsim create` machine, its clock `speed` times faster, in use.
    std::filesystem::path make(const std::string& layout, int speed = 1000) {
        std::filesystem::path p = testsupport::make_machine(dir_.path() / "machine", layout);
        std::ifstream in(p / "machine.ini", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string ini = ss.str();
        std::size_t clock = ini.find("clock = real");
        if (clock != std::string::npos)
            ini.replace(clock, 12, "clock = 1999-06-01 12:00:00 x" + std::to_string(speed));
        std::ofstream(p / "machine.ini", std::ios::binary | std::ios::trunc) << ini;
        testsupport::use_machine(p);
        nt::testing::ResetForTests();
        folder_ = p;
        return p;
    }
    std::filesystem::path image(int disk) const { return folder_ / "disks" / ("disk" + std::to_string(disk) + ".img"); }
    // Lets the disk library go, quarantined partitions too (a restart would).
    static void CloseLibrary() {
        if (!diFirst) return;
        for (disk_info_tag* di = diFirst; di; di = di->next)
            for (partition_info_tag* p = di->firstPi; p; p = p->next) p->flags &= ~(PI_QUARANTINED | PI_LOCKED);
        kxLibClose();
        gulKxFlags = 0;
    }

    testsupport::TempDir dir_;
    std::filesystem::path folder_;
};

}  // namespace bootexectest
