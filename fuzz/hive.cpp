// A registry hive file as the machine's registry reads it: parsed whole,
// every key walked with its information, subkeys and values, each value
// queried by name, and the disk registry's "Information" value, when it
// holds together, listed and searched as the engine does. A hive that loads
// must save and load again to the same tree.
#include "engine/diskregistry.h"
#include "hive/hive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keys deeper or more numerous than this are not walked: the tree of a
// large input would only repeat itself.
constexpr unsigned kMaxDepth = 16;
constexpr std::size_t kMaxKeys = 2000;

// The tree as text: key paths, their counts and every value's bytes.
void Walk(const hive::Hive& h, const std::u16string& path, unsigned depth, std::string& out, std::size_t& keys) {
    if (depth > kMaxDepth || ++keys > kMaxKeys) return;
    out += hive::utf8(path) + "\n";
    if (auto info = h.key_info(path); info.ok())
        out += std::to_string(info.value.subkey_count) + " " + std::to_string(info.value.value_count) + "\n";
    if (auto values = h.values(path); values.ok()) {
        for (const hive::Value& v : values.value) {
            auto q = h.query_value(path, v.name);
            if (!q.ok() || q.value.data != v.data) {
                std::fprintf(stderr, "hive: value %s of %s listed but not queried alike\n", hive::utf8(v.name).c_str(),
                             hive::utf8(path).c_str());
                std::abort();
            }
            out += hive::utf8(v.name) + "=" + std::to_string(v.type) + ":" + std::string(v.data.begin(), v.data.end()) + "\n";
            hive::sz_from_bytes(v.data);
            hive::multi_sz_from_bytes(v.data);
            hive::dword_from_bytes(v.data);
        }
    }
    if (auto subkeys = h.subkeys(path); subkeys.ok())
        for (const std::u16string& name : subkeys.value)
            Walk(h, path.empty() ? name : path + u"\\" + name, depth + 1, out, keys);
}

std::string Tree(const hive::Hive& h) {
    std::string out;
    std::size_t keys = 0;
    Walk(h, u"", 0, out, keys);
    return out;
}

void DiskRegistry(const hive::Hive& h) {
    auto v = h.query_value("DISK", "Information");
    if (!v.ok() || v.value.data.size() < sizeof(_DISK_CONFIG_HEADER)) return;
    // The engine reads the value in place, aligned as the registry returns it.
    std::vector<std::uint64_t> aligned((v.value.data.size() + 7) / 8);
    std::memcpy(aligned.data(), v.value.data.data(), v.value.data.size());
    auto* blob = reinterpret_cast<_DISK_CONFIG_HEADER*>(aligned.data());
    const u32 size = static_cast<u32>(v.value.data.size());
    if (!ntDiskInfoValid(blob, size)) return;
    ntDiskInfoShow(blob);
    u32 disk = 0;
    for (u32 offset = 0; offset < 4; ++offset) ntFindPartByOffset(blob, offset, &disk);
    ntFindPartByStart(blob, 0, 32256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hive::Result<hive::Hive> loaded = hive::Hive::load({data, size});
    if (!loaded.ok()) return 0;
    hive::Hive& h = loaded.value;
    const std::string tree = Tree(h);
    DiskRegistry(h);
    std::vector<std::uint8_t> saved = h.save();
    hive::Result<hive::Hive> again = hive::Hive::load(saved);
    if (!again.ok()) {
        std::fprintf(stderr, "hive: a hive that loaded does not load after it was saved: %s\n",
                     again.status.message.c_str());
        std::abort();
    }
    if (Tree(again.value) != tree) {
        std::fprintf(stderr, "hive: the tree changed when the hive was saved and loaded again\n");
        std::abort();
    }
    return 0;
}
