// Running whole batch files on the "mixed" machine: the file is written on
// C: the way the builder writes it, changed where a case needs it, read back
// and run; results are read with mtools and sfdisk.
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "core/progress.h"
#include "engine/batch_executor.h"
#include "entest.h"
#include "recording_bridge.h"

namespace {

using batchtest::Id;

// PutFile and GotFile reach this same file from outside the library as /KX_AX20.KXB, so the two
// spellings must change together.
constexpr const char* kFile = "C:\\KX_AX20.KXB";
// G: FAT12 48195+16065 on disk 0, lockable; one cylinder is 16065 sectors.
const auto kG = Id(0, 1, 48195, 16065, 0x01, 1, 'G', "TOOLS");

// Each test starts with a newly made "mixed" machine and the library open on it. A test puts a
// batch file on C: from outside, lets KXBatchMgrExec read and run it, and then looks at the file
// and at G: with outside tools, so the engine's own view of the disks is never the proof.
class BatchExecutor : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("mixed");
        ASSERT_EQ(OpenLibrary(), KX_OK);
        Trace();
    }
    // 48195 is the start sector in kG, and the two must agree or the tools would look at another
    // place than the operation changes.
    std::string GAt() const { return ImageAt(0, 48195); }
    // This is the whole output of mlabel, not the bare label, so callers search in it with find
    // and do not compare it.
    std::string GLabel() const { return testsupport::run({"mlabel", "-s", "-i", GAt(), "::"}).out; }

    // The configuration of the live disks, as the builder records it.
    // Without allDisks only disk 0 has its DISK_CONFIG line.
    static void RecordConfig(KXBatchLists* lists, bool allDisks = true) {
        for (disk_info_tag* di = diFirst; di; di = di->next) {
            // The condition guards only the DISK_CONFIG line. The partition loop runs for each
            // disk either way, so with allDisks false disk 1 still gets its PARTITION_CONFIG
            // lines.
            if (allDisks || di->diskNumber == 0)
                lists->AddDiskConfig(new DiskConfigCheck(di->diskNumber, di->cylinders, di->heads, di->sectorsPerTrack));
            for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
                lists->AddPartitionConfig(
                    new PartitionConfigCheck(di->diskNumber, pi->startSector, pi->sectorCount, pi->type, pi->fsKind));
        }
    }
    // The whole file as text; edit may change it before it is written.
    std::string FileText(KXBatchLists* lists) {
        // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
        // returns a string.
        batchtest::MemFile mem;
        EXPECT_EQ(kxWriteBatchLists(&mem, lists), KX_OK);
        return mem.text;
    }
    void PutFile(const std::string& text) { Mput("/KX_AX20.KXB", text); }
    std::string GotFile() { return Mtype("/KX_AX20.KXB"); }
    // A file that relabels G: as "NEWNAME".
    std::string LabelFile() {
        // The configuration is taken from the disks as they are at this moment, so the library
        // must be open and the disks must not change before the file is read, unless a refusal is
        // wanted.
        KXBatchLists lists;
        RecordConfig(&lists);
        lists.AddOperation(new KXBatchSetVolLabel(kG, kxBatchLabel("NEWNAME")));
        return FileText(&lists);
    }
    // sfdisk on disk 0 with these arguments and the script on its input.
    void Sfdisk(const std::vector<std::string>& args, const std::string& script) {
        auto in = tmp_.path() / "sfdisk.in";
        testsupport::write_file(in, {script.begin(), script.end()});
        // With sh -c the first word after the command is $0, here the image, and $1 is the script
        // file, so the arguments start at $2. For {"-N", "2"} the command ends in "$0" "$2" "$3" <
        // "$1". The quotes keep each argument one word.
        std::string command = "sfdisk --no-reread --no-tell-kernel -q \"$0\"";
        for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 2) + "\"";
        std::vector<std::string> argv = {"sh", "-c", command + " < \"$1\"", Image(0).string(), in.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testsupport::run(argv);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // As a member it exists before SetUp opens the library and outlives each executor a test
    // creates.
    testsupport::RecordingBridge bridge;
};

// Runs the one label operation to its end and checks it from four sides: the counters of the
// executor, the records of the bridge, the text of the file and the volume itself. Then it offers
// the tagged file a second time.
TEST_F(BatchExecutor, RunsTheFileAndTagsItOnce) {
    std::string file = LabelFile();
    PutFile(file);
    {
        // The block ends the life of the first executor before the file is looked at and a second
        // one reads it.
        KXBatchMgrExec exec;
        ASSERT_EQ(exec.ReadBatchList(kFile), KX_OK);
        EXPECT_EQ(exec.GetOperationCount(), 1);
        EXPECT_EQ(exec.ExecuteList(), KX_OK);
        EXPECT_EQ(exec.tagged, 1u);
        // The run empties the list, so a second ExecuteList on this object would have no operation
        // left.
        EXPECT_EQ(exec.GetOperationCount(), 0);
    }
    EXPECT_NE(GLabel().find("NEWNAME"), std::string::npos) << GLabel();
    ASSERT_FALSE(bridge.operations.empty());
    EXPECT_EQ(bridge.operations.front().opType, BATCH_LABEL);
    EXPECT_EQ(bridge.operations.back().opType, 0);
    // One tag, the running mark replaced, the content kept behind it.
    EXPECT_EQ(GotFile(), "BATCH_FILE_PROCESSED \r\n" + file);
    auto fsck = FsckCopy(0, 48195, 16065);
    EXPECT_EQ(fsck.status, 0) << fsck.out;

    // A second run finds the tag, runs nothing and adds no tag.
    std::string tagged = GotFile();
    // Giving G: a third name makes a repeated run visible: it would bring NEWNAME back, while
    // OTHER shows that nothing was run.
    auto relabel = testsupport::run({"mlabel", "-i", GAt(), "::OTHER"});
    ASSERT_EQ(relabel.status, 0) << relabel.out;
    KXBatchMgrExec again;
    EXPECT_EQ(again.ReadBatchList(kFile), KX_ERR_BATCH_PROCESSED);
    EXPECT_EQ(again.tagged, 0u);
    EXPECT_EQ(GotFile(), tagged);
    EXPECT_NE(GLabel().find("OTHER"), std::string::npos) << GLabel();
}

// The file is written while the disks still match it, then disk 0 or the record is changed and the
// library opened again. The comparison belongs to ReadBatchList, so a refused file never gets as
// far as ExecuteList.
TEST_F(BatchExecutor, ChangedDisksStopTheFileBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> sfdisk;  // edit of disk 0 after the file was written
        std::string script;
        int cylinderShift;  // change of the recorded cylinder count
        bool otherDisk;     // an operation names a disk without DISK_CONFIG
        KXRESULT code;
        const char* trace;
    };
    // Disk 0 has 12 cylinders. A recorded 11 or 13 is accepted and a recorded 14 is refused, so
    // the count may differ by one. The shifted start is 48195 - 16065 = 32130, and a code of 0
    // means the file must run.
    std::vector<Case> cases = {
        {"start shifted by one cylinder", {"-N", "2"}, "32130,16065\n", 0, false, 625, "Start Sects don't match"},
        {"partition deleted", {"--delete", "2"}, "", 0, false, 625, "Start Sects don't match"},
        {"type byte changed", {"--part-type", "2", "6"}, "", 0, false, 625, "Partition types don't match"},
        {"two cylinders more recorded", {}, "", 2, false, 627, "Geometry Doesn't Match: di->Cylinders"},
        {"one cylinder more recorded", {}, "", 1, false, 0, nullptr},
        {"one cylinder less recorded", {}, "", -1, false, 0, nullptr},
        {"operation on an unrecorded disk", {}, "", 0, true, 626, "not in the CommonList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is still open from SetUp or from the case before, so it is closed before the
        // machine is made anew.
        CloseLibrary();
        Make("mixed");
        ASSERT_EQ(OpenLibrary(), KX_OK);
        KXBatchLists lists;
        RecordConfig(&lists, !c.otherDisk);
        // The record is altered and the disk left alone. The cast is needed because the sum is an
        // int.
        for (DiskConfigCheck* dc = lists.dcHead; dc; dc = dc->next)
            if (dc->diskNumber == 0) dc->cylinders = static_cast<u16>(dc->cylinders + c.cylinderShift);
        if (c.otherDisk) {
            // The delete goes in ahead of the label operation, so the label check at the end also
            // shows that the later, valid operation did not run.
            auto onDisk1 = kG;
            onDisk1.diskNumber = 1;
            lists.AddOperation(new KXBatchDelete(onDisk1));
        }
        lists.AddOperation(new KXBatchSetVolLabel(kG, kxBatchLabel("NEWNAME")));
        std::string file = FileText(&lists);
        PutFile(file);
        if (!c.sfdisk.empty()) Sfdisk(c.sfdisk, c.script);
        // The library had opened the disks before sfdisk edited the image; only opening it again
        // gives the executor the edited partition table to compare with.
        CloseLibrary();
        ASSERT_EQ(OpenLibrary(), KX_OK);
        Trace();
        KXBatchMgrExec exec;
        EXPECT_EQ(exec.ReadBatchList(kFile), c.code);
        std::string trace = Trace();
        if (c.trace) {
            EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        }
        if (c.code) {
            // For code 625 the file begins with "BATCH_FILE_PROCESSED Error 625 reading the batch
            // file." and the old content follows unchanged.
            EXPECT_EQ(GotFile(), "BATCH_FILE_PROCESSED Error " + std::to_string(c.code) +
                                     " reading the batch file.\r\n" + file);
            EXPECT_EQ(exec.tagged, 1u);
            exec.PurgeLists();
        } else {
            EXPECT_EQ(exec.ExecuteList(), KX_OK);
        }
        bool renamed = GLabel().find("NEWNAME") != std::string::npos;
        // Compares both ways: the label must change for code 0 and must stay for the others.
        EXPECT_EQ(renamed, c.code == 0) << GLabel();
    }
}

}  // namespace

namespace {

// An operation that records what the run looked like while it ran.
struct Probe : KXBatchOperation {
    // The two vectors are borrowed and must outlive the run. An empty firstLine is allowed and
    // records no line.
    Probe(std::vector<std::pair<u32, u32>>* ranges, std::vector<std::string>* firstLines, KXRESULT result,
          int change, std::function<std::string()> firstLine)
        : KXBatchOperation(kG), ranges_(ranges), lines_(firstLines), result_(result), change_(change),
          firstLine_(std::move(firstLine)) {}
    // The type is only what the run is told; ExecuteOp below touches no partition.
    s16 GetOperationType() const override { return BATCH_HIDE; }
    KXRESULT ExecuteOp(u16, u16, int* changed) override {
        PROGRESS* scope = PROGRESS::Current();
        // 999 lies outside the expected 0 to 99, so an operation run without a progress scope
        // shows up as a wrong range instead of a crash.
        ranges_->emplace_back(scope ? scope->GetRangeStart() : 999, scope ? scope->GetRangeEnd() : 999);
        if (firstLine_) lines_->push_back(firstLine_());
        *changed = change_;
        // The change flag is set whatever the result is, which lets a probe fail after it has
        // changed something.
        return result_;
    }
    std::vector<std::pair<u32, u32>>* ranges_;
    std::vector<std::string>* lines_;
    KXRESULT result_;
    int change_;
    std::function<std::string()> firstLine_;
};

TEST_F(BatchExecutor, ProgressRangesFollowTheOperationCount) {
    struct Case {
        u16 count;
        std::vector<std::pair<u32, u32>> some;  // expected ranges at the front
        std::pair<u32, u32> last;
    };
    // The expected bounds are i * 100 / count, cut off at 99. Three operations give 0, 33, 66 and
    // 99. With a hundred each one gets a single step, and the last starts and ends at 99.
    std::vector<Case> cases = {
        {1, {{0, 99}}, {0, 99}},
        {3, {{0, 33}, {33, 66}}, {66, 99}},
        {100, {{0, 1}, {1, 2}}, {99, 99}},
    };
    PutFile(LabelFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::pair<u32, u32>> ranges;
        std::vector<std::string> lines;
        KXBatchMgrExec exec;
        ASSERT_EQ(exec.ReadBatchList(kFile), KX_OK);
        // Reading ties the executor to the file; the purge then drops the label operation it read,
        // so that just the probes run and are counted.
        exec.PurgeLists();
        for (u16 i = 0; i < c.count; ++i) exec.AddBatchOperation(new Probe(&ranges, &lines, KX_OK, 0, nullptr));
        EXPECT_EQ(exec.ExecuteList(), KX_OK);
        EXPECT_EQ(exec.changed, 0u);
        // Must stop the test on a mismatch, since the lines below index into the vector and take
        // its last element.
        ASSERT_EQ(ranges.size(), c.count);
        for (std::size_t i = 0; i < c.some.size(); ++i) EXPECT_EQ(ranges[i], c.some[i]) << i;
        EXPECT_EQ(ranges.back(), c.last);
        // The run has tagged the file, and the next round's ReadBatchList would refuse it, so an
        // untagged one takes its place.
        PutFile(LabelFile());
    }
}

TEST_F(BatchExecutor, AFailureStopsTheListAndARunIsMarkedBeforeItChangesAnything) {
    std::string file = LabelFile();
    PutFile(file);
    std::vector<std::pair<u32, u32>> ranges;
    std::vector<std::string> lines;
    // Returns the last line of the file without its CR LF. In "A\r\nB\r\n" end is 4, the search
    // backwards from 3 finds the CR LF at 1, and the result is "B". The file must hold at least
    // two lines and end with CR LF.
    auto lastLine = [this] {
        std::string t = GotFile();
        std::size_t end = t.size() - 2, start = t.rfind("\r\n", end - 1);
        return t.substr(start + 2, end - start - 2);
    };
    KXBatchMgrExec exec;
    ASSERT_EQ(exec.ReadBatchList(kFile), KX_OK);
    exec.PurgeLists();
    // The second one changed the disks before it failed; the third never runs.
    exec.AddBatchOperation(new Probe(&ranges, &lines, KX_OK, 0, lastLine));
    exec.AddBatchOperation(new Probe(&ranges, &lines, 49, 1, lastLine));
    exec.AddBatchOperation(new Probe(&ranges, &lines, KX_OK, 0, nullptr));
    // The operation's own result comes back unchanged.
    EXPECT_EQ(exec.ExecuteList(), 49u);
    EXPECT_EQ(ranges.size(), 2u);
    // A change made by the operation that failed still counts.
    EXPECT_EQ(exec.changed, 1u);
    EXPECT_EQ(exec.tagged, 1u);
    // A run cut short at either point would have left the file marked with
    // the operations finished.
    EXPECT_EQ(lines, (std::vector<std::string>{"BATCH_FILE_RUNNING 00000 of 00003", "BATCH_FILE_RUNNING 00001 of 00003"}));
    // The running mark counts finished operations, while the tag names the failing one counted
    // from 1: "00001 of 00003" during the second, "operation 2 of 3" afterwards. The mark is gone
    // again and the content is as before.
    EXPECT_EQ(GotFile(), "BATCH_FILE_PROCESSED Error 49 executing operation 2 of 3\r\n" + file);
    // A run that failed halfway is not taken up again; the tag bars it just as a completed one
    // does.
    KXBatchMgrExec again;
    EXPECT_EQ(again.ReadBatchList(kFile), KX_ERR_BATCH_PROCESSED);
}

TEST_F(BatchExecutor, AMalformedFileRunsNothingAndCarriesItsCode) {
    struct Case {
        const char* name;
        std::string replace;  // the label line is replaced by this text
        KXRESULT code;
    };
    // Each text brings its own CR LF. 70000 is beyond the 65535 that 16 bits can hold, and the
    // DELETE line has 1107 characters where 1023 is the longest that fits.
    std::vector<Case> cases = {
        {"unknown first word", "RELABEL Drv:0\r\n", 603},
        {"label without its size", "LABEL Drv:0, OParClas:1\r\n", 616},
        {"disk number that does not fit", "DISK_CONFIG Drv:70000, Cylinders:1, Heads:1, SectsPerTrack:1\r\n", 611},
        {"CR without LF", "LABEL\rX\r\n", 603},
        {"line longer than the buffer", "DELETE " + std::string(1100, 'x') + "\r\n", 613},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = LabelFile();
        std::size_t at = file.find("LABEL ");
        ASSERT_NE(at, std::string::npos);
        // The length runs from the first letter of the line through its CR LF, so the replacement
        // takes the place of the whole line.
        file.replace(at, file.find("\r\n", at) + 2 - at, c.replace);
        PutFile(file);
        KXBatchMgrExec exec;
        EXPECT_EQ(exec.ReadBatchList(kFile), c.code);
        EXPECT_EQ(GotFile(), "BATCH_FILE_PROCESSED Error " + std::to_string(c.code) + " reading the batch file.\r\n" +
                                 file);
        exec.PurgeLists();
        // The configuration lines are still valid, so only the bad line can have kept the label
        // from changing.
        EXPECT_EQ(GLabel().find("NEWNAME"), std::string::npos);
    }
}

TEST_F(BatchExecutor, AMissingFileIsNotFoundAndNotCreated) {
    KXBatchMgrExec exec;
    EXPECT_EQ(exec.ReadBatchList(kFile), KX_ERR_BATCH_NOT_FOUND);
    // Starts as true so that the check passes only if Mtype itself reports the file missing.
    bool there = true;
    Mtype("/KX_AX20.KXB", &there);
    EXPECT_FALSE(there);
    EXPECT_EQ(exec.tagged, 0u);
}

}  // namespace
