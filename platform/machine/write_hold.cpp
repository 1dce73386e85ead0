#include "machine/write_hold.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace machine {
namespace {

sigset_t ending_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&s, sig);
    return s;
}

// The holds this thread has open, and its mask from before the outermost.
thread_local unsigned depth = 0;
thread_local sigset_t before;

}  // namespace

void begin_write_hold() {
    if (depth++ != 0) return;
    sigset_t s = ending_signals();
    pthread_sigmask(SIG_BLOCK, &s, &before);
}

void end_write_hold() {
    if (depth == 0) return;
    if (--depth == 0) pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WriteHold::WriteHold() { begin_write_hold(); }

WriteHold::~WriteHold() { end_write_hold(); }

}  // namespace machine
