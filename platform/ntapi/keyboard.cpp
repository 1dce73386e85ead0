#include "keyboard.h"

#include "machine/machine.h"
#include "threads.h"
#include "time_internal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nt::sim {
namespace {

constexpr int kPollMs = 20;

std::optional<std::string> script_text(const machine::Machine& m) {
    if (const char* env = std::getenv("NTSIM_KEYS")) return std::string(env);
    std::ifstream f(m.folder() / "state" / "keys", std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

std::shared_ptr<Keyboard> Keyboard::open(const machine::Machine& m) {
    std::shared_ptr<Keyboard> k(new Keyboard);
    k->opened_at_ = machine_time(m).now;
    if (std::optional<std::string> text = script_text(m)) {
        std::string error;
        k->scripted_ = true;
        // A script that cannot be read types nothing; saying why helps the one who wrote it.
        if (!parse_key_script(*text, k->script_, error)) {
            std::fprintf(stderr, "keyboard script: %s\n", error.c_str());
            k->script_.clear();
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
    if (!typed_.empty()) {
        KEYBOARD_INPUT_DATA r = typed_.front();
        typed_.pop_front();
        return r;
    }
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
    for (;;) {
        cancellation_point();
        if (scripted_) {
            if (next_ >= script_.size()) {
                // Nobody will type: the read waits as long as the program does.
                wait_real(std::chrono::milliseconds(kPollMs * 10));
                continue;
            }
            std::int64_t due = opened_at_ + script_[next_].at_ms * 10000;
            std::int64_t left = due - machine_time().now;
            if (left <= 0) return script_[next_++].record;
            sleep_machine(std::min<std::int64_t>(left, 2500000));
            continue;
        }
        if (std::optional<KEYBOARD_INPUT_DATA> r = from_terminal()) return *r;
        // from_terminal waited in poll; an ended input still must not spin.
        if (terminal_ended_ && typed_.empty()) wait_real(std::chrono::milliseconds(kPollMs));
    }
}

}  // namespace nt::sim
