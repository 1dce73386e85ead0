// Files on an NTFS lettered volume through the simulated machine's file
// layer (libntfs-3g): what it writes the engine and ntfs-3g's tools read,
// what the engine writes it reads, and its refusals carry NT's codes.
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/ntfs_log.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs_fixture.h"
#include "win32/machine_access.h"

namespace ntfstest {
namespace {

using machine::DirEntry;
using machine::FileStatus;
namespace code = machine::code;

class MachineFiles : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    std::string d;  // "X:" of the NTFS volume

    void SetUp() override {
        NtfsDisk::SetUp();
        pi = Formatted(16065 * 3 - 63, "FILES");
        ASSERT_NE(pi, nullptr);
        for (const machine::LetteredVolume& v : win32::LoadedMachine()->volumes())
            if (v.disk == 1) d = std::string(1, v.letter) + ":";
        ASSERT_FALSE(d.empty());
    }

    machine::VolumeFiles* Files() { return &win32::LoadedMachine()->files(); }

    Bytes Read(const std::string& path, std::uint32_t expect = 0) {
        Bytes data;
        FileStatus s = Files()->read_file(d + path, data);
        EXPECT_EQ(s.code, expect) << path << ": " << s.message;
        return data;
    }
    void Write(const std::string& path, const Bytes& data, std::uint32_t expect = 0) {
        FileStatus s = Files()->write_file(d + path, data);
        EXPECT_EQ(s.code, expect) << path << ": " << s.message;
    }
    std::string Cat(const std::string& path) {
        Extract();
        return ToolOk({"ntfscat", "-f", part.string(), path});
    }
};

TEST_F(MachineFiles, WhatTheMachineWritesTheEngineAndNtfs3gRead) {
    Bytes ini = Pattern(700, 1), hive = Pattern(300000, 2), log = Pattern(5, 3);
    ASSERT_TRUE(Files()->make_directory(d + "\\WINNT").ok());
    ASSERT_TRUE(Files()->make_directory(d + "\\WINNT\\SYSTEM32").ok());
    Write("\\boot.ini", ini);
    Write("\\WINNT\\SYSTEM32\\system", hive);
    Write("\\WINNT\\setup.log", log);
    // Replaced shorter, then longer again.
    Write("\\WINNT\\setup.log", Pattern(2, 4));
    Write("\\winnt\\SETUP.LOG", Pattern(9000, 5));
    EXPECT_EQ(Read("\\boot.ini"), ini);
    EXPECT_EQ(Read("\\WINNT\\system32\\SYSTEM"), hive);
    std::string cat = Cat("WINNT/SYSTEM32/system");
    EXPECT_EQ(Bytes(cat.begin(), cat.end()), hive);
    ToolOk({"ntfsfix", "-n", part.string()});

    NTFS_VOLUME* v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "\\WINNT\\SYSTEM32\\system"), hive);
    EXPECT_EQ(ReadAll(v, "\\WINNT\\setup.log"), Pattern(9000, 5));
    // And what the engine changes, the machine reads afterwards: no cache.
    NTFS_FILE_TAG* f = nullptr;
    ASSERT_EQ(v->OpenFile("\\boot.ini", &f), KX_OK);
    Bytes tag = Pattern(40, 6);
    ASSERT_EQ(v->Write(f, tag.data(), static_cast<u32>(tag.size())), KX_OK);
    ASSERT_EQ(v->CloseFile(f), KX_OK);
    Drop(v);
    std::copy(tag.begin(), tag.end(), ini.begin());
    EXPECT_EQ(Read("\\BOOT.INI"), ini);

    DirEntry e;
    ASSERT_TRUE(Files()->stat(d + "\\WINNT\\setup.log", e).ok());
    EXPECT_EQ(e.name, "setup.log");
    EXPECT_EQ(e.short_name, "SETUP.LOG");
    EXPECT_EQ(e.size, 9000u);
    EXPECT_FALSE(e.directory);
    ASSERT_TRUE(Files()->stat(d + "\\winnt", e).ok());
    EXPECT_TRUE(e.directory);
    std::vector<DirEntry> list;
    ASSERT_TRUE(Files()->list_directory(d + "\\", list).ok());
    std::vector<std::string> names;
    for (const DirEntry& x : list) names.push_back(x.name);
    std::sort(names.begin(), names.end());
    // The system's own files stay out of the listing.
    EXPECT_EQ(names, (std::vector<std::string>{"WINNT", "boot.ini"}));
}

TEST_F(MachineFiles, RenamesAttributesAndRemoval) {
    Write("\\a.txt", Pattern(10, 1));
    Write("\\b.txt", Pattern(20, 2));
    ASSERT_TRUE(Files()->make_directory(d + "\\dir").ok());
    // A rename replaces a file of the new name, within a folder and across.
    ASSERT_TRUE(Files()->rename_file(d + "\\a.txt", d + "\\b.txt").ok());
    EXPECT_EQ(Read("\\b.txt"), Pattern(10, 1));
    Read("\\a.txt", code::file_not_found);
    FileStatus moved = Files()->rename_file(d + "\\b.txt", d + "\\dir\\c.txt");
    ASSERT_TRUE(moved.ok()) << moved.message;
    EXPECT_EQ(Read("\\dir\\c.txt"), Pattern(10, 1));
    ASSERT_TRUE(Files()->rename_file(d + "\\dir\\c.txt", d + "\\dir\\C.TXT").ok());
    EXPECT_EQ(Read("\\dir\\c.txt"), Pattern(10, 1));

    std::uint8_t a = 0;
    ASSERT_TRUE(Files()->set_attributes(d + "\\dir\\c.txt", machine::kAttrReadOnly | machine::kAttrHidden).ok());
    ASSERT_TRUE(Files()->get_attributes(d + "\\dir\\c.txt", a).ok());
    EXPECT_EQ(a, machine::kAttrReadOnly | machine::kAttrHidden);
    ASSERT_TRUE(Files()->get_attributes(d + "\\dir", a).ok());
    EXPECT_TRUE(a & machine::kAttrDirectory);
    EXPECT_EQ(Files()->remove_file(d + "\\dir\\c.txt").code, code::access_denied);
    Write("\\dir\\c.txt", Pattern(1, 1), code::access_denied);
    ASSERT_TRUE(Files()->set_attributes(d + "\\dir\\c.txt", 0).ok());
    ASSERT_TRUE(Files()->remove_file(d + "\\dir\\c.txt").ok());
    Read("\\dir\\c.txt", code::file_not_found);
    Extract();
    ToolOk({"ntfsfix", "-n", part.string()});
    std::string ls = ToolOk({"ntfsls", "-f", part.string(), "-p", "/dir"});
    EXPECT_EQ(ls.find("c.txt"), std::string::npos) << ls;
}

// A write of the system's cut short (the disk fails under it) is whole at
// the next mount when its log was whole, and as it was when the log was
// torn; the other files and the volume stay whole either way.
TEST_F(MachineFiles, AWriteCutShortIsWholeAtTheNextMountOrAsItWas) {
    const Bytes old = Pattern(300000, 1), other = Pattern(5000, 2), now = Pattern(310000, 3);
    Write("\\hive", old);
    Write("\\other", other);
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->FindFile("\\hive", &record, &parent), KX_OK);
    Drop(v);
    const machine::ntfs::Partition p{win32::LoadedMachine()->disk(1), PART_START, partSectors};
    const std::vector<std::uint32_t> slots = machine::ntfs::log_slots(p);
    // $LogFile's megabyte, less its restart area and the pages a checker reads.
    ASSERT_GT(slots.size(), 2000u);
    struct Case {
        const char* what;
        std::uint32_t sector;  // where the disk fails
        bool whole;
    } cases[] = {{"record in place", PART_START + RecordSector(record) + 1, true},
                 {"log torn", PART_START + slots[1], false}};
    Bytes expect = old;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pi = ReopenWith("disk1.write." + std::to_string(c.sector) + " = 29\n");
        ASSERT_NE(pi, nullptr);
        Write("\\hive", now, code::write_fault);
        pi = ReopenWith("");
        ASSERT_NE(pi, nullptr);
        if (c.whole) expect = now;
        EXPECT_TRUE(Read("\\hive") == expect);
        EXPECT_TRUE(Read("\\other") == other);
        std::string cat = Cat("hive");
        EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == expect);
        ToolOk({"ntfsfix", "-n", part.string()});
        // Nothing is left to write again: the log's header is cleared.
        EXPECT_FALSE(machine::ntfs::replay_log({win32::LoadedMachine()->disk(1), PART_START, partSectors}));
    }
}

TEST_F(MachineFiles, RefusalsCarryTheSystemsCodes) {
    Write("\\file", Pattern(3, 1));
    ASSERT_TRUE(Files()->make_directory(d + "\\folder").ok());
    struct Case {
        std::string what;
        FileStatus got;
        std::uint32_t expect;
    };
    Bytes data;
    DirEntry e;
    std::vector<DirEntry> list;
    std::vector<Case> cases{
        {"missing file", Files()->read_file(d + "\\nothing", data), code::file_not_found},
        {"missing folder", Files()->read_file(d + "\\nowhere\\x", data), code::path_not_found},
        {"file as folder", Files()->stat(d + "\\file\\x", e), code::path_not_found},
        {"folder read", Files()->read_file(d + "\\folder", data), code::access_denied},
        {"folder written", Files()->write_file(d + "\\folder", data), code::access_denied},
        {"folder removed", Files()->remove_file(d + "\\folder"), code::access_denied},
        {"file listed", Files()->list_directory(d + "\\file", list), code::directory},
        {"folder exists", Files()->make_directory(d + "\\folder"), code::already_exists},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.code, c.expect) << c.what << ": " << c.got.message;

    // A locked volume is read, never written.
    ASSERT_EQ(win32::LoadedMachine()->lock_volume(d[0], 77), 0u);
    EXPECT_EQ(Read("\\file"), Pattern(3, 1));
    Write("\\file", Pattern(4, 1), code::drive_locked);
    EXPECT_EQ(win32::LoadedMachine()->unlock_volume(d[0], 77), 0u);
    // Another file system than NTFS behind the boot sector's name is not read as NTFS.
    Patch(3, {'X'});
    EXPECT_NE(Files()->read_file(d + "\\file", data).code, 0u);
}

}  // namespace
}  // namespace ntfstest
