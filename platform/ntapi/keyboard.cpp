#include "keyboard.h"

#include "machine/key_script.h"
#include "machine/machine.h"
#include "threads.h"
#include "time_internal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nt::sim {
namespace {

constexpr int kPollMs = 20;
// With nobody to type, a read gives Enter after this much machine time
// (100-ns units): longer than any wait of a program for a key it may get.
constexpr std::int64_t kNobodyTypesWait = 60 * 10000000ll;

// No script: the terminal types. A script file that is there but cannot be
// taken sets *error.
std::optional<std::string> script_text(const machine::Machine& m, std::string* error) {
    if (const char* env = std::getenv("NTSIM_KEYS")) return std::string(env);
    const std::filesystem::path file = m.folder() / "state" / "keys";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    std::string why;
    std::optional<std::string> text = machine::read_key_script(file, &why);
    if (!text) *error = file.string() + " " + why;
    return text;
}

}  // namespace

std::shared_ptr<Keyboard> Keyboard::open(const machine::Machine& m) {
    std::shared_ptr<Keyboard> k(new Keyboard);
    k->opened_at_ = machine_time(m).now;
    std::string unreadable;
    std::optional<std::string> text = script_text(m, &unreadable);
    if (!unreadable.empty()) {
        std::fprintf(stderr, "keyboard script: %s\n", unreadable.c_str());
        return nullptr;
    }
    if (text) {
        std::string error;
        k->scripted_ = true;
        // A script that cannot be read is no keyboard: nothing runs that
        // would wait for keys that never come.
        if (!parse_key_script(*text, k->script_, error)) {
            std::fprintf(stderr, "keyboard script: %s\n", error.c_str());
            return nullptr;
        }
        return k;
    }
    if (::isatty(STDIN_FILENO)) {
        auto* saved = new termios{};
        if (::tcgetattr(STDIN_FILENO, saved) == 0) {
            termios raw = *saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
                k->terminal_raw_ = true;
                k->saved_termios_ = saved;
                return k;
            }
        }
        delete saved;
    }
    return k;
}

Keyboard::~Keyboard() {
    auto* saved = static_cast<termios*>(saved_termios_);
    if (terminal_raw_ && saved) ::tcsetattr(STDIN_FILENO, TCSANOW, saved);
    delete saved;
}

std::optional<KEYBOARD_INPUT_DATA> Keyboard::from_terminal() {
    if (terminal_ended_) return std::nullopt;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) return std::nullopt;
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
        terminal_ended_ = true;
        return std::nullopt;
    }
    for (const auto& r : key_records(c)) typed_.push_back(r);
    return std::nullopt;
}

KEYBOARD_INPUT_DATA Keyboard::read() {
    std::lock_guard lock(mutex_);
    std::int64_t nobody_since = -1;
    for (;;) {
        cancellation_point();
        if (!typed_.empty()) {
            KEYBOARD_INPUT_DATA r = typed_.front();
            typed_.pop_front();
            return r;
        }
        if (scripted_ && next_ < script_.size()) {
            std::int64_t due = opened_at_ + script_[next_].at_ms * 10000;
            std::int64_t left = due - machine_time().now;
            if (left <= 0) return script_[next_++].record;
            sleep_machine(std::min<std::int64_t>(left, 2500000));
            continue;
        }
        if (!scripted_) {
            if (std::optional<KEYBOARD_INPUT_DATA> r = from_terminal()) return *r;
            // A terminal may still type; the wait for it is the machine's own.
            if (!terminal_ended_ || !typed_.empty()) continue;
        }
        // No key left in the script and no input left to read: a wait for a
        // key would never end.
        const std::int64_t now = machine_time().now;
        if (nobody_since < 0) nobody_since = now;
        if (now - nobody_since >= kNobodyTypesWait) {
            std::fprintf(stderr, "\nkeyboard: nobody can type (no terminal, no key left in the script): "
                                 "Enter is taken as pressed after %lld seconds\n",
                         static_cast<long long>(kNobodyTypesWait / 10000000));
            for (const auto& r : key_records('\r')) typed_.push_back(r);
            continue;
        }
        sleep_machine(std::min<std::int64_t>(kNobodyTypesWait - (now - nobody_since), 2500000));
    }
}

}  // namespace nt::sim
