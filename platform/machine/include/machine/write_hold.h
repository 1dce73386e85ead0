// A signal that ends the program (Ctrl-C, kill, hang-up, quit) must not
// leave a disk write half done. While a WriteHold lives, those signals wait
// in the thread that writes; when it ends, one that came meanwhile acts.
// A thread started inside a hold keeps them held for its whole life, so the
// signals go to the thread that writes and wait there while it writes.
//
// Holds nest: one taken inside another costs nothing and ends nothing, so a
// run of writes held as a whole pays the two mask changes once, not per write.
// A signal that comes during the run then acts when the run ends, which is a
// moment between two writes like any other.
#pragma once

namespace machine {

class WriteHold {
public:
    WriteHold();
    ~WriteHold();
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
};

// A hold whose two ends lie in two calls, for the layers above the machine
// that hold a run of writes: each begin needs its end, in the same thread.
void begin_write_hold();
void end_write_hold();

}  // namespace machine
