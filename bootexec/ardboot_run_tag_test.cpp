// The processed tag on the batch file's first line, read through the native
// file layer from a FAT volume that mtools wrote.
#include <cstring>
#include <string>
#include <vector>

#include "bootexec/bttymain.h"
#include "bootexec_fixture.h"
#include "engine/batch_executor.h"
#include "engine/enapi.h"

namespace {

using namespace bootexectest;

// Each test gets a new machine and points the global BatchFilePath at a file in its C: root. put()
// writes that same file from the host side, and IsBatchFileTagged reads it back through the
// simulated system.
class ArdbootTag : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("mixed");
        // The buffer has full path size because a test may copy another name over it in place.
        BatchFilePath = new char[KX_MAX_PATH]();
        std::strcpy(BatchFilePath, "C:\\TAGTEST.KXB");
    }
    void TearDown() override {
        delete[] BatchFilePath;
        BatchFilePath = nullptr;
        BootTest::TearDown();
    }
    void put(const std::string& content) {
        std::filesystem::path host = dir_.path() / "put";
        testsupport::write_file(host, std::vector<std::uint8_t>(content.begin(), content.end()));
        // The partition starts at sector 63, so mtools gets byte offset 63 * 512 = 32256. The -o
        // switch replaces the file of the row before without asking.
        ASSERT_EQ(testsupport::run({"mcopy", "-o", "-i", at(image(0), 63), host.string(), "::/TAGTEST.KXB"}).status, 0);
    }
};

TEST_F(ArdbootTag, FirstLineTable) {
    struct Case {
        std::string content;
        KXRESULT result;
        int tagged;
        std::string rest;
    };
    // With the 1023-character row this brackets the line limit: 1023 characters and the line end
    // are read, 2000 give 304, with or without the tag in front.
    const std::string longLine(2000, 'x');
    const Case cases[] = {
        {"BATCH_FILE_PROCESSED Error 5 executing operation 1 of 1\r\nDISK 0\r\n", 0, 1,
         "Error 5 executing operation 1 of 1"},
        {"BATCH_FILE_PROCESSED \r\nDISK 0\r\n", 0, 1, ""},
        {"BATCH_FILE_PROCESSED\r\n", 0, 1, ""},
        // A run cut short is no processed file.
        {"DISK 0\r\nBATCH_FILE_RUNNING 00000 of 00001\r\n", 0, 0, ""},
        {"BATCH_FILE_PROCESSEX done\r\n", 0, 0, ""},
        {"DISK 0 4 255 63 512\r\nPARTITION 0\r\n", 0, 0, ""},
        // Ended by a line feed alone, by nothing, or by a carriage return alone.
        {"BATCH_FILE_PROCESSED x\nDISK 0\n", 304, 0, ""},
        {"BATCH_FILE_PROCESSED x", 304, 0, ""},
        {"BATCH_FILE_PROCESSED x\rDISK", 304, 0, ""},
        {"", 304, 0, ""},
        {std::string(1023, 'y') + "\r\n", 0, 0, ""},
        {longLine + "\r\n", 304, 0, ""},
        {"BATCH_FILE_PROCESSED " + longLine + "\r\n", 304, 0, ""},
    };
    for (const Case& c : cases) {
        put(c.content);
        // Starts at -1, which is neither answer, so a successful call that leaves it unset fails
        // the check.
        int tagged = -1;
        char rest[BTTY_LINE_SIZE];
        // Filled without a terminator, so rest must come back as a proper string in every row. The
        // rows that fail with 304 or find no tag expect it empty.
        std::memset(rest, 'Z', sizeof rest);
        EXPECT_EQ(IsBatchFileTagged(&tagged, rest), c.result) << c.content.substr(0, 60);
        // The flag is compared only after success; on an error its value is left open.
        if (c.result == 0) {
            EXPECT_EQ(tagged, c.tagged) << c.content.substr(0, 60);
        }
        EXPECT_EQ(std::string(rest), c.rest) << c.content.substr(0, 60);
    }
}

// No put() here, so the first call meets a volume without the file and the second a drive that
// does not exist. Both must give the same error, and a null rest is allowed.
TEST_F(ArdbootTag, MissingFileOrName) {
    int tagged = -1;
    EXPECT_EQ(IsBatchFileTagged(&tagged, nullptr), KX_ERR_FILE_OPEN);
    std::strcpy(BatchFilePath, "Q:\\NOWHERE.KXB");
    EXPECT_EQ(IsBatchFileTagged(&tagged, nullptr), KX_ERR_FILE_OPEN);
}

}  // namespace
