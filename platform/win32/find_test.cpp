// Folder listings of a lettered volume against what mtools put there.
#include "testsupport.h"
#include "win32/find.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

using testsupport::run;

class Find : public testing::Test {
protected:
    void SetUp() override {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        testsupport::make_machine(dir_.path() / "m", "fat");
        testsupport::use_machine(dir_.path() / "m");
        win32::ResetForTests();
        const std::string image = (dir_.path() / "m/disks/disk0.img").string();
        unsigned char mbr[512] = {};
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof mbr);
        const std::uint32_t start = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
        at_ = image + "@@" + std::to_string(std::uint64_t{start} * 512);
        const auto local = dir_.path() / "f";
        testsupport::write_file(local, {'a', 'b', 'c'});
        ASSERT_EQ(run({"mmd", "-i", at_, "::/LIST"}).status, 0);
        for (const char* name : {"::/LIST/ONE.INI", "::/LIST/Two Long Name.bat", "::/LIST/THREE"})
            ASSERT_EQ(run({"mcopy", "-i", at_, local.string(), name}).status, 0);
        ASSERT_EQ(run({"mmd", "-i", at_, "::/LIST/SUB"}).status, 0);
        ASSERT_EQ(run({"mattrib", "-i", at_, "+r", "+h", "::/LIST/THREE"}).status, 0);
    }
    void TearDown() override { win32::ResetForTests(); }

    // Name to attributes of every entry the search returns.
    std::map<std::string, DWORD> List(const char* pattern, DWORD* error = nullptr) {
        std::map<std::string, DWORD> out;
        WIN32_FIND_DATAA d{};
        HANDLE h = FindFirstFileA(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return out;
        }
        do out[d.cFileName] = d.dwFileAttributes;
        while (FindNextFileA(h, &d));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return out;
    }

    testsupport::TempDir dir_;
    std::string at_;
};

TEST_F(Find, EveryEntryWithItsAttributes) {
    auto all = List("C:\\LIST\\*.*");
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all["."], FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(all[".."], FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(all["SUB"] & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(all["THREE"] & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(all["THREE"] & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(all.count("Two Long Name.bat"), 1u);
    EXPECT_EQ(all.count("ONE.INI"), 1u);
}

TEST_F(Find, MasksAndFailures) {
    auto ini = List("C:\\LIST\\*.ini");
    EXPECT_EQ(ini.size(), 1u);
    EXPECT_EQ(ini.count("ONE.INI"), 1u);
    EXPECT_EQ(List("C:\\LIST\\T?REE").size(), 1u);
    EXPECT_EQ(List("C:\\*.*").count("."), 0u) << "the root has no dot entries";

    DWORD error = 0;
    EXPECT_TRUE(List("C:\\LIST\\*.XYZ", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List("C:\\NOWHERE\\*.*", &error).empty());
    EXPECT_NE(error, 0u);
    WIN32_FIND_DATAA d{};
    EXPECT_FALSE(FindNextFileA(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}), &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
