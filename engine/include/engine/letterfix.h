// The drive-letter reference fixer: after a partition got another letter,
// the references to the old one in text files on the fixed drives and in
// the registry are found and rewritten to the new letter. Only text files
// are changed, each after a copy of it was kept beside it; every change,
// and every registry value's old text, goes to the log in the program's
// folder. A cancel during the search changes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/kxtypes.h"

class ChangeApp;
struct KXSTREAM;
struct HKEY__;

// File kinds by the name's extension.
inline constexpr int LF_KIND_OTHER = 0;
inline constexpr int LF_KIND_INI = 1;
inline constexpr int LF_KIND_REG = 2;
inline constexpr int LF_KIND_LNK = 3;
inline constexpr int LF_KIND_BAT = 4;
inline constexpr int LF_KIND_INF = 5;
inline constexpr int LF_KIND_SYS = 6;

inline constexpr u32 LF_MAX_PATTERNS = 64;
inline constexpr u32 LF_PATTERN_LEN = 12;

// Progress statuses the fixer hands the bridge.
inline constexpr u32 LF_PROGRESS_REGISTRY = 1;
inline constexpr u32 LF_PROGRESS_FILES = 2;
inline constexpr u32 LF_PROGRESS_APPLY = 3;

class ChangeItem {
public:
    ChangeItem() = default;
    ChangeItem(const ChangeItem&) = delete;
    ChangeItem& operator=(const ChangeItem&) = delete;
    virtual ~ChangeItem();
    virtual void Apply(ChangeApp* app, const char* oldText, const char* newText);
    virtual void Describe(std::string* out);

    ChangeItem* next = nullptr;
    int enabled = 1;
};

class ChangeRegItem : public ChangeItem {
public:
    ChangeRegItem(HKEY__* root, const char* keyPath, const char* valueName);
    void Apply(ChangeApp* app, const char* oldText, const char* newText) override;
    void Describe(std::string* out) override;

    HKEY__* root;
    bool hasPath;  // false: the value sits in the root itself
    std::string keyPath;
    std::string valueName;
};

class ChangeFileItem : public ChangeItem {
public:
    ChangeFileItem(const char* directory, const char* name, int readOnly);
    void Apply(ChangeApp* app, const char* oldText, const char* newText) override;
    void Describe(std::string* out) override;

    std::string directory;  // ends in a backslash
    std::string name;
    int readOnly;
};

class ChangeList {
public:
    ChangeList() = default;
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;
    ~ChangeList() { Clear(); }

    void Add(ChangeItem* item, bool file);
    void Clear();
    void ApplyChanges(ChangeApp* app, const char* oldText, const char* newText);

    ChangeItem* head = nullptr;
    ChangeItem* tail = nullptr;
    u32 fileItems = 0;
    u32 registryItems = 0;
};

class ChangeApp {
public:
    explicit ChangeApp(const char* programFolder);
    ~ChangeApp();
    ChangeApp(const ChangeApp&) = delete;
    ChangeApp& operator=(const ChangeApp&) = delete;

    void SetOldLetter(const char* text);
    void SetNewLetter(const char* text);
    void ReadPatternFile(const char* programFolder);
    void Scan();
    void ScanFiles();
    void ScanRegistry();
    void ApplyChanges();

    // The log, a line at a time.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The percentage to the bridge when it changed; a non-zero answer stops.
    void Progress(u32 percent, u32 status);
    bool Stopped() const { return stop; }
    bool ScanCancelled() const { return scanCancelled; }
    // Whether the upper-case name matches a pattern: "*" in front matches
    // the names that end in the rest.
    bool MatchesPattern(const std::string& upperName) const;

    ChangeList list;
    u32 driveType[26] = {};
    u32 include[26] = {};
    char oldLetter = ' ';
    std::string oldText, oldUpper, newText;
    char cdromLetter = ' ';
    std::string fixedDrives;
    std::vector<std::string> patterns;
    std::string logPath;

    struct FolderEntry {
        std::string name;
        u32 attributes;
    };
    struct Folder {
        std::string path;  // ends in a backslash
        std::vector<FolderEntry> entries;
        std::vector<Folder> folders;
    };

private:
    Folder Load(const std::string& path, u32* count);
    void Search(const Folder& folder);
    void ScanKey(HKEY__* root, const std::string& path, bool hasPath, int depth);

    KXSTREAM* log = nullptr;
    u32 entriesCounted = 0, entriesSearched = 0, drives = 0, ordinal = 0;
    u32 keysVisited = 0, keysTotal = 0;
    int lastPercent = -1;
    u32 lastStatus = 0;
    bool stop = false;
    bool scanCancelled = false;
};

// The app with its letters set; null when it cannot be made.
void CreateChangeApp(ChangeApp** out, const char* programFolder, const char* oldText, const char* newText);

// The whole run of one CORVEX operation, in the range the caller's progress
// scope gives: 0 when done, 7 when the user cancelled.
KXRESULT enFixLetterReferences(char oldLetter, char newLetter);

// ---- the reference rules, over bytes ----

std::string LetterFixUpper(std::string text);
int LetterFixFileKind(const std::string& upperName);
bool LetterFixPatternMatches(const std::vector<std::string>& patterns, const std::string& upperName);

enum class LetterMatch { none, possible, legal };
// The byte `c` between b2 b1 (before it) and a1 a2 a3 (after it), in a file
// of `kind`, for the upper-case old letter.
LetterMatch ClassifyLetter(u8 b2, u8 b1, u8 c, u8 a1, u8 a2, u8 a3, int kind, char letter);

// The first legal match at or after `start` in bytes read through `read`
// (offset, buffer, size) -> bytes read; -1 when there is none. `report`
// sees every match (offset, legal, the seven bytes around it).
using LetterReader = u32 (*)(void* context, u64 offset, u8* buffer, u32 size);
using LetterReport = void (*)(void* context, u64 offset, bool legal, const u8* around);
s64 FindLetterReference(LetterReader read, void* readContext, int kind, u64 start, char letter, LetterReport report,
                        void* reportContext);

// Whether a registry text names the old letter: "L:", "L: ..." or "...L:\...".
bool RegistryTextRefers(const std::string& text, char letter);
// "L:" alone, and every "L:\", with the new letter in the old one's case.
std::string ReplaceRegistryLetter(const std::string& text, char oldLetter, char newLetter);
