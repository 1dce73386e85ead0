// Machines for the native stand-in's tests, and small helpers over its calls.
#pragma once

#include "diskfixture.h"
#include "ntapi/ntapi.h"
#include "ntapi/testing.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ntapitest {

// A counted name that owns its characters.
class Name {
public:
    explicit Name(const std::string& s) : text_(s.begin(), s.end()) {
        u_.Buffer = text_.data();
        u_.Length = static_cast<nt::USHORT>(2 * text_.size());
        u_.MaximumLength = u_.Length;
        nt::InitializeObjectAttributes(&oa_, &u_, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    }
    nt::UNICODE_STRING* str() { return &u_; }
    nt::OBJECT_ATTRIBUTES* attributes() { return &oa_; }

private:
    std::u16string text_;
    nt::UNICODE_STRING u_{};
    nt::OBJECT_ATTRIBUTES oa_{};
};

struct Opened {
    nt::NTSTATUS status = 0;
    nt::HANDLE handle = nullptr;
    nt::ULONG_PTR information = 0;
};

inline Opened open(const std::string& name, nt::ACCESS_MASK access = nt::GENERIC_READ | nt::SYNCHRONIZE,
                   nt::ULONG share = nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE, nt::ULONG disposition = nt::FILE_OPEN,
                   nt::ULONG attributes = nt::FILE_ATTRIBUTE_NORMAL) {
    Name n(name);
    nt::IO_STATUS_BLOCK io{};
    Opened o;
    o.status = nt::NtCreateFile(&o.handle, access, n.attributes(), &io, nullptr, attributes, share, disposition,
                                nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE, nullptr, 0);
    o.information = io.Information;
    return o;
}

// The target of a symbolic link, or "" when it cannot be opened.
inline std::string link(const std::string& name) {
    Name n(name);
    nt::HANDLE h = nullptr;
    if (nt::NtOpenSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_QUERY, n.attributes()) != nt::STATUS_SUCCESS) return "";
    char16_t buf[256];
    nt::UNICODE_STRING t{0, sizeof buf, buf};
    nt::NTSTATUS st = nt::NtQuerySymbolicLinkObject(h, &t, nullptr);
    nt::NtClose(h);
    if (st != nt::STATUS_SUCCESS) return "";
    return std::string(buf, buf + t.Length / 2);
}

// The machine's machine.ini with its clock running `speed` times faster from a fixed start.
inline void speed_up_clock(const std::filesystem::path& folder, int speed) {
    std::ifstream in(folder / "machine.ini", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string ini = ss.str();
    std::string from = "clock = real";
    std::size_t at = ini.find(from);
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, from.size(), "clock = 1999-06-01 12:00:00 x" + std::to_string(speed));
    std::ofstream(folder / "machine.ini", std::ios::binary | std::ios::trunc) << ini;
}

// Every test starts a fresh boot of the machine NTSIM_MACHINE names.
class NativeTest : public testing::Test {
protected:
    void SetUp() override {
        nt::testing::SetScreenEcho(false);
        unsetenv("NTSIM_KEYS");
        nt::testing::ResetForTests();
    }
    void TearDown() override {
        nt::testing::ResetForTests();
        unsetenv("NTSIM_KEYS");
    }
    // An `ntsim create` machine of `layout` in the test's folder, in use.
    std::filesystem::path make(const std::string& layout) {
        std::filesystem::path p = testsupport::make_machine(dir_.path() / "machine", layout);
        testsupport::use_machine(p);
        nt::testing::ResetForTests();
        return p;
    }
    std::filesystem::path image(int disk) const { return dir_.path() / "machine" / "disks" / ("disk" + std::to_string(disk) + ".img"); }

    testsupport::TempDir dir_;
};

}  // namespace ntapitest
