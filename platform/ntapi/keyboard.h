// The keyboard class device: key events from a script or from the terminal.
//
// A script is a list of tokens separated by blanks or line ends:
//   @N       the events after it come N machine milliseconds after the
//            keyboard was first opened (events without one come at once)
//   +XX -XX  the make (press) or break (release) of make code XX (hex);
//            +E0XX and -E0XX the same for a key with the E0 prefix
//   c        one character: the press and release of its key on a US
//            keyboard, with the left Shift key around it when it needs one
//   enter esc space tab backspace   those keys
// It comes from the environment variable NTSIM_KEYS, else from the file
// state/keys of the machine folder. Without either the terminal types: each
// character read from standard input becomes its key's events.
#pragma once

#include "ntapi/ntapi.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {
class Machine;
}

namespace nt::sim {

struct KeyEvent {
    std::int64_t at_ms = 0;  // machine milliseconds after the first open
    KEYBOARD_INPUT_DATA record{};
};

// False with a message naming the bad token.
bool parse_key_script(std::string_view text, std::vector<KeyEvent>& out, std::string& error);
// The events of one character's key (empty for a character no key gives).
std::vector<KEYBOARD_INPUT_DATA> key_records(char c);

class Keyboard {
public:
    // The source the machine's environment names; the time base is now.
    // Null, with the reason on standard error, for a script that cannot be read.
    static std::shared_ptr<Keyboard> open(const machine::Machine& m);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The next record; waits until one comes. A request to end the calling
    // thread ends the wait (ThreadExit). With nobody to type (the script
    // done, the input ended) Enter comes after a minute of machine time.
    KEYBOARD_INPUT_DATA read();

private:
    Keyboard() = default;
    std::optional<KEYBOARD_INPUT_DATA> from_terminal();

    std::mutex mutex_;
    bool scripted_ = false;
    std::vector<KeyEvent> script_;
    std::size_t next_ = 0;
    std::int64_t opened_at_ = 0;  // NT time
    std::deque<KEYBOARD_INPUT_DATA> typed_;
    bool terminal_raw_ = false;
    bool terminal_ended_ = false;
    void* saved_termios_ = nullptr;
};

}  // namespace nt::sim
