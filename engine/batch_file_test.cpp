// The batch file on a machine's volume: reading it line by line, and
// replacing it without ever leaving a half-written file behind.
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "engine/batch_location.h"
#include "entest.h"

namespace {

using batchtest::Bare;
using batchtest::Id;
using batchtest::LineOf;
using batchtest::MemFile;

const char* const kPath = "C:\\KX_AX20.KXB";

// The tests call the file functions directly, without an executor. Content goes in and comes out
// through mtools, so what the engine wrote is judged by another FAT implementation.
class BatchFile : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("fat");
    }
    // A file of the expected content, written by the engine.
    KXRESULT WriteText(const std::string& text) {
        // The callback produces the content and its result decides whether the new file replaces
        // the old one. It captures by reference, which is enough as long as it runs within the
        // call.
        return kxWriteBatchFile(kPath, [&](KXBatchFile* f) { return f->Write(text.data(), static_cast<u32>(text.size())); });
    }
    // The name is the one kxBatchTempName makes from kPath; a file left under it means a
    // replacement was not cleaned up.
    bool TempLeft() {
        bool there = false;
        Mtype("/KX_AX20.$$$", &there);
        return there;
    }
};

// Each content is read twice, from the volume and from memory, and both ways must give the same
// result and the same number of operations.
TEST_F(BatchFile, TheReaderSplitsAtCrLfOnlyFromTheFileAndFromItsBytes) {
    KXBatchDelete del(Id(0, 1, 63, 32067, 4, 1, 'C', "SYSTEM"));
    const std::string d = Bare(LineOf(del));
    const std::string header = "VelmoraBatch Version:4.01    FileCreated: 01/02/03 04:05:06";
    struct Case {
        const char* name;
        std::string content;
        KXRESULT result;
        u16 operations;
    };
    // With a lone LF the header line swallows the first DELETE, hence no operation and no error.
    // An operation before the tag stays in the list although the read fails, so callers must go by
    // the result, not the count. The padded line is exactly 1023 characters before its CR LF, the
    // most that fits.
    std::vector<Case> cases = {
        {"last line without CR LF", header + "\r\n\r\n" + d + "\r\n" + d, 0, 2},
        {"empty lines anywhere", "\r\n" + header + "\r\n\r\n\r\n" + d + "\r\n\r\n", 0, 1},
        {"a lone LF is part of its line", header + "\n" + d + "\r\n", 0, 0},
        {"a lone CR at the end", header + "\r\n" + d + "\r", 603, 0},
        {"a CR before another character", header + "\r\n" + d + "\rX\r\n" + d + "\r\n", 603, 0},
        {"a line of blanks", header + "\r\n  \r\n" + d + "\r\n", 603, 0},
        {"the tag after operations", header + "\r\n" + d + "\r\nBATCH_FILE_PROCESSED \r\n" + d + "\r\n", 634, 1},
        {"the tag word with more text", "BATCH_FILE_PROCESSEDxyz\r\n" + header + "\r\n", 634, 0},
        {"a line longer than the buffer", header + "\r\n" + d + std::string(1100, 'x') + "\r\n" + d + "\r\n", 613, 0},
        {"a line that just fits", header + "\r\n" + d + std::string(1023 - d.size(), ' ') + "\r\n", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mput("/KX_AX20.KXB", c.content);
        KXBatchLists lists;
        EXPECT_EQ(kxReadBatchLists(kPath, &lists), c.result);
        EXPECT_EQ(lists.OperationCount(), c.operations);
        // The file's bytes already read split the same way.
        KXBatchLineReader reader;
        // The length is passed along, so no terminator is needed; the content must live as long as
        // the reader uses it.
        reader.OpenBytes(reinterpret_cast<const u8*>(c.content.data()), static_cast<u32>(c.content.size()));
        KXBatchLists fromBytes;
        EXPECT_EQ(kxReadBatchLines(&reader, &fromBytes), c.result);
        EXPECT_EQ(fromBytes.OperationCount(), c.operations);
    }
}

TEST_F(BatchFile, AMissingFileIsNotFound) {
    KXBatchLists lists;
    EXPECT_EQ(kxReadBatchLists(kPath, &lists), KX_ERR_BATCH_NOT_FOUND);
}

TEST_F(BatchFile, ANewFileReplacesTheOldOneAndLeavesNoTemporaryFile) {
    // The old text is the longer one, so writing over it in place would leave its tail behind the
    // new text and be noticed.
    Mput("/KX_AX20.KXB", "an old batch file that is longer than the new one\r\n");
    ASSERT_EQ(WriteText("new\r\n"), KX_OK);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), "new\r\n");
    EXPECT_FALSE(TempLeft());
    // And where there was none.
    Mtools({"mdel", "::/KX_AX20.KXB"});
    ASSERT_EQ(WriteText("first\r\n"), KX_OK);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), "first\r\n");
}

TEST_F(BatchFile, AFailedWriteKeepsTheOldFileAndLeavesNothingHalfWritten) {
    const std::string old = "VelmoraBatch Version:4.01    FileCreated: 01/02/03 04:05:06\r\n";
    Mput("/KX_AX20.KXB", old);
    KXBatchDelete del(Id(0, 1, 63, 32067, 4, 1, 'C', "SYSTEM"));
    // The write fails after two complete lines: cut there the file would
    // still parse and run a shorter list.
    KXRESULT r = kxWriteBatchFile(kPath, [&](KXBatchFile* f) -> KXRESULT {
        // Both lines must really be written; an early failure here would return its own code.
        if (KXRESULT e = del.WriteOp(f, 1)) return e;
        if (KXRESULT e = del.WriteOp(f, 1)) return e;
        return KX_ERR_BATCH_WRITE;
    });
    // The callback's error is handed through as it is.
    EXPECT_EQ(r, KX_ERR_BATCH_WRITE);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), old);
    EXPECT_FALSE(TempLeft());
}

TEST_F(BatchFile, AFileThatCannotBeReplacedStaysAsItWas) {
    const std::string old = "old\r\n";
    Mput("/KX_AX20.KXB", old);
    // The read-only attribute is on the target alone, so the volume itself can still be written
    // and a leftover temporary file would be possible.
    Mtools({"mattrib", "+r", "::/KX_AX20.KXB"});
    EXPECT_EQ(WriteText("new\r\n"), KX_ERR_BATCH_CREATE);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), old);
    EXPECT_FALSE(TempLeft());
}

TEST_F(BatchFile, AFileOnADiskThatCannotBeWrittenIsNotCreated) {
    Mput("/KX_AX20.KXB", "old\r\n");
    // The line break in the value puts a second key, read_only, into the same section of the ini
    // file.
    SetIni("bios", "0x80\nread_only = 1");
    EXPECT_EQ(WriteText("new\r\n"), KX_ERR_BATCH_CREATE);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), "old\r\n");
    EXPECT_FALSE(TempLeft());
}

TEST_F(BatchFile, TheTagGoesInFrontAndKeepsTheRest) {
    const std::string content = "VelmoraBatch Version:4.01    FileCreated: 01/02/03 04:05:06\r\n\r\nREBOOT_NEEDED\r\n";
    Mput("/KX_AX20.KXB", content);
    KXBatchLine tag;
    // The tag line gets its leading word and its CR LF here; the caller supplies only the text
    // between them.
    kxBatchTagLine(&tag, "Error 612 reading the batch file.");
    ASSERT_EQ(kxPrependBatchFile(kPath, tag.Text(), tag.Length()), KX_OK);
    EXPECT_EQ(Mtype("/KX_AX20.KXB"), "BATCH_FILE_PROCESSED Error 612 reading the batch file.\r\n" + content);
    EXPECT_FALSE(TempLeft());
    KXBatchLists lists;
    EXPECT_EQ(kxReadBatchLists(kPath, &lists), KX_ERR_BATCH_PROCESSED);
    Mtools({"mdel", "::/KX_AX20.KXB"});
    // Prepending needs an existing file and does not create one holding just a tag.
    EXPECT_EQ(kxPrependBatchFile(kPath, tag.Text(), tag.Length()), KX_ERR_FILE_OPEN);
}

// Only a dot after the last backslash starts an extension, so the one in "A.B" stays. Refused are
// a name that would be its own temporary name, a path without a file name, and a buffer that is
// too small: the first result needs 14 characters and the terminator, not 10.
TEST(BatchTempName, SitsBesideTheFile) {
    char out[64];
    ASSERT_TRUE(kxBatchTempName("C:\\KX_AX20.KXB", out, sizeof out));
    EXPECT_STREQ(out, "C:\\KX_AX20.$$$");
    ASSERT_TRUE(kxBatchTempName("D:\\BATCH\\NOEXT", out, sizeof out));
    EXPECT_STREQ(out, "D:\\BATCH\\NOEXT.$$$");
    ASSERT_TRUE(kxBatchTempName("D:\\A.B\\FILE", out, sizeof out));
    EXPECT_STREQ(out, "D:\\A.B\\FILE.$$$");
    EXPECT_FALSE(kxBatchTempName("C:\\ODD.$$$", out, sizeof out));
    EXPECT_FALSE(kxBatchTempName("C:\\", out, sizeof out));
    EXPECT_FALSE(kxBatchTempName("C:\\KX_AX20.KXB", out, 10));
}

}  // namespace
