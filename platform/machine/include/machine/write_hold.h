// A signal that ends the program (Ctrl-C, kill, hang-up, quit) must not
// leave a disk write half done. While a WriteHold lives, those signals wait
// in the thread that writes; when it ends, one that came meanwhile acts.
// A thread started inside a hold keeps them held for its whole life, so the
// signals go to the thread that writes and wait there while it writes.
#pragma once

#include <signal.h>

namespace machine {

class WriteHold {
public:
    WriteHold();
    ~WriteHold();
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    sigset_t old_;
};

}  // namespace machine
