// CONVERT.EXE of the simulated machine: "CONVERT drive: /FS:NTFS [/V]"
// turns the FAT volume of the drive into NTFS in place, every file
// kept. A volume in use (the system's own) cannot be locked: its conversion
// is put into BootExecute, and the Session Manager's run at the next start
// ("autoconv \??\drive: /FS:NTFS") converts it before anything uses it.
// Exit codes: 0 converted, 1 bad command line, 2 the conversion is not
// possible, 3 the conversion waits for the next start.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxpart.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"
#include "core/uibridge.h"
#include "engine/enapi.h"
#include "ntfs/ntfs_convert.h"
#include "schedule.h"

namespace {

constexpr int kConverted = 0, kBadLine = 1, kNotPossible = 2, kScheduled = 3;
constexpr u8 kNtfsType = 0x07;

std::string upper(const char* s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

int usage(const char* why) {
    std::fprintf(stderr, "CONVERT: %s\nUsage: CONVERT drive: /FS:NTFS [/V]\n", why);
    return kBadLine;
}

// Nothing to ask: the conversion runs to its end without questions. The one
// the engine's start asks, whether to finish a protected FAT update a power
// cut stopped (a conversion's own move of data out of NTFS's way), is
// answered yes: the volume is whole again only then.
class Silent : public UIBRIDGE {
public:
    int YesNo(u32, u32 text, int, u32) override {
        return text == STR_RECOVER_QUESTION ? UI_ANSWER_OK : UI_ANSWER_CANCEL;
    }
    int OKCancel(u32, u32, u32) override { return UI_ANSWER_CANCEL; }
    int MessageBox(u32, u32, u32) override { return 0; }
    int Progress(progress_info_tag*, u32) override { return 0; }
    int Operation(current_op_tag*) override { return 0; }
};

partition_info_tag* FindDrive(char letter) {
    disk_info_tag* disks = nullptr;
    if (enGetDiskInfo(&disks) != 0) return nullptr;
    for (disk_info_tag* d = disks; d; d = d->next)
        for (partition_info_tag* p = d->firstPi; p; p = p->next)
            if (std::toupper(static_cast<unsigned char>(p->driveLetter)) == letter) return p;
    return nullptr;
}

// NT 4.0 has no FAT32 driver: such a volume has no letter CONVERT could take.
bool Fat32WithoutLetter() {
    disk_info_tag* disks = nullptr;
    if (enGetDiskInfo(&disks) != 0) return false;
    for (disk_info_tag* d = disks; d; d = d->next)
        for (partition_info_tag* p = d->firstPi; p; p = p->next)
            if (p->fsKind == FS_FAT32 && !std::isalpha(static_cast<unsigned char>(p->driveLetter))) return true;
    return false;
}

int Convert(partition_info_tag* pi, char letter, bool verbose) {
    NTFS_CONVERT_REPORT report;
    std::printf("Determining disk space required for file system conversion...\n");
    std::fflush(stdout);
    int r = ntfsConvertFat(pi, &report);
    if (verbose || r == CONVERT_NO_ROOM) {
        std::printf("Total disk space:              %10lu KB\n", static_cast<unsigned long>(pi->sectorCount / 2));
        std::printf("Free space on volume:          %10lu KB\n", static_cast<unsigned long>(report.freeSectors / 2));
        std::printf("Space required for conversion: %10lu KB\n", static_cast<unsigned long>(report.neededSectors / 2));
    }
    if (r) {
        std::printf("CONVERT: %c: cannot be converted: %s.\nThe volume is unchanged.\n", letter, report.why.c_str());
        return kNotPossible;
    }
    if (verbose)
        std::printf("Converted %lu files in %lu directories.\n", static_cast<unsigned long>(report.files),
                    static_cast<unsigned long>(report.directories));
    // The table names the new file system; the volume is NTFS already, whatever it says.
    if (KXRESULT t = kxChangePartType(pi, kNtfsType, FS_NTFS))
        std::printf("The partition's type could not be set to NTFS (error %lu).\n", static_cast<unsigned long>(t));
    std::printf("Conversion complete\n");
    return kConverted;
}

int Run(char letter, bool verbose, bool atBoot) {
    char program[] = "C:\\WINNT\\system32\\convert.exe";
    char* argv[] = {program, nullptr};
    u32 out = 0;
    if (KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, 1, argv, &out)) {
        std::printf("CONVERT: the disks cannot be opened (error %lu).\n", static_cast<unsigned long>(r));
        return kNotPossible;
    }
    int status = kNotPossible;
    partition_info_tag* pi = FindDrive(letter);
    if (!pi) {
        std::printf("CONVERT: the drive %c: does not exist.\n", letter);
        if (Fat32WithoutLetter())
            std::printf("A FAT32 volume has no drive letter: Windows NT 4.0 has no FAT32 driver, so CONVERT "
                        "cannot reach it.\n");
    } else if (pi->fsKind == FS_NTFS) {
        std::printf("Drive %c: is already NTFS.\n", letter);
    } else if (pi->fsKind != FS_FAT && pi->fsKind != FS_FAT32) {
        std::printf("CONVERT converts only FAT volumes; %c: is none.\n", letter);
    } else {
        std::printf("The type of the file system is FAT.\n");
        u32 handle = 0;
        KXRESULT lock = kxLogOpen(pi, &handle);
        // At the start nothing else has the volume open; the system's own
        // volume is never free for a lock while the system runs.
        if (lock == KX_OK && !atBoot) lock = kxLogLock(handle);
        if (lock == KX_OK) {
            status = Convert(pi, letter, verbose);
            if (!atBoot) kxLogUnlock(handle, 0);
        } else {
            std::string why;
            if (ScheduleConversion(letter, &why)) {
                std::printf("Convert cannot gain exclusive access to the %c: drive,\nso it cannot convert it now. "
                            "The conversion will take place\nthe next time the system restarts.\n",
                            letter);
                status = kScheduled;
            } else {
                std::printf("Convert cannot gain exclusive access to the %c: drive, and\nthe conversion cannot be "
                            "scheduled: %s.\n",
                            letter, why.c_str());
            }
        }
        if (handle) kxLogClose(handle);
    }
    enStopEngine();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no drive given");
    // The Session Manager's form at the start: "\??\C:".
    const char* drive = argv[1];
    bool atBoot = std::strncmp(drive, "\\??\\", 4) == 0;
    if (atBoot) drive += 4;
    if (!std::isalpha(static_cast<unsigned char>(drive[0])) || drive[1] != ':' || drive[2] != '\0')
        return usage("the drive must be a letter and a colon");
    bool ntfs = false, verbose = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = upper(argv[i]);
        if (a == "/FS:NTFS") ntfs = true;
        else if (a == "/V") verbose = true;
        else return usage("unknown parameter");
    }
    if (!ntfs) return usage("the target file system /FS:NTFS is missing");
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    Silent bridge;
    ui = &bridge;
    if (atBoot) {
        // Taken out first: a conversion that cannot finish must not start at every boot.
        std::string why;
        if (!DropScheduledConversion(letter, &why)) std::printf("CONVERT: %s.\n", why.c_str());
    }
    int status = Run(letter, verbose, atBoot);
    ui = nullptr;
    return status;
}
