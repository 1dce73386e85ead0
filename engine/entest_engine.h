// Engine entry points called straight over a machine's live disks, with the
// disk library opened and linked to the engine as the engine start does.
#pragma once

#include <string>

#include "core/legalops.h"
#include "engine/enapi.h"
#include "entest.h"

namespace entest {

class EngineTest : public MachineTest {
protected:
    void TearDown() override {
        enUnlinkEngineCalls();
        MachineTest::TearDown();
    }
    void Open() {
        // A machine without Windows partitions has no letters to match: 986.
        KXRESULT r = OpenLibrary();
        ASSERT_TRUE(r == KX_OK || r == KX_ERR_NT_MISMATCH) << r << Trace();
        // What the engine start installs for the layers below.
        enLinkEngineCalls();
        kxResetLegalOps();
        Trace();
    }
    // machine.ini lines added, the library opened again over them.
    void Reopen(const std::string& lines) {
        CloseLibrary();
        AddToIni(lines);
        Open();
    }
};

}  // namespace entest
