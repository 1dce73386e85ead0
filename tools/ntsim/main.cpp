#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "ntsim: not built yet\n");
    return 2;
}
