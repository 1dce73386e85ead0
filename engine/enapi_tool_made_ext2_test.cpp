// ext2 volumes in the forms mke2fs makes (1, 2 and 4 KiB blocks, 128 and
// 256 byte inodes, without sparse superblocks, revision 0), filled from a
// folder with what a Linux keeps (files with holes, fast and slow symbolic
// links, device nodes, a large folder), taken through check, figures, grow,
// shrink, move, copy and label; e2fsck -fn must be clean after each and
// debugfs must find every file's bytes, mode, owner, size and link target
// as before. Forms the engine cannot keep are refused before a write.
#include <fstream>
#include <map>
#include <sstream>

#include "ext2tools.h"
#include "tool_made_test.h"

namespace {

namespace fs = std::filesystem;
using seconddisk::CYL;

constexpr u32 DISK_CYLS = 14;
using toolmade::START;
constexpr u32 CYLS = 3;

struct Form {
    const char* name;
    u32 block;
    std::vector<std::string> mke2fs;
};

const Form kKept[] = {
    {"1 KiB blocks, 128-byte inodes", 1024, {"-b", "1024", "-I", "128", "-O", "none,filetype,sparse_super,large_file"}},
    {"2 KiB blocks, 256-byte inodes", 2048, {"-b", "2048", "-I", "256", "-O", "none,filetype,sparse_super"}},
    {"4 KiB blocks", 4096, {"-b", "4096", "-O", "none,filetype,sparse_super,large_file"}},
    {"no sparse superblocks", 1024, {"-b", "1024", "-O", "none,filetype"}},
    {"revision 0", 1024, {"-b", "1024", "-r", "0"}},
    {"no file types in folders", 1024, {"-b", "1024", "-O", "none"}},
    {"groups of 1024 blocks", 1024, {"-b", "1024", "-g", "1024", "-O", "none,filetype,sparse_super"}},
    {"4 KiB, 256-byte inodes, none reserved", 4096, {"-b", "4096", "-I", "256", "-m", "0", "-O", "none,filetype"}},
    {"many inodes", 2048, {"-b", "2048", "-N", "30000", "-O", "none,filetype,sparse_super"}},
};

const Form kRefused[] = {
    {"today's ext2 defaults", 1024, {"-b", "1024"}},
    {"only without the resize inode", 1024, {"-b", "1024", "-O", "^resize_inode"}},
    {"indexed folders", 4096, {"-b", "4096", "-O", "none,filetype,dir_index"}},
    {"extended attributes", 1024, {"-b", "1024", "-O", "none,filetype,ext_attr"}},
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class ToolMadeExt2 : public toolmade::SecondDiskTest {
protected:
    // The folder mke2fs -d copies in: holes, links fast and slow, a folder
    // of many entries, a deep tree, odd modes.
    fs::path Source() {
        fs::path src = tmp_.path() / "src";
        if (fs::exists(src)) return src;
        fs::create_directories(src / "big folder");
        fs::create_directories(src / "a/b/c/d/e/f/g");
        auto put = [](const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; };
        put(src / "plain.txt", "plain text\n");
        put(src / "empty", "");
        put(src / "a/b/c/d/e/f/g/deep.bin", std::string(70000, 'd'));
        for (int i = 0; i < 400; ++i)
            put(src / "big folder" / ("entry number " + std::to_string(i)), std::to_string(i));
        {
            // 5 MiB with data at the start, in the middle and at the end only.
            std::ofstream f(src / "holes.img", std::ios::binary);
            f << "head";
            f.seekp(2 << 20);
            f << "middle";
            f.seekp((5 << 20) - 4);
            f << "tail";
        }
        fs::create_symlink("plain.txt", src / "fast link");
        fs::create_symlink(std::string(100, 'x') + "/" + std::string(100, 'y'), src / "slow link");
        fs::permissions(src / "plain.txt", fs::perms::owner_read | fs::perms::group_read);
        fs::permissions(src / "a", fs::perms::owner_all | fs::perms::others_exec);
        return src;
    }

    void Build(const Form& f) {
        CloseLibrary();
        Make("fat");
        const u32 sectors = CYLS * CYL - START;
        seconddisk::WriteSecondDisk(dir_, {DISK_CYLS, {{0x83, START, sectors}}, {}});
        std::vector<std::string> argv = {testsupport::sbin("mke2fs"), "-q", "-F", "-t", "ext2", "-L", "toolmade",
                                         "-E", "offset=" + std::to_string(u64{START} * 512), "-d", Source().string()};
        argv.insert(argv.end(), f.mke2fs.begin(), f.mke2fs.end());
        argv.push_back(Image(1).string());
        argv.push_back(std::to_string(sectors / (f.block / 512)));
        auto r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << r.out;
        // Device nodes come through debugfs: the folder cannot hold them here.
        r = testsupport::debugfs(Dev(START), "mknod null c 1 3\nmknod sda1 b 8 1\nmknod pipe p\n", tmp_.path(), true);
        ASSERT_EQ(r.status, 0) << r.out;
        Open();
    }

    std::string Dev(u32 start) const { return testsupport::ext2_device(Image(1), start); }

    // Every folder's entries as debugfs lists them, by name: mode, owner,
    // group and size (inode numbers may change in a resize), the target of
    // each link and every file's bytes.
    struct Contents {
        std::map<std::string, std::vector<std::uint8_t>> files;
        std::map<std::string, std::string> entries;
        bool operator==(const Contents&) const = default;
    };
    Contents Read(u32 start) const {
        Contents c;
        c.files = testsupport::ext2_tree(Dev(start), tmp_.path());
        std::vector<std::string> folders = {"/"}, paths;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            auto r = testsupport::debugfs(Dev(start), "ls -p \"" + folders[i] + "\"\n", tmp_.path(), false);
            EXPECT_EQ(r.status, 0) << r.out;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) {
                // /inode/mode/uid/gid/name/size/
                std::vector<std::string> f;
                std::size_t at = 1;
                for (std::size_t next; (next = line.find('/', at)) != std::string::npos; at = next + 1)
                    f.push_back(line.substr(at, next - at));
                if (line.empty() || line[0] != '/' || f.size() < 6) continue;
                const std::string name = f[4];
                if (name == "." || name == "..") continue;
                const std::string path = (folders[i] == "/" ? "/" : folders[i] + "/") + name;
                c.entries[path] = f[1] + " " + f[2] + " " + f[3] + " " + f[5];
                if (f[1].substr(0, 2) == "40" && name != "lost+found") folders.push_back(path);
                if (folders[i] != "/big folder") paths.push_back(path);
            }
        }
        // One debugfs run for the details: times, blocks held (a hole filled
        // in shows there), a link's target.
        std::string commands;
        for (const auto& p : paths) {
            commands += "stat \"" + p + "\"\n";
            if (c.entries[p].substr(0, 2) == "12") commands += "cat \"" + p + "\"\n";
        }
        auto r = testsupport::debugfs(Dev(start), commands, tmp_.path(), false);
        std::size_t at = 0;
        for (const auto& p : paths) {
            const std::size_t inode = r.out.find("Inode:", at);
            if (inode == std::string::npos) break;
            const std::size_t end = std::min(r.out.find("Inode:", inode + 1), r.out.size());
            const std::string block = r.out.substr(inode, end - inode);
            auto field = [&block](const std::string& name) {
                const std::size_t f = block.find(name);
                return f == std::string::npos ? std::string() : block.substr(f, block.find('\n', f) - f);
            };
            std::string detail = field("Blockcount:") + "|" + field("mtime:") + "|" + field("Fast link dest:");
            if (c.entries[p].substr(0, 2) == "12" && field("Fast link dest:").empty()) {
                // cat's bytes come after its echoed command, up to the next one.
                const std::size_t cat = block.find('\n', block.find("debugfs: cat")) + 1;
                detail += block.substr(cat, block.find("debugfs:", cat) - cat);
            }
            c.entries[p] += " " + detail;
            at = end;
        }
        return c;
    }

    void ExpectSound(u32 start, const Contents& before, const std::string& step) const {
        SCOPED_TRACE(step);
        auto check = testsupport::e2fsck(Dev(start));
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out.find("? no"), std::string::npos) << check.out;
        const Contents now = Read(start);
        EXPECT_EQ(now.files, before.files);
        EXPECT_EQ(now.entries, before.entries);
    }
};

class KeptExt2 : public ToolMadeExt2, public testing::WithParamInterface<Form> {};

TEST_P(KeptExt2, TakesEachOperationAndKeepsEveryFile) {
    {
        const Form& f = GetParam();
        Build(f);
        if (HasFatalFailure()) return;
        const Contents before = Read(START);
        ASSERT_TRUE(before.entries.count("/null"));
        ASSERT_TRUE(before.entries.count("/holes.img"));

        partition_info_tag* pi = At(START);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(pi->fsKind, FS_EXT2);
        pi->flags &= ~PI_CHECKED;
        EXPECT_EQ(enCheck(pi, 0), KX_OK) << Trace();
        EXPECT_NE(pi->flags & PI_CHECKED, 0u);
        ExpectSound(START, before, "checked");

        fs_info_tag info{};
        ASSERT_EQ(enInfo(pi, &info), KX_OK) << Trace();
        auto d = testsupport::dumpe2fs(Dev(START));
        EXPECT_EQ(info.ext2.usedSectors,
                  (std::stoull(d["Block count"]) - std::stoull(d["Free blocks"])) * (f.block / 512));

        const u32 size = CYLS * CYL - START;
        EXPECT_EQ(Resize(START, size + 2 * CYL), KX_OK) << Trace();
        EXPECT_EQ(EntrySize(START), size + 2 * CYL);
        ExpectSound(START, before, "grown");
        EXPECT_EQ(Resize(START, size - CYL), KX_OK) << Trace();
        EXPECT_EQ(EntrySize(START), size - CYL);
        ExpectSound(START, before, "shrunk");

        const u32 moved = CYL + START;
        ASSERT_EQ(enMove(At(START), moved, 0), KX_OK) << Trace();
        ExpectSound(moved, before, "moved");

        const u32 copyStart = CopyInto(moved, moved + size + CYL);
        ASSERT_NE(copyStart, 0u);
        ExpectSound(copyStart, before, "copied");
        ExpectSound(moved, before, "source of the copy");

        char label[] = "relabel";
        ASSERT_EQ(enLabel(At(moved), label), KX_OK) << Trace();
        EXPECT_EQ(testsupport::dumpe2fs(Dev(moved))["Filesystem volume name"], "relabel");
        ExpectSound(moved, before, "labelled");
    }
}

// A feature the engine cannot keep is refused by every operation before it
// writes anything, with the message the user sees for it.
TEST_F(ToolMadeExt2, FormsItCannotKeepAreRefusedBeforeAWrite) {
    for (const Form& f : kRefused) {
        SCOPED_TRACE(f.name);
        Build(f);
        if (HasFatalFailure()) return;
        const auto image = testsupport::read_bytes(Image(1), 0, std::size_t{CYLS} * CYL * 512);
        partition_info_tag* pi = At(START);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(pi->fsKind, FS_EXT2);
        pi->flags &= ~PI_CHECKED;
        EXPECT_EQ(enCheck(pi, 0), EXT2_ERR_VERSION) << Trace();
        EXPECT_EQ(Resize(START, CYLS * CYL - START + CYL), EXT2_ERR_VERSION) << Trace();
        EXPECT_EQ(enMove(At(START), CYL + START, 0), EXT2_ERR_VERSION) << Trace();
        char label[] = "relabel";
        EXPECT_EQ(enLabel(At(START), label), EXT2_ERR_VERSION) << Trace();
        EXPECT_TRUE(testsupport::read_bytes(Image(1), 0, std::size_t{CYLS} * CYL * 512) == image) << "the disk changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, KeptExt2, testing::ValuesIn(kKept),
                         toolmade::ParamName<testing::TestParamInfo<Form>>);

}  // namespace
