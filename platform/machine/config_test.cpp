/*
 * Feeds ini text to parse_machine_ini and checks both the configuration it yields and the errors
 * it throws. Accepted text is compared field by field, with the defaults for empty text in a test
 * of their own. Rejected text comes from a table of cases that share one test body, which looks at
 * the start of the message and at a part of its wording. The last tests go through Machine::load
 * with real folders on disk, and check how the machine folder is chosen from the environment.
 */
#include "machine/config.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using machine::MachineError;
using machine::parse_machine_ini;

// One text exercises the whole accepted syntax, so a key that stops being read shows up here as a
// field left at some other value.
TEST(MachineIni, ReadsEveryKey) {
    // The text varies its form on purpose: section names in mixed case, a comment after a value,
    // decimal and hexadecimal numbers, and disk sections out of number order.
    const std::string ini =
        "; a test machine\n"
        "[System]\n"
        "version = 4.0.1381   ; NT 4.0\n"
        "platform = win98\n"
        "product = Workstation\n"
        "service_pack = 6\n"
        "admin = 0\n"
        "sessions = 2\n"
        "disk_administrator = 1\n"
        "windows_dir = D:\\WINNT\n"
        "program_dir = E:\\KX\n"
        "clock = 1999-12-31 23:59:00 x1000\n"
        "[disk3]\n"
        "path = /abs/disk.img\n"
        "media = removable\n"
        "geometry = 1000, 64, 32\n"
        "bios = 0x82\n"
        "read_only = 1\n"
        "[disk1]\n"
        "path = disks/one.img\n"
        "[disk2]\n"
        "media = absent\n"
        "[volumes]\n"
        "busy = d, E: f\n"
        "[faults]\n"
        "disk1.read.1234 = 23\n"
        "disk1.write.100-199 = 0x1D\n"
        "disk3.short.7 = 1\n"
        "disk1.flush.2-3 = 5\n";
    // The second argument is only the name that errors quote, and the third is the folder that
    // relative disk paths are joined to. Nothing has to exist under /m for the text to parse.
    auto m = parse_machine_ini(ini, "/m/machine.ini", "/m");
    const auto& s = m.system;
    EXPECT_EQ(s.major, 4u);
    EXPECT_EQ(s.minor, 0u);
    EXPECT_EQ(s.build, 1381u);
    EXPECT_EQ(s.platform, machine::Platform::win98);
    EXPECT_EQ(s.product, machine::Product::workstation);
    EXPECT_EQ(s.service_pack, 6u);
    EXPECT_FALSE(s.admin);
    EXPECT_EQ(s.sessions, 2u);
    EXPECT_TRUE(s.disk_administrator);
    EXPECT_EQ(s.windows_dir, "D:\\WINNT");
    EXPECT_EQ(s.program_dir, "E:\\KX");
    EXPECT_FALSE(s.clock.real);
    // 946684800 is midnight UTC at the start of 2000, and the start time is 60 seconds earlier.
    // The clock text is therefore taken as UTC, whatever time zone the host is in.
    EXPECT_EQ(s.clock.start_unix, 946684740);
    EXPECT_EQ(s.clock.speed, 1000u);

    ASSERT_EQ(m.disks.size(), 3u);  // in number order, gaps kept
    EXPECT_EQ(m.disks[0].number, 1);
    EXPECT_EQ(m.disks[0].path, "/m/disks/one.img");
    EXPECT_EQ(m.disks[0].bios, 0x81);  // 0x80 + N unless given
    EXPECT_TRUE(m.disks[0].auto_geometry);
    // Absent media needs no path, while the disk_without_path case below shows that a fixed disk
    // is refused without one.
    EXPECT_EQ(m.disks[1].media, machine::Media::absent);
    const auto& d3 = m.disks[2];
    EXPECT_EQ(d3.path, "/abs/disk.img");
    EXPECT_EQ(d3.media, machine::Media::removable);
    EXPECT_FALSE(d3.auto_geometry);
    EXPECT_EQ(d3.geometry.cylinders, 1000u);
    EXPECT_EQ(d3.geometry.heads, 64u);
    EXPECT_EQ(d3.geometry.sectors_per_track, 32u);
    EXPECT_EQ(d3.bios, 0x82);
    EXPECT_TRUE(d3.read_only);
    // The list "d, E: f" becomes "DEF": commas and spaces separate, a colon after a letter is
    // allowed, and letters are stored in upper case.
    EXPECT_EQ(m.busy, "DEF");

    const auto& f = m.faults.faults();
    // Faults keep the order of their lines. A single number N is stored as the range N to N, so
    // first and last are both 1234 for the first one.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].kind, machine::FaultKind::read);
    EXPECT_EQ(f[0].first, 1234u);
    EXPECT_EQ(f[0].last, 1234u);
    EXPECT_EQ(f[0].code, 23u);
    EXPECT_EQ(f[1].kind, machine::FaultKind::write);
    EXPECT_EQ(f[1].first, 100u);
    EXPECT_EQ(f[1].last, 199u);
    // 0x1D in the text is 29.
    EXPECT_EQ(f[1].code, 29u);
    EXPECT_EQ(f[2].kind, machine::FaultKind::short_transfer);
    EXPECT_EQ(f[2].disk, 3);
    EXPECT_EQ(f[3].kind, machine::FaultKind::flush);
    EXPECT_EQ(f[3].first, 2u);
    EXPECT_EQ(f[3].last, 3u);
    EXPECT_EQ(f[3].code, 5u);
    // Flush ranges count flushes of that disk, not sectors. With 2-3 the first flush passes and
    // the third fails with code 5, and disk 3 is untouched because the fault belongs to disk 1.
    EXPECT_EQ(m.faults.flush_fault(1, 1), std::nullopt);
    EXPECT_EQ(m.faults.flush_fault(1, 3), 5u);
    EXPECT_EQ(m.faults.flush_fault(3, 3), std::nullopt);
    // Flush faults touch no transfer: sector 2 of disk1 reads and writes.
    EXPECT_FALSE(m.faults.find(1, false, 2, 1));
    EXPECT_FALSE(m.faults.find(1, true, 2, 1));
}

// Empty text is valid input, so each value checked here comes from the defaults. A machine without
// disk sections simply has no disks; it is not an error.
TEST(MachineIni, DefaultsAreAnNt4Server) {
    auto m = parse_machine_ini("", "machine.ini", ".");
    EXPECT_EQ(m.system.build, 1381u);
    EXPECT_EQ(m.system.platform, machine::Platform::nt);
    EXPECT_EQ(m.system.service_pack, 3u);
    EXPECT_TRUE(m.system.admin);
    EXPECT_TRUE(m.system.clock.real);
    EXPECT_EQ(m.system.windows_dir, "C:\\WINNT");
    EXPECT_TRUE(m.disks.empty());
}

// One rejected text and what its error has to say.
struct BadIni {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* what;
    const char* text;
    // The line of the text, counted from 1, that the error must name.
    int line;
    // A part of the expected message, not the whole of it, so the rest of the wording can change.
    const char* message;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const BadIni& c, std::ostream* os) { *os << c.what; }

class MachineIniErrors : public testing::TestWithParam<BadIni> {};

// Passes only if a MachineError is thrown whose text starts with the file name and line, and also
// contains the case's message.
TEST_P(MachineIniErrors, NameFileLineAndFault) {
    const BadIni& c = GetParam();
    try {
        parse_machine_ini(c.text, "/m/machine.ini", "/m");
        // Reached only when the parser accepted the text, which fails the case at once.
        FAIL() << "accepted: " << c.text;
    } catch (const MachineError& e) {
        std::string msg = e.what();
        // rfind with position 0 can match only at the very start, so 0 means the message begins
        // with "file:line: ".
        EXPECT_EQ(msg.rfind("/m/machine.ini:" + std::to_string(c.line) + ": ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineIniErrors,
    testing::Values(
        BadIni{"unknown_section", "[system]\n\n[sytem]\n", 3, "unknown section [sytem]"},
        BadIni{"unknown_system_key", "[system]\nversoin = 4.0.1381\n", 2, "unknown key 'versoin' in [system]"},
        BadIni{"unknown_disk_key", "[disk0]\npath = a.img\nsize = 10\n", 3, "unknown key 'size' in [disk0]"},
        BadIni{"bad_hex", "[disk0]\npath = a\nbios = 0x1G0\n", 3, "bad number '0x1G0' for bios"},
        BadIni{"number_too_big", "[disk0]\npath = a\nbios = 256\n", 3, "bad number '256' for bios"},
        BadIni{"bad_decimal", "[system]\nservice_pack = three\n", 2, "bad number 'three' for service_pack"},
        BadIni{"bad_flag", "[system]\nadmin = yes\n", 2, "bad value 'yes' for admin"},
        BadIni{"bad_media", "[disk0]\npath = a\nmedia = floppy\n", 3, "bad media 'floppy'"},
        BadIni{"geometry_parts", "[disk0]\npath = a\ngeometry = 10,255\n", 3, "bad geometry"},
        BadIni{"geometry_zero", "[disk0]\npath = a\ngeometry = 0,255,63\n", 3, "no part may be 0"},
        BadIni{"bad_version", "[system]\nversion = 4.0\n", 2, "bad version '4.0'"},
        BadIni{"bad_platform", "[system]\nplatform = os2\n", 2, "bad platform"},
        BadIni{"bad_clock", "[system]\nclock = tomorrow\n", 2, "bad clock"},
        BadIni{"bad_clock_date", "[system]\nclock = 1999-02-30 00:00:00\n", 2, "bad clock"},
        BadIni{"bad_windows_dir", "[system]\nwindows_dir = WINNT\n", 2, "bad value 'WINNT' for windows_dir"},
        BadIni{"repeated_key", "[disk0]\npath = a\npath = b\n", 3, "repeated key 'path'"},
        BadIni{"repeated_section", "[disk0]\npath = a\n[disk0]\n", 3, "repeated section [disk0]"},
        BadIni{"key_outside", "version = 4.0.1381\n", 1, "outside any section"},
        BadIni{"not_a_line", "[system]\njust words\n", 2, "expected 'key = value'"},
        BadIni{"unclosed_section", "[system\n", 1, "without ']'"},
        BadIni{"disk_number", "[disk32]\npath = a\n", 1, "bad disk section [disk32]"},
        BadIni{"disk_without_path", "[system]\n[disk0]\nmedia = fixed\n", 2, "[disk0] has no path"},
        BadIni{"busy_letter", "[volumes]\nbusy = D1\n", 2, "bad drive letter 'D1'"},
        BadIni{"fault_kind", "[disk0]\npath = a\n[faults]\ndisk0.erase.5 = 23\n", 4, "bad fault 'disk0.erase.5'"},
        BadIni{"fault_range", "[disk0]\npath = a\n[faults]\ndisk0.read.9-3 = 23\n", 4, "bad fault"},
        BadIni{"fault_code_zero", "[disk0]\npath = a\n[faults]\ndisk0.read.9 = 0\n", 4, "non-zero system error"},
        BadIni{"fault_flush_zero", "[disk0]\npath = a\n[faults]\ndisk0.flush.0 = 29\n", 4, "bad fault 'disk0.flush.0'"},
        BadIni{"fault_short_value", "[disk0]\npath = a\n[faults]\ndisk0.short.9 = 2\n", 4, "short fault"},
        BadIni{"fault_unknown_disk", "[faults]\ndisk1.read.9 = 23\n[disk0]\npath = a\n", 2, "disk1, which has no section"}),
    [](const testing::TestParamInfo<BadIni>& i) { return std::string(i.param.what); });

// These errors arise when the image is opened, after parsing, and must still lead back to a line
// of the ini.
TEST(MachineLoad, DiskImageThatCannotBeOpenedNamesItsLine) {
    testsupport::TempDir dir;
    // A directory passes the existence check but is not a regular file, so it reaches the second
    // message.
    std::filesystem::create_directories(dir.path() / "disks/folder.img");
    struct Case {
        std::string ini;
        std::string message;
    } cases[] = {
        {"[disk0]\n; the image was never made\npath = disks/missing.img\n", "machine.ini:3: disk0 '"},
        {"[disk0]\npath = disks/folder.img\n", "is neither an image file nor a block device"},
    };
    for (const Case& c : cases) {
        testmachines::write_ini(dir.path(), c.ini);
        try {
            machine::Machine::load(dir.path());
            // Unlike FAIL, this does not leave the function, so the next case still runs.
            ADD_FAILURE() << "loaded: " << c.ini;
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(MachineLoad, NoMachineIniIsAClearError) {
    testsupport::TempDir dir;
    try {
        machine::Machine::load(dir.path());
        FAIL();
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("machine.ini: cannot be read"), std::string::npos) << e.what();
    }
}

TEST(MachineFolder, ComesFromTheEnvironmentElseMachine) {
    const char* old = std::getenv("NTSIM_MACHINE");
    // Copied before the variable is changed, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    std::string saved = old ? old : "";
    setenv("NTSIM_MACHINE", "/some/where", 1);
    EXPECT_EQ(machine::machine_folder(), "/some/where");
    unsetenv("NTSIM_MACHINE");
    EXPECT_EQ(machine::machine_folder(), "machine");
    // If the variable was not set before, the unsetenv above has already put things back. Other
    // tests in the same process would otherwise see the changed value.
    if (old) setenv("NTSIM_MACHINE", saved.c_str(), 1);
}

}  // namespace
