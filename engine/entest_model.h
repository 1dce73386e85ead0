// The windowed program's model of the live partitions, built from the
// engine's disk chain, for tests that queue operations through the builder.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/kxpart.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "engine/vmodel.h"
#include "entest.h"
#include "recording_bridge.h"

namespace entest {

struct ModelFs : VFileSystemView {
    u8 kind = 0;
    std::string label;
    char letter = '*';
    u8 GetFSType() override { return kind; }
    int GetVolumeLabel(char* buffer, u32 size, int, void*) override {
        std::snprintf(buffer, size, "%s", label.c_str());
        return 0;
    }
    char GetDriveLetter() override { return letter; }
};

// A record and a file system for every partition of di that holds a volume
// or the extended partition, linked to drive in disk order; unique ids count
// on from the records already in parts.
inline void ModelDisk(disk_info_tag* di, VDriveView& drive, std::vector<std::unique_ptr<ModelFs>>& fss,
                      std::vector<std::unique_ptr<VPartitionView>>& parts) {
    drive.diskNumber = di->diskNumber;
    drive.di = di;
    VPartitionView** link = &drive.firstPartition;
    while (*link) link = &(*link)->next;
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
        if (pi->fsKind == FS_FREE || pi->fsKind == FS_EPBR) continue;
        auto fs = std::make_unique<ModelFs>();
        fs->kind = pi->fsKind;
        fs->label = pi->label;
        fs->letter = pi->driveLetter;
        auto p = std::make_unique<VPartitionView>();
        p->drive = &drive;
        p->partClass = pi->fsKind == FS_EXTENDED ? VPART_EXTENDED : kxIsLogical(pi) ? VPART_LOGICAL : VPART_PRIMARY;
        p->entry = VPartEntry(0, pi->type, pi->startSector, pi->sectorCount, nullptr);
        p->fileSystem = fs.get();
        p->uniqueId = static_cast<u32>(parts.size() + 1);
        p->pi = pi;
        *link = p.get();
        link = &p->next;
        fss.push_back(std::move(fs));
        parts.push_back(std::move(p));
    }
}

// The model record of the partition at start of the disk; null when none.
inline VPartitionView* ModelPartAt(const std::vector<std::unique_ptr<VPartitionView>>& parts, int disk, u32 start) {
    for (auto& p : parts)
        if (p->pi->disk->diskNumber == disk && p->entry.startSector == start) return p.get();
    return nullptr;
}

// The windowed program's builder started over a fresh machine of a layout,
// with the model records of the partitions it queues operations on.
class BuilderTest : public MachineTest {
protected:
    void StartBuilder(const std::string& layout) {
        Make(layout);
        SetArgs({});
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
    }
    void TearDown() override {
        builder.PurgeLists();
        if (uiEngineStartState != ENGINE_NOT_STARTED) builder.StopEngine();
        MachineTest::TearDown();
    }
    // The model record of the partition at start of the disk.
    VPartitionView* ModelAt(int disk, u32 start) {
        VPartitionView* p = ModelPartAt(parts, disk, start);
        if (!p) ADD_FAILURE() << start;
        return p;
    }

    testsupport::RecordingBridge bridge;
    KXBatchMgrBuild builder;
    std::vector<std::unique_ptr<ModelFs>> fss;
    std::vector<std::unique_ptr<VPartitionView>> parts;
};

}  // namespace entest
