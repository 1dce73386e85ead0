#include <gtest/gtest.h>

#include <string>

#include "model/errortable.h"
#include "testsupport.h"

namespace {

// The dump lands on the machine's C: as a text file, read back by mtools.
TEST(ErrorTableDump, WritesTheTableToTheSystemDrive) {
    testsupport::TempDir dir;
    auto machine = testsupport::make_machine(dir.path() / "machine", "fat");
    testsupport::use_machine(machine);
    const std::string volume = (machine / "disks" / "disk0.img").string() + "@@" + std::to_string(63 * 512);
    auto copyOut = [&](const std::string& name) {
        auto out = dir.path() / "copy.txt";
        std::filesystem::remove(out);
        auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", volume, "::/" + name, out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        auto bytes = testsupport::read_file(out);
        return std::string(bytes.begin(), bytes.end());
    };

    DumpErrorStrings();
    std::string expect;
    for (char c : ErrorStringsDump()) {
        if (c == '\n') expect += '\r';
        expect += c;
    }
    std::string got = copyOut("EMSG.TXT");
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_EQ(got, expect);
    EXPECT_EQ(got.rfind("2 = This operation is illegal\r\n3 = Not enough memory\r\n\r\n", 0), 0u);

    // A second dump replaces the first.
    DumpErrorStrings();
    EXPECT_EQ(copyOut("EMSG.TXT"), expect);

    // A place that cannot be written gets nothing, and nothing fails.
    DumpErrorStrings("q:\\EMSG.txt");
}

}  // namespace
