// The file interface on host files of a machine's FAT16 C:, read back with
// mtools; the choice between host and engine files by partition record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/kxfile.h"
#include "core/kxmem.h"
#include "enginemachine.h"

namespace {

using enginetest::EngineMachine;

// Copies the result into a string and frees the buffer, so the table can compare plain values;
// "(null)" stands for no result.
std::string Complete(const char* path, partition_info_tag* pi) {
    char* out = nullptr;
    EXPECT_EQ(CreateCompletePath(path, pi, &out), 0);
    std::string s = out ? out : "(null)";
    kxFreeMemory(&out);
    return s;
}

TEST(CreateCompletePath, PutsThePartitionLetterInFront) {
    partition_info_tag d{};
    d.driveLetter = 'D';
    partition_info_tag none{};
    none.driveLetter = '*';
    // A leading backslash is not doubled, a path with its own drive letter is kept, and the letter
    // '*' or a missing record adds nothing. An empty path gives the root, "D:\".
    struct Case {
        const char* path;
        partition_info_tag* pi;
        const char* want;
    } cases[] = {
        {"x.txt", &d, "D:\\x.txt"},
        {"\\x.txt", &d, "D:\\x.txt"},
        {"C:\\x.txt", &d, "C:\\x.txt"},
        {"x.txt", &none, "x.txt"},
        {"x.txt", nullptr, "x.txt"},
        {"", &d, "D:\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(Complete(c.path, c.pi), c.want) << c.path;
    // Starts as a non-null junk pointer, so the null check below proves that the refusal cleared
    // it.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(CreateCompletePath(nullptr, &d, &out), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(out, nullptr);
}

// The five-byte buffer makes longer texts cross several reads. The loop ends on a failure or on a
// read that got nothing.
std::string ReadAll(FILE_BASE* f) {
    std::string s;
    char buf[5];
    u32 got = 0;
    while (kxFileRead(f, buf, sizeof buf, &got) == 0 && got > 0) s.append(buf, got);
    return s;
}

class HostFiles : public EngineMachine {};

TEST_F(HostFiles, OpenModesOnExistingAndMissingFiles) {
    // Each case writes "NEW" at the position the open left. Over "old text", read-write gives "NEW
    // text", append gives "old textNEW" and create gives "NEW". Append needs an existing file
    // here, unlike stream mode "a", and fails with 301 like the other modes that do not create.
    // Asking for text and binary together is refused with error 4 and leaves the file untouched.
    struct Case {
        u32 mode;
        const char* before;  // the file's text before the open; null: no file
        bool opens;
        // In the table 0x10000 goes with reading only and 0x20000 with writing; 0x100 goes with
        // text, and 0x200 with binary or with neither being named.
        u32 status;
        const char* traced;  // what the trace says of a failed open
        const char* after;   // the text once "NEW" was written (when it opens) and it closed; null: no file
    } cases[] = {
        {KXF_MODE_READ | KXF_MODE_BINARY, "old text", true, 0x10200, nullptr, "old text"},
        {KXF_MODE_READ | KXF_MODE_TEXT, "old text", true, 0x10100, nullptr, "old text"},
        {KXF_MODE_READ, nullptr, false, 0, "Error 301", nullptr},
        {KXF_MODE_READWRITE, "old text", true, 0x20200, nullptr, "NEW text"},
        {KXF_MODE_READWRITE, nullptr, false, 0, "Error 301", nullptr},
        {KXF_MODE_APPEND, "old text", true, 0x20200, nullptr, "old textNEW"},
        {KXF_MODE_APPEND, nullptr, false, 0, "Error 301", nullptr},
        {KXF_MODE_CREATE_NEW, "old text", false, 0, "Error 300", "old text"},
        {KXF_MODE_CREATE_NEW, nullptr, true, 0x20200, nullptr, "NEW"},
        {KXF_MODE_CREATE, "old text", true, 0x20200, nullptr, "NEW"},
        {KXF_MODE_CREATE | KXF_MODE_TEXT, nullptr, true, 0x20100, nullptr, "NEW"},
        {KXF_MODE_CREATE | KXF_MODE_TEXT | KXF_MODE_BINARY, "old text", false, 0, "Error 4", "old text"},
        {0x08, "old text", false, 0, "Error 4", "old text"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name per case keeps one case's file from affecting the next.
        std::string name = "M" + std::to_string(n++) + ".TXT";
        SCOPED_TRACE(name);
        if (c.before) mput("::/ARDENTIX/" + name, c.before);
        // Reading the trace here keeps earlier messages out of the log taken after the open.
        trace();
        std::string path = "C:\\ARDENTIX\\" + name;
        FILE_BASE* f = kxFileOpen(path.c_str(), c.mode, nullptr, nullptr);
        std::string log = trace();
        ASSERT_EQ(f != nullptr, c.opens) << log;
        if (f) {
            EXPECT_EQ(f->GetStatus(), c.status);
            u32 put = 0;
            // Tried on read-only files as well, where the call must refuse and report 0 bytes.
            int r = kxFileWrite(f, "NEW", 3, &put);
            bool writable = (c.status & KXF_STATUS_READ_WRITE) != 0;
            EXPECT_EQ(r, writable ? 0 : static_cast<int>(KX_ERR_BAD_ARGUMENT));
            EXPECT_EQ(put, writable ? 3u : 0u);
            if (!writable) {
                EXPECT_NE(trace().find("KXFAT_FILE::Write: ERROR! File not opened for writing. ulFlags == " +
                                       std::to_string(c.status) + ", kxRet == 0"),
                          std::string::npos);
            }
            // The file is closed before mtype looks, because closing is what brings the data to
            // the volume.
            EXPECT_EQ(kxFileClose(f), 0);
        } else {
            EXPECT_NE(log.find(c.traced), std::string::npos) << log;
        }
        // Tells a missing file from an empty one, since both would give an empty text.
        bool there = false;
        std::string text = mtype("::/ARDENTIX/" + name, &there);
        EXPECT_EQ(there, c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(text, c.after);
        }
    }
}

TEST_F(HostFiles, TextModeWritesCrLfAndReadsLf) {
    FILE_BASE* f = kxFileOpen("C:\\ARDENTIX\\TEXT.TXT", KXF_MODE_CREATE | KXF_MODE_TEXT, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    u32 put = 0;
    ASSERT_EQ(kxFileWrite(f, "a\nb\n", 4, &put), 0);
    // The count is of the caller's 4 bytes, not of the 6 that were stored.
    EXPECT_EQ(put, 4u);
    // Positions count the bytes in the file.
    EXPECT_EQ(f->GetPosition(), 6u);
    ASSERT_EQ(kxFileClose(f), 0);
    EXPECT_EQ(mtype("::/ARDENTIX/TEXT.TXT"), "a\r\nb\r\n");

    f = kxFileOpen("C:\\ARDENTIX\\TEXT.TXT", KXF_MODE_READ | KXF_MODE_TEXT, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "a\nb\n");
    kxFileClose(f);
    // Without the text flag the same file reads back byte for byte, which shows that the CRs are
    // in it.
    f = kxFileOpen("C:\\ARDENTIX\\TEXT.TXT", KXF_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "a\r\nb\r\n");
    kxFileClose(f);
}

TEST_F(HostFiles, StreamTextModeAtEveryReadSize) {
    // In "\r\r\n\n" the first CR is followed by another CR and stays, the second joins the LF
    // after it, and the last LF is copied: "\r\n\n". At size 1 each CR has to peek at the next
    // byte and, if that is no LF, step back.
    struct Case {
        const char* raw;
        const char* text;
    } cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\rb"},
        {"a\r", "a\r"},
        {"\r\r\n\n", "\r\n\n"},
        {"no breaks", "no breaks"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = "C:\\S" + std::to_string(n++) + ".TXT";
        // n was already advanced for the DOS path, so n - 1 names the same file for mtools.
        mput("::/S" + std::to_string(n - 1) + ".TXT", c.raw);
        // Reads of one byte put every CR at the end of a piece.
        for (u32 size : {1u, 2u, 64u}) {
            SCOPED_TRACE(std::string(c.raw) + " in pieces of " + std::to_string(size));
            KXSTREAM* s = kxFileOpen(path.c_str(), "rt");
            ASSERT_NE(s, nullptr);
            std::string got;
            char buf[64];
            while (u32 k = kxFileRead(s, buf, size)) got.append(buf, k);
            EXPECT_EQ(got, c.text);
            // The loop stops at the first read that returns 0; these two flags show that it was
            // the end of the data and not a failure.
            EXPECT_TRUE(kxStreamEof(s));
            EXPECT_FALSE(kxStreamError(s));
            EXPECT_EQ(kxFileClose(s), 0);
        }
    }
}

TEST_F(HostFiles, StreamModes) {
    // "r+b" overwrites the first three bytes of "old text" and gives "x\ny text", while "w"
    // empties the file first. A mode string that is refused must leave the old file as it was,
    // because parsing comes before the file is touched.
    struct Case {
        const char* mode;
        const char* before;  // null: no file
        bool opens;
        const char* after;  // once "x\ny" was written
    } cases[] = {
        {"w", "old", true, "x\r\ny"},
        {"wt", nullptr, true, "x\r\ny"},
        {"wb", "old", true, "x\ny"},
        {"w+b", nullptr, true, "x\ny"},
        {"ab", "old", true, "oldx\ny"},
        {"a", nullptr, true, "x\r\ny"},
        {"r+b", "old text", true, "x\ny text"},
        {"r", nullptr, false, nullptr},
        {"rw", "old", false, "old"},
        {"rbt", "old", false, "old"},
        {"r++", "old", false, "old"},
        {"x", "old", false, "old"},
        {"", "old", false, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "W" + std::to_string(n++) + ".TXT";
        SCOPED_TRACE(std::string("mode ") + c.mode);
        if (c.before) mput("::/" + name, c.before);
        KXSTREAM* s = kxFileOpen(("C:\\" + name).c_str(), c.mode);
        ASSERT_EQ(s != nullptr, c.opens);
        if (s) {
            // The count stays 3 in text mode too, where four bytes are stored.
            EXPECT_EQ(kxFileWrite(s, "x\ny", 3), 3u);
            EXPECT_EQ(kxFileClose(s), 0);
        }
        bool there = false;
        std::string text = mtype("::/" + name, &there);
        EXPECT_EQ(there, c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(text, c.after);
        }
    }
    // A null mode is refused before CreateFileA, so W0.TXT, written by the first case, is still
    // there for the checks below.
    EXPECT_EQ(kxFileOpen("C:\\W0.TXT", static_cast<const char*>(nullptr)), nullptr);

    // A stream opened for reading does not write, and the other way round.
    KXSTREAM* s = kxFileOpen("C:\\W0.TXT", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kxFileWrite(s, "z", 1), 0u);
    // The flag is what separates a refused write from one that merely wrote nothing.
    EXPECT_TRUE(kxStreamError(s));
    kxFileClose(s);
    s = kxFileOpen("C:\\W0.TXT", "ab");
    char c = 0;
    // "ab" allows writing only, so the read is refused without touching c.
    EXPECT_EQ(kxFileRead(s, &c, 1), 0u);
    EXPECT_TRUE(kxStreamError(s));
    kxFileClose(s);
    // Neither refused call changed the file, and opening it for append wrote nothing.
    EXPECT_EQ(mtype("::/W0.TXT"), "x\r\ny");
}

TEST_F(HostFiles, SetSizeCutsAShorterRewrite) {
    // One hundred old bytes, so a rewrite of 10 would leave 90 of them behind if the size were not
    // cut.
    mput("::/WINNT/BOOT.INI", std::string(100, 'o'));
    // Mode 514 opens the existing file for writing without emptying it, as the second open below
    // shows by keeping the ten digits.
    FILE_BASE* f = kxFileOpen("C:\\WINNT\\BOOT.INI", 514, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    u32 put = 0;
    ASSERT_EQ(kxFileWrite(f, "0123456789", 10, &put), 0);
    ASSERT_EQ(kxFileSetSize(f, 10), 0);
    u64 size = 0;
    ASSERT_EQ(kxFileSize(f, &size), 0);
    EXPECT_EQ(size, 10u);
    // The position stays where the writes left it.
    EXPECT_EQ(f->GetPosition(), 10u);
    ASSERT_EQ(kxFileClose(f), 0);
    EXPECT_EQ(mtype("::/WINNT/BOOT.INI"), "0123456789");

    f = kxFileOpen("C:\\WINNT\\BOOT.INI", 514, nullptr, nullptr);
    // Growing from 10 to 12 adds two zero bytes; the expected string is given its length because
    // the literal contains zeros.
    ASSERT_EQ(kxFileSetSize(f, 12), 0);
    kxFileClose(f);
    EXPECT_EQ(mtype("::/WINNT/BOOT.INI"), std::string("0123456789\0\0", 12));

    f = kxFileOpen("C:\\WINNT\\BOOT.INI", KXF_MODE_READ, nullptr, nullptr);
    // A file opened for reading refuses a new size, and the 12 bytes below show that nothing was
    // cut.
    EXPECT_EQ(kxFileSetSize(f, 0), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    kxFileClose(f);
    EXPECT_EQ(mtype("::/WINNT/BOOT.INI").size(), 12u);
}

TEST_F(HostFiles, DataThatCannotReachTheVolumeFailTheClose) {
    mput("::/KEEP.TXT", "kept");
    FILE_BASE* f = kxFileOpen("C:\\KEEP.TXT", 514, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    u32 put = 0;
    // The write reports success because the data have not reached the volume yet.
    ASSERT_EQ(kxFileWrite(f, "lost", 4, &put), 0);
    // Made read-only behind the program's back before the data go back.
    ASSERT_EQ(testsupport::run({"mattrib", "-i", at_, "+r", "::/KEEP.TXT"}).status, 0);
    // The loss shows only in the result of closing, so a caller that ignores it would believe the
    // data were saved.
    EXPECT_EQ(kxFileClose(f), static_cast<int>(KX_ERR_FILE_CLOSE));
    EXPECT_EQ(mtype("::/KEEP.TXT"), "kept");
}

TEST_F(HostFiles, ReadSeekAndSize) {
    std::string text;
    // The letters repeat every 26 bytes, so a read from a slightly wrong offset gives different
    // text.
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    mput("::/K.BIN", text);
    FILE_BASE* f = kxFileOpen("C:\\K.BIN", KXF_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    u64 size = 0;
    ASSERT_EQ(kxFileSize(f, &size), 0);
    EXPECT_EQ(size, 1000u);

    // A host file reads short at its end without an error.
    ASSERT_EQ(kxFileSeek(f, 950, KXF_SEEK_START), 0);
    char buf[100];
    u32 got = 0;
    // From 950 in a file of 1000 bytes only 50 of the 100 asked for remain; the result is still 0
    // and got carries the shortfall.
    EXPECT_EQ(kxFileRead(f, buf, 100, &got), 0);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(std::string(buf, 50), text.substr(950));
    EXPECT_EQ(f->GetPosition(), 1000u);

    // The cases run in order on one open file, so relative seeks build on the case before: 1000 -
    // 1000 is 0, then 10, then 10 + 5 is 15, then 1000 - 1 is 999. Going back 2000 from there
    // would land before the start and fails as a seek. An origin that is not one of the three is a
    // bad argument instead.
    struct Case {
        s64 offset;
        u32 origin;
        int result;
        u64 position;  // after a successful seek
    } cases[] = {
        {-1000, KXF_SEEK_END, 0, 0},
        {10, KXF_SEEK_START, 0, 10},
        {5, KXF_SEEK_CURRENT, 0, 15},
        {-1, KXF_SEEK_END, 0, 999},
        {s64{1} << 32, KXF_SEEK_START, static_cast<int>(KX_ERR_FILE_SEEK), 0},
        {-2000, KXF_SEEK_CURRENT, static_cast<int>(KX_ERR_FILE_SEEK), 0},
        {0, 0x3000, static_cast<int>(KX_ERR_BAD_ARGUMENT), 0},
        {0, 0, static_cast<int>(KX_ERR_BAD_ARGUMENT), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        EXPECT_EQ(kxFileSeek(f, c.offset, c.origin), c.result);
        // Position is checked only after a seek that succeeded; the table promises nothing for the
        // others.
        if (c.result == 0) {
            EXPECT_EQ(f->GetPosition(), c.position);
        }
    }
    // Size leaves the position alone.
    ASSERT_EQ(kxFileSeek(f, 123, KXF_SEEK_START), 0);
    ASSERT_EQ(kxFileSize(f, &size), 0);
    ASSERT_EQ(kxFileRead(f, buf, 1, &got), 0);
    // Byte 123 is 't', since 123 % 26 is 19.
    EXPECT_EQ(buf[0], text[123]);
    kxFileClose(f);
}

TEST_F(HostFiles, PathsAreCaseInsensitiveAndStayOnTheVolume) {
    // Created in mixed case and reopened in other cases, including the drive letter and the
    // directory.
    FILE_BASE* f = kxFileOpen("C:\\ARDENTIX\\Log.Txt", KXF_MODE_CREATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    u32 put = 0;
    kxFileWrite(f, "logged", 6, &put);
    ASSERT_EQ(kxFileClose(f), 0);
    f = kxFileOpen("c:\\ardentix\\LOG.TXT", KXF_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "logged");
    kxFileClose(f);

    trace();
    // "..", taken from the root, would leave the volume, so even creating is refused.
    EXPECT_EQ(kxFileOpen("C:\\..\\ESCAPE.TXT", KXF_MODE_CREATE, nullptr, nullptr), nullptr);
    EXPECT_NE(trace().find("Error 302"), std::string::npos);
    // The first ".." only returns to the root and the second would leave it, so the climb has to
    // be followed step by step.
    EXPECT_EQ(kxFileOpen("C:\\ARDENTIX\\..\\..\\ESCAPE.TXT", KXF_MODE_READ, nullptr, nullptr), nullptr);
}

TEST_F(HostFiles, Attributes) {
    mput("::/WINNT/BOOT.INI", "[boot loader]\r\n");
    // Starts with many bits set, so a value left unwritten would not match.
    u32 a = 0xFFFF;
    ASSERT_EQ(kxFileSetAttributes("C:\\WINNT\\BOOT.INI", KXF_ATTR_HIDDEN | KXF_ATTR_SYSTEM | KXF_ATTR_READONLY, nullptr),
              0);
    ASSERT_EQ(kxFileGetAttributes("c:\\winnt\\boot.ini", &a, nullptr), 0);
    EXPECT_EQ(a, KXF_ATTR_HIDDEN | KXF_ATTR_SYSTEM | KXF_ATTR_READONLY);
    // Asks mtools as well, so the attributes are checked on the volume itself and not only through
    // the calls that set them.
    auto r = testsupport::run({"mattrib", "-i", at_, "::/WINNT/BOOT.INI"});
    // Cut before the path, so that only the flag letters are searched and not letters of the file
    // name.
    std::string flags = r.out.substr(0, r.out.find("::/"));
    for (char bit : {'R', 'H', 'S'}) EXPECT_NE(flags.find(bit), std::string::npos) << r.out;
    // A read-only file does not open for writing.
    EXPECT_EQ(kxFileOpen("C:\\WINNT\\BOOT.INI", 514, nullptr, nullptr), nullptr);

    // Attributes are replaced, not added to: 0 clears the three set before.
    ASSERT_EQ(kxFileSetAttributes("C:\\WINNT\\BOOT.INI", 0, nullptr), 0);
    ASSERT_EQ(kxFileGetAttributes("C:\\WINNT\\BOOT.INI", &a, nullptr), 0);
    EXPECT_EQ(a, 0u);

    // A missing file gives each call its own error code, not the one of the failed open.
    EXPECT_EQ(kxFileGetAttributes("C:\\WINNT\\MISSING.INI", &a, nullptr), static_cast<int>(KX_ERR_FILE_GET_ATTRIBUTES));
    EXPECT_EQ(kxFileSetAttributes("C:\\WINNT\\MISSING.INI", 0, nullptr), static_cast<int>(KX_ERR_FILE_SET_ATTRIBUTES));
    EXPECT_EQ(kxFileGetAttributes(nullptr, &a, nullptr), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileSetAttributes(nullptr, 0, nullptr), static_cast<int>(KX_ERR_BAD_ARGUMENT));
}

TEST_F(HostFiles, PartitionRecordChoosesHostOrEngineFile) {
    mput("::/X.TXT", "on C");
    // Builds a record in which only kind, letter and flags vary; the type is fixed, which is why
    // the expected trace has type 6 in each case.
    auto record = [](u8 kind, char letter, u32 flags) {
        partition_info_tag pi{};
        pi.fsKind = kind;
        pi.type = 0x06;
        pi.driveLetter = letter;
        pi.flags = PI_VALID | flags;
        return pi;
    };
    // Only a lettered partition that is neither locked nor quarantined, opened without the engine
    // flag, gets a host file. The FAT and NTFS cases that end in kxRet 1 rely on no engine file
    // maker being set. A second path is refused with error 4 before that point, ext2 answers 1,
    // and kinds without an engine file answer 321.
    struct Case {
        const char* what;
        partition_info_tag pi;
        u32 mode;
        const char* secondPath;
        const char* traced;  // null: a host file on C: that opens
    } cases[] = {
        {"lettered FAT", record(FS_FAT, 'C', PI_LETTER_KNOWN), KXF_MODE_READ, nullptr, nullptr},
        {"lettered FAT, engine asked", record(FS_FAT, 'C', PI_LETTER_KNOWN), KXF_MODE_READ | KXF_MODE_ENGINE_IO,
         nullptr, "Using Tolvane FAT file I/O library\nkxFileOpen: Initing file object (kxRet == 1)"},
        {"locked FAT", record(FS_FAT, 'C', PI_LETTER_KNOWN | PI_LOCKED), KXF_MODE_READ, nullptr,
         "Using Tolvane FAT file I/O library\nkxFileOpen: Initing file object (kxRet == 1)"},
        {"FAT without letter", record(FS_FAT, '*', 0), KXF_MODE_READ, nullptr, "(kxRet == 1)"},
        {"letter not known", record(FS_FAT, 'C', 0), KXF_MODE_READ, nullptr, "(kxRet == 1)"},
        {"FAT with a second path", record(FS_FAT, '*', 0), KXF_MODE_READ, "\\other", "Error 4"},
        {"quarantined NTFS", record(FS_NTFS, 'C', PI_LETTER_KNOWN | PI_QUARANTINED), KXF_MODE_READ, nullptr,
         "Using Tolvane NTFS file I/O library\nkxFileOpen: Initing file object (kxRet == 1)"},
        {"FAT32", record(FS_FAT32, '*', 0), KXF_MODE_READ, nullptr, "Error 321"},
        {"ext2", record(FS_EXT2, '*', 0), KXF_MODE_READ, nullptr, "Error 1\n"},
        {"HPFS", record(FS_HPFS, '*', 0), KXF_MODE_READ, nullptr, "Error 321"},
    };
    // Not const, because kxFileOpen takes the record through a pointer it could write to.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace();
        FILE_BASE* f = kxFileOpen("X.TXT", c.mode, &c.pi, c.secondPath);
        std::string log = trace();
        char want[96];
        std::snprintf(want, sizeof want, "kxFileOpen: Partition type: 6, FS type: %x, DriveLetter: %c.",
                      static_cast<unsigned>(c.pi.fsKind), c.pi.driveLetter);
        EXPECT_NE(log.find(want), std::string::npos) << log;
        if (!c.traced) {
            ASSERT_NE(f, nullptr) << log;
            EXPECT_NE(log.find("Using standard file I/O library (fopen)"), std::string::npos);
            // The bare name was completed with the letter of the record.
            EXPECT_STREQ(f->GetCompletePath(), "C:\\X.TXT");
            EXPECT_EQ(ReadAll(f), "on C");
            kxFileClose(f);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_NE(log.find(c.traced), std::string::npos) << log;
        }
    }
    trace();
    // Asking for the engine without a record leaves no file system to choose, so this fails like
    // an unsupported kind.
    EXPECT_EQ(kxFileOpen("X.TXT", KXF_MODE_READ | KXF_MODE_ENGINE_IO, nullptr, nullptr), nullptr);
    EXPECT_NE(trace().find("Error 321"), std::string::npos);
}

TEST(FileCalls, NullArgumentsAreRefused) {
    // A real object that was never opened, so the null checks of the other arguments can be
    // reached.
    DOS_FILE unopened;
    char buf[4];
    // Starts at 9 so that the reset to 0 on failure can be seen.
    u32 n = 9;
    u64 size = 9;
    // The cast picks the overload, since a bare nullptr would fit the stream version as well.
    EXPECT_EQ(kxFileClose(static_cast<FILE_BASE*>(nullptr)), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileRead(nullptr, buf, 4, &n), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileRead(&unopened, buf, 4, nullptr), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileWrite(&unopened, nullptr, 4, &n), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileSeek(nullptr, 0, KXF_SEEK_START), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileSize(nullptr, &size), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(kxFileSetSize(nullptr, 0), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    // An object that was never opened refuses its operations.
    EXPECT_EQ(kxFileRead(&unopened, buf, 4, &n), static_cast<int>(KX_ERR_BAD_ARGUMENT));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kxFileSize(&unopened, &size), static_cast<int>(KX_ERR_FILE_SIZE));
    // A failed size query must not leave the old 9 behind.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kxFileOpen(static_cast<const char*>(nullptr), KXF_MODE_READ, nullptr, nullptr), nullptr);
}

}  // namespace
