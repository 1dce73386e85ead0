// The boot screen: an 80-column text console on standard output, with a
// transcript of everything shown.
#include "machine/config.h"
#include "state.h"
#include "threads.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace nt::sim {
namespace {

constexpr int kColumns = 80;

// The mutex guards the other fields. column follows only what is echoed to the terminal.
struct Screen {
    std::mutex mutex;
    std::string transcript;
    bool echo = true;
    int column = 0;
};

Screen& screen() {
    static Screen s;
    return s;
}

// Handles code points up to U+FFFF, which is enough for single UTF-16 units: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What the terminal shows: a line that reaches the last column goes on in
// the next, as on the boot screen.
std::string wrap(Screen& s, const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c == u'\n') {
            out += '\n';
            s.column = 0;
        } else if (c == u'\r') {
            out += '\r';
            s.column = 0;
        } else {
            // Breaks only when an 81st character arrives, so a full line of 80 followed by a
            // newline gives one line break, not two.
            if (s.column == kColumns) {
                out += '\n';
                s.column = 0;
            }
            // Each surrogate half becomes "?", so a pair shows as two.
            append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? U'?' : c);
            ++s.column;
        }
    }
    return out;
}

// Does nothing without a machine folder. The caller holds the screen lock, which keeps the file in
// transcript order.
void save(const std::string& text) {
    std::filesystem::path folder = machine::machine_folder();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::create_directories(folder / "state", ec);
    std::ofstream f(folder / "state" / "screen.txt", std::ios::binary | std::ios::app);
    f << text;
}

}  // namespace

// Leaves the echo setting and the saved file alone.
void reset_screen() {
    Screen& s = screen();
    std::lock_guard lock(s.mutex);
    s.transcript.clear();
    s.column = 0;
}

}  // namespace nt::sim

namespace nt {

NTSTATUS NtDisplayString(UNICODE_STRING* text) {
    // Length counts bytes, so an odd value cannot be UTF-16. A null Buffer is accepted when Length
    // is 0.
    if (!text || (text->Length > 0 && !text->Buffer) || text->Length % 2) return STATUS_INVALID_PARAMETER;
    // Called before the lock is taken, so the screen mutex is not held during it.
    sim::cancellation_point();
    std::u16string t(text->Buffer, text->Length / 2);
    std::string utf8;
    for (char16_t c : t) sim::append_utf8(utf8, c >= 0xD800 && c <= 0xDFFF ? U'?' : c);
    sim::Screen& s = sim::screen();
    std::lock_guard lock(s.mutex);
    // Transcript and file get the text unwrapped; breaks at column 80 go to standard output only.
    s.transcript += utf8;
    sim::save(utf8);
    if (s.echo) {
        std::string shown = sim::wrap(s, t);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fflush(stdout);
    }
    return STATUS_SUCCESS;
}

}  // namespace nt

namespace nt::testing {

std::string ScreenTranscript() {
    sim::Screen& s = sim::screen();
    std::lock_guard lock(s.mutex);
    return s.transcript;
}

// With echo off, text is still recorded but column stands still.
void SetScreenEcho(bool on) {
    sim::Screen& s = sim::screen();
    std::lock_guard lock(s.mutex);
    s.echo = on;
}

}  // namespace nt::testing
