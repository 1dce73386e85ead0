// CONVERT.EXE of the simulated machine: "CONVERT drive: /FS:NTFS [/V]".
// It checks its command line as the system's converter does and then
// refuses: an NTFS volume cannot be made here until the NTFS engine exists.
// Exit codes: 0 converted, 1 bad command line, 2 the conversion is not possible.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string upper(const char* s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

int usage(const char* why) {
    std::fprintf(stderr, "CONVERT: %s\nUsage: CONVERT drive: /FS:NTFS [/V]\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no drive given");
    const char* drive = argv[1];
    if (!std::isalpha(static_cast<unsigned char>(drive[0])) || drive[1] != ':' || drive[2] != '\0')
        return usage("the drive must be a letter and a colon");
    bool ntfs = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = upper(argv[i]);
        if (a == "/FS:NTFS") ntfs = true;
        else if (a != "/V") return usage("unknown parameter");
    }
    if (!ntfs) return usage("the target file system /FS:NTFS is missing");
    std::fprintf(stderr, "CONVERT: %c: cannot be converted to NTFS: this system has no NTFS engine yet.\n",
                 std::toupper(static_cast<unsigned char>(drive[0])));
    return 2;
}
