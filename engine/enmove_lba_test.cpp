#include "enmove_test.h"

#include <fstream>

namespace enmovetest {
namespace {

namespace fs = std::filesystem;

// A disk of 1030 cylinders: an extended partition at cylinders 1001-1010 with
// a FAT16 logical drive of the LBA type at 1001-1003, a FAT16 primary of the
// CHS type at 1018-1021, free space up to the end.
constexpr u32 BIG_CYLS = 1030;
constexpr u32 BIG_EXT = 1001 * CYL;
inline const Volume kLba{"LBA", 0x0E, 1001 * CYL + TRACK, 3 * CYL - TRACK, 16, true};
inline const Volume kChs{"CHS", 0x06, 1018 * CYL, 4 * CYL, 16, false};

class Cylinder1024 : public MoveTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        static testsupport::TempDir dir;
        static fs::path made;
        if (made.empty()) {
            made = testsupport::make_machine(dir.path() / "machine", "fat");
            fs::path img = made / "disks" / "disk1.img";
            testsupport::make_image(img, u64{BIG_CYLS} * CYL * 512);
            using testsupport::Part;
            testsupport::write_layout(img, {Part{0x05, BIG_EXT, 10 * CYL}, Part{kChs.type, kChs.start, kChs.count}},
                                      {Part{kLba.type, kLba.start, kLba.count}});
            WriteChs(img, 0, BIG_EXT);
            WriteChs(img, kLba.start - TRACK, BIG_EXT);
            for (const Volume* v : {&kLba, &kChs})
                testsupport::make_fat(img, Part{v->type, v->start, v->count & ~1u}, v->bits, v->name);
            std::ofstream(made / "machine.ini", std::ios::binary | std::ios::app)
                << "\n[disk1]\npath = disks/disk1.img\nbios = 0x81\n";
        }
        dir_ = tmp_.path() / "m";
        auto r = testsupport::run({"cp", "-r", "--sparse=always", made.string(), dir_.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::use_machine(dir_);
        win32::ResetForTests();
        Open();
    }
};

// A primary that now ends past cylinder 1024 takes the LBA form of its
// type; a logical drive always takes the CHS form.
TEST_F(Cylinder1024, MovedTypeFollowsTheEnd) {
    struct Case {
        const Volume* v;
        u32 distance;
        unsigned type;
    };
    for (const Case& c : {Case{&kChs, 3 * CYL, 0x0E}, Case{&kLba, 2 * CYL, 0x06}}) {
        partition_info_tag* pi = At(c.v->start);
        ASSERT_NE(pi, nullptr) << c.v->name;
        const u32 serial = Serial(*c.v, c.v->start);
        ASSERT_EQ(kxMove(pi, c.v->start + c.distance, 0), KX_OK) << c.v->name << Trace();
        SfPart e = Entry(c.v->start + c.distance);
        EXPECT_EQ(e.size, c.v->count) << c.v->name;
        EXPECT_EQ(e.type, c.type) << c.v->name;
        EXPECT_EQ(pi->type, c.type) << c.v->name;
        auto fsck = Fsck(c.v->start + c.distance, c.v->count);
        EXPECT_EQ(fsck.status, 0) << c.v->name << fsck.out;
        EXPECT_EQ(Serial(*c.v, c.v->start + c.distance), serial) << c.v->name;
    }
}

}  // namespace
}  // namespace enmovetest
