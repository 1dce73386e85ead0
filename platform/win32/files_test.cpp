// Files on a lettered volume through the Win32 calls, checked with mtools.
#include "machine/disk.h"
#include "testsupport.h"
#include "win32/machine_access.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using testsupport::run;

// Gives each test a fresh machine with a FAT disk in a temporary folder. Tests act through the
// Win32 calls and check through mtools, which reads the image on its own, so an error in the file
// layer cannot hide behind itself.
class VolumeFiles : public testing::Test {
protected:
    void SetUp() override {
        // Keeps mtools from refusing the image over its own sanity checks of the file system.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        testsupport::make_machine(dir_.path() / "m", "fat");
        testsupport::use_machine(dir_.path() / "m");
        win32::ResetForTests();
        image_ = (dir_.path() / "m/disks/disk0.img").string();
        unsigned char mbr[512] = {};
        // The first partition entry starts at 0x1BE and holds its start sector 8 bytes in, at
        // 0x1C6, as four bytes with the lowest first. A failed read leaves the zeroed buffer,
        // which the assertion on start catches.
        std::ifstream(image_, std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof mbr);
        // C: is the first entry of the table.
        std::uint32_t start = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
        ASSERT_NE(start, 0u);
        // mtools takes "image@@offset" with the offset in bytes. Start sector 63, for example,
        // gives 63 * 512 = 32256. The product is taken in 64 bits so that a partition far into the
        // disk does not wrap.
        at_ = image_ + "@@" + std::to_string(std::uint64_t{start} * 512);
    }
    // Runs before dir_ is destroyed, so the Win32 state is reset while the machine's folder still
    // exists.
    void TearDown() override { win32::ResetForTests(); }

    // The file as mtools reads it; "" with ok false when it is not there.
    std::string mtype(const std::string& path, bool* ok = nullptr) {
        auto r = run({"mtype", "-i", at_, path});
        if (ok) *ok = r.status == 0;
        return r.status == 0 ? r.out : "";
    }
    // Puts a file on the volume without the Win32 calls, by way of a host file. The -o option lets
    // mcopy overwrite without asking. A failed assertion here leaves only this helper, not the
    // calling test.
    void mput(const std::string& path, const std::string& text) {
        auto local = dir_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        ASSERT_EQ(run({"mcopy", "-o", "-i", at_, local.string(), path}).status, 0);
    }

    testsupport::TempDir dir_;
    std::string image_, at_;
};

// Shares reading and writing by default, so a sharing conflict arises only in a test that asks for
// it.
HANDLE open(const char* name, DWORD access, DWORD disposition, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads from the handle's current position until a read gives 0 bytes or fails. With 18 bytes the
// reads give 7, 7, 4 and then 0.
std::string read_all(HANDLE h) {
    std::string s;
    char buf[7];  // odd size: several reads and a short one at the end
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
    return s;
}

// A short write counts as a failure, even when the call itself reports success.
bool write(HANDLE h, const std::string& s) {
    DWORD put = 0;
    return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &put, nullptr) && put == s.size();
}

TEST_F(VolumeFiles, WrittenFileReachesTheVolumeOnCloseAndReadsBackWithAnyCase) {
    HANDLE h = open("C:\\ARDENTIX\\Notes.TXT", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(write(h, "first line\r\nsecond"));
    // Staged until the handle closes.
    EXPECT_EQ(mtype("::/ARDENTIX/NOTES.TXT"), "");
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(mtype("::/ARDENTIX/NOTES.TXT"), "first line\r\nsecond");

    // Other slashes, another case and a ".." step must all lead to the file written above.
    h = open("c:/ardentix/../ARDENTIX/notes.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // Starts at 1 so that the 0 expected below proves the call stored the high half.
    DWORD high = 1;
    // 10 characters, 2 for the line end and 6 more make 18.
    EXPECT_EQ(GetFileSize(h, &high), 18u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(read_all(h), "first line\r\nsecond");
    ASSERT_TRUE(CloseHandle(h));
}

// Runs the dispositions with and without the file in place. An empty contentAfter means an empty
// file, null means no file at all, and the flag there tells the two apart.
TEST_F(VolumeFiles, DispositionsOnExistingAndMissingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD lastError;
        const char* contentAfter;  // on the volume once closed; null: no file
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old text"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old text"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old text"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old text"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own, F0.TXT, F1.TXT and so on, keeps one case's file from changing whether
        // the next one's exists.
        std::string name = "F" + std::to_string(n++) + ".TXT";
        if (c.exists) mput("::/" + name, "old text");
        HANDLE h = open(("C:\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, c.disposition);
        // Taken right after the open, before the mtools run and the checks can change it.
        DWORD err = GetLastError();
        SCOPED_TRACE(name);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(err, c.lastError);
        // Creation and truncation reach the volume at once.
        bool there = false;
        // The handle is still open here, so an empty file seen now was made by the open and not by
        // the close.
        std::string text = mtype("::/" + name, &there);
        EXPECT_EQ(there, c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(text, c.contentAfter);
        }
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
}

// A file made or emptied at its open is on the volume at once, but only its
// close takes it to the host disk, in the one flush that also carries what
// was written into it: a writer's create, write and close is one sync.
TEST_F(VolumeFiles, CreationReachesTheHostWithTheClose) {
    struct Case {
        const char* what;
        DWORD disposition;
        bool exists;
        const char* text;  // written before the close; "" for none
    } cases[] = {
        {"made and written", CREATE_ALWAYS, false, "made"},
        {"made, left empty", CREATE_NEW, false, ""},
        {"emptied and written again", CREATE_ALWAYS, true, "again"},
        {"emptied, left empty", TRUNCATE_EXISTING, true, ""},
    };
    machine::Machine* m = win32::LoadedMachine();
    ASSERT_NE(m, nullptr);
    machine::Disk& d = *m->disk(0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "S" + std::to_string(n++) + ".TXT";
        if (c.exists) mput("::/" + name, "old text");
        // Marks the disk as written and flushes it, so that the count taken next starts with
        // nothing pending from the setup.
        d.mark_written();
        ASSERT_EQ(d.flush(), 0u);
        const std::uint64_t syncs = d.host_syncs();
        HANDLE h = open(("C:\\" + name).c_str(), GENERIC_WRITE, c.disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        // The open has changed the volume but must not have synced the host disk.
        EXPECT_EQ(d.host_syncs(), syncs);
        bool there = false;
        EXPECT_EQ(mtype("::/" + name, &there), "");
        EXPECT_TRUE(there);
        // With text the close takes the path that writes the data; without it, the path that only
        // syncs. Both must cost exactly one sync.
        if (*c.text) {
            ASSERT_TRUE(write(h, c.text));
        }
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(d.host_syncs(), syncs + 1);
        EXPECT_EQ(mtype("::/" + name, &there), c.text);
        EXPECT_TRUE(there);
        // Nothing is left for a later flush to take.
        ASSERT_EQ(d.flush(), 0u);
        // An unchanged count shows that the close left no written data behind.
        EXPECT_EQ(d.host_syncs(), syncs + 1);
    }
}

TEST_F(VolumeFiles, SetEndOfFileShortensAndExtendsWithZeros) {
    mput("::/SIZE.BIN", "0123456789");
    HANDLE h = open("C:\\SIZE.BIN", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER d;
    // Position 4 becomes the new size, so "0123" stays of the ten digits.
    d.QuadPart = 4;
    ASSERT_TRUE(SetFilePointerEx(h, d, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(mtype("::/SIZE.BIN"), "0123");

    h = open("C:\\SIZE.BIN", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    // Two past the end of the 4-byte file is position 6, so the extension adds two zero bytes.
    d.QuadPart = 2;
    ASSERT_TRUE(SetFilePointerEx(h, d, nullptr, FILE_END));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(CloseHandle(h));
    // The length is given because a plain C string would end at the first zero byte.
    EXPECT_EQ(mtype("::/SIZE.BIN"), std::string("0123\0\0", 6));
}

TEST_F(VolumeFiles, WriteAfterTheEndFillsTheGapWithZeros) {
    HANDLE h = open("C:\\GAP.BIN", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER d;
    // In an empty file, position 3 plus one written byte makes 4 bytes, the first three of them
    // zeros.
    d.QuadPart = 3;
    ASSERT_TRUE(SetFilePointerEx(h, d, nullptr, FILE_BEGIN));
    ASSERT_TRUE(write(h, "x"));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(mtype("::/GAP.BIN"), std::string("\0\0\0x", 4));
}

// The second open spells the name in another case and still has to join the first one's data.
TEST_F(VolumeFiles, HandlesOnOneFileShareItsData) {
    HANDLE a = open("C:\\SHARED.TXT", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE b = open("c:\\shared.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write(a, "seen by both"));
    // Nothing is on the volume yet, so b can get the text only from the shared copy. It reads from
    // the start although a has moved on by 12 bytes, as each handle keeps its own position.
    EXPECT_EQ(read_all(b), "seen by both");
    // This close writes the text back; closing b then finds nothing left to write.
    ASSERT_TRUE(CloseHandle(a));
    ASSERT_TRUE(CloseHandle(b));
    EXPECT_EQ(mtype("::/SHARED.TXT"), "seen by both");
}

TEST_F(VolumeFiles, RefusedRequests) {
    mput("::/RO.TXT", "keep");
    // Set through mtools, so the refusals below rest on the attribute stored on the volume and not
    // on a Win32 call.
    ASSERT_EQ(run({"mattrib", "-i", at_, "+r", "::/RO.TXT"}).status, 0);
    struct Case {
        const char* what;
        const char* name;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"climbs above the root", "C:\\..\\X.TXT", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"no folder", "C:\\NOWHERE\\X.TXT", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a folder", "C:\\WINNT", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"the root", "C:\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"no letter", "X.TXT", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"a wildcard", "C:\\*.TXT", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"no such volume", "Q:\\X.TXT", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"read-only file for writing", "C:\\RO.TXT", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"read-only file truncated", "C:\\RO.TXT", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"truncate without write access", "C:\\RO.TXT", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open(c.name, c.access, c.disposition), INVALID_HANDLE_VALUE);
        // The code matters as much as the refusal: a missing folder or volume gives "path not
        // found", a malformed name "invalid name".
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The refused CREATE_ALWAYS must fail before it empties the file.
    EXPECT_EQ(mtype("::/RO.TXT"), "keep");

    // A read handle does not write; a file opened elsewhere without sharing
    // cannot be opened again nor deleted.
    HANDLE h = open("C:\\RO.TXT", GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 7 to show that the refused write sets the count to 0.
    DWORD put = 7;
    EXPECT_FALSE(WriteFile(h, "x", 1, &put, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(put, 0u);
    // The first handle shares nothing, so even a second reader is turned away.
    EXPECT_EQ(open("C:\\RO.TXT", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The lower-case name must match the open handle's key.
    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD returned = 0;
    // A volume control code means nothing to a file handle and must be refused as an invalid
    // function.
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    ASSERT_TRUE(CloseHandle(h));
}

TEST_F(VolumeFiles, AttributesAndDelete) {
    mput("::/ATTR.TXT", "a");
    // Clears the archive attribute, which a newly copied file would otherwise carry, so that no
    // attribute is left and the query has to answer "normal".
    ASSERT_EQ(run({"mattrib", "-i", at_, "-a", "::/ATTR.TXT"}).status, 0);
    EXPECT_EQ(GetFileAttributesA("C:\\attr.txt"), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributesA("C:\\ATTR.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\ATTR.TXT"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(run({"mattrib", "-i", at_, "::/ATTR.TXT"}).out.find("R"), std::string::npos);
    // Masked because the folder may carry other attributes besides.
    EXPECT_EQ(GetFileAttributesA("C:\\WINNT") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    // Read-only files are not deleted; once "normal" again they are.
    EXPECT_FALSE(DeleteFileA("C:\\ATTR.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Stores no attribute at all, which lifts read-only and lets the deletion through.
    ASSERT_TRUE(SetFileAttributesA("C:\\ATTR.TXT", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileA("C:\\ATTR.TXT"));
    // Starts true so that only mtype failing to find the file can make the check pass.
    bool there = true;
    mtype("::/ATTR.TXT", &there);
    EXPECT_FALSE(there);

    EXPECT_EQ(GetFileAttributesA("C:\\MISSING.TXT"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\MISSING.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
