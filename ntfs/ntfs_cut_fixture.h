// Power cuts of engine and system writes on the volume of a few files,
// each in a child process that the machine's power line kills.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "machine/machine.h"
#include "ntfs_safe_write_fixture.h"
#include "win32/machine_access.h"

namespace ntfstest {

class PowerCutDisk : public SafeWriteDisk {
public:
    partition_info_tag* pi = nullptr;
    std::string d;  // "X:" of the NTFS volume
    Bytes ini;      // machine.ini without a power line

    void SetUp() override {
        SafeWriteDisk::SetUp();
        pi = Prepared();
        ASSERT_NE(pi, nullptr);
        ini = testsupport::read_file(machineDir / "machine.ini");
        Letter();
        ASSERT_FALSE(d.empty());
    }

    void Letter() {
        d.clear();
        for (const machine::LetteredVolume& v : win32::LoadedMachine()->volumes())
            if (v.disk == 1) d = std::string(1, v.letter) + ":";
    }

    // `body` in a child whose machine has `power` as its [power] section;
    // the child's status (killed at a cut). The library is open again
    // afterwards, without a power line.
    int InChild(const std::string& power, const std::function<int()>& body) {
        kxCloseAllHandles();
        kxLibClose();
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) fs::remove(machineDir / "state" / name, ec);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            std::string text(ini.begin(), ini.end());
            text += "\n[power]\n" + power;
            testsupport::write_file(machineDir / "machine.ini", Bytes(text.begin(), text.end()));
            win32::ResetForTests();
            pi = kxLibOpen() == KX_OK ? FindPi(PART_START) : nullptr;
            if (pi) Letter();
            _exit(pi && !d.empty() ? body() : 99);
        }
        int status = -1;
        waitpid(child, &status, 0);
        testsupport::write_file(machineDir / "machine.ini", ini);
        win32::ResetForTests();
        EXPECT_EQ(kxLibOpen(), KX_OK);
        pi = FindPi(PART_START);
        Letter();
        return status;
    }

    // The disk writes of the last child's power log, each "N diskD FIRST COUNT".
    std::vector<std::string> Writes() {
        const Bytes b = testsupport::read_file(machineDir / "state" / "power.log");
        std::istringstream log(std::string(b.begin(), b.end()));
        std::vector<std::string> writes;
        for (std::string line; std::getline(log, line);)
            if (line.find(" disk") != std::string::npos && line.compare(0, 5, "flush") != 0) writes.push_back(line);
        return writes;
    }

    // Every write with NTFS_CUTS=all, else the first, the last two and a
    // spread between.
    static std::vector<std::size_t> Cuts(std::size_t count) {
        std::vector<std::size_t> cuts;
        const char* all = std::getenv("NTFS_CUTS");
        const bool every = all && std::string(all) == "all";
        for (std::size_t n = 1; n <= count; ++n)
            if (every || n == 1 || n + 1 >= count || n % std::max<std::size_t>(count / 4, 1) == 0) cuts.push_back(n);
        return cuts;
    }

    Bytes PartitionBytes() { return testsupport::read_bytes(img, std::uint64_t{PART_START} * 512, std::size_t{partSectors} * 512); }
    void PutPartition(const Bytes& b) { testsupport::write_bytes(img, std::uint64_t{PART_START} * 512, b); }
};

}  // namespace ntfstest
