// The hives `ntsim create` puts on C:, read back with mtools and hivex's tools,
// and the disk registry checked against sfdisk's view of the images.
#include "diskfixture.h"
#include "machine/machine.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::run;

// Makes a new "mixed" machine for each test and gives access to the files on its C: volume. `at_`
// is the image and byte offset in the form mtools takes.
class NtsimHives : public testing::Test {
protected:
    void SetUp() override {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        folder_ = dir_.path() / "m";
        testsupport::make_machine(folder_, "mixed");
        // C: is the first entry of disk0's table.
        auto mbr = testsupport::read_bytes(folder_ / "disks/disk0.img", 0, 512);
        // The first table entry begins at 0x1BE and holds its start sector 8 bytes in,
        // little-endian, hence 0x1C6 to 0x1C9.
        std::uint32_t start = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
        at_ = (folder_ / "disks/disk0.img").string() + "@@" + std::to_string(std::uint64_t{start} * 512);
    }

    // Copies a file out of C: and returns its local path. The counter gives each copy its own
    // name, so two files can be compared side by side. A failed copy is only recorded as a test
    // failure, and the path is returned all the same.
    std::string out(const std::string& path) {
        auto local = (dir_.path() / ("out" + std::to_string(++n_))).string();
        auto r = run({"mcopy", "-n", "-i", at_, path, local});
        EXPECT_EQ(r.status, 0) << path << ": " << r.out;
        return local;
    }
    static std::string get(const std::string& file, const std::string& key, const std::string& value) {
        auto r = run({"hivexget", file, key, value});
        // Only one newline is cut off. A multi-string value such as BootExecute therefore still
        // ends in one, which its expected text includes.
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        // The failure text takes the place of the value, so a comparison fails and shows the
        // tool's output.
        return r.status == 0 ? r.out : "(hivexget failed: " + r.out + ")";
    }

    testsupport::TempDir dir_;
    std::filesystem::path folder_;
    std::string at_;
    int n_ = 0;
};

TEST_F(NtsimHives, AFreshInstallationsHives) {
    const std::string config = "::/WINNT/SYSTEM32/CONFIG/";
    const std::string system = out(config + "system");
    EXPECT_EQ(testsupport::read_file(out(config + "system.alt")), testsupport::read_file(system));

    EXPECT_EQ(get(system, "\\Select", "Current"), "1");
    EXPECT_EQ(get(system, "\\Select", "Default"), "1");
    EXPECT_EQ(get(system, "\\Select", "Failed"), "0");
    EXPECT_EQ(get(system, "\\Select", "LastKnownGood"), "2");
    for (const char* set : {"\\ControlSet001", "\\ControlSet002"})
        EXPECT_EQ(get(system, std::string(set) + "\\Control\\Session Manager", "BootExecute"),
                  "autocheck autochk *\n")
            << set;
    EXPECT_EQ(get(system, "\\Setup", "SystemPartition"), "\\Device\\Harddisk0\\Partition1");

    // The others are hives hivex opens, with a root key of a new installation.
    struct Hive {
        std::string path;
        const char* key;
    };
    for (const Hive& h : {Hive{config + "software", "Classes"}, Hive{config + "default", "Software"},
                          Hive{"::/WINNT/Profiles/Administrator/NTUSER.DAT", "Software"}}) {
        auto ls = run({"hivexget", out(h.path), std::string("\\") + h.key});
        EXPECT_EQ(ls.status, 0) << h.path << ": " << ls.out;
    }
}

// Reads a little-endian number from its highest byte down: 2C 00 00 00 gives 44. An offset past
// the end makes at() throw, which fails the test instead of reading stray memory.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Start and size are in sectors, while the registry blob counts bytes.
struct SfdiskPart {
    std::uint64_t start, size;
    unsigned type;
};

// The partitions sfdisk finds on an image, containers left out.
std::vector<SfdiskPart> sfdisk_parts(const std::filesystem::path& image) {
    auto r = run({testsupport::sbin("sfdisk"), "-d", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<SfdiskPart> parts;
    std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
        SfdiskPart p{std::stoull((*it)[1]), std::stoull((*it)[2]), static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))};
        // Types 0x05 and 0x0f are extended partitions, which only enclose the logical drives
        // listed beside them.
        if (p.type != 0x05 && p.type != 0x0f) parts.push_back(p);
    }
    return parts;
}

TEST_F(NtsimHives, DiskInformationDescribesTheDisksAsMade) {
    const std::string blob = get(out("::/WINNT/SYSTEM32/CONFIG/system"), "\\DISK", "Information");
    // The fixed fields read below reach up to byte 47.
    ASSERT_GE(blob.size(), 48u) << blob;
    EXPECT_EQ(le(blob, 0, 4), 3u);    // version
    EXPECT_EQ(le(blob, 4, 4), 0u);    // checksum
    EXPECT_EQ(le(blob, 12, 4), 44u);  // disk part offset
    EXPECT_EQ(le(blob, 16, 4), blob.size() - 44);
    EXPECT_EQ(le(blob, 20, 4), blob.size());  // FT part right behind, empty
    EXPECT_EQ(le(blob, 24, 4), 0u);

    auto m = machine::Machine::load(folder_);
    ASSERT_EQ(le(blob, 44, 2), 2u);
    // The first disk record follows the 44-byte header and 4 bytes that begin with the disk count.
    // Each disk takes 8 bytes and then 52 for each partition, so a disk with two partitions moves
    // `at` on by 112.
    std::size_t at = 48;
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE("disk " + std::to_string(d));
        const auto image = folder_ / ("disks/disk" + std::to_string(d) + ".img");
        auto mbr = testsupport::read_bytes(image, 0, 512);
        std::vector<SfdiskPart> expected;
        // Only FAT types and type 0x07 are expected in the blob. The ext2 and swap partitions of
        // this machine must be absent from it.
        for (const SfdiskPart& p : sfdisk_parts(image))
            if (p.type == 0x01 || p.type == 0x04 || p.type == 0x06 || p.type == 0x0b || p.type == 0x0c ||
                p.type == 0x0e || p.type == 0x07)
                expected.push_back(p);
        // The blob is expected in order of start sector, whatever order sfdisk lists the
        // partitions in.
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.start < b.start; });

        // A wrong count would shift the offsets of everything behind it, so the test stops here.
        ASSERT_EQ(le(blob, at, 2), expected.size());
        EXPECT_EQ(le(blob, at + 4, 4), le(std::string(mbr.begin(), mbr.end()), 440, 4));
        at += 8;
        for (const SfdiskPart& p : expected) {
            SCOPED_TRACE("partition at " + std::to_string(p.start));
            EXPECT_EQ(le(blob, at, 4), 4u);  // not a fault-tolerance member
            EXPECT_EQ(le(blob, at + 8, 8), p.start * 512);
            EXPECT_EQ(le(blob, at + 16, 8), p.size * 512);
            // 0 means that the engine gave this partition no letter. The blob must then hold a
            // zero byte and a zero flag behind it.
            char letter = 0;
            for (const auto& v : m->volumes())
                if (v.disk == d && v.start == p.start) letter = v.letter;
            EXPECT_EQ(static_cast<char>(blob[at + 40]), letter);
            EXPECT_EQ(le(blob, at + 41, 1), letter ? 1u : 0u);
            int number = 0;
            for (const auto& e : m->layout(d)->entries)
                if (e.start == p.start && !e.container) number = e.nt_number;
            EXPECT_EQ(le(blob, at + 42, 2), static_cast<unsigned>(number));
            EXPECT_EQ(le(blob, at + 44, 2), 0xFFFFu);  // no FT group
            at += 52;
        }
    }
    // Ending exactly at the blob's size shows that no record is left over and none is cut short.
    EXPECT_EQ(at, blob.size());
}

}  // namespace
