/*
 * Loads a two-disk test machine, prints it with describe, and looks for expected pieces of the
 * text, so lines not listed may change freely.
 */
#include "machine/describe.h"
#include "machine/machine.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(Describe, ShowsDisksPartitionsLettersAndRestart) {
    testsupport::TempDir dir;
    testmachines::two_disk_machine(dir.path());
    auto m = machine::Machine::load(dir.path());
    // Must come before describe, which reports the pending restart as it stands at the time of the
    // call.
    m->request_restart("batch queued");
    std::ostringstream out;
    machine::describe(*m, out);
    std::string s = out.str();
    // The figures belong together: 5 * 255 * 63 is 80325 sectors, and times 512 that is 41126400
    // bytes. Runs of spaces are part of the match, so column widths are tested too.
    for (const char* want : {
             "Windows NT 4.0.1381 server, Service Pack 3",
             "Disk 0: disks/disk0.img",
             "41126400 bytes, 80325 sectors; geometry 5/255/63 (auto)",
             "fixed; BIOS 0x80",
             "63           16002        0x06  primary*  \\Device\\Harddisk0\\Partition1     C:",
             "16065        32130        0x05  extended",
             "32193        16002        0x83  logical   \\Device\\Harddisk0\\Partition4 ",
             "Disk 1: disks/disk1.img",
             "16128        16002        0x0B  logical   \\Device\\Harddisk1\\Partition4 ",
             "removable; BIOS 0x82",
             "Restart pending: batch queued",
         })
        EXPECT_NE(s.find(want), std::string::npos) << "missing: " << want << "\n" << s;
}
