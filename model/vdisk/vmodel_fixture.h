// The model loaded from a fresh machine of a layout, with a recording
// bridge as the engine's `ui`; the main window's globals point at it.
#pragma once

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/limits.h"
#include "engine/batch_file.h"
#include "engine/enapi.h"
#include "entest.h"
#include "recording_bridge.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

namespace vmtest {

constexpr u32 CYL = 16065;

// What a node shows; a model compares equal to the disks when every used
// node does.
struct Shown {
    u16 disk;
    u32 start, size;
    u8 type, boot, code;
    char letter;
    std::string label;
    bool operator==(const Shown&) const = default;
};

inline std::string Describe(const std::vector<Shown>& v) {
    std::ostringstream o;
    for (const Shown& s : v)
        o << s.disk << ":" << s.start << "+" << s.size << " t" << std::hex << int(s.type) << std::dec << " b"
          << int(s.boot) << " fs" << int(s.code) << " " << s.letter << " '" << s.label << "'\n";
    return o.str();
}

inline std::vector<Shown> UsedNodes(VEngine& e) {
    std::vector<Shown> out;
    for (VPartition* p = e.GetFirstPartition(); p; p = e.GetNextPartition(p)) {
        if (p->IsFree()) continue;
        char text[256] = {};
        p->FS()->GetVolumeLabel(text, sizeof text, 0, nullptr);
        // FAT pads labels to eleven characters on the disk.
        for (std::size_t n = std::strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
        out.push_back({p->Drive()->diskNumber, p->Start(), p->Size(), p->Type(), p->entry.bootIndicator,
                       p->FS()->GetFSType(), p->FS()->GetDriveLetter(), text});
    }
    return out;
}

// One operation written as its batch line and read back by the engine's reader.
class LineSink : public KXBatchFile {
public:
    KXRESULT Write(const char* text, u32 length) override {
        data.append(text, length);
        return 0;
    }
    std::string data;
};

inline std::string LineOf(KXBatchOperation* op) {
    LineSink sink;
    op->WriteOp(&sink, 1);
    std::string line = sink.data;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Runs a command given to InitProgress as the progress dialog does, and
// keeps its code.
class RunBridge : public testsupport::RecordingBridge {
public:
    int InitProgress(CIBASE* command) override {
        RecordingBridge::InitProgress(command);
        lastCode = command->Execute();
        return 0;
    }
    KXRESULT lastCode = 0;
};

class ModelTest : public entest::MachineTest {
public:
    void Load(const std::string& layout, const std::vector<std::string>& extraIni = {}) {
        Make(layout);
        for (const std::string& line : extraIni) AddToIni(line);
        Start();
    }
    // The engine started on the machine as it is and the model read.
    void Start() {
        SetArgs({});
        engine = std::make_unique<VEngine>();
        u32 out = 0;
        ASSERT_EQ(engine->CreateBatchBuilder(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK) << Trace();
        ASSERT_EQ(engine->Load(1), KX_OK) << Trace();
        gVEngine = engine.get();
    }
    void TearDown() override {
        gVEngine = nullptr;
        engine.reset();
        MachineTest::TearDown();
    }
    VPartition* At(int disk, u32 start) {
        VDrive* d = engine->GetDrive(static_cast<u32>(disk));
        for (VPartition* p = d ? d->First() : nullptr; p; p = p->Next())
            if (p->Start() == start) return p;
        ADD_FAILURE() << "no node at " << disk << ":" << start;
        return nullptr;
    }
    // The free region of the disk that contains sector.
    VPartition* FreeAround(int disk, u32 sector) {
        VDrive* d = engine->GetDrive(static_cast<u32>(disk));
        for (VPartition* p = d ? d->First() : nullptr; p; p = p->Next())
            if (p->IsFree() && p->Start() <= sector && sector < p->End()) return p;
        ADD_FAILURE() << "no free region around " << disk << ":" << sector;
        return nullptr;
    }
    KXBatchMgrBuild* Builder() { return engine->Builder(); }
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (KXBatchOperation* op = Builder()->lists.opHead; op; op = op->next) out.push_back(LineOf(op));
        return out;
    }
    // The queued operations as the engine's reader makes them of their lines.
    void ReadBack(KXBatchLists* lists) {
        for (const std::string& line : Lines()) ASSERT_EQ(kxParseBatchLine(line.c_str(), false, lists), KX_OK) << line;
    }

    RunBridge bridge;
    std::unique_ptr<VEngine> engine;
};

}  // namespace vmtest
