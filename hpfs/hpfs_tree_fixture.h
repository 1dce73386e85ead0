// Trees of files for the HPFS tests: one made on the host (names of every
// length, empty and large files, deep and wide directories), compared with
// what our reader finds on a volume, and the shell lines that let Linux
// copy a tree onto a volume and compare it back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hpfs/hpfs_read.h"
#include "testsupport.h"

namespace hpfstest {

namespace fs = std::filesystem;

// Bytes that repeat with a period no sector size divides.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

struct TreeShape {
    int manyFiles = 0;   // in one directory, to split its DIRBLKs
    int dirs = 0;        // directories of `perDir` files each
    int perDir = 0;
    int depth = 0;       // a chain of nested directories
    std::vector<std::size_t> large;  // sizes of further files
};

// The tree under root; every file's content differs.
inline void MakeTree(const fs::path& root, const TreeShape& s) {
    fs::create_directories(root / "many");
    fs::create_directories(root / "empty dir");
    std::uint32_t seed = 1;
    auto put = [&](const fs::path& p, std::size_t n) { testsupport::write_file(p, Pattern(n, seed++)); };
    for (int i = 0; i < s.manyFiles; ++i) put(root / "many" / ("file number " + std::to_string(i) + ".dat"), (i * 37) % 900);
    for (int d = 0; d < s.dirs; ++d) {
        fs::path dir = root / ("Dir" + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < s.perDir; ++i) put(dir / ("f" + std::to_string(i)), 100 + (d * 131 + i * 17) % 5000);
    }
    fs::path deep = root;
    for (int i = 0; i < s.depth; ++i) deep /= "level" + std::to_string(i);
    fs::create_directories(deep);
    put(deep / "bottom.txt", 4321);
    put(root / "empty.txt", 0);
    put(root / std::string(200, 'L'), 513);
    put(root / "Mixed Case Name.Text", 1);
    for (std::size_t i = 0; i < s.large.size(); ++i) put(root / ("large" + std::to_string(i) + ".bin"), s.large[i]);
}

// Every file and directory under root, by its path with "\" separators.
inline std::map<std::string, std::vector<std::uint8_t>> HostTree(const fs::path& root, std::vector<std::string>* dirs) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        if (e.is_directory())
            dirs->push_back(rel);
        else
            files[rel] = testsupport::read_file(e.path());
    }
    return files;
}

// Our reader's tree and contents match the host tree exactly (names
// compared without regard to case, as HPFS does).
inline void ExpectSameTree(partition_info_tag* pi, const fs::path& root) {
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::vector<std::string> hostDirs;
    auto hostFiles = HostTree(root, &hostDirs);
    std::map<std::string, std::vector<std::uint8_t>> want;
    for (auto& [k, v] : hostFiles) want[upper(k)] = v;
    std::vector<std::string> wantDirs;
    for (auto& d : hostDirs) wantDirs.push_back(upper(d));
    std::vector<HPFS_ENTRY_INFO> tree;
    ASSERT_EQ(HpfsListTree(pi, &tree), KX_OK);
    std::vector<std::string> gotDirs;
    std::size_t files = 0;
    for (const auto& e : tree) {
        if (e.dir) {
            gotDirs.push_back(upper(e.path));
            continue;
        }
        ++files;
        auto it = want.find(upper(e.path));
        if (it == want.end()) {
            ADD_FAILURE() << "unexpected file " << e.path;
            continue;
        }
        std::vector<std::uint8_t> data;
        EXPECT_EQ(HpfsReadFile(pi, e.fnode, &data), KX_OK) << e.path;
        EXPECT_TRUE(data == it->second) << e.path << ": " << data.size() << " bytes, want " << it->second.size();
    }
    EXPECT_EQ(files, want.size());
    std::sort(gotDirs.begin(), gotDirs.end());
    std::sort(wantDirs.begin(), wantDirs.end());
    EXPECT_EQ(gotDirs, wantDirs);
}

}  // namespace hpfstest

namespace hpfstest {

// A tree Linux leaves fragmented: `first` copied in, every other file of
// its "many" folder deleted, then `second` copied over the holes. `expected`
// receives the same result on the host; the returned lines do it in Linux
// (mount point $M).
inline std::string FragmentedFill(const fs::path& first, const fs::path& second, const fs::path& expected) {
    fs::remove_all(expected);
    fs::copy(first, expected, fs::copy_options::recursive);
    std::string rm;
    int i = 0;
    for (const auto& e : fs::directory_iterator(first / "many")) {
        if (i++ % 2) continue;
        fs::remove(expected / "many" / e.path().filename());
        rm += " \"$M/many/" + e.path().filename().string() + "\"";
    }
    fs::copy(second, expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return "cp -r " + first.string() + "/. $M/ && rm" + rm + " && cp -r " + second.string() + "/. $M/";
}

}  // namespace hpfstest
