// Moves on a machine of their own, checked with the tools others wrote:
// sfdisk for the tables, fsck.fat on a copy of the partition, mtools for the
// files, the boot sector's serial and hidden-sector fields read raw.
//
// On the machine of the "fat" layout (C:, the Windows volume, on disk 0), disk
// 1, 30 cylinders: a FAT12 primary at 63 (nearly 1 cylinder), free
// cylinders 1-2, FAT16 primary 3-6, free 7-8, FAT32 primary 9-14, free 15-16,
// extended 17-29 with a FAT12 logical drive at 17, free 18, a FAT16 logical
// drive 19-21, free 22-23 and a FAT32 logical drive 24-29. The FAT16 primary
// is 70 % full (the fault tests need its data far in), the others 10 %.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/kxerrormgr.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"
#include "entest.h"
#include "entest_engine.h"

namespace enmovetest {

constexpr int DISK = 1;
constexpr u32 CYL = 16065;
constexpr u32 TRACK = 63;
constexpr u32 DISK_CYLS = 30;

struct Volume {
    const char* name;
    u8 type;
    u32 start;
    u32 count;
    int bits;
    bool logical;
};

inline const Volume kP12{"P12", 0x01, TRACK, CYL - TRACK, 12, false};
inline const Volume kP16{"P16", 0x06, 3 * CYL, 4 * CYL, 16, false};
inline const Volume kP32{"P32", 0x0B, 9 * CYL, 6 * CYL, 32, false};
inline const Volume kL12{"L12", 0x01, 17 * CYL + TRACK, CYL - TRACK, 12, true};
inline const Volume kL16{"L16", 0x06, 19 * CYL + TRACK, 3 * CYL - TRACK, 16, true};
inline const Volume kL32{"L32", 0x0B, 24 * CYL + TRACK, 6 * CYL - TRACK, 32, true};
inline const u32 EXT_START = 17 * CYL;

using entest::SfPart;

// The CHS addresses of a table's entries, which the layout writer leaves 0:
// data entries count from their table, links from the extended partition.
void WriteChs(const std::filesystem::path& img, u64 table, u64 ext);

class MoveTest : public entest::EngineTest {
protected:
    void SetUp() override;

    // A fresh copy of the machine, the library opened over it.
    void MakeMoveMachine(const std::string& extraIni = "");

    partition_info_tag* At(u32 start);

    // sfdisk's view of the table.
    std::vector<SfPart> Table() const;
    SfPart Entry(std::uint64_t start) const;
    bool Verify(std::string* out = nullptr) const;

    // The files put on a volume when the machine was made, read back from
    // where the volume now lies: empty when every one matches.
    std::string FilesDiffer(const Volume& v, u32 start) const;
    testsupport::RunResult Fsck(u32 start, u32 count) const;
    // The table's entry at start has v's size and type and the volume there
    // holds v's files; with fsck, fsck.fat finds it clean too.
    void ExpectVolumeAt(const Volume& v, u32 start, bool fsck = true) const;
    std::uint32_t Le32At(u32 sector, u32 offset) const;
    std::uint32_t Serial(const Volume& v, u32 start) const { return Le32At(start, v.bits == 32 ? 67 : 39); }
    // A copy of the disk to compare with later.
    void Snapshot() const;
    bool SameAsSnapshot() const;
};

}  // namespace enmovetest
