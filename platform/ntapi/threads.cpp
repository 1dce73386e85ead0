/*
 * Runs the program's threads on std::thread and ends them by request, not by force. A request sets
 * the thread's terminate flag and wakes the waiters; the thread sees it in cancellation_point or
 * wait_real and throws ThreadExit, which the function it was started with catches. The side that
 * asked then joins it, so it waits until the thread reaches such a call. A registry keeps the
 * threads made, so that a reset or the end of the process can end them together.
 */
#include "threads.h"

#include "state.h"

#include "machine/write_hold.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace nt::sim {
namespace {

// Stays null in threads not made by RtlCreateUserThread, such as the main one, where
// cancellation_point therefore does nothing.
thread_local ThreadObject* self = nullptr;

// How often a wait looks for a request to end its thread.
constexpr std::chrono::milliseconds kPoll{20};

std::mutex wake_mutex;
std::condition_variable wake;

// Every thread made, so none is left running when the process ends.
class Registry {
public:
    ~Registry() { end_all(); }
    void add(std::shared_ptr<ThreadObject> t) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(t));
    }
    void end_all() {
        std::vector<std::shared_ptr<ThreadObject>> all;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but joined without it, so a thread that is still calling
            // add cannot block the join.
            all.swap(threads_);
        }
        // All are flagged before the first join, so they wind down side by side and not one after
        // another.
        for (auto& t : all) t->terminate = true;
        wake.notify_all();
        for (auto& t : all)
            if (t->thread.joinable()) t->thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ThreadObject>> threads_;
};

Registry& registry() {
    static Registry r;
    return r;
}

void join(ThreadObject& t) {
    // A std::thread cannot join itself, and one already joined is no longer joinable.
    if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
}

}  // namespace

void cancellation_point() {
    if (self && self->terminate) throw ThreadExit{};
}

void wait_real(std::chrono::microseconds real) {
    // A fixed deadline keeps the short steps from adding up their delays.
    auto until = std::chrono::steady_clock::now() + real;
    std::unique_lock lock(wake_mutex);
    for (;;) {
        cancellation_point();
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        // A wait of 50 ms runs as 20, 20 and 10. The flag is set without wake_mutex, so a wake-up
        // can fall between the check and the sleep; the step limits that delay to 20 ms.
        auto step = std::min<std::chrono::steady_clock::duration>(until - now, kPoll);
        wake.wait_for(lock, step);
    }
}

void end_all_threads() { registry().end_all(); }

}  // namespace nt::sim

namespace nt {

NTSTATUS RtlCreateUserThread(HANDLE process, PVOID, BOOLEAN suspended, ULONG, SIZE_T*, SIZE_T*,
                             PUSER_THREAD_START_ROUTINE start, PVOID parameter, HANDLE* thread, CLIENT_ID* client) {
    if (process != NtCurrentProcess() || !start) return STATUS_INVALID_PARAMETER;
    // Nothing here could resume a suspended thread.
    if (suspended) return STATUS_NOT_SUPPORTED;
    sim::cancellation_point();
    // Shared by the handle, the registry and the running thread, so closing the handle does not
    // destroy the object under the thread.
    auto obj = std::make_shared<sim::ThreadObject>();
    sim::State& s = sim::state();
    HANDLE h = nullptr;
    if (thread) {
        std::lock_guard lock(s.mutex);
        sim::Object o;
        o.kind = sim::Object::Kind::thread;
        o.thread = obj;
        // The handle comes before the thread, so a full table fails with nothing started; if the
        // start fails, the handle is taken back below.
        h = s.handles.add(o);
        if (!h) return STATUS_INSUFFICIENT_RESOURCES;
    }
    try {
        // The thread inherits the ending signals held and never lets them
        // in: they go to the thread that writes, which holds them only
        // while it writes.
        machine::WriteHold inherited;
        obj->thread = std::thread([obj, start, parameter] {
            sim::self = obj.get();
            try {
                start(parameter);
            } catch (const sim::ThreadExit&) {
            }
            // Reached after a normal return and after ThreadExit alike.
            obj->finished = true;
        });
    } catch (const std::system_error&) {
        if (h) {
            std::lock_guard lock(s.mutex);
            s.handles.remove(h);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    sim::registry().add(obj);
    if (thread) *thread = h;
    if (client) *client = {NtCurrentProcess(), h};
    return STATUS_SUCCESS;
}

NTSTATUS NtTerminateThread(HANDLE thread, NTSTATUS) {
    if (thread == NtCurrentThread() || thread == nullptr) {
        // The main thread is not one of ours: ending it ends the program.
        if (!sim::self) sim::end_process(0);
        // Set as well as thrown: if the program's own code swallows the exception, its next native
        // call throws again.
        sim::self->terminate = true;
        throw sim::ThreadExit{};
    }
    std::shared_ptr<sim::ThreadObject> t;
    {
        sim::State& s = sim::state();
        // Released before the join, because the target may need this mutex to reach its next
        // cancellation point. The copied pointer keeps the object alive meanwhile.
        std::lock_guard lock(s.mutex);
        sim::Object* o = s.handles.get(thread);
        if (!o) return STATUS_INVALID_HANDLE;
        if (o->kind != sim::Object::Kind::thread) return STATUS_OBJECT_TYPE_MISMATCH;
        t = o->thread;
    }
    if (t.get() == sim::self) {
        t->terminate = true;
        throw sim::ThreadExit{};
    }
    t->terminate = true;
    sim::wake.notify_all();
    sim::join(*t);
    // The caller may itself have been asked to end while it was joining.
    sim::cancellation_point();
    return STATUS_SUCCESS;
}

}  // namespace nt
