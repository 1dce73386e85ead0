// A made machine with a second disk whose one partition holds a volume an
// outside tool made: the records of that disk, its resize and its copy.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

#include "core/limits.h"
#include "seconddisk_test.h"

namespace toolmade {

inline constexpr u32 START = seconddisk::TRACK;

// A test parameter's name as gtest takes it: its letters and digits.
template <class Info>
std::string ParamName(const Info& i) {
    std::string name;
    for (const char* c = i.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

class SecondDiskTest : public entest::EngineTest {
protected:
    partition_info_tag* At(u32 start) {
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            if (p->startSector == start && p->fsKind != FS_EPBR && !kxIsFree(p)) return p;
        ADD_FAILURE() << "no record at " << start;
        return nullptr;
    }
    partition_info_tag* FreeAt(u32 sector) {
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            if (kxIsFree(p) && p->startSector <= sector && sector < kxPiEnd(p)) return p;
        ADD_FAILURE() << "no free space at " << sector;
        return nullptr;
    }
    // The partition's size in the table, as sfdisk reads it; 0 when none.
    u64 EntrySize(u32 start) const {
        for (const auto& p : entest::SfdiskTable(Image(1)))
            if (p.start == start) return p.size;
        ADD_FAILURE() << "no entry at " << start;
        return 0;
    }
    // enResize to `size` through the limits the engine offers.
    KXRESULT Resize(u32 start, u32 size) {
        PARTITION_LIMITS* limits = nullptr;
        EXPECT_EQ(enGetResizeLimits(At(start), &limits, 0), KX_OK) << Trace();
        if (!limits) return 0xFFFFFFFFu;
        limits->SetSize(size);
        EXPECT_EQ(limits->GetSize(), size) << "min " << limits->GetMinSize() << " max " << limits->GetMaxSize();
        const KXRESULT r = enResize(At(start), limits, 0);
        delete limits;
        return r;
    }
    // A copy of the partition at `start` into the free space holding
    // `into`; the copy's start, 0 when it failed.
    u32 CopyInto(u32 start, u32 into) {
        EXPECT_EQ(enCopyPartition(At(start), FreeAt(into), 0, 0, '*'), KX_OK) << Trace();
        u32 copy = 0;
        for (const auto& p : entest::SfdiskTable(Image(1)))
            if (p.start > start) copy = static_cast<u32>(p.start);
        return copy;
    }
};

}  // namespace toolmade
