// Our side of a layout benchmark, run in a process of its own: the windowed
// program's builder queues one operation on disk 1's partition, and Apply
// writes the batch file, reads it back and runs it through the batch
// executor, the road every queued operation takes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_layout.h"
#include "bench_support.h"
#include "core/kxpart.h"
#include "core/limits.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "engine/vmodel.h"
#include "core/uibridge.h"
#include "testsupport.h"

namespace bench {

namespace {

struct BenchFs : VFileSystemView {
    u8 kind = 0;
    char letter = '*';
    u8 GetFSType() override { return kind; }
    int GetVolumeLabel(char* buffer, u32 size, int, void*) override {
        if (size) buffer[0] = 0;
        return 0;
    }
    char GetDriveLetter() override { return letter; }
};

// Shows what the engine reports and declines every repair, holding nothing:
// a bridge that kept its calls would grow with the work.
class QuietBridge : public UIBRIDGE {
public:
    QuietBridge() : previous_(ui) { ui = this; }
    ~QuietBridge() override { ui = previous_; }
    int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) override {
        std::fprintf(stderr, "engine error %d (severity %u, %d args: %u %u)\n", code, static_cast<unsigned>(severity),
                     argCount, static_cast<unsigned>(arg1), static_cast<unsigned>(arg2));
        return 0;
    }
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32*, u32, u32*) override {
        DisplayError(code, severity, argCount, arg1, arg2);
        return UI_FIX_NONE;
    }

private:
    UIBRIDGE* previous_;
};

}  // namespace

int RunOurs(const OursRequest& q, double* applySeconds) {
    testsupport::use_machine(q.machine);
    QuietBridge bridge;
    std::string program = "C:\\ARDENTIX\\ardentix.exe", dbg = "/DBG";
    // BENCH_DBG=1: the engine's traces on standard error.
    const char* trace = std::getenv("BENCH_DBG");
    char* argv[] = {program.data(), trace && *trace == '1' ? dbg.data() : nullptr, nullptr};
    KXBatchMgrBuild builder;
    u32 out = 0;
    if (KXRESULT r = builder.StartEngine(EN_START_ARGLIST, nullptr, argv[1] ? 2 : 1, argv, &out)) {
        std::fprintf(stderr, "the engine did not start: %u\n", static_cast<unsigned>(r));
        return 100;
    }
    disk_info_tag* di = GetDi(1);
    partition_info_tag* pi = di ? di->firstPi : nullptr;
    while (pi && (kxIsFree(pi) || kxIsLink(pi) || pi->startSector != q.start)) pi = pi->next;
    if (!pi) {
        std::fprintf(stderr, "no partition at sector %u of disk 1\n", static_cast<unsigned>(q.start));
        builder.StopEngine();
        return 101;
    }
    BenchFs fs;
    fs.kind = pi->fsKind;
    fs.letter = pi->driveLetter;
    VDriveView drive;
    drive.diskNumber = 1;
    drive.di = di;
    VPartitionView part;
    part.drive = &drive;
    part.partClass = VPART_PRIMARY;
    part.entry = VPartEntry(0, pi->type, pi->startSector, pi->sectorCount, nullptr);
    part.fileSystem = &fs;
    part.uniqueId = 1;
    part.pi = pi;
    drive.firstPartition = &part;

    UNIQUE_PARTITION_ID id{};
    int queued = 0;
    if (builder.GetUniqueID(&part, &id) == 1) {
        if (q.sectors != 0) part.entry.sectorCount = q.sectors;
        queued = builder.AddFATAdjustOp(&part, id, q.clusterBytes, q.fatType, q.rootEntries, pi->driveLetter);
    }
    int status = 1;
    if (queued != 1) {
        std::fprintf(stderr, "the operation could not be queued\n");
    } else {
        int changed = -1;
        Stopwatch apply;
        KXRESULT r = builder.Commit(&changed);
        *applySeconds = apply.Seconds();
        if (r != KX_OK) std::fprintf(stderr, "Apply answered %u\n", static_cast<unsigned>(r));
        if (builder.IsRebootNeeded()) std::fprintf(stderr, "the volume asked for the boot-time executor\n");
        if (r == KX_OK && changed != 1) std::fprintf(stderr, "Apply changed nothing\n");
        if (r == KX_OK && changed == 1 && !builder.IsRebootNeeded()) status = 0;
    }
    builder.PurgeLists();
    builder.StopEngine();
    return status;
}

}  // namespace bench
