// Folder listings of a lettered volume against what mtools put there.
#include "win32/find.h"
#include "win32_fixture.h"

#include <map>
#include <string>

namespace {

using testsupport::run;

// Builds one folder on the D: volume with host tools, then reads it back through the find calls,
// so the expected names and attributes come from a second implementation.
class Find : public win32test::Win32Machine {
protected:
    void SetUp() override {
        Win32Machine::SetUp();
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // mtools takes a volume inside an image as `image@@offset` with the offset in bytes, hence
        // the sector number times 512.
        at_ = disk0_.string() + "@@" + std::to_string(win32test::kD.start * 512);
        const auto local = dir_.path() / "f";
        testsupport::write_file(local, {'a', 'b', 'c'});
        ASSERT_EQ(run({"mmd", "-i", at_, "::/LIST"}).status, 0);
        for (const char* name : {"::/LIST/ONE.INI", "::/LIST/Two Long Name.bat", "::/LIST/THREE"})
            ASSERT_EQ(run({"mcopy", "-i", at_, local.string(), name}).status, 0);
        ASSERT_EQ(run({"mmd", "-i", at_, "::/LIST/SUB"}).status, 0);
        ASSERT_EQ(run({"mattrib", "-i", at_, "+r", "+h", "::/LIST/THREE"}).status, 0);
    }

    // Name to attributes of every entry the search returns.
    std::map<std::string, DWORD> List(const char* pattern, DWORD* error = nullptr) {
        std::map<std::string, DWORD> out;
        WIN32_FIND_DATAA d{};
        HANDLE h = FindFirstFileA(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return out;
        }
        // The first record is already in `d` when the loop starts, so it is stored before
        // FindNextFileA overwrites it. Keying by name folds duplicates into one, which the size
        // checks would not notice.
        do out[d.cFileName] = d.dwFileAttributes;
        while (FindNextFileA(h, &d));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return out;
    }

    std::string at_;
};

TEST_F(Find, EveryEntryWithItsAttributes) {
    auto all = List("D:\\LIST\\*.*");
    // Three files, SUB and the two dot entries make six. THREE has no dot in its name, so it also
    // shows that `*.*` takes every name.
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
    auto ini = List("D:\\LIST\\*.ini");
    EXPECT_EQ(ini.size(), 1u);
    EXPECT_EQ(ini.count("ONE.INI"), 1u);
    // `?` stands for exactly one character, here the H of THREE.
    EXPECT_EQ(List("D:\\LIST\\T?REE").size(), 1u);
    EXPECT_EQ(List("D:\\*.*").count("."), 0u) << "the root has no dot entries";

    DWORD error = 0;
    // An empty result in an existing folder has a definite error code; for a missing folder just a
    // nonzero one is required.
    EXPECT_TRUE(List("D:\\LIST\\*.XYZ", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List("D:\\NOWHERE\\*.*", &error).empty());
    EXPECT_NE(error, 0u);
    WIN32_FIND_DATAA d{};
    // A made-up address must be refused by the handle lookup before anything is read through it.
    EXPECT_FALSE(FindNextFileA(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}), &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
