// A key script as the keyboard takes it from NTSIM_KEYS or the machine's
// state/keys: a token it cannot take is refused with a message, never a
// crash; what it takes stays within a day and the keyboard's make codes,
// and reads alike whether its tokens are parted by blanks or line ends.
#include "platform/ntapi/keyboard.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "key_script: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<nt::sim::KeyEvent> events;
    std::string error;
    if (!nt::sim::parse_key_script(text, events, error)) {
        if (error.empty()) Fail("a script refused without a message");
        return 0;
    }
    constexpr nt::USHORT kKinds = nt::KEY_MAKE | nt::KEY_BREAK | nt::KEY_E0;
    for (const nt::sim::KeyEvent& e : events) {
        if (e.at_ms < 0 || e.at_ms > 86400000) Fail("a key outside the day a script may span");
        if (e.record.MakeCode > 0x7F) Fail("a make code above 0x7F");
        if (e.record.Flags & ~kKinds) Fail("a flag no key event has");
    }
    std::string blanks = text;
    for (char& c : blanks)
        if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
    std::vector<nt::sim::KeyEvent> again;
    if (!nt::sim::parse_key_script(blanks, again, error) || again.size() != events.size())
        Fail("the script reads otherwise with its line ends as blanks");
    for (std::size_t i = 0; i < events.size(); ++i)
        if (again[i].at_ms != events[i].at_ms || again[i].record.MakeCode != events[i].record.MakeCode ||
            again[i].record.Flags != events[i].record.Flags)
            Fail("the script reads otherwise with its line ends as blanks");
    return 0;
}
