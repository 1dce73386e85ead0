// fuzz_pack [--signed] IMAGE [FIRST [COUNT]]: the sectors of IMAGE from FIRST
// on (COUNT of them, else to the end) that are not all zeros, as the records
// of a disk target's input, numbered from FIRST. Written to standard output.
// --signed keeps only the sectors that end in the signature 55 AA: the
// partition tables and boot sectors of a whole disk, without its files.
#include "sectors.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bool signedOnly = argc > 1 && std::string(argv[1]) == "--signed";
    if (signedOnly) --argc, ++argv;
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: fuzz_pack [--signed] IMAGE [FIRST [COUNT]]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_pack: cannot open %s\n", argv[1]);
        return 1;
    }
    unsigned long long first = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0;
    unsigned long long count = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : ~0ull;
    in.seekg(static_cast<std::streamoff>(first * 512));
    std::vector<std::uint8_t> out;
    std::uint8_t sector[512];
    for (unsigned long long i = 0; i < count && in.read(reinterpret_cast<char*>(sector), sizeof sector); ++i) {
        bool zero = true;
        for (std::uint8_t b : sector) zero = zero && b == 0;
        if (signedOnly && (sector[510] != 0x55 || sector[511] != 0xAA)) continue;
        if (!zero) fuzz::append_sector(out, static_cast<std::uint32_t>(i), sector);
    }
    std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return std::cout ? 0 : 1;
}
