// The engine's resize of the NTFS data drive of the `ntfs` machine, a
// cylinder smaller and back: ntfs-3g's checks, the listing and every file
// judge the volume after each.
#include "core/kxhandle.h"
#include "core/legalops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"
#include "entest.h"

namespace {

// The tools judge a copy of the partition cut out of the disk image, so nothing they do can reach
// the image the engine works on.
class NtfsResize : public entest::MachineTest {
protected:
    // Start and length come from the entry at the time of the call, so after a resize the copy has
    // the new size. The factors are widened before the multiplication: from sector 8388608 on, the
    // byte offset no longer fits 32 bits. Each call overwrites the copy before it.
    std::filesystem::path Copy(const partition_info_tag* p) {
        auto copy = tmp_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(0), std::uint64_t{p->startSector} * 512,
                                                             std::size_t{p->sectorCount} * 512));
        return copy;
    }
    // The recursive listing, and each root entry's content as ntfscat reads it.
    std::pair<std::string, std::map<std::string, std::string>> Files(const partition_info_tag* p) {
        auto copy = Copy(p);
        auto list = testsupport::run({"/usr/bin/ntfsls", "-R", "-l", "-i", "-f", copy.string()});
        EXPECT_EQ(list.status, 0) << list.out;
        std::map<std::string, std::string> content;
        std::istringstream names(testsupport::run({"/usr/bin/ntfsls", "-f", copy.string()}).out);
        for (std::string name; std::getline(names, name);) {
            auto cat = testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), name});
            // The exit status is kept with the output, so an entry ntfscat cannot read must fail
            // the same way before and after.
            content[name] = std::to_string(cat.status) + ":" + cat.out;
        }
        return {list.out, content};
    }
    // With -n ntfsfix only reports, so ntfsresize then checks the volume as the engine left it.
    void Clean(const partition_info_tag* p) {
        auto copy = Copy(p);
        for (const char* tool : {"/usr/bin/ntfsfix", "/usr/sbin/ntfsresize"}) {
            std::vector<std::string> cmd{tool};
            if (std::string(tool).ends_with("ntfsfix")) cmd.push_back("-n");
            else cmd.insert(cmd.end(), {"--check", "-f"});
            cmd.push_back(copy.string());
            auto r = testsupport::run(cmd);
            EXPECT_EQ(r.status, 0) << tool << ": " << r.out;
        }
    }
};

TEST_F(NtfsResize, ADataDriveShrinksByACylinderAndGrowsBack) {
    Make("ntfs");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    // The engine's measures, as its start installs them.
    enLinkEngineCalls();
    partition_info_tag* p = nullptr;
    for (partition_info_tag* q = diFirst->firstPi; q; q = q->next)
        if (q->fsKind == FS_NTFS && q->driveLetter != 'C') p = q;
    ASSERT_NE(p, nullptr);
    const auto before = Files(p);
    // Guards against comparing two empty listings, which would match whatever the resize did.
    ASSERT_GT(before.second.size(), 2u);
    const u32 size = p->sectorCount, cylinder = p->cylinderSize;
    ASSERT_GT(cylinder, 0u);
    ASSERT_EQ(kxQueryPartFreeSects(p), KX_OK);
    // What is in use must fit the smaller size, or the shrink below could not succeed.
    ASSERT_LT(p->usedSectors, size - cylinder) << p->freeSectors;
    u32 handle = 0;
    ASSERT_EQ(kxLogOpen(p, &handle), KX_OK);
    ASSERT_EQ(kxLogLock(handle), KX_OK);
    // Shrinking comes first, and growing back starts from its result; one lock covers both.
    for (u32 target : {size - cylinder, size}) {
        SCOPED_TRACE(target);
        u32 quarantine = 0;
        ASSERT_EQ(kxResize(p, target, 0, &quarantine), KX_OK);
        EXPECT_EQ(p->sectorCount, target);
        EXPECT_LT(p->freeSectors, target);
        Clean(p);
        const auto after = Files(p);
        EXPECT_EQ(after.first, before.first);
        EXPECT_EQ(after.second, before.second);
    }
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    enUnlinkEngineCalls();
}

}  // namespace
