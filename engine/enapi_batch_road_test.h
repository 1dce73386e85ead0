// The road of queued operations through the whole engine on the "demo"
// machine, in-process: the builder queues each, Apply writes the batch file,
// the executor reads it back, checks the configuration, finds the partition
// and runs the engine entry point; the file ends tagged. The volumes are
// checked afterwards with fsck.fat, their files with mtools checksums and
// the tables with sfdisk.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/limits.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "recording_bridge.h"

namespace batchroad {

constexpr u32 CYL = 16065;
// Disk 1 of "demo": FAT16 DATA at 63 over five cylinders.
constexpr u32 DATA_START = 63, DATA_COUNT = 5 * CYL - 63;
// Disk 0: FAT12 TOOLS at cylinder 8 over two, free cylinders 6 and 7 before
// it and 24 and 25 at the end.
constexpr u32 TOOLS_START = 8 * CYL, TOOLS_COUNT = 2 * CYL;
// Disk 0: the FAT32 logical drive BIGDATA over eight cylinders from 10.
constexpr u32 BIGDATA_START = 10 * CYL + 63, BIGDATA_COUNT = 8 * CYL - 63;

using entest::ModelFs;

class BatchRoad : public entest::BuilderTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        StartBuilder("demo");
        if (HasFatalFailure()) return;
        for (disk_info_tag* di = diFirst; di; di = di->next) entest::ModelDisk(di, drives[di->diskNumber], fss, parts);
    }
    VPartitionView* At(int disk, u32 start) { return ModelAt(disk, start); }
    std::string Where(int disk, u32 start) const {
        return ImageAt(disk, start);
    }
    // Files with contents spread over the volume, and their checksums.
    void Fill(int disk, u32 start) {
        for (int i = 0; i < 12; ++i) {
            std::string name = "F" + std::to_string(i) + ".BIN";
            std::string text;
            for (int k = 0; k < 1000 * (i + 1); ++k) text += static_cast<char>('a' + (k * 7 + i) % 26);
            auto local = tmp_.path() / "put.tmp";
            testsupport::write_file(local, {text.begin(), text.end()});
            auto r = testsupport::run({"mcopy", "-o", "-i", Where(disk, start), local.string(), "::" + name});
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }
    testsupport::RunResult Fsck(int disk, u32 start, u32 count) const { return FsckCopy(disk, start, count); }
    // The volume of count sectors at start is clean for fsck.fat and holds
    // the files with the checksums of before.
    void ExpectVolume(int disk, u32 start, u32 count, const std::map<std::string, std::string>& before) const {
        auto fsck = Fsck(disk, start, count);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        EXPECT_EQ(Sums(disk, start), before);
    }
    // sfdisk's size of the partition at start; 0 when there is none.
    std::uint64_t SfdiskSize(int disk, u32 start) const {
        auto r = testsupport::run({"sfdisk", "-d", Image(disk).string()});
        std::regex line("start=\\s*" + std::to_string(start) + ", size=\\s*(\\d+)");
        std::smatch m;
        return std::regex_search(r.out, m, line) ? std::stoull(m[1]) : 0;
    }
    // The batch file as it is on C: after the run.
    std::string File() { return Mtype("/KX_AX20.KXB"); }
    // Apply: the file tagged processed, holding the keyword's line.
    void Apply(const std::string& keyword) {
        int changed = -1;
        EXPECT_EQ(builder.Commit(&changed), KX_OK) << Trace();
        EXPECT_EQ(changed, 1);
        EXPECT_FALSE(RestartRecorded());
        std::string file = File();
        EXPECT_EQ(file.rfind("BATCH_FILE_PROCESSED \r\n", 0), 0u) << file;
        EXPECT_NE(file.find("\r\n" + keyword + " "), std::string::npos) << file;
    }

    VDriveView drives[2];
};

// The steps of one resize, in order, as its trace shows them.
inline void ExpectResizeSteps(const std::string& trace) {
    const char* steps[] = {"\nenResize (",
                           "\nkxLogLock",
                           "\nntNotifyDismount",
                           "\nkxCheckFs (",
                           "\nkxCheckFs complete (kxRet == 0)",
                           "\nFAT_VOLUME::ChangeGeometry ...",
                           "\nFAT_VOLUME::ChangeGeometry complete (kxRet == 0)",
                           "\nkxCheckFs (",
                           "\nkxCheckFs complete (kxRet == 0)",
                           "\nntNotifyMount",
                           "\nkxLogUnlock",
                           "\nenResize complete (kxRet == 0)"};
    std::size_t at = 0;
    for (const char* s : steps) {
        std::size_t next = trace.find(s, at);
        ASSERT_NE(next, std::string::npos) << "missing in order: " << s;
        at = next + 1;
    }
}

}  // namespace batchroad
