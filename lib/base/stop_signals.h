// The run's stop signals kept off the threads a layer starts.
#pragma once

#include <csignal>
#include <pthread.h>

// While one lives, the calling thread blocks SIGINT, SIGTERM and SIGHUP, so
// that a thread started meanwhile inherits the block: a stop signal then
// always reaches the main thread, whose handler ends the run, and never cuts
// a read or a write short on another.
class stop_signals_blocked {
public:
    stop_signals_blocked()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stops, &old_);
    }
    ~stop_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    stop_signals_blocked(const stop_signals_blocked &) = delete;
    stop_signals_blocked &operator=(const stop_signals_blocked &) = delete;

private:
    sigset_t old_;
};
