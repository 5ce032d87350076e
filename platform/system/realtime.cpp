#include "platform/system/realtime.h"

#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_LOCK_UNSAFE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_LOCK_UNSAFE 1
#endif
#endif

namespace {

#ifndef MEMORY_LOCK_UNSAFE
pid_t locked_pid = 0;
#endif

// Locks pages as they are touched (MCL_ONFAULT), so reserved but unused address space
// (thread stacks) costs nothing. Without privilege the locked-memory limit applies: then
// only when the limit is unlimited, since a full limit would make later allocations fail.
void lock_memory_once() {
#ifndef MEMORY_LOCK_UNSAFE
    pid_t me = getpid();
    if (locked_pid == me) return;
    locked_pid = me; // memory locks are not inherited across fork: once per process
    rlimit lim;
    int unlimited = getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY;
    if (geteuid() != 0 && !unlimited) return;
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) mlockall(MCL_CURRENT);
#endif
}

} // namespace

RealtimeSaved realtime_enter(int priority) {
    RealtimeSaved saved;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    lock_memory_once();
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return saved;
    sched_param want{};
    want.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &want) == 0) {
        saved.policy = policy;
        saved.priority = param.sched_priority;
    }
    return saved;
}

void realtime_leave(RealtimeSaved saved) {
    if (saved.policy < 0) return;
    sched_param param{};
    param.sched_priority = saved.priority;
    pthread_setschedparam(pthread_self(), saved.policy, &param);
}

namespace {

struct ThreadStart {
    void (*body)(unsigned);
    unsigned arg;
};

void *thread_entry(void *p) {
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    start.body(start.arg);
    return nullptr;
}

} // namespace

int detached_thread_start(void (*body)(unsigned), unsigned arg) {
    ThreadStart *start = new (std::nothrow) ThreadStart{body, arg};
    if (!start) return -1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attr, thread_entry, start);
    pthread_attr_destroy(&attr);
    if (failed) {
        delete start;
        return -1;
    }
    return 0;
}

int pin_to_processor(int cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // The calling thread; threads it starts later inherit the mask.
    return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : -1;
}
