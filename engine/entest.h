// Engine tests over machines made by ntsim: each test works on its own copy
// of a machine made once per layout, reads the files of C: with mtools and
// the SYSTEM hive with hivex's tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/inspectlog.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "core/prefs.h"
#include "diskfixture.h"
#include "testsupport.h"
#include "win32/registry.h"
#include "win32/system.h"
#include "win32/win32.h"

namespace entest {

inline int gExits = 0;
inline void CountExit(UINT) { ++gExits; }

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

class MachineTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        gExits = 0;
        oldHook_ = win32::SetExitHook(CountExit);
        gulKxFlags = 0;
        engFlags = 0;
        InspectLogCapture(true);
    }

    void TearDown() override {
        if (libOpen_) {
            kxCloseAllHandles();
            gulKxFlags &= ~KXF_FORCE_REBOOT;
            kxLibClose();
        }
        kxSetEngineArgs(0, nullptr);
        gulKxFlags = 0;
        engFlags = 0;
        win32::SetExitHook(oldHook_);
        win32::ResetForTests();
    }

    // A fresh copy of the layout's machine ("fat", "mixed", ...).
    void Make(const std::string& layout) {
        static testsupport::TempDir templates;
        static std::map<std::string, std::filesystem::path> made;
        if (!made.count(layout)) made[layout] = testsupport::make_machine(templates.path() / layout, layout);
        dir_ = tmp_.path() / "m";
        win32::ResetForTests();
        std::filesystem::remove_all(dir_);
        auto r = testsupport::run({"cp", "-r", "--sparse=always", made[layout].string(), dir_.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::use_machine(dir_);
        win32::ResetForTests();
        std::vector<std::uint8_t> mbr = Sector(0, 0);
        cAt_ = ImageAt(0, Le32(mbr, 0x1C6));
    }

    std::filesystem::path Image(int disk) const { return dir_ / "disks" / ("disk" + std::to_string(disk) + ".img"); }
    // The volume at sector start of the disk, as mtools' -i takes it.
    std::string ImageAt(int disk, u32 start) const {
        return Image(disk).string() + "@@" + std::to_string(u64{start} * 512);
    }
    std::vector<std::uint8_t> Sector(int disk, std::uint64_t n) const {
        return testsupport::read_bytes(Image(disk), n * 512, 512);
    }

    // Lines appended to machine.ini (the machine is loaded again).
    void AddToIni(const std::string& lines) {
        std::string ini = (dir_ / "machine.ini").string();
        auto text = testsupport::read_file(ini);
        std::string s(text.begin(), text.end());
        s += "\n" + lines + "\n";
        testsupport::write_file(ini, {s.begin(), s.end()});
        win32::ResetForTests();
    }
    // Replaces one "key = value" line of machine.ini.
    void SetIni(const std::string& key, const std::string& value) {
        std::string ini = (dir_ / "machine.ini").string();
        auto text = testsupport::read_file(ini);
        std::string s(text.begin(), text.end());
        std::size_t at = s.find(key + " =");
        ASSERT_NE(at, std::string::npos) << key;
        s.replace(at, s.find('\n', at) - at, key + " = " + value);
        testsupport::write_file(ini, {s.begin(), s.end()});
        win32::ResetForTests();
    }

    // A file of C: as mtools reads it; ok tells whether it is there.
    std::string Mtype(const std::string& path, bool* ok = nullptr) const {
        auto local = tmp_.path() / "got.tmp";
        std::filesystem::remove(local);
        auto r = testsupport::run({"mcopy", "-n", "-i", cAt_, "::" + path, local.string()});
        if (ok) *ok = r.status == 0;
        if (r.status != 0) return "";
        auto bytes = testsupport::read_file(local);
        return {bytes.begin(), bytes.end()};
    }
    void Mput(const std::string& path, const std::string& text) const {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", cAt_, local.string(), "::" + path});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string Mtools(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {args[0], "-i", cAt_};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        auto r = testsupport::run(argv);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }

    // The SYSTEM hive as it is on C:, copied out for hivex's tools.
    std::string Hive() const {
        std::string out = (tmp_.path() / "system.hive").string();
        std::filesystem::remove(out);
        auto r = testsupport::run({"mcopy", "-n", "-i", cAt_, "::/WINNT/SYSTEM32/CONFIG/system", out});
        EXPECT_EQ(r.status, 0) << r.out;
        return out;
    }
    // hivexget of one value (raw bytes; texts as UTF-8 lines); ok when found.
    std::string HivexGet(const std::string& key, const std::string& value, bool* ok = nullptr) const {
        auto r = testsupport::run({"hivexget", Hive(), key, value});
        if (ok) *ok = r.status == 0;
        return r.status == 0 ? r.out : "";
    }

    // fsck.fat -n (and -v when verbose) over a copy of the partition: its
    // exit status and output.
    testsupport::RunResult FsckCopy(int disk, u32 start, u32 count, bool verbose = false) const {
        auto copy = tmp_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(disk), u64{start} * 512, std::size_t{count} * 512));
        std::vector<std::string> argv = {testsupport::sbin("fsck.fat"), "-n"};
        if (verbose) argv.push_back("-v");
        argv.push_back(copy.string());
        auto r = testsupport::run(argv);
        std::filesystem::remove(copy);
        return r;
    }

    // Every file of the FAT volume at start of the disk (by path), with its
    // SHA-256, as mtools reads them.
    std::map<std::string, std::string> Sums(int disk, u32 start) const {
        std::map<std::string, std::string> out;
        auto dir = tmp_.path() / "out";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto r = testsupport::run({"mcopy", "-s", "-n", "-i", ImageAt(disk, start), "::*", dir.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            auto s = testsupport::run({"sha256sum", e.path().string()});
            out[std::filesystem::relative(e.path(), dir).string()] = s.out.substr(0, 64);
        }
        return out;
    }

    bool RestartRecorded() const { return std::filesystem::exists(dir_ / "state" / "restart"); }
    void ClearRestart() const { std::filesystem::remove(dir_ / "state" / "restart"); }

    // The disk library opened with these arguments after the program name.
    KXRESULT OpenLibrary(const std::vector<std::string>& extra = {}) {
        SetArgs(extra);
        libOpen_ = true;
        return kxLibOpen();
    }
    void SetArgs(const std::vector<std::string>& extra) {
        args_ = {"C:\\ARDENTIX\\ardentix.exe"};
        args_.insert(args_.end(), extra.begin(), extra.end());
        argv_.clear();
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        kxSetEngineArgs(static_cast<int>(args_.size()), argv_.data());
    }
    void CloseLibrary() {
        if (!libOpen_) return;
        libOpen_ = false;
        kxLibClose();
    }
    int Argc() const { return static_cast<int>(args_.size()); }
    char** Argv() { return argv_.data(); }

    static std::string Trace() { return win32::OutputDebugStringCapture(true); }

    testsupport::TempDir tmp_;
    std::filesystem::path dir_;
    std::string cAt_;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    bool libOpen_ = false;
    win32::ExitHook oldHook_ = nullptr;
};

// A partition as sfdisk --json lists it.
struct SfPart {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    unsigned type = 0;
    bool bootable = false;
};

// The partitions sfdisk --json lists for the image, in its order.
inline std::vector<SfPart> SfdiskTable(const std::filesystem::path& image) {
    auto r = testsupport::run({testsupport::sbin("sfdisk"), "--json", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<SfPart> out;
    static const std::regex start(R"x("start":\s*(\d+))x"), size(R"x("size":\s*(\d+))x"),
        type(R"x("type":\s*"([0-9a-fA-F]+)")x"), boot(R"x("bootable":\s*true)x");
    // One piece per partition: from its "node" to the next.
    for (std::size_t at = r.out.find("\"node\""); at != std::string::npos;) {
        std::size_t next = r.out.find("\"node\"", at + 1);
        std::string piece = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        std::smatch m;
        if (!std::regex_search(piece, m, start)) continue;
        SfPart p;
        p.start = std::stoull(m[1]);
        if (std::regex_search(piece, m, size)) p.size = std::stoull(m[1]);
        if (std::regex_search(piece, m, type)) p.type = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        p.bootable = std::regex_search(piece, boot);
        out.push_back(p);
    }
    return out;
}

// sfdisk's partition at start; size 0 when there is none.
inline SfPart SfdiskEntry(const std::filesystem::path& image, std::uint64_t start) {
    for (const SfPart& p : SfdiskTable(image))
        if (p.start == start) return p;
    return {};
}

// Registry access for tests, through the same calls the engine uses.
inline LONG SetValue(const char* key, const char* name, DWORD type, const std::string& data) {
    HKEY k = nullptr;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k);
    if (e != ERROR_SUCCESS) return e;
    e = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(k);
    return e;
}

inline std::string GetValue(const char* key, const char* name, DWORD* type = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    DWORD size = 0, t = 0;
    std::string out = "<no value>";
    if (RegQueryValueExA(k, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS) {
        out.assign(size, '\0');
        RegQueryValueExA(k, name, nullptr, &t, reinterpret_cast<BYTE*>(out.data()), &size);
        out.resize(size);
    }
    if (type) *type = t;
    RegCloseKey(k);
    return out;
}

inline LONG DeleteValue(const char* key, const char* name) {
    HKEY k = nullptr;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k);
    if (e != ERROR_SUCCESS) return e;
    e = RegDeleteValueA(k, name);
    RegCloseKey(k);
    return e;
}

}  // namespace entest
