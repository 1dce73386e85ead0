// A flush asks the host to sync only what was written since the last sync,
// however it was written; every flush is still counted.
#include "machine/disk.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/volume_files.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using machine::code::ok;

// The steps share one disk and run in order, so each row's expectation rests on what the rows
// above left behind: a read syncs nothing only because the flush before it already sent the
// earlier writes.
TEST(HostSync, AFlushReachesTheHostOnlyAfterAWrite) {
    testsupport::TempDir dir;
    // The write-behind size in sectors. With 64 sectors to spare, the large writes from sector 8
    // end at kLarge + 8, inside the image, while two sectors from kLarge + 63 run one past its
    // end.
    constexpr std::uint32_t kLarge = machine::Disk::kWriteBehindBytes / 512;
    testsupport::make_image(dir.path() / "disks/disk0.img", (kLarge + 64) * 512);
    testmachines::write_ini(dir.path(), "[disk0]\npath = disks/disk0.img\n");
    auto m = machine::Machine::load(dir.path());
    machine::Disk& d = *m->disk(0);
    std::vector<std::uint8_t> buf(2 * 512, 0x5A), large(machine::Disk::kWriteBehindBytes, 0xA5);
    std::uint32_t done = 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool syncs;
    };
    const Step steps[] = {
        // What an earlier process left in the host's cache.
        {"first flush after the open", [] {}, true},
        {"nothing written", [] {}, false},
        {"a read", [&] { ASSERT_EQ(d.read(3, 2, buf.data(), done), ok); }, false},
        {"a device write", [&] { ASSERT_EQ(d.write(3, 2, buf.data(), done), ok); }, true},
        {"nothing written after it", [] {}, false},
        {"a write past the end, refused", [&] { ASSERT_NE(d.write(kLarge + 63, 2, buf.data(), done), ok); }, false},
        // The writeback it starts early promises nothing: the flush still syncs.
        {"a large device write", [&] { ASSERT_EQ(d.write(8, kLarge, large.data(), done), ok); }, true},
        {"a large write with the early writeback off",
         [&] {
             // Turned back on below, so that the rows after this one do not run without the early
             // writeback.
             d.set_write_behind(false);
             ASSERT_EQ(d.write(8, kLarge, large.data(), done), ok);
             d.set_write_behind(true);
         },
         true},
        {"the machine's own write", [&] { ASSERT_TRUE(d.write_raw(5, 1, buf.data())); }, true},
        {"a raw read", [&] { ASSERT_TRUE(d.read_raw(5, 1, buf.data())); }, false},
        {"a write by another process", [&] { d.mark_written(); }, true},
    };
    std::uint64_t flushes = d.flushes(), syncs = d.host_syncs();
    for (const Step& s : steps) {
        s.act();
        ASSERT_EQ(d.flush(), ok) << s.what;
        EXPECT_EQ(d.flushes(), ++flushes) << s.what;
        // The bool adds 1 or 0: a flush with nothing to send must leave the host count where it
        // was, while the flush count above goes up by one regardless.
        EXPECT_EQ(d.host_syncs(), syncs + s.syncs) << s.what;
        // Taken afresh from the disk, so one wrong count does not make the later steps fail as
        // well.
        syncs = d.host_syncs();
    }
}

// The file layer changes a volume through mtools or in place; each change's
// own flush reaches the host, the one after it does not.
TEST(HostSync, EveryFileChangeReachesTheHost) {
    testsupport::TempDir dir;
    testmachines::file_machine(dir.path());
    auto m = machine::Machine::load(dir.path());
    machine::VolumeFiles& f = m->files();
    machine::Disk& d = *m->disk(m->volume('C')->disk);
    // Different lengths and fill bytes, so the read at the end can tell the replaced contents from
    // the first.
    const std::vector<std::uint8_t> data(3000, 0x42), other(700, 0x17);
    struct Change {
        const char* what;
        std::function<machine::FileStatus()> act;
    };
    // The rows build on each other: the move needs both SHORT.TXT and Some Folder, and the removal
    // needs the B.TXT that the rename made.
    const Change changes[] = {
        {"new file, long name", [&] { return f.write_file("C:\\A Long File Name.txt", data); }},
        {"new file, short name", [&] { return f.write_file("C:\\SHORT.TXT", data); }},
        {"replaced", [&] { return f.write_file("C:\\SHORT.TXT", other); }},
        {"folder", [&] { return f.make_directory("C:\\Some Folder"); }},
        {"attributes", [&] { return f.set_attributes("C:\\SHORT.TXT", machine::kAttrHidden); }},
        {"moved", [&] { return f.rename_file("C:\\SHORT.TXT", "C:\\Some Folder\\MOVED.TXT"); }},
        {"long name renamed", [&] { return f.rename_file("C:\\A Long File Name.txt", "C:\\B.TXT"); }},
        {"removed", [&] { return f.remove_file("C:\\B.TXT"); }},
    };
    // Uses up the sync that the first flush after the open makes, which would otherwise be mixed
    // into the first change's count.
    ASSERT_EQ(d.flush(), ok);
    for (const Change& c : changes) {
        const std::uint64_t syncs = d.host_syncs();
        machine::FileStatus s = c.act();
        ASSERT_TRUE(s.ok()) << c.what << ": " << s.message;
        EXPECT_EQ(d.host_syncs(), syncs + 1) << c.what;
        ASSERT_EQ(d.flush(), ok);
        // One more sync here would mean that the change wrote something after its own flush.
        EXPECT_EQ(d.host_syncs(), syncs + 1) << c.what << ", flushed again";
    }
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(f.read_file("C:\\Some Folder\\MOVED.TXT", back).ok());
    EXPECT_EQ(back, other);
}

}  // namespace
