#include "machine/write_hold.h"

#include <pthread.h>

#include <initializer_list>

namespace machine {
namespace {

sigset_t ending_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&s, sig);
    return s;
}

}  // namespace

WriteHold::WriteHold() {
    sigset_t s = ending_signals();
    pthread_sigmask(SIG_BLOCK, &s, &old_);
}

WriteHold::~WriteHold() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace machine
