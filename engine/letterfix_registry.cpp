// Registry values that name the old letter: the walk of the four roots and
// the rewrite of one value.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/letterfix.h"
#include "win32/registry.h"

namespace {

// Walked in this order. On Windows the last two are views onto keys below the first two, so one
// value can be met twice; Apply reads the data afresh each time and writes only when a letter
// still changes.
const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT};

// HKEY_CURRENT_USER falls through to null, and both callers handle that: Describe leaves the root
// out, Apply logs the name itself.
const char* RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    return nullptr;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The strings of a value: one for REG_SZ and REG_EXPAND_SZ, each of a
// REG_MULTI_SZ; a text's size counts its NUL.
std::vector<std::string> Texts(DWORD type, const std::vector<BYTE>& data) {
    const char* p = reinterpret_cast<const char*>(data.data());
    const std::size_t n = data.size();
    std::vector<std::string> out;
    if (type != REG_MULTI_SZ) {
        // strnlen stops at the first NUL or at the end of the data, so a value stored without its
        // NUL is not overrun. Empty data gives one empty text, which ScanKey passes over.
        out.emplace_back(p, strnlen(p, n));
        return out;
    }
    // An empty text ends the list. In the 12 bytes of "first\0E:\X\0\0", 5 characters move the
    // offset to 6, 4 more move it to 11, and the zero length there stops the walk.
    for (std::size_t at = 0; at < n;) {
        const std::size_t len = strnlen(p + at, n - at);
        if (len == 0) break;
        out.emplace_back(p + at, len);
        at += len + 1;
    }
    return out;
}

std::string Shown(DWORD type, const std::vector<BYTE>& data) {
    std::string s;
    for (const std::string& t : Texts(type, data)) s += (s.empty() ? "\"" : " \"") + t + "\"";
    return s;
}

}  // namespace

void ChangeApp::ScanRegistry() {
    // Progress is measured in direct subkeys of the roots, so they are totalled before the walk
    // begins. A root that cannot be queried adds nothing.
    keysTotal = keysVisited = 0;
    for (HKEY root : kRoots) {
        DWORD subkeys = 0;
        if (RegQueryInfoKeyA(root, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS)
            keysTotal += subkeys;
    }
    for (HKEY root : kRoots) {
        if (stop) return;
        ScanKey(root, "", false, 0);
    }
}

void ChangeApp::ScanKey(HKEY root, const std::string& path, bool hasPath, int depth) {
    if (stop) return;
    HKEY key = root;
    // A failed open drops the key and everything below it. Without a path the key is the root
    // itself, which is not opened here, so each RegCloseKey depends on hasPath.
    if (hasPath && RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    if (depth == 1) {
        ++keysVisited;
        // Rounded to the nearest: 3 of 8 keys is 37.5 and shows as 38. A total of zero gives 100
        // instead of a division by zero.
        const u32 percent = keysTotal ? static_cast<u32>(std::lround(100.0 * keysVisited / keysTotal)) : 100;
        Progress(percent, LF_PROGRESS_REGISTRY);
    }
    // The counts bound both walks: every call reads the hive again.
    DWORD subkeys = 0, keyMax = 0, values = 0, nameMax = 0, dataMax = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &keyMax, nullptr, &values, &nameMax, &dataMax,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        if (hasPath) RegCloseKey(key);
        return;
    }
    // The longest name is reported without its NUL, which the enumeration needs room for.
    std::vector<char> name(nameMax + 2);
    std::vector<BYTE> data(dataMax + 2);
    for (DWORD i = 0; i < values; ++i) {
        // RegEnumValueA overwrites both sizes with the lengths it found, so they go back to the
        // full buffers for each value.
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS ||
            !IsText(type))
            continue;
        const std::vector<BYTE> value(data.begin(), data.begin() + dataSize);
        // One item per value is enough, since Apply rewrites all texts of a REG_MULTI_SZ.
        for (const std::string& t : Texts(type, value))
            if (!t.empty() && RegistryTextRefers(t, oldLetter)) {
                const std::string valueName(name.data(), nameSize);
                list.Add(new ChangeRegItem(root, hasPath ? path.c_str() : nullptr, valueName.c_str()), false);
                break;
            }
    }
    std::vector<char> sub(keyMax + 2);
    // A stop ends the loop instead of returning, so the key is still closed below. Each level
    // keeps its own key open while its children are walked.
    for (DWORD i = 0; i < subkeys && !stop; ++i) {
        DWORD size = static_cast<DWORD>(sub.size());
        if (RegEnumKeyExA(key, i, sub.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
        const std::string child(sub.data(), size);
        ScanKey(root, hasPath ? path + "\\" + child : child, true, depth + 1);
    }
    if (hasPath) RegCloseKey(key);
}

ChangeRegItem::ChangeRegItem(HKEY r, const char* path, const char* value)
    : root(r), hasPath(path != nullptr), keyPath(path ? path : ""), valueName(value ? value : "") {}

void ChangeRegItem::Describe(std::string* out) {
    *out = " ";
    if (const char* r = RootName(root)) *out += std::string(r) + "\\";
    *out += keyPath + " - Value \"" + valueName + "\"";
    (*out)[0] = '2';
}

void ChangeRegItem::Apply(ChangeApp* app, const char* oldText, const char* newText) {
    // Only the first character of each text is used, so "C" and "C:" ask for the same change.
    if (!oldText || !*oldText || !newText || !*newText) return;
    HKEY key = root;
    if (hasPath && RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DWORD dataMax = 0, type = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dataMax, nullptr,
                     nullptr);
    std::vector<BYTE> data(dataMax + 2);
    DWORD size = static_cast<DWORD>(data.size());
    // A null name is how the registry calls address a key's default value.
    const char* value = valueName.empty() ? nullptr : valueName.c_str();
    if (RegQueryValueExA(key, value, nullptr, &type, data.data(), &size) == ERROR_SUCCESS && IsText(type)) {
        data.resize(size);
        // Letters are swapped where they stand: the value keeps its size and
        // every byte but the letters.
        const char from = static_cast<char>(std::toupper(static_cast<unsigned char>(oldText[0])));
        std::vector<BYTE> now(data);
        char* p = reinterpret_cast<char*>(now.data());
        // Each text is copied back over itself, so ReplaceRegistryLetter has to return the length
        // it was given; a longer result would run into the next text. REG_SZ and REG_EXPAND_SZ
        // stop after the first.
        for (std::size_t at = 0; at < now.size();) {
            const std::size_t len = strnlen(p + at, now.size() - at);
            if (len == 0) break;
            const std::string r = ReplaceRegistryLetter(std::string(p + at, len), from, newText[0]);
            std::copy(r.begin(), r.end(), p + at);
            at += len + 1;
            if (type != REG_MULTI_SZ) break;
        }
        // The search accepts more than the rewrite does: "C: drive" is listed but comes back
        // unchanged, and is then neither written nor logged.
        const bool changed = now != data;
        if (changed) {
            const LONG e = RegSetValueExA(key, value, 0, type, now.data(), static_cast<DWORD>(now.size()));
            // The old text stays in the log: the registry keeps no copy.
            app->Log("%s %s\\%s \"%s\": %s -> %s\n", e == ERROR_SUCCESS ? "Changed" : "Could not change",
                     RootName(root) ? RootName(root) : "HKEY_CURRENT_USER", keyPath.c_str(), valueName.c_str(),
                     Shown(type, data).c_str(), Shown(type, now).c_str());
        }
    }
    if (hasPath) RegCloseKey(key);
}
