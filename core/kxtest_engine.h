// A test fixture that opens the disk library on a machine built in a
// temporary folder, and closes everything again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/inspectlog.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxpart.h"
#include "core/kxswitch.h"
#include "kxtest_machine.h"
#include "kxtest_registry.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace kxtest {

constexpr std::uint32_t H = 16, S = 63, C = H * S;

// One record of a chain as the tests compare it.
struct Rec {
    std::uint32_t start;
    std::uint32_t count;
    std::uint8_t kind;
    bool logical = false;
    bool operator==(const Rec&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{" << r.start << "," << r.count << ",kind " << int{r.kind} << (r.logical ? ",log" : "") << "}";
}

inline std::vector<Rec> ChainOf(const disk_info_tag* di) {
    std::vector<Rec> out;
    // A null disk gives an empty list, so a test can pass a failed lookup straight in.
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        out.push_back({p->startSector, p->sectorCount, p->fsKind, kxIsLogical(p)});
    return out;
}

class EngineTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    // Points into the strings of args, which must therefore stay unchanged while the library is
    // open. A test that wants other arguments sets args before open().
    std::vector<char*> argv;
    bool opened = false;

    void SetUp() override {
        gulKxFlags = 0;
        InspectLogCapture(true);
        win32::OutputDebugStringCapture(true);
    }

    void TearDown() override {
        // Handles go before the library they belong to. The reboot flag is cleared ahead of
        // kxLibClose, so the close runs without it.
        kxCloseAllHandles();
        gulKxFlags &= ~KXF_FORCE_REBOOT;
        if (opened) kxLibClose();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
    }

    // The path is relative to the machine folder, so the same text serves for creating the image
    // and for the entry in machine.ini.
    std::string disk(int n) const { return "disks/disk" + std::to_string(n) + ".img"; }

    Image image(int n, std::uint32_t cylinders) {
        return Image(tmp.path() / disk(n), cylinders, H, S);
    }

    // The usual first disk: one active FAT16 primary of four cylinders (C:).
    Image systemDisk(int n = 0) {
        Image img = image(n, 32);
        // The partition starts at sector 63 and has 3969 sectors, so it ends exactly at the
        // boundary of cylinder 4, sector 4032.
        img.table(0, {{0x06, S, 4 * C - S, 0x80}});
        img.bootSector(S);
        return img;
    }

    KXRESULT open(const std::vector<Disk>& disks, const std::string& faults = "", const std::string& system = "",
                  const std::string& busy = "") {
        // machine.ini must exist first, because InstallSystemRegistry loads the machine from it to
        // find the Windows volume.
        writeMachine(tmp.path(), disks, faults, system, busy);
        InstallSystemRegistry(tmp.path());
        testsupport::use_machine(tmp.path());
        win32::ResetForTests();
        argv.clear();
        for (auto& a : args) argv.push_back(a.data());
        kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
        // Set before the library is opened, so TearDown closes it even when kxLibOpen reports an
        // error.
        opened = true;
        return kxLibOpen();
    }

    Disk fixed(int n, const Image& img) const { return Disk{disk(n), img.geometry(), "fixed", ""}; }
};

}  // namespace kxtest
