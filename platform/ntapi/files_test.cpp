// Files on the lettered volumes, checked against mtools.
#include "ntapi_fixture.h"

#include <vector>

namespace {

using namespace ntapitest;

// Each test gets its own "mixed" machine, acts on drive C: through the native calls and then looks
// at the volume with mtools, so the expected contents don't come from the code under test.
class NativeFiles : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        make("mixed");
        // mtools takes "image@@offset" with the offset in bytes. The C: volume begins at sector 63
        // of the first disk: 63 * 512 = 32256.
        c_ = image(0).string() + "@@" + std::to_string(63 * 512);
    }
    // A failed mtype gives "(missing)", so an absent file is told apart from an empty one, which
    // gives "".
    std::string mtype(const std::string& path) {
        auto r = testsupport::run({"mtype", "-i", c_, path});
        return r.status == 0 ? r.out : "(missing)";
    }
    std::string mattrib(const std::string& path) { return testsupport::run({"mattrib", "-i", c_, path}).out; }

    std::string c_;
};

// Without an offset the write goes to the handle's current position, which needs a synchronous
// handle. Only the status comes back; the byte count in io is dropped.
nt::NTSTATUS write(nt::HANDLE h, const std::string& s, nt::LARGE_INTEGER* at = nullptr) {
    nt::IO_STATUS_BLOCK io{};
    return nt::NtWriteFile(h, nullptr, nullptr, nullptr, &io, s.data(), static_cast<nt::ULONG>(s.size()), at, nullptr);
}

// A negative at passes no offset, so the read continues at the handle's position; 0 or more is
// passed on as an explicit offset.
std::pair<nt::NTSTATUS, std::string> read(nt::HANDLE h, nt::ULONG n, std::int64_t at = -1) {
    std::string buf(n, '\0');
    nt::IO_STATUS_BLOCK io{};
    nt::LARGE_INTEGER off{};
    off.QuadPart = at;
    nt::NTSTATUS st = nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, buf.data(), n, at < 0 ? nullptr : &off, nullptr);
    // Cuts the buffer to the bytes really read. As io starts zeroed, a call that fails without
    // filling it yields an empty string.
    buf.resize(io.Information);
    return {st, buf};
}

// NT wants SYNCHRONIZE on a handle opened for synchronous I/O, the kind that keeps a position of
// its own.
constexpr nt::ACCESS_MASK kRW = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;

TEST_F(NativeFiles, WrittenDataReachTheVolumeWhenTheHandleCloses) {
    Opened f = open("\\??\\C:\\NOTES.TXT", kRW, 0, nt::FILE_CREATE);
    ASSERT_EQ(f.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(f.information, nt::FILE_CREATED);
    EXPECT_EQ(mtype("::/NOTES.TXT"), "");  // created at once, empty
    ASSERT_EQ(write(f.handle, "first line\r\n"), nt::STATUS_SUCCESS);
    // No offset: this continues at byte 12, where the first write ended.
    ASSERT_EQ(write(f.handle, "second\r\n"), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::NtClose(f.handle), nt::STATUS_SUCCESS);
    EXPECT_EQ(mtype("::/NOTES.TXT"), "first line\r\nsecond\r\n");

    // The lower-case name must find the file that was created in upper case.
    Opened again = open("\\??\\C:\\notes.txt", kRW, 0, nt::FILE_OPEN);
    ASSERT_EQ(again.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(read(again.handle, 5).second, "first");
    nt::LARGE_INTEGER at{};
    // In "first line" the word "line" starts at byte 6, so the write replaces bytes 6 to 9 in
    // place.
    at.QuadPart = 6;
    ASSERT_EQ(write(again.handle, "LINE", &at), nt::STATUS_SUCCESS);
    nt::FILE_STANDARD_INFORMATION st{};
    nt::IO_STATUS_BLOCK io{};
    ASSERT_EQ(nt::NtQueryInformationFile(again.handle, &io, &st, sizeof st, nt::FileStandardInformation),
              nt::STATUS_SUCCESS);
    // 12 bytes of the first line and 8 of the second; a write inside the file doesn't lengthen it.
    EXPECT_EQ(st.EndOfFile.QuadPart, 20);
    nt::FILE_END_OF_FILE_INFORMATION eof{};
    // Cutting at 12 keeps the first line with its CR LF and drops the second.
    eof.EndOfFile.QuadPart = 12;
    ASSERT_EQ(nt::NtSetInformationFile(again.handle, &io, &eof, sizeof eof, nt::FileEndOfFileInformation),
              nt::STATUS_SUCCESS);
    // The close comes before mtype because changed data reach the image only then.
    nt::NtClose(again.handle);
    EXPECT_EQ(mtype("::/NOTES.TXT"), "first LINE\r\n");
}

// The rows run in order on one volume, so the refused ones must leave BOOT.INI in place, still
// hidden and system, for the rows after them. The one row that succeeds on it comes after those
// that must fail.
TEST_F(NativeFiles, Dispositions) {
    struct Case {
        const char* what;
        const char* name;
        nt::ULONG disposition;
        nt::ULONG attributes;
        nt::NTSTATUS status;
        // Compared only when the open succeeds; the 0 in the failing rows is a filler.
        nt::ULONG_PTR information;
    } cases[] = {
        {"open a missing file", "\\??\\C:\\NONE.TXT", nt::FILE_OPEN, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {"overwrite a missing file", "\\??\\C:\\NONE.TXT", nt::FILE_OVERWRITE, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {"create in a missing folder", "\\??\\C:\\NODIR\\A.TXT", nt::FILE_CREATE, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_OBJECT_PATH_NOT_FOUND, 0},
        {"create what exists", "\\??\\C:\\BOOT.INI", nt::FILE_CREATE, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_OBJECT_NAME_COLLISION, 0},
        // boot.ini is hidden and a system file: replacing it must ask for both again.
        {"overwrite a hidden system file as normal", "\\??\\C:\\BOOT.INI", nt::FILE_OVERWRITE_IF,
         nt::FILE_ATTRIBUTE_NORMAL, nt::STATUS_ACCESS_DENIED, 0},
        {"supersede it hidden only", "\\??\\C:\\BOOT.INI", nt::FILE_SUPERSEDE, nt::FILE_ATTRIBUTE_HIDDEN,
         nt::STATUS_ACCESS_DENIED, 0},
        {"overwrite it hidden and system", "\\??\\C:\\BOOT.INI", nt::FILE_OVERWRITE_IF,
         nt::FILE_ATTRIBUTE_HIDDEN | nt::FILE_ATTRIBUTE_SYSTEM, nt::STATUS_SUCCESS, nt::FILE_OVERWRITTEN},
        {"open a folder as a file", "\\??\\C:\\WINNT", nt::FILE_OPEN, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_FILE_IS_A_DIRECTORY, 0},
        // FAT32 and ext2 volumes have no letter and no file system driver on NT 4.0.
        {"a FAT32 volume", "\\Device\\Harddisk0\\Partition3\\A.TXT", nt::FILE_OPEN_IF, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_UNRECOGNIZED_VOLUME, 0},
        {"the whole disk", "\\Device\\Harddisk0\\Partition0\\A.TXT", nt::FILE_OPEN_IF, nt::FILE_ATTRIBUTE_NORMAL,
         nt::STATUS_OBJECT_PATH_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        Opened f = open(c.name, kRW, 0, c.disposition, c.attributes);
        EXPECT_EQ(f.status, c.status) << c.what;
        if (f.status == nt::STATUS_SUCCESS) {
            EXPECT_EQ(f.information, c.information) << c.what;
            // Opened with share 0, so a handle left open here would turn later opens of the same
            // file into sharing violations.
            nt::NtClose(f.handle);
        }
    }
    // The overwritten boot.ini is empty and keeps both attributes.
    EXPECT_EQ(mtype("::/BOOT.INI"), "");
    // mattrib prints the letters of set attributes side by side, so "SH" is found only if system
    // and hidden are both set.
    EXPECT_NE(mattrib("::/BOOT.INI").find("SH"), std::string::npos) << mattrib("::/BOOT.INI");
}

TEST_F(NativeFiles, ReadsAtAndAcrossTheEnd) {
    Opened f = open("\\??\\C:\\SHORT.TXT", kRW, 0, nt::FILE_CREATE);
    ASSERT_EQ(f.status, nt::STATUS_SUCCESS);
    ASSERT_EQ(write(f.handle, "0123456789"), nt::STATUS_SUCCESS);
    // The file has 10 bytes: 100 asked from offset 4 give the 6 that remain, and a short read is
    // still a success.
    auto [st, data] = read(f.handle, 100, 4);
    EXPECT_EQ(st, nt::STATUS_SUCCESS);
    EXPECT_EQ(data, "456789");
    // The position is 10, where the write and the read before both ended, so nothing is left.
    EXPECT_EQ(read(f.handle, 100).first, nt::STATUS_END_OF_FILE);
    // Offset 10 equals the length and is already past the last byte, 9.
    EXPECT_EQ(read(f.handle, 1, 10).first, nt::STATUS_END_OF_FILE);
    nt::NtClose(f.handle);

    // A handle without a position must say where.
    Name n("\\??\\C:\\SHORT.TXT");
    // Opened below with neither synchronous option, so the handle keeps no position for a read
    // without an offset to use.
    nt::HANDLE async = nullptr;
    nt::IO_STATUS_BLOCK io{};
    ASSERT_EQ(nt::NtCreateFile(&async, nt::GENERIC_READ, n.attributes(), &io, nullptr, 0, nt::FILE_SHARE_READ,
                               nt::FILE_OPEN, nt::FILE_NON_DIRECTORY_FILE, nullptr, 0),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(read(async, 4).first, nt::STATUS_INVALID_PARAMETER);
    // The same handle works once the offset is given, so the refusal above came from the missing
    // position and not from the access.
    EXPECT_EQ(read(async, 4, 0).second, "0123");
    nt::NtClose(async);
}

TEST_F(NativeFiles, AppendAndSharing) {
    // Holds write access and shares reading only. Later opens are judged both ways: what they ask
    // against this share, and what they share against this access.
    Opened f = open("\\??\\C:\\LOG.TXT", kRW, nt::FILE_SHARE_READ, nt::FILE_CREATE);
    ASSERT_EQ(f.status, nt::STATUS_SUCCESS);
    ASSERT_EQ(write(f.handle, "one\r\n"), nt::STATUS_SUCCESS);
    // Another writer is refused while the first shares reading only.
    EXPECT_EQ(open("\\??\\C:\\LOG.TXT", kRW).status, nt::STATUS_SHARING_VIOLATION);
    // The reader has to share writing, since the first handle already has write access; with
    // FILE_SHARE_READ alone it would be refused too.
    Opened reader = open("\\??\\C:\\LOG.TXT", nt::GENERIC_READ | nt::SYNCHRONIZE, nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE);
    ASSERT_EQ(reader.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(read(reader.handle, 100).second, "one\r\n");  // the handles share the data
    nt::NtClose(reader.handle);
    // Both handles must be closed before the next open, which shares nothing.
    nt::NtClose(f.handle);

    // Append data only: every write goes to the end, whatever the position says.
    Opened a = open("\\??\\C:\\LOG.TXT", nt::FILE_APPEND_DATA | nt::SYNCHRONIZE, 0, nt::FILE_OPEN_IF);
    ASSERT_EQ(a.status, nt::STATUS_SUCCESS);
    // FILE_OPEN_IF found the file, so it is opened with its 5 bytes kept and not created.
    EXPECT_EQ(a.information, nt::FILE_OPENED);
    nt::LARGE_INTEGER zero{};
    // Offset 0 is given on purpose: if it were honoured, "two" would replace "one", as both lines
    // are 5 bytes long.
    ASSERT_EQ(write(a.handle, "two\r\n", &zero), nt::STATUS_SUCCESS);
    // The handle was granted appending but no FILE_READ_DATA.
    EXPECT_EQ(read(a.handle, 4, 0).first, nt::STATUS_ACCESS_DENIED);
    nt::NtClose(a.handle);
    EXPECT_EQ(mtype("::/LOG.TXT"), "one\r\ntwo\r\n");
}

TEST_F(NativeFiles, DeleteOnCloseAndReadOnlyFiles) {
    Name n("\\??\\C:\\SCRATCH.TMP");
    nt::HANDLE h = nullptr;
    nt::IO_STATUS_BLOCK io{};
    // NT asks for DELETE access with FILE_DELETE_ON_CLOSE. Neither synchronous option is set, so
    // the writes below need an offset.
    ASSERT_EQ(nt::NtCreateFile(&h, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::DELETE, n.attributes(), &io, nullptr,
                               nt::FILE_ATTRIBUTE_NORMAL, 0, nt::FILE_SUPERSEDE,
                               nt::FILE_DELETE_ON_CLOSE | nt::FILE_WRITE_THROUGH, nullptr, 0),
              nt::STATUS_SUCCESS);
    ASSERT_EQ(write(h, "temporary", nullptr), nt::STATUS_INVALID_PARAMETER);  // not synchronous
    nt::LARGE_INTEGER zero{};
    ASSERT_EQ(write(h, "temporary", &zero), nt::STATUS_SUCCESS);
    // The file exists on the volume from the open on, but the 9 bytes written aren't there yet,
    // even with FILE_WRITE_THROUGH.
    EXPECT_EQ(mtype("::/SCRATCH.TMP"), "");
    nt::NtClose(h);
    EXPECT_EQ(mtype("::/SCRATCH.TMP"), "(missing)");

    // A read-only file opens for reading only; its attribute can be cleared.
    ASSERT_EQ(testsupport::run({"mcopy", "-i", c_, "/dev/null", "::/RO.TXT"}).status, 0);
    ASSERT_EQ(testsupport::run({"mattrib", "-i", c_, "+r", "::/RO.TXT"}).status, 0);
    EXPECT_EQ(open("\\??\\C:\\RO.TXT", kRW).status, nt::STATUS_ACCESS_DENIED);
    // Asks for attribute rights and no data rights, so the read-only attribute doesn't stand in
    // the way as it did for kRW.
    Opened attr = open("\\??\\C:\\RO.TXT", nt::FILE_READ_ATTRIBUTES | nt::FILE_WRITE_ATTRIBUTES | nt::SYNCHRONIZE);
    ASSERT_EQ(attr.status, nt::STATUS_SUCCESS);
    nt::FILE_BASIC_INFORMATION b{};
    ASSERT_EQ(nt::NtQueryInformationFile(attr.handle, &io, &b, sizeof b, nt::FileBasicInformation), nt::STATUS_SUCCESS);
    EXPECT_EQ(b.FileAttributes & nt::FILE_ATTRIBUTE_READONLY, nt::FILE_ATTRIBUTE_READONLY);
    // The new value replaces the whole attribute set, so naming only ARCHIVE clears READONLY. The
    // times go back as they were queried.
    b.FileAttributes = nt::FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_EQ(nt::NtSetInformationFile(attr.handle, &io, &b, sizeof b, nt::FileBasicInformation), nt::STATUS_SUCCESS);
    nt::NtClose(attr.handle);
    // The open refused before must now succeed, which shows that the change outlived the handle
    // that made it.
    Opened rw = open("\\??\\C:\\RO.TXT", kRW);
    EXPECT_EQ(rw.status, nt::STATUS_SUCCESS);
    nt::NtClose(rw.handle);
}

}  // namespace
