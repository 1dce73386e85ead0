// Partition copies on the "mixed" machine, with a blank third disk of
// another geometry: tables read with sfdisk, files with mtools, volumes
// checked with fsck.fat.
#pragma once

#include "enapi_test.h"

#include <map>

#include "core/kxle.h"
#include "core/kxpart.h"
#include "enapi_copypart.h"
#include "engine/enapi_fixups.h"

namespace copytest {

using namespace enapitest;

constexpr u32 EXT_START = 64260;
// Disk 1's first partition, FAT16; the Windows volume C: cannot be locked.
constexpr u32 DATA_START = 63;
// Disk 2: 400 cylinders of 64 heads and 32 sectors.
constexpr u32 D2_HEADS = 64;
constexpr u32 D2_SPT = 32;
constexpr u32 D2_CYL = D2_HEADS * D2_SPT;

class PartCopy : public PartOps {
protected:
    // A blank disk 2 of `cylinders` x heads x sectors joins the machine.
    void AddBlankDisk(u32 cylinders, u32 heads, u32 spt) {
        CloseLibrary();
        testsupport::make_image(dir_ / "disks" / "disk2.img", u64{cylinders} * heads * spt * 512);
        AddToIni("[disk2]\npath = disks/disk2.img\nmedia = fixed\ngeometry = " + std::to_string(cylinders) + "," +
                 std::to_string(heads) + "," + std::to_string(spt) + "\nbios = 0x82");
        Open();
    }
    // Files of several sizes in the root and a directory of the volume.
    void Fill(int disk, u32 start) {
        CloseLibrary();
        auto md = testsupport::run({"mmd", "-i", At(disk, start, true), "::/COPYTEST"});
        ASSERT_EQ(md.status, 0) << md.out;
        std::string big;
        for (int i = 0; i < 30000; ++i) big += static_cast<char>('A' + (i * 7 + start) % 26);
        Put(disk, start, "/COPYTEST/BIG.DAT", big);
        Put(disk, start, "/COPYTEST/SMALL.TXT", "small file " + std::to_string(start));
        Put(disk, start, "/ROOT.TXT", std::string(5000, 'r'));
        Open();
    }
    // Every file of the volume as mcopy reads it, by path.
    std::map<std::string, std::string> Files(int disk, u32 start) const {
        auto out = tmp_.path() / ("tree" + std::to_string(disk) + "_" + std::to_string(start));
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        auto r = testsupport::run({"mcopy", "-s", "-n", "-i", At(disk, start, true), "::*", out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        std::map<std::string, std::string> files;
        for (auto& e : std::filesystem::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            auto bytes = testsupport::read_file(e.path());
            files[std::filesystem::relative(e.path(), out).string()] = std::string(bytes.begin(), bytes.end());
        }
        return files;
    }
    std::string ImageHash(int disk) const {
        auto r = testsupport::run({"sha256sum", Image(disk).string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out.substr(0, 64);
    }
    partition_info_tag* Extended(int disk) {
        for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
            if (p->fsKind == FS_EXTENDED) return p;
        return nullptr;
    }
};

}  // namespace copytest
