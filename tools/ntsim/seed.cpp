#include "seed.h"

#include <cstdio>

namespace ntsim {

std::uint32_t seed32(std::string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h != 0 ? h : 1;
}

std::string seed_uuid(std::string_view text) {
    std::string base(text);
    std::uint32_t w[4];
    for (int i = 0; i < 4; ++i) w[i] = seed32(base + "#" + std::to_string(i));
    // Version 4 and the RFC variant bits, so tools take it as a well-formed UUID.
    w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;
    w[2] = (w[2] & 0x3FFFFFFFu) | 0x80000000u;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%04x%08x", w[0], w[1] >> 16, w[1] & 0xFFFF,
                  w[2] >> 16, w[2] & 0xFFFF, w[3]);
    return buf;
}

}  // namespace ntsim
