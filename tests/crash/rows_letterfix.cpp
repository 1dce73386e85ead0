// The drive-letter fixer of the windowed program, D: to F:, on the "crash"
// layout: text files on C: and D: that name D:, a file of another kind
// that names it too, and a registry value.
#include <algorithm>

#include "engine/letterfix.h"
#include "harness_app.h"
#include "rows.h"
#include "testsupport.h"
#include "win32/registry.h"
#include "win32/system.h"

namespace crash {
namespace {

struct Fixed {
    std::uint32_t volume;
    const char* folder;
    const char* name;
    std::string before, after;
};

std::vector<Fixed> FixedFiles() {
    // A text of several clusters with names of D: spread over it.
    std::string big, bigAfter;
    for (int i = 0; i < 40; ++i) {
        const std::string line = Pattern(700, i) + "=";
        big += line + "D:\\DATA\\PART" + std::to_string(i) + "\r\n";
        bigAfter += line + "F:\\DATA\\PART" + std::to_string(i) + "\r\n";
    }
    return {{C_START, "APP", "SETUP.INI", "[Paths]\r\nTools=D:\\TOOLS\r\nData=d:\\data\\files\r\n",
             "[Paths]\r\nTools=F:\\TOOLS\r\nData=f:\\data\\files\r\n"},
            {C_START, "APP", "START.BAT", "@echo off\r\nD:\\TOOLS\\RUN.EXE /data=D:\\DATA\r\n",
             "@echo off\r\nF:\\TOOLS\\RUN.EXE /data=F:\\DATA\r\n"},
            {C_START, "APP", "BIG.CFG", big, bigAfter},
            {D16_START, "CONF", "LOCAL.INI", "Home=D:\\HOME\r\n", "Home=F:\\HOME\r\n"}};
}

constexpr char kNotes[] = "APP/NOTES.TXT";
constexpr char kNotesText[] = "The tools are on D:\\TOOLS\r\n";

std::string Value(const Machine& m) {
    bool ok = false;
    std::string v = m.HiveValue("software", "Tools", "Path", &ok);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return ok ? v : "(no value)";
}

void Prepare(Machine& m) {
    for (const Fixed& f : FixedFiles()) m.Put(f.volume, std::string(f.folder) + "/" + f.name, f.before);
    m.Put(C_START, kNotes, kNotesText);
    testsupport::use_machine(m.dir());
    win32::ResetForTests();
    HKEY key = nullptr;
    const char path[] = "D:\\TOOLS\\BIN";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tools", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
        RegCloseKey(key);
    }
    win32::ResetForTests();
}

// Every copy the fixer kept holds the file as it was; a file changed has
// one; after the next run no scratch copy is left and all is new.
void Check(const Machine& m, bool rerun, std::vector<std::string>* problems) {
    for (const Fixed& f : FixedFiles()) {
        const std::string file = std::string(f.folder) + "/" + f.name;
        std::string now;
        VolumeText(m, f.volume, file, &now);
        std::size_t copies = 0;
        for (const std::string& name : VolumeNames(m, f.volume, f.folder)) {
            const std::string upper = LetterFixUpper(name);
            const std::string stem = LetterFixUpper(f.name);
            if (upper.rfind(stem + ".", 0) != 0 || upper == stem) continue;
            const std::string path = std::string(f.folder) + "/" + name;
            std::string kept;
            VolumeText(m, f.volume, path, &kept);
            if (upper.rfind(stem + ".KXBAK", 0) == 0) {
                ++copies;
                if (kept != f.before) problems->push_back(path + " does not hold " + file + " as it was");
            } else if (rerun) {
                problems->push_back(path + " is left over");
            }
        }
        if (now == f.after && copies == 0) problems->push_back(file + " was changed without a copy kept");
    }
    std::string notes;
    if (!VolumeText(m, C_START, kNotes, &notes) || notes != kNotesText)
        problems->push_back(std::string(kNotes) + " changed: its kind is not one the fixer changes");
    const std::string value = Value(m);
    if (value != "F:\\TOOLS\\BIN" && (rerun || value != "D:\\TOOLS\\BIN"))
        problems->push_back("the registry value is " + value);
}

}  // namespace

void AddLetterFixRows(std::vector<AppRow>& rows) {
    AppRow fix;
    fix.name = "DriveLetterFixer";
    fix.prepare = Prepare;
    fix.run = [] { return enFixLetterReferences('D', 'F') == KX_OK ? 0 : 1; };
    for (const Fixed& f : FixedFiles()) fix.files.push_back({f.volume, std::string(f.folder) + "/" + f.name});
    fix.volumes = {{C_START, C_COUNT}, {D16_START, D16_COUNT}};
    fix.again = true;
    fix.check = Check;
    rows.push_back(fix);
}

}  // namespace crash
