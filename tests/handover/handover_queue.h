// Operations queued by the windowed program's builder on a machine whose
// volumes are in use, so that they wait for the restart.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "recording_bridge.h"

namespace handover {

class QueueTest : public entest::MachineTest {
protected:
    using Parts = std::vector<std::unique_ptr<VPartitionView>>;
    // The builder on the machine's disks: `queue` adds the operations to the
    // model of disk 0, and they are committed for the next boot.
    void QueueForBoot(const std::function<void(KXBatchMgrBuild&, Parts&)>& queue) {
        SetArgs({});
        KXBatchMgrBuild builder;
        testsupport::RecordingBridge bridge;
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK) << Trace();
        VDriveView drive;
        std::vector<std::unique_ptr<entest::ModelFs>> fss;
        Parts parts;
        entest::ModelDisk(GetDi(0), drive, fss, parts);
        queue(builder, parts);
        if (!HasFatalFailure()) {
            EXPECT_EQ(builder.IsRebootNeeded(), 1u);
            EXPECT_EQ(builder.Commit(nullptr), KX_OK) << Trace();
            EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
        }
        builder.PurgeLists();
        EXPECT_EQ(builder.StopEngine(), KX_OK);
        CloseLibrary();
    }
};

}  // namespace handover
