// A machine made by `ntsim create` for the registry tests, with the hive files
// read out of its C: through mtools and looked at with hivex's tools.
#pragma once

#include "machine/registry_files.h"
#include "diskfixture.h"
#include "testsupport.h"
#include "win32/registry.h"
#include "win32/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace regtest {

// The "::" is how mtools names the drive in the image passed with -i.
inline const std::string kConfig = "::/WINNT/SYSTEM32/CONFIG/";
inline const std::string kSystem = kConfig + "system";
inline const std::string kSystemAlt = kConfig + "system.alt";
inline const std::string kSoftware = kConfig + "software";
inline const std::string kDefault = kConfig + "default";
inline const std::string kUser = "::/WINNT/Profiles/Administrator/NTUSER.DAT";

// Each test gets a machine of its own in a fresh folder. The Win32 layer is global to the process,
// so it is reset before and after the test to keep one test's machine and handles from reaching
// the next.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        // Keeps mtools from refusing the image over its own sanity checks of the disk's geometry.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        folder_ = dir_.path() / "m";
        testsupport::make_machine(folder_, "fat");
        testsupport::use_machine(folder_);
        // Comes after use_machine, so the next registry call loads the machine just made.
        reset();
        const auto image = (folder_ / "disks/disk0.img").string();
        std::vector<std::uint8_t> mbr = testsupport::read_bytes(folder_ / "disks/disk0.img", 0, 512);
        ASSERT_GE(mbr.size(), 512u);
        // C: is the first entry of the table.
        std::uint32_t start = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
        // mtools takes a byte offset after "@@", so sector 63 becomes 32256. The product is made
        // in 64 bits because from sector 8388608 on it passes 32 bits.
        at_ = image + "@@" + std::to_string(std::uint64_t{start} * 512);
    }
    void TearDown() override { reset(); }

    static void reset() { win32::ResetForTests(); }

    // machine.ini with one line replaced; the next call loads it afresh.
    void edit_ini(const std::string& from, const std::string& to) {
        const auto p = folder_ / "machine.ini";
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        // Only the first match is replaced. When there is none, the ASSERT returns with the file
        // untouched, but the calling test runs on.
        auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the reset.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
        reset();
    }

    // A file of C: copied out to the host.
    std::string out(const std::string& path) {
        // The counter gives each copy a new name, so an earlier copy is not overwritten.
        const auto local = (dir_.path() / ("out" + std::to_string(++outs_))).string();
        auto r = testsupport::run({"mcopy", "-n", "-i", at_, path, local});
        // ASSERT can't be used in a function that returns a value, so a failed copy is noted and
        // the path still returned.
        EXPECT_EQ(r.status, 0) << r.out;
        return local;
    }
    std::vector<std::uint8_t> bytes(const std::string& path) { return testsupport::read_file(out(path)); }
    void put(const std::string& path, const std::vector<std::uint8_t>& data) {
        const auto local = dir_.path() / "put.tmp";
        testsupport::write_file(local, data);
        // With -o mcopy overwrites the file in the image without asking.
        auto r = testsupport::run({"mcopy", "-o", "-i", at_, local.string(), path});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // hivexget of a value in a hive file of C:, its last newline cut.
    std::string hivexget(const std::string& file, const std::string& key, const std::string& value) {
        auto r = testsupport::run({"hivexget", out(file), key, value});
        // The failure is returned as text, so the caller's comparison fails and shows what the
        // tool said.
        if (r.status != 0) return "(hivexget failed: " + r.out + ")";
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }

    testsupport::TempDir dir_;
    std::filesystem::path folder_;
    std::string at_;  // C: for mtools
    int outs_ = 0;
};

// A failure is reported here, but the test goes on with the handle as it is. The caller closes the
// key.
inline HKEY open_key(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyExA(root, path, 0, sam, &k);
    EXPECT_EQ(r, ERROR_SUCCESS) << path;
    return k;
}

inline HKEY create_key(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                             disposition);
    EXPECT_EQ(r, ERROR_SUCCESS) << path;
    return k;
}

inline LONG set_sz(HKEY k, const char* name, const std::string& text) {
    // The count takes in the NUL, so "x" is stored from two bytes.
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

inline LONG set_dword(HKEY k, const char* name, DWORD v) {
    return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The value's data the way a caller reads it: size first, then the data.
inline std::string query(HKEY k, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    LONG r = RegQueryValueExA(k, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return "(error " + std::to_string(r) + ")";
    // The data is kept whole, with its closing NUL, so expected strings need an explicit length.
    std::string data(size, '\0');
    r = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (r != ERROR_SUCCESS) return "(error " + std::to_string(r) + ")";
    // The second call may report fewer bytes than the first, so the string is cut to what it gave.
    data.resize(size);
    return data;
}

inline std::vector<std::string> subkeys(HKEY k) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set again each round, because the call replaces the room in the buffer with the length
        // of the name.
        DWORD n = sizeof name;
        LONG r = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        // An error that is not the end of the list would otherwise repeat forever.
        if (r != ERROR_SUCCESS) break;
        names.emplace_back(name, n);
    }
    return names;
}

}  // namespace regtest
