// The fixer over the "fat" machine: files put on C: with mtools and read
// back with it, registry values set and read through the registry calls and
// hivex's tools.
#include <algorithm>
#include <memory>

#include "engine/batch_ops.h"
#include "engine/letterfix.h"
#include "entest_engine.h"
#include "recording_bridge.h"

namespace {

struct File {
    const char* path;
    std::string text;
    std::string after;  // "" when it stays as it is
};

// The first four files are rewritten, and the rest each give a reason to be left alone: a first
// line starting with HSP, a name that matches no pattern (two of them), binary content, and the
// read-only attribute. XC: stays in the INI file but changes in the batch file, so the rule for a
// letter in front of the drive depends on the kind of file.
const std::vector<File>& Files() {
    static const std::vector<File> files = {
        {"/FIX/SYSTEM.INI", "[boot]\r\nSYSDIR=C:\\WINNT\r\nX=XC:\\DIR\r\n",
         "[boot]\r\nSYSDIR=D:\\WINNT\r\nX=XC:\\DIR\r\n"},
        {"/FIX/RUN.BAT", "SET PATH=%PATH%;c:\\BIN\r\nXC:\\DIR\r\n", "SET PATH=%PATH%;d:\\BIN\r\nXD:\\DIR\r\n"},
        {"/FIX/CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nLASTDRIVE=C\r\n",
         "DEVICE=D:\\DOS\\HIMEM.SYS\r\nLASTDRIVE=D\r\n"},
        {"/FIX/DEEP/SUB/OEM.INF", "[x]\r\nfile=\"C:\\OEM\\A.DLL\"\r\n", "[x]\r\nfile=\"D:\\OEM\\A.DLL\"\r\n"},
        {"/FIX/SETUP.INF", "HSP file=\"C:\\OEM\\A.DLL\"\r\n", ""},
        {"/FIX/X.INI.OLD", "SYSDIR=C:\\WINNT\r\n", ""},
        {"/FIX/NOTES.TXT", "SYSDIR=C:\\WINNT\r\n", ""},
        {"/FIX/DRIVER.SYS", std::string("MZ\0\0 C:\\WINNT\\X\0", 17), ""},
        {"/FIX/LOCKED.INI", "SYSDIR=C:\\WINNT\r\n", ""},
    };
    return files;
}

// The lengths are given because the constructor would otherwise stop at the first NUL. They count
// the closing NULs as the registry does: 21 characters and one NUL make 22 here.
const std::string kPath("c:\\program files\\tool\0", 22);
const std::string kList("first\0C:\\TOOL\\BIN\0E:\\X\0\0", 24);
const std::string kDrive("C: drive\0", 9);
const std::string kOther("E:\\TOOL\0", 8);

class LetterFix : public entest::EngineTest {
protected:
    // Files and values are all in place before Open(). LOCKED.INI gets its read-only attribute
    // only after it has been copied, since mattrib needs the file to exist.
    void SetUp() override {
        EngineTest::SetUp();
        Make("fat");
        Mtools({"mmd", "::/FIX", "::/FIX/DEEP", "::/FIX/DEEP/SUB"});
        for (const File& f : Files()) Mput(f.path, f.text);
        Mtools({"mattrib", "+r", "::/FIX/LOCKED.INI"});
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tool", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        // An ASSERT inside the lambda returns from the lambda alone: a value that cannot be set is
        // reported as a failure, but SetUp goes on.
        auto set = [k](const char* name, DWORD type, const std::string& v) {
            ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(v.data()),
                                     static_cast<DWORD>(v.size())),
                      ERROR_SUCCESS);
        };
        set("Path", REG_SZ, kPath);
        set("List", REG_MULTI_SZ, kList);
        set("Drive", REG_SZ, kDrive);
        set("Other", REG_SZ, kOther);
        RegCloseKey(k);
        win32::ResetForTests();
        Open();
    }
    // Returns the raw bytes with their NULs, so a test compares the size as well as the text. The
    // bracketed answers equal none of the expected values, so a missing key or value shows up as a
    // mismatch.
    std::string Value(const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tool", 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        DWORD size = 0, type = 0;
        std::string out(512, '\0');
        size = static_cast<DWORD>(out.size());
        LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        RegCloseKey(k);
        if (e != ERROR_SUCCESS) return "<no value>";
        out.resize(size);
        return out;
    }
    KXRESULT Run(char from, char to) {
        KXBatchCorvex op(from, to, DRIVE_FIXED);
        // Starts at 7 so that the check for 0 proves ExecuteOp stored a result.
        int changed = 7;
        KXRESULT r = op.ExecuteOp(1, 1, &changed);
        EXPECT_EQ(changed, 0);
        return r;
    }
};

TEST_F(LetterFix, TextReferencesAndRegistryValuesFollow) {
    testsupport::RecordingBridge bridge;
    ASSERT_EQ(Run('C', 'D'), KX_OK) << Trace();
    // An empty "after" expects the old text and no .KXBAK copy; otherwise the file has the new
    // text and the copy holds the old one byte for byte.
    for (const File& f : Files()) {
        EXPECT_EQ(Mtype(f.path), f.after.empty() ? f.text : f.after) << f.path;
        bool kept = false;
        const std::string copy = Mtype(std::string(f.path) + ".KXBAK", &kept);
        EXPECT_EQ(kept, !f.after.empty()) << f.path;
        if (kept) {
            EXPECT_EQ(copy, f.text) << f.path;
        }
    }
    // The new letter takes the case of the one it replaces, so "c:" becomes "d:" although the run
    // was asked for 'D'.
    EXPECT_EQ(Value("Path"), std::string("d:\\program files\\tool\0", 22));
    EXPECT_EQ(Value("List"), std::string("first\0D:\\TOOL\\BIN\0E:\\X\0\0", 24));
    EXPECT_EQ(Value("Drive"), kDrive) << "found, but only \"C:\" and \"C:\\\" are rewritten";
    EXPECT_EQ(Value("Other"), kOther);

    const std::string log = Mtype("/ARDENTIX/CorvexLogC.txt");
    // One line for each outcome: match, change, copy, binary file, file that would not open,
    // registry value. The offset 0x0f is 15, the 8 bytes of "[boot]" with its line end plus the 7
    // of "SYSDIR=". The order of the lines is not checked.
    for (const char* line : {"Legal match found at offset     0x0000000f >>[ I ][ R ][ = ][C][ : ][ \\ ][ W ]<< "
                             "in File : C:\\FIX\\SYSTEM.INI",
                             "DriveLetter [C:] changed to [D:] at offset 0x0000000f in file : C:\\FIX\\SYSTEM.INI",
                             "Copy of C:\\FIX\\SYSTEM.INI kept as C:\\FIX\\SYSTEM.INI.KXBAK",
                             "Not a text file, left as it is: C:\\FIX\\DRIVER.SYS",
                             "Could not open C:\\FIX\\LOCKED.INI",
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool \"Path\": \"c:\\program files\\tool\" -> "
                             "\"d:\\program files\\tool\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Without this check the loop below would pass on an empty list.
    EXPECT_FALSE(bridge.progress.empty());
    for (const auto& p : bridge.progress) EXPECT_LE(p.record.overall, 100);
}

TEST_F(LetterFix, ACancelledSearchChangesNothing) {
    testsupport::RecordingBridge bridge;
    // The cancel has to arrive while the search is still running, before the first rewrite, for
    // the files and the value to be expected unchanged.
    bridge.cancelAfterProgressCalls = 2;
    EXPECT_EQ(Run('C', 'D'), KX_ERR_CANCELLED);
    for (const File& f : Files()) EXPECT_EQ(Mtype(f.path), f.text) << f.path;
    EXPECT_EQ(Value("Path"), kPath);
    EXPECT_NE(Mtype("/ARDENTIX/CorvexLogC.txt").find("Search cancelled: nothing changed."), std::string::npos);
}

// What the search finds, as the windowed program lists it.
TEST_F(LetterFix, ItemsFoundAndDescribed) {
    ChangeApp* app = nullptr;
    CreateChangeApp(&app, "C:\\ARDENTIX\\", "C", "D");
    ASSERT_NE(app, nullptr);
    // Takes ownership right after the null check, so the object is deleted however the test ends.
    std::unique_ptr<ChangeApp> owned(app);
    EXPECT_EQ(app->fixedDrives, "C");
    app->Scan();
    std::vector<std::string> described;
    for (ChangeItem* i = app->list.head; i; i = i->next) {
        std::string d;
        i->Describe(&d);
        described.push_back(d);
    }
    // The four files that get rewritten plus LOCKED.INI, which is found although it cannot be
    // changed.
    EXPECT_EQ(app->list.fileItems, 5u);
    // Path, List and Drive; the last is listed even though a run leaves its text alone.
    EXPECT_EQ(app->list.registryItems, 3u);
    // The first character tells the kinds apart: 1 for a file, 2 for a registry value, 3 for the
    // read-only file.
    for (const char* d : {"1C:\\FIX\\SYSTEM.INI", "3C:\\FIX\\LOCKED.INI", "1C:\\FIX\\DEEP\\SUB\\OEM.INF",
                          "2HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool - Value \"Path\"",
                          "2HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool - Value \"Drive\""})
        EXPECT_NE(std::find(described.begin(), described.end(), d), described.end()) << d;
}

}  // namespace

namespace {

class LetterFixPatterns : public entest::EngineTest {};

TEST_F(LetterFixPatterns, ReadFromThePatternFile) {
    Make("fat");
    // Comment and blank lines give no pattern. Leading blanks and tabs are skipped, the pattern
    // ends at the next blank, and it is stored in upper case: "   *.txt  trailing words" becomes
    // "*.TXT".
    std::string text = "// comment\r\n\r\n   *.txt  trailing words\r\n\tNAME.TOOLONGEXTENSION\r\n";
    // These 64 names follow two patterns already in the text, 66 in all. Index 63 is therefore
    // P61.X, and P62.X and P63.X fall beyond the limit.
    for (int i = 0; i < 64; ++i) text += "P" + std::to_string(i) + ".X\r\n";
    Mput("/ARDENTIX/KXMAP.DAT", text);
    ChangeApp app("C:\\ARDENTIX\\");
    ASSERT_EQ(app.patterns.size(), LF_MAX_PATTERNS);
    EXPECT_EQ(app.patterns[0], "*.TXT");
    EXPECT_EQ(app.patterns[1], "NAME.TOOLONG") << "twelve characters at most";
    EXPECT_EQ(app.patterns[63], "P61.X") << "the 64th pattern; the lines after it are not read";
    EXPECT_TRUE(app.MatchesPattern("README.TXT"));
    EXPECT_FALSE(app.MatchesPattern("WIN.INI")) << "the file's patterns take the place of the defaults";

    // A folder without a pattern file leaves the twelve built-in patterns in force.
    ChangeApp defaults("C:\\NOWHERE\\");
    EXPECT_EQ(defaults.patterns.size(), 12u);
    EXPECT_TRUE(defaults.MatchesPattern("WIN.INI"));
    EXPECT_TRUE(defaults.MatchesPattern("WPUS.DTT"));
}

}  // namespace
