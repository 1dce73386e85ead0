// Swap areas as today's mkswap makes them, with and without a label and a
// UUID: recognised as swap, shown, and refused by every operation that
// would change them before anything is written; blkid and swaplabel still
// read what mkswap wrote.
#include "core/limits.h"
#include "lswap/lswap.h"
#include "seconddisk_test.h"

namespace {

using seconddisk::CYL;
using seconddisk::TRACK;

constexpr u32 START = TRACK;
// START + SECTORS is 2 * CYL, so the area ends on a cylinder boundary and the cylinders behind it
// are free for the move to aim at.
constexpr u32 SECTORS = 2 * CYL - START;

// A null label or uuid means swaplabel's output is not checked for it; a set one must repeat the
// value given in the mkswap arguments.
struct Form {
    const char* name;
    std::vector<std::string> mkswap;
    const char* label;
    const char* uuid;
};

const Form kForms[] = {
    {"bare", {}, nullptr, nullptr},
    {"labelled", {"-L", "swap-label"}, "swap-label", nullptr},
    {"with a UUID", {"-U", "0123abcd-4567-89ef-0123-456789abcdef"}, nullptr, "0123abcd-4567-89ef-0123-456789abcdef"},
    {"both", {"-L", "both", "-U", "fedcba98-7654-3210-fedc-ba9876543210"}, "both",
     "fedcba98-7654-3210-fedc-ba9876543210"},
};

class ToolMadeSwap : public entest::EngineTest {};

TEST_F(ToolMadeSwap, TodaysAreasAreRefusedBeforeAWrite) {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.name);
        // A pass before this one left the library open on the disk that is now made anew.
        CloseLibrary();
        Make("fat");
        seconddisk::WriteSecondDisk(dir_, {8, {{0x82, START, SECTORS}}, {}});
        // mkswap takes a whole file: the area is made apart and put in place.
        const auto area = tmp_.path() / "area.img";
        testsupport::make_image(area, u64{SECTORS} * 512);
        std::vector<std::string> argv = {testsupport::sbin("mkswap")};
        argv.insert(argv.end(), f.mkswap.begin(), f.mkswap.end());
        argv.push_back(area.string());
        auto r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::write_bytes(Image(1), u64{START} * 512, testsupport::read_file(area));
        Open();

        // Stays null if the engine lists no partition at START, which ends the test before pi is
        // used.
        partition_info_tag* pi = nullptr;
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            if (p->startSector == START) pi = p;
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->fsKind, FS_LINUX_SWAP);
        // Three cylinders take in the partition table, the area and the move's target: CYL + START
        // + SECTORS is 3 * CYL.
        const auto before = testsupport::read_bytes(Image(1), 0, std::size_t{3} * CYL * 512);

        EXPECT_EQ(enCheck(pi, 0), LSWAP_ERR_NEW_FORMAT) << Trace();
        EXPECT_EQ(enMove(pi, CYL + START, 0), LSWAP_ERR_NEW_FORMAT) << Trace();
        PARTITION_LIMITS* limits = nullptr;
        // Refusing the limits is accepted too. If they are given, the resize to one cylinder less
        // must fail, and the limits are deleted here.
        if (enGetResizeLimits(pi, &limits, 0) == KX_OK && limits) {
            limits->SetSize(SECTORS - CYL);
            EXPECT_EQ(enResize(pi, limits, 0), LSWAP_ERR_NEW_FORMAT) << Trace();
            delete limits;
        }
        char label[] = "changed";
        // Any error will do here, while check, move and resize must give LSWAP_ERR_NEW_FORMAT.
        EXPECT_NE(enLabel(pi, label), KX_OK) << Trace();
        EXPECT_TRUE(testsupport::read_bytes(Image(1), 0, std::size_t{3} * CYL * 512) == before) << "the disk changed";

        // The file is overwritten with the sectors now on the disk, so the tools below judge what
        // the refused operations left, not mkswap's first output.
        testsupport::write_file(area, testsupport::read_bytes(Image(1), u64{START} * 512, std::size_t{SECTORS} * 512));
        auto id = testsupport::run({testsupport::sbin("blkid"), "-p", area.string()});
        EXPECT_NE(id.out.find("TYPE=\"swap\""), std::string::npos) << id.out;
        auto sl = testsupport::run({testsupport::sbin("swaplabel"), area.string()});
        EXPECT_EQ(sl.status, 0) << sl.out;
        if (f.label) {
            EXPECT_NE(sl.out.find(std::string("LABEL: ") + f.label), std::string::npos) << sl.out;
        }
        if (f.uuid) {
            // Two spaces follow the colon because swaplabel lines the UUID up with the label's
            // value.
            EXPECT_NE(sl.out.find(std::string("UUID:  ") + f.uuid), std::string::npos) << sl.out;
        }
    }
}

}  // namespace
