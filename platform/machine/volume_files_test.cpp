/*
 * Drives machine::VolumeFiles against disk images in temporary directories, then checks the
 * results both through the same interface and with outside tools, mtools and fsck.fat. The fixture
 * loads a machine from an ini file, and reload() swaps that configuration while the image and its
 * files stay, so a test can prepare files first and then add a fault, a fixed clock or a read-only
 * disk. The parameterized suite builds an image of its own for each FAT kind. The last test feeds
 * the DOS path parser alone, with no disk behind it.
 */
#include "machine/dos_path.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/volume_files.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testmachines;
namespace code = machine::code;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The CRLF line ends matter: read-back and mtype output are compared with this text byte for byte,
// so a newline translation on either path would fail the test.
const std::string kBootIni =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\n"
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Server Version 4.00\"\r\n";

class VolumeFiles : public testing::Test {
protected:
    void SetUp() override {
        file_machine(dir_.path());
        m_ = machine::Machine::load(dir_.path());
    }
    // Drops the old machine before the ini changes, so two machines never hold the same image at
    // once. Files written earlier remain on the disk.
    void reload(const std::string& ini) {
        m_.reset();
        testmachines::write_ini(dir_.path(), ini);
        m_ = machine::Machine::load(dir_.path());
    }
    // mtools takes a partition inside an image as "file@@offset" with the offset in bytes, while
    // start counts 512-byte sectors: sector 63 gives @@32256.
    std::string image_arg(std::uint64_t start) const {
        return (dir_.path() / "disks/disk0.img").string() + "@@" + std::to_string(start * 512);
    }
    // Fetched anew on each call, because reload() replaces the machine behind it.
    machine::VolumeFiles& files() { return m_->files(); }

    // Members are destroyed in reverse order, so the machine goes before the directory that holds
    // its images.
    testsupport::TempDir dir_;
    std::unique_ptr<machine::Machine> m_;
};

TEST_F(VolumeFiles, BootIniWrittenAndReadBackByteForByteAndMtypeSeesIt) {
    ASSERT_TRUE(files().make_directory("C:\\WINNT").ok());
    auto s = files().write_file("C:\\boot.ini", bytes(kBootIni));
    ASSERT_TRUE(s.ok()) << s.message;

    std::vector<std::uint8_t> back;
    s = files().read_file("c:\\BOOT.INI", back);  // names are case-insensitive, as on NT
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(back, bytes(kBootIni));

    // MTOOLS_SKIP_CHECK relaxes the sanity checks mtools makes on a file system's parameters.
    // Reading through mtype shows that the bytes are really on the FAT volume, not just remembered
    // by the machine.
    auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", image_arg(fs_c.start), "::/boot.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kBootIni);

    // Replacing keeps one file.
    ASSERT_TRUE(files().write_file("C:\\Boot.Ini", bytes("short")).ok());
    ASSERT_TRUE(files().read_file("C:\\boot.ini", back).ok());
    EXPECT_EQ(back, bytes("short"));
    std::vector<machine::DirEntry> root;
    ASSERT_TRUE(files().list_directory("C:\\", root).ok());
    // Counted by short name, which is the same for "boot.ini" and "Boot.Ini"; a second entry left
    // by the replacing write would make this 2.
    int boot_inis = 0;
    for (const auto& e : root) boot_inis += e.short_name == "BOOT.INI";
    EXPECT_EQ(boot_inis, 1);
}

TEST_F(VolumeFiles, BinaryFileInANestedFolderWithALongName) {
    std::vector<std::uint8_t> data(70000);
    // i * 31 alone repeats every 256 bytes, so i >> 9 shifts the pattern by one per 512-byte
    // block: byte 0 is 0 and byte 512 is 15873 mod 256 = 1. Swapped or repeated sectors therefore
    // show up in the comparison. The 70000 bytes also exceed what a 16-bit size can hold.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    // NUL, CR and LF in a row would expose code that treats the contents as text.
    data[100] = 0;
    data[101] = '\r';
    data[102] = '\n';
    ASSERT_TRUE(files().make_directory("C:\\WINNT").ok());
    ASSERT_TRUE(files().make_directory("C:\\WINNT\\system32").ok());
    auto s = files().write_file("C:/WINNT/System32/A long file name.bin", data);
    ASSERT_TRUE(s.ok()) << s.message;

    std::vector<std::uint8_t> back;
    // The "." is dropped and ".." cancels the SYSTEM32 before it, leaving the folder written
    // above, in another case.
    ASSERT_TRUE(files().read_file("C:\\winnt\\.\\SYSTEM32\\..\\system32\\a long file name.bin", back).ok());
    EXPECT_EQ(back, data);

    std::vector<machine::DirEntry> list;
    ASSERT_TRUE(files().list_directory("C:\\WINNT\\SYSTEM32", list).ok());
    // One entry means that the folder's own "." and ".." are not listed.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "A long file name.bin");
    EXPECT_FALSE(list[0].directory);
    EXPECT_EQ(list[0].size, data.size());
    // The 8.3 alias reaches the same file.
    ASSERT_TRUE(files().read_file("C:\\WINNT\\SYSTEM32\\" + list[0].short_name, back).ok());
    EXPECT_EQ(back, data);

    ASSERT_TRUE(files().list_directory("C:\\", list).ok());
    // The vector still held one entry from the previous listing, so a size of one also shows that
    // the call replaces its contents.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].directory);
}

TEST_F(VolumeFiles, ExistsDeleteAndAttributes) {
    ASSERT_TRUE(files().write_file("C:\\x.txt", bytes("x")).ok());
    bool found = false;
    ASSERT_TRUE(files().exists("C:\\X.TXT", found).ok());
    EXPECT_TRUE(found);
    // A missing parent folder is an answer of "no", not an error. found is still true from the
    // check before, so the call has to write false itself.
    ASSERT_TRUE(files().exists("C:\\nothere\\x.txt", found).ok());
    EXPECT_FALSE(found);

    // A read-only file cannot be replaced or deleted until the attribute goes.
    ASSERT_TRUE(files().set_attributes("C:\\x.txt", machine::kAttrReadOnly | machine::kAttrHidden).ok());
    std::uint8_t a = 0;
    ASSERT_TRUE(files().get_attributes("C:\\x.txt", a).ok());
    // Compared as a whole, since set_attributes replaces the full set: an archive bit left from
    // the write would fail here. For the same reason, setting only the archive bit below clears
    // read-only.
    EXPECT_EQ(a, machine::kAttrReadOnly | machine::kAttrHidden);
    EXPECT_EQ(files().remove_file("C:\\x.txt").code, code::access_denied);
    EXPECT_EQ(files().write_file("C:\\x.txt", bytes("y")).code, code::access_denied);
    ASSERT_TRUE(files().set_attributes("C:\\x.txt", machine::kAttrArchive).ok());

    ASSERT_TRUE(files().remove_file("C:\\x.txt").ok());
    ASSERT_TRUE(files().exists("C:\\x.txt", found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(files().remove_file("C:\\x.txt").code, code::file_not_found);
}

TEST_F(VolumeFiles, RefusalsCarryNtCodes) {
    ASSERT_TRUE(files().make_directory("C:\\DIR").ok());
    ASSERT_TRUE(files().write_file("C:\\file.txt", bytes("f")).ok());
    std::vector<std::uint8_t> data;
    std::vector<machine::DirEntry> list;
    // The calls run in order while the array is being filled, and the loop afterwards only
    // compares, so one wrong code does not hide the others. In "C:\DIR\..\..\x" the first ".."
    // removes DIR and the second has nothing left to remove, hence path_not_found.
    struct Case {
        const char* what;
        machine::FileStatus status;
        std::uint32_t code;
    } cases[] = {
        {"climb above the root", files().read_file("C:\\..\\boot.ini", data), code::path_not_found},
        {"climb above after a folder", files().write_file("C:\\DIR\\..\\..\\x", bytes("x")), code::path_not_found},
        {"wildcard", files().remove_file("C:\\*.txt"), code::invalid_name},
        {"mtools pattern", files().remove_file("C:\\fil[e].txt"), code::invalid_name},
        {"relative path", files().read_file("boot.ini", data), code::invalid_name},
        {"no such letter", files().read_file("Q:\\boot.ini", data), code::path_not_found},
        {"missing file", files().read_file("C:\\none.txt", data), code::file_not_found},
        {"missing folder", files().write_file("C:\\NONE\\x.txt", bytes("x")), code::path_not_found},
        {"a file as folder", files().read_file("C:\\file.txt\\x", data), code::path_not_found},
        {"read a folder", files().read_file("C:\\DIR", data), code::access_denied},
        {"write over a folder", files().write_file("C:\\dir", bytes("x")), code::access_denied},
        {"list a file", files().list_directory("C:\\file.txt", list), code::directory},
        {"folder exists", files().make_directory("C:\\dir"), code::already_exists},
        {"FAT32 volume has no letter", files().read_file("E:\\x", data), code::path_not_found},
        {"NTFS name over no NTFS volume", files().write_file("D:\\x", bytes("x")), code::unrecognized_volume},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.code, c.code) << c.what << ": " << c.status.message;
        EXPECT_FALSE(c.status.message.empty()) << c.what;
    }
}

TEST_F(VolumeFiles, WritesRefusedOnLockedVolumeAndReadOnlyDisk) {
    EXPECT_EQ(m_->lock_volume('C', 7), code::access_denied);  // the Windows volume
    // With Windows moved to D:, C: can be locked.
    reload(file_machine_ini("D:\\WINNT"));
    ASSERT_TRUE(files().write_file("C:\\keep.txt", bytes("keep")).ok());
    std::unique_ptr<machine::StagedFile> open;
    // Opened and filled before the lock but closed under it, so the refusal must come from a check
    // made at close.
    ASSERT_TRUE(files().open_for_write("C:\\late.txt", open).ok());
    ASSERT_TRUE(open->write("late", 4).ok());

    ASSERT_EQ(m_->lock_volume('C', 7), code::ok);
    EXPECT_EQ(files().write_file("C:\\new.txt", bytes("x")).code, code::drive_locked);
    EXPECT_EQ(files().remove_file("C:\\keep.txt").code, code::drive_locked);
    EXPECT_EQ(files().make_directory("C:\\D").code, code::drive_locked);
    EXPECT_EQ(open->close().code, code::drive_locked);  // locked since it was opened
    std::vector<std::uint8_t> data;
    // The lock stops changes, not reads.
    EXPECT_TRUE(files().read_file("C:\\keep.txt", data).ok());
    ASSERT_EQ(m_->unlock_volume('C', 7), code::ok);
    EXPECT_TRUE(files().write_file("C:\\new.txt", bytes("x")).ok());
    // Starts as true so that the call must clear it: the refused close may leave no file behind,
    // even after the unlock.
    bool found = true;
    ASSERT_TRUE(files().exists("C:\\late.txt", found).ok());
    EXPECT_FALSE(found);

    reload(file_machine_ini("C:\\WINNT", "read_only = 1\n"));
    auto image = dir_.path() / "disks/disk0.img";
    // Covers the image from sector 0 through the end of the C: partition, so partition table,
    // FATs, directories and data all take part in the comparison below.
    auto before = testsupport::read_bytes(image, 0, (fs_c.start + fs_c.sectors) * 512);
    EXPECT_EQ(files().write_file("C:\\new2.txt", bytes("x")).code, code::write_protect);
    EXPECT_EQ(files().remove_file("C:\\keep.txt").code, code::write_protect);
    EXPECT_EQ(files().set_attributes("C:\\keep.txt", 0).code, code::write_protect);
    EXPECT_TRUE(files().read_file("C:\\keep.txt", data).ok());
    // A refusal must come before anything is written; a half-made directory or FAT update would
    // differ here.
    EXPECT_EQ(testsupport::read_bytes(image, 0, before.size()), before);
}

// A change whose flush fails is not durable: the caller hears of it, while
// a change left for a later flush does not flush and succeeds.
TEST_F(VolumeFiles, AFailedFlushFailsTheChange) {
    // Made while flushes still work, so the cases below have files to act on.
    for (const char* name : {"C:\\gone.txt", "C:\\from.txt", "C:\\over.txt", "C:\\attr.txt"})
        ASSERT_TRUE(files().write_file(name, bytes(name)).ok()) << name;
    // From here on flushes of disk0 fail with 29, the code each case must hand back to its caller.
    reload(file_machine_ini() + "[faults]\ndisk0.flush.1-1000 = 29\n");
    std::unique_ptr<machine::StagedFile> unsynced;
    ASSERT_TRUE(files().open_for_write("C:\\later.txt", unsynced).ok());
    ASSERT_TRUE(unsynced->write("l", 1).ok());
    // Succeeds because it leaves the flush for later, and it creates the file that the replace and
    // sync cases use.
    EXPECT_TRUE(unsynced->close_unsynced().ok());
    std::unique_ptr<machine::StagedFile> synced;
    // Opening and writing succeed despite the fault; the error is due only at close().
    ASSERT_TRUE(files().open_for_write("C:\\closed.txt", synced).ok());
    ASSERT_TRUE(synced->write("c", 1).ok());
    struct Case {
        const char* what;
        machine::FileStatus status;
    };
    // Order matters: the second rename takes to.txt as its source, so it relies on the first
    // having moved the file although its flush failed. Had that been undone, the result would be a
    // missing file and not 29.
    const Case cases[] = {
        {"write a new file", files().write_file("C:\\new.txt", bytes("n"))},
        {"replace a file", files().write_file("C:\\later.txt", bytes("again"))},
        {"close a staged file", synced->close()},
        {"remove", files().remove_file("C:\\gone.txt")},
        {"rename to a free name", files().rename_file("C:\\from.txt", "C:\\to.txt")},
        {"rename over a file", files().rename_file("C:\\to.txt", "C:\\over.txt")},
        {"make a folder", files().make_directory("C:\\DIR")},
        {"set attributes", files().set_attributes("C:\\attr.txt", machine::kAttrHidden)},
        {"sync", files().sync("C:\\later.txt")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.code, 29u) << c.what << ": " << c.status.message;
        EXPECT_FALSE(c.status.message.empty()) << c.what;
    }
}

TEST_F(VolumeFiles, FilesGetTheMachineTime) {
    // The fixed clock lies far from the host's date, so the date mdir prints can only come from
    // the machine. The disk is the one SetUp() made.
    reload("[system]\nclock = 1999-06-01 12:00:00\n[disk0]\npath = disks/disk0.img\n");
    ASSERT_TRUE(files().write_file("C:\\dated.txt", bytes("d")).ok());
    auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", image_arg(fs_c.start), "::/dated.txt"});
    EXPECT_NE(r.out.find("1999-06-01"), std::string::npos) << r.out;
}

// The partition type byte and the FAT width are separate, because several type bytes mark a 16-bit
// FAT.
struct FatKind {
    const char* name;
    std::uint8_t type;
    int bits;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const FatKind& c, std::ostream* os) { *os << c.name; }

class FatVolumes : public testing::TestWithParam<FatKind> {};

// Each FAT that NT 4.0 serves, whatever type byte marks it.
TEST_P(FatVolumes, WriteReadBackAndMtoolsAgrees) {
    testsupport::TempDir dir;
    auto img = dir.path() / "disks/disk0.img";
    // Starts at sector 63 and ends within the second cylinder, inside the three-cylinder image.
    const Part c{GetParam().type, 63, 2 * kCyl - 64, true};
    testsupport::make_image(img, 3 * kCyl * 512);
    testsupport::write_layout(img, {c});
    testsupport::make_fat(img, c, GetParam().bits);
    write_ini(dir.path(), file_machine_ini());
    auto m = machine::Machine::load(dir.path());
    // Stops here if the type byte earned no drive letter, since the file calls below need C:.
    ASSERT_NE(m->volume('C'), nullptr);
    auto s = m->files().write_file("C:\\boot.ini", bytes(kBootIni));
    ASSERT_TRUE(s.ok()) << s.message;
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(m->files().read_file("C:\\BOOT.INI", back).ok());
    EXPECT_EQ(back, bytes(kBootIni));
    auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", img.string() + "@@" + std::to_string(63 * 512),
                               "::/boot.ini"});
    EXPECT_EQ(r.out, kBootIni);
    // fsck.fat takes no offset: check a copy of the partition.
    auto part = dir.path() / "c.img";
    // Begins with an empty file, so the copy is exactly as long as the partition.
    testsupport::make_image(part, 0);
    testsupport::write_bytes(part, 0, testsupport::read_bytes(img, c.start * 512, c.sectors * 512));
    // With -n fsck.fat only reports and repairs nothing; its exit status is nonzero when it finds
    // errors.
    r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    EXPECT_EQ(r.status, 0) << r.out;
}

// The lambda makes each name part of a test name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolumes,
                         testing::Values(FatKind{"fat12", 0x01, 12}, FatKind{"fat16", 0x06, 16},
                                         FatKind{"fat16_small", 0x04, 16}, FatKind{"fat16_lba", 0x0E, 16}),
                         [](const testing::TestParamInfo<FatKind>& i) { return std::string(i.param.name); });

TEST(DosPath, ResolvesDotsAndSeparators) {
    machine::DosPath p;
    // "b" is removed by "..", while ".", the doubled slash and the trailing backslash add nothing,
    // which leaves a, c, d. The letter comes back in upper case.
    ASSERT_EQ(machine::parse_dos_path("c:\\a\\.\\b\\..\\c//d\\", p), 0u);
    EXPECT_EQ(p.letter, 'C');
    EXPECT_EQ(machine::mtools_path(p), "::/a/c/d");
    // Reuses p, so parts left from the previous parse would show up in the result.
    ASSERT_EQ(machine::parse_dos_path("D:\\", p), 0u);
    EXPECT_EQ(machine::mtools_path(p), "::/");
    EXPECT_EQ(machine::parse_dos_path("C:\\a\\..\\..", p), code::path_not_found);
    // Without a separator after the colon the path is relative to a current directory, and it is
    // refused, as are a UNC path and the reserved character "|" below.
    EXPECT_EQ(machine::parse_dos_path("C:a.txt", p), code::invalid_name);
    EXPECT_EQ(machine::parse_dos_path("\\\\server\\share\\x", p), code::invalid_name);
    EXPECT_EQ(machine::parse_dos_path("C:\\a|b", p), code::invalid_name);
}

}  // namespace
