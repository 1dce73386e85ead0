#include <cstring>

#include "engine/enapi.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the line once; `emit` gets each argument's characters, quotes left out.
template <class Emit>
int Split(const char* line, Emit emit) {
    if (!line) return 0;
    int count = 0;
    bool quoted = false;
    const char* p = line;
    for (;;) {
        const char* start = p;
        std::size_t len = 0;
        // One argument: up to an unquoted blank or the end of the line.
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p == '"') quoted = !quoted;
            else ++len;
            ++p;
        }
        emit(count++, start, p, len);
        if (!*p) return count;
        while (IsBlank(*p)) ++p;
    }
}

}  // namespace

int CountCommandLineArgs(const char* line) {
    return Split(line, [](int, const char*, const char*, std::size_t) {});
}

void CreateCommandLineArgList(const char* line, char** list) {
    Split(line, [list](int i, const char* from, const char* to, std::size_t len) {
        char* arg = new char[len + 1];
        std::size_t n = 0;
        for (const char* c = from; c < to; ++c)
            if (*c != '"') arg[n++] = *c;
        arg[n] = '\0';
        list[i] = arg;
    });
}
