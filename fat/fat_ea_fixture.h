// Building an "EA DATA. SF" for tests, in the file's own encoding: typed
// values, attributes, and a whole file of header, handle table and sets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/kxle.h"

namespace fattest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes EaSimple(std::uint16_t type, const Bytes& data) {
    Bytes b(4);
    kxPutLe16(b.data(), type);
    kxPutLe16(b.data() + 2, static_cast<std::uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
inline Bytes EaMulti(const std::vector<Bytes>& values) {
    Bytes b(4);
    kxPutLe16(b.data(), 0xFFDF);
    kxPutLe16(b.data() + 2, static_cast<std::uint16_t>(values.size()));
    for (const Bytes& v : values) b.insert(b.end(), v.begin(), v.end());
    return b;
}
inline Bytes EaAttr(std::uint8_t flags, const std::string& name, const Bytes& value) {
    Bytes b{flags, static_cast<std::uint8_t>(name.size()), 0, 0};
    kxPutLe16(b.data() + 2, static_cast<std::uint16_t>(value.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// An EA file: header, an index of `indexClusts` clusters, then one set per
// entry of `sets` (its attribute bytes) taking `alloc` clusters each. Handle
// 0 is free; sets are handles 1, 2, ... Every unused base is the end of the
// last set.
struct EaSpec {
    std::uint32_t clustBytes = 512;
    std::uint32_t indexClusts = 2;
    std::uint32_t alloc = 1;
    std::vector<Bytes> sets;
};
inline Bytes EaFile(const EaSpec& s) {
    const std::uint32_t total = s.indexClusts + s.alloc * static_cast<std::uint32_t>(s.sets.size());
    Bytes f(std::size_t{total} * s.clustBytes, 0);
    f[0] = 'E', f[1] = 'D';
    kxPutLe16(f.data() + 32, static_cast<std::uint16_t>(s.indexClusts));
    for (std::uint32_t g = 1; g < 240; ++g) kxPutLe16(f.data() + 32 + 2 * g, static_cast<std::uint16_t>(total));
    for (std::size_t at = 512; at < std::size_t{s.indexClusts} * s.clustBytes; ++at) f[at] = 0xFF;
    for (std::uint32_t i = 0; i < s.sets.size(); ++i) {
        kxPutLe16(f.data() + 512 + 2 * (i + 1), static_cast<std::uint16_t>(i * s.alloc));
        std::uint8_t* set = f.data() + std::size_t{s.indexClusts + i * s.alloc} * s.clustBytes;
        set[0] = 'E', set[1] = 'A';
        const Bytes& list = s.sets[i];
        kxPutLe32(set + 26, static_cast<std::uint32_t>(list.size() + 4));
        std::copy(list.begin(), list.end(), set + 30);
    }
    return f;
}

// A set of three attributes: a multi-value list of simple values, a
// multi-value single-type list and a long name that differs by `seed`.
inline Bytes EaSoundList(std::uint32_t seed) {
    Bytes a = EaAttr(0x80, ".TYPE", EaMulti({EaSimple(0xFFFD, Bytes{'P', 'l', 'a', 'i', 'n'}), EaSimple(0xFFFE, Bytes{1, 2})}));
    Bytes mvst(6 + 4 + 3, 0);  // one element {type, length, data}
    kxPutLe16(mvst.data(), 0xFFDE);
    kxPutLe16(mvst.data() + 2, 1);
    kxPutLe16(mvst.data() + 4, 0xFFFD);
    kxPutLe16(mvst.data() + 6, 3);
    Bytes b = EaAttr(0, ".SUBJECT", mvst);
    Bytes name(20 + seed);
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<std::uint8_t>('a' + (i + seed) % 26);
    Bytes c = EaAttr(0, ".LONGNAME", EaSimple(0xFFFD, name));
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

}  // namespace fattest
