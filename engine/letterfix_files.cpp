// Files on the fixed drives: the walk that finds them and the text fix.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/letterfix.h"
#include "win32/find.h"
#include "win32/movefile.h"
#include "win32/win32.h"

namespace {

constexpr char kBackup[] = ".KXBAK";
constexpr char kScratch[] = ".KXNEW";
// The names tried are .KXBAK, then .KXBAK1 to .KXBAK9.
constexpr int kBackupTries = 10;

// Lists one directory without "." and "..", which would send the recursive walk round in circles.
// The path must end in a backslash, since "*.*" is appended directly. A directory that cannot be
// opened gives an empty list.
std::vector<ChangeApp::FolderEntry> List(const std::string& directory) {
    std::vector<ChangeApp::FolderEntry> out;
    WIN32_FIND_DATAA d{};
    HANDLE h = FindFirstFileA((directory + "*.*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (std::strcmp(d.cFileName, ".") != 0 && std::strcmp(d.cFileName, "..") != 0)
            out.push_back({d.cFileName, d.dwFileAttributes});
    } while (FindNextFileA(h, &d));
    FindClose(h);
    return out;
}

// The LetterReader for an open file handle. It sets the position itself on each call, so callers
// may read in any order, but it also moves the handle's file pointer. A failed read gives 0, which
// the search takes for the end of the file.
u32 ReadAt(void* context, u64 offset, u8* buffer, u32 size) {
    HANDLE h = static_cast<HANDLE>(context);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, buffer, size, &got, nullptr)) return 0;
    return got;
}

// What Report needs, carried through the search's context pointer. The path is borrowed and must
// outlive the search.
struct Reporter {
    ChangeApp* app;
    const std::string* path;
};

// Control bytes are logged as hex, so that a line break next to a match does not split the log
// line.
void Shown(ChangeApp* app, u8 c) {
    if (c < 0x20 || c == 0x7F)
        app->Log("[x%02x]", unsigned{c});
    else
        app->Log("[ %c ]", c);
}

void Report(void* context, u64 offset, bool legal, const u8* around) {
    auto* r = static_cast<Reporter*>(context);
    r->app->Log(legal ? "Legal match found at offset     0x%08lx >>" : "Possible unused match at offset 0x%08lx >>",
                static_cast<unsigned long>(offset));
    for (int i = 0; i < 3; ++i) Shown(r->app, around[i]);
    r->app->Log("[%c]", around[3]);
    for (int i = 4; i < 7; ++i) Shown(r->app, around[i]);
    r->app->Log("<< in File : %s\n", r->path->c_str());
}

// Whether the file is text: binaries (drivers, shortcuts, program groups)
// hold NUL bytes, and a letter patched into them could break what they are.
bool IsText(HANDLE h) {
    u8 buf[4096];
    // Steps by the whole buffer, whatever was read: after a short last block the next read lies
    // past the end, gives 0 and ends the loop. An empty file counts as text.
    for (u64 at = 0;; at += sizeof buf) {
        const u32 got = ReadAt(h, at, buf, sizeof buf);
        if (got == 0) return true;
        for (u32 i = 0; i < got; ++i)
            if (buf[i] == 0) return false;
    }
}

bool ReadWhole(HANDLE h, std::vector<u8>* out) {
    const DWORD size = GetFileSize(h, nullptr);
    if (size == INVALID_FILE_SIZE) return false;
    out->resize(size);
    // A short read is a failure, so that KeepCopy never takes part of a file for the whole.
    return size == 0 || ReadAt(h, 0, out->data(), size) == size;
}

// The file as it was, under a name no earlier run used. A file is made
// empty before its content comes, so the copy is written whole under a
// scratch name first and then renamed: a cut leaves no short copy under
// the name a user restores from, only a scratch file the next run replaces.
bool KeepCopy(ChangeApp* app, HANDLE h, const std::string& path) {
    std::vector<u8> data;
    if (!ReadWhole(h, &data)) return false;
    const std::string scratch = path + kScratch;
    HANDLE b = CreateFileA(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (b == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = data.empty() ||
              (WriteFile(b, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size());
    // CloseHandle comes first in the expression so that the handle is closed even after a failed
    // write; a failed close also spoils the copy.
    ok = CloseHandle(b) && ok;
    for (int i = 0; ok && i < kBackupTries; ++i) {
        const std::string name = path + kBackup + (i ? std::to_string(i) : std::string());
        // Without the replace flag the move fails on a name already taken, which keeps the copies
        // of earlier runs.
        if (MoveFileExA(scratch.c_str(), name.c_str(), 0)) {
            app->Log("Copy of %s kept as %s\n", path.c_str(), name.c_str());
            return true;
        }
        // Only a taken name is worth another number; a different error ends the attempts.
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    // Reached when the write failed, the move failed for another reason or all ten names were
    // taken.
    DeleteFileA(scratch.c_str());
    return false;
}

}  // namespace

// Walks the included fixed drives one after the other. ordinal is the 1-based place of the current
// drive and, with drives, sets its share of the progress; the entry counts start again for each
// drive.
void ChangeApp::ScanFiles() {
    Log("Starting scan of files.\n\n");
    drives = static_cast<u32>(fixedDrives.size());
    ordinal = 0;
    for (int i = 0; i < 26 && !stop; ++i) {
        if (driveType[i] != DRIVE_FIXED || !include[i]) continue;
        ++ordinal;
        entriesCounted = entriesSearched = 0;
        // The count pass keeps what it listed for the search pass: every
        // listing is a trip through the volume.
        const Folder root = Load(std::string(1, static_cast<char>('A' + i)) + ":\\", &entriesCounted);
        Search(root);
    }
}

// Reads a directory tree into memory, depth first, and adds every entry, folders included, to
// count. A root with two files and a folder of three gives 6, the number of visits Search makes if
// nobody cancels.
ChangeApp::Folder ChangeApp::Load(const std::string& path, u32* count) {
    Folder f{path, List(path), {}};
    *count += static_cast<u32>(f.entries.size());
    for (const FolderEntry& e : f.entries)
        if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) f.folders.push_back(Load(path + e.name + "\\", count));
    return f;
}

// Goes through the loaded tree, subfolders before the folder's own files, and adds an item for
// each text file with a legal match. Nothing is changed on disk here.
void ChangeApp::Search(const Folder& folder) {
    const double share = drives ? 100.0 / drives : 100.0;
    auto visit = [&] {
        ++entriesSearched;
        const double done = entriesCounted ? double(std::min(entriesSearched, entriesCounted)) / entriesCounted : 1.0;
        // On the second of four drives with half the entries done this is 1 * 25 + 25 * 0.5 =
        // 37.5, reported as 38.
        Progress(static_cast<u32>(std::lround((ordinal - 1) * share + share * done)), LF_PROGRESS_FILES);
    };
    for (const Folder& sub : folder.folders) {
        if (stop) return;
        visit();
        Search(sub);
    }
    for (const FolderEntry& e : folder.entries) {
        if (stop) return;
        if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        visit();
        const std::string upper = LetterFixUpper(e.name);
        // Tested after visit, so files that do not match still move the progress on and give a
        // chance to cancel.
        if (oldLetter == ' ' || !MatchesPattern(upper)) continue;
        const std::string path = folder.path + e.name;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        Reporter reporter{this, &path};
        const int kind = LetterFixFileKind(upper);
        // Possible matches are only logged by Report; a result of 0 or more means a legal one was
        // found, and the search stops there.
        const bool found = FindLetterReference(ReadAt, h, kind, 0, oldLetter, Report, &reporter) >= 0;
        // The NUL check may read the whole file, so it is made only for files with a match.
        const bool text = found && IsText(h);
        CloseHandle(h);
        if (found && !text) Log("Not a text file, left as it is: %s\n", path.c_str());
        if (text)
            list.Add(new ChangeFileItem(folder.path.c_str(), e.name.c_str(),
                                        (e.attributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0),
                     true);
    }
}

ChangeFileItem::ChangeFileItem(const char* dir, const char* file, int ro) : directory(dir), name(file), readOnly(ro) {}

void ChangeFileItem::Describe(std::string* out) {
    *out = " " + directory + name;
    (*out)[0] = readOnly ? '3' : '1';
}

// Searches the file again instead of relying on the scan, so it works on the contents as they are
// now. Each legal match is overwritten by a single byte, which keeps the file's length and the
// later offsets.
void ChangeFileItem::Apply(ChangeApp* app, const char* oldText, const char* newText) {
    if (!oldText || !*oldText || !newText || !*newText) return;
    const std::string path = directory + name;
    // Share mode 0 keeps other programs from opening the file between the copy and the last write.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        app->Log("Could not open %s to change it (error %lu)\n", path.c_str(),
                 static_cast<unsigned long>(GetLastError()));
        return;
    }
    const char oldLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(oldText[0])));
    const int kind = LetterFixFileKind(LetterFixUpper(name));
    bool kept = false;
    // The next search starts three bytes on, past the letter, its colon and backslash: after a
    // match at 7 it resumes at 10. This also moves the loop forward when the old and new letters
    // are the same.
    for (s64 at = FindLetterReference(ReadAt, h, kind, 0, oldLetter, nullptr, nullptr); at >= 0;
         at = FindLetterReference(ReadAt, h, kind, static_cast<u64>(at) + 3, oldLetter, nullptr, nullptr)) {
        // The copy is made once, just before the first write, so a file without a match gets none;
        // if it fails, nothing is written.
        if (!kept && !(kept = KeepCopy(app, h, path))) {
            app->Log("No copy of %s could be kept: it is left as it is\n", path.c_str());
            break;
        }
        u8 was = 0;
        ReadAt(h, static_cast<u64>(at), &was, 1);
        // The new letter takes the case of the old one: with D as the new letter, c becomes d and
        // C becomes D.
        const u8 now = static_cast<u8>(std::islower(was) ? std::tolower(static_cast<unsigned char>(newText[0]))
                                                         : std::toupper(static_cast<unsigned char>(newText[0])));
        // ReadAt has left the file pointer behind the letter; without going back, the write would
        // hit the colon.
        LARGE_INTEGER pos;
        pos.QuadPart = at;
        DWORD put = 0;
        if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) || !WriteFile(h, &now, 1, &put, nullptr) || put != 1) {
            app->Log("Could not write to %s (error %lu)\n", path.c_str(), static_cast<unsigned long>(GetLastError()));
            break;
        }
        app->Log("DriveLetter [%c:] changed to [%c:] at offset 0x%08lx in file : %s\n", was, now,
                 static_cast<unsigned long>(at), path.c_str());
    }
    if (!CloseHandle(h))
        app->Log("Could not write %s back (error %lu)\n", path.c_str(), static_cast<unsigned long>(GetLastError()));
}
