// What the tables of operations share: file sets, and the lists of rows
// that live in files of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace crash {

std::string Pattern(std::size_t bytes, int seed);
// Files of several sizes, one folder among them.
void Fill(const Machine& m, std::uint32_t start, bool ext2 = false);

// The partition at `from` queued to move to `to`.
bool Move(Queue& q, std::uint32_t from, std::uint32_t to, std::string* why);

// The partition at `start` queued to be deleted, and gone from the model.
bool Delete(Queue& q, std::uint32_t start, std::string* why);

// A FAT logical drive made over [start, end) of the free region
// [regionStart, regionEnd).
bool CreateLogical(Queue& q, std::uint32_t regionStart, std::uint32_t regionEnd, std::uint32_t start,
                   std::uint32_t end, const char* label, std::string* why);
// The ext2 logical drive at `start` of `count` sectors and its file system
// made `to` sectors long by the outside tools, its link's entry with it.
bool ShortenExt2(const Machine& m, std::uint32_t start, std::uint32_t count, std::uint32_t to);
// The table entry at byte `entry` of disk 0 made to end `count` sectors
// after `start`, the sector it names (its size and CHS end).
void SizeEntry(const Machine& m, std::uint64_t entry, std::uint32_t start, std::uint32_t count);
// The FAT volumes of the "demo" layout's first disk: SYSTEM, TOOLS, BIGDATA.
std::vector<VolumeCheck> DemoVolumes();

// Operations whose fix-ups rewrite other systems' boot files and menus.
void AddFixupRows(std::vector<Row>& rows);
// Those that follow a change of the table: a delete under a boot manager.
void AddBootFileRows(std::vector<Row>& rows);
// The FAT volume at `start` queued for a layout change to `count` sectors,
// clusters of `clusterBytes`, FAT `type` and a root of `root` entries.
bool FatAdjust(Queue& q, std::uint32_t start, std::uint32_t count, u32 clusterBytes, u8 type, u32 root,
               std::string* why);
// The FAT32 shrink of a data drive.
void AddFat32Rows(std::vector<Row>& rows);
// The FAT16 root growth.
void AddFat16Rows(std::vector<Row>& rows);
// The grows of a FAT32 and a FAT16 data drive whose FATs grow.
void AddFatGrowRows(std::vector<Row>& rows);
// Runs of more than one operation, cut in any of them.
void AddResumeRows(std::vector<Row>& rows);
// A copy whose disk has no room for its recovery record, cut and written again.
void AddCopyAgainRows(std::vector<Row>& rows);
// Moves of a FAT32 drive by less than its data spans, up and down.
void AddLongMoveRows(std::vector<Row>& rows);

}  // namespace crash
