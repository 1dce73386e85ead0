// Helpers of the partition-table editor and checker tests: sfdisk's reading
// of an image, the sectors an edit changed, FAT volumes made by mkfs.fat and
// checked by fsck.fat.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "diskfixture.h"
#include "testsupport.h"

namespace pttest {

using SfPart = std::tuple<unsigned long long, unsigned long long, unsigned>;  // start, size, type

inline std::vector<SfPart> Sfdisk(const std::filesystem::path& image) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--json", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<SfPart> out;
    std::regex part("\"start\": ([0-9]+),\\s*\"size\": ([0-9]+),\\s*\"type\": \"([0-9a-f]+)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), part); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stoull((*it)[1]), std::stoull((*it)[2]),
                         static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16)));
    return out;
}

// A whole image in one read.
inline std::vector<std::uint8_t> Snapshot(const std::filesystem::path& image) {
    std::vector<std::uint8_t> out(std::filesystem::file_size(image));
    std::ifstream f(image, std::ios::binary);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

// Numbers of the 512-byte sectors that differ between two images of one size.
inline std::set<std::uint32_t> ChangedSectors(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::set<std::uint32_t> out;
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t at = 0; at + 512 <= a.size() && at + 512 <= b.size(); at += 512)
        if (std::memcmp(a.data() + at, b.data() + at, 512) != 0) out.insert(static_cast<std::uint32_t>(at / 512));
    return out;
}

// mkfs.fat over [start, start + sectors) with the given FAT bits and sectors
// per cluster; the partition's own hidden-sector count.
inline void MakeFat(const std::filesystem::path& img, std::uint32_t start, std::uint32_t sectors, int bits,
                    int clusterSectors, const std::string& geometry = "16/63") {
    testsupport::RunResult r = testsupport::run(
        {testsupport::sbin("mkfs.fat"), "--offset", std::to_string(start), "-h", std::to_string(start), "-g",
         geometry, "-F", std::to_string(bits), "-s", std::to_string(clusterSectors), "-a", "-i", "1234ABCD", "-n",
         "VOLUME", img.string(), std::to_string(sectors / 2)});
    ASSERT_EQ(r.status, 0) << r.out;
    // With an odd offset mkfs.fat counts one sector past the range it was given.
    std::vector<std::uint8_t> bs = testsupport::read_bytes(img, std::uint64_t{start} * 512, 512);
    if (bs[19] | bs[20]) {
        bs[19] = static_cast<std::uint8_t>(sectors), bs[20] = static_cast<std::uint8_t>(sectors >> 8);
    } else {
        for (int i = 0; i < 4; ++i) bs[32 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
    }
    testsupport::write_bytes(img, std::uint64_t{start} * 512, bs);
}

// The total sectors a FAT boot sector gives.
inline std::uint32_t FatTotal(const std::filesystem::path& img, std::uint32_t start) {
    std::vector<std::uint8_t> bs = testsupport::read_bytes(img, std::uint64_t{start} * 512, 512);
    std::uint32_t t16 = bs[19] | (bs[20] << 8);
    return t16 ? t16 : static_cast<std::uint32_t>(bs[32] | (bs[33] << 8) | (bs[34] << 16) | (bs[35] << 24));
}

// fsck.fat -n on the volume at `start`: its exit status and report.
inline testsupport::RunResult FsckFat(const std::filesystem::path& img, std::uint32_t start, std::uint32_t sectors) {
    std::filesystem::path vol = img;
    vol += ".vol";
    std::vector<std::uint8_t> bytes = testsupport::read_bytes(img, std::uint64_t{start} * 512,
                                                              std::size_t{sectors} * 512);
    testsupport::make_image(vol, std::uint64_t{sectors} * 512);
    testsupport::write_bytes(vol, 0, bytes);
    testsupport::RunResult r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", vol.string()});
    std::filesystem::remove(vol);
    return r;
}

}  // namespace pttest
