// The process environment block as a native program sees it: its heap, its
// image and the command line the Session Manager gave it.
#include "ntapi/ntapi.h"

#include <string>

extern "C" char __executable_start;  // the linker's: where this program's image begins

namespace nt {
namespace {

// The heap has no object of its own here; a distinct address names it.
char process_heap_tag;

struct Process {
    std::u16string image;
    std::u16string command_line;
    RTL_USER_PROCESS_PARAMETERS parameters{};
    PEB peb{};
};

Process& process() {
    static Process p = [] {
        Process q;
        q.peb.ImageBaseAddress = &__executable_start;
        q.peb.ProcessHeap = &process_heap_tag;
        q.peb.ProcessParameters = &q.parameters;
        return q;
    }();
    p.peb.ProcessParameters = &p.parameters;
    return p;
}

void set_string(UNICODE_STRING& u, std::u16string& s) {
    if (s.size() > 0x7FFE) s.resize(0x7FFE);
    u.Buffer = s.data();
    u.Length = static_cast<USHORT>(2 * s.size());
    u.MaximumLength = static_cast<USHORT>(2 * s.size() + 2);
}

std::u16string widen(const char* s) {
    std::u16string out;
    for (; s && *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

}  // namespace

PEB* NtCurrentPeb() { return &process().peb; }

int RunNativeProcess(int argc, char** argv, NATIVE_PROCESS_STARTUP startup) {
    Process& p = process();
    p.image = argc > 0 ? widen(argv[0]) : std::u16string();
    p.command_line.clear();
    for (int i = 0; i < argc; ++i) {
        if (i) p.command_line += u' ';
        p.command_line += widen(argv[i]);
    }
    set_string(p.parameters.ImagePathName, p.image);
    set_string(p.parameters.CommandLine, p.command_line);
    if (startup) startup(&p.peb);
    return 0;
}

}  // namespace nt
