/*
 * Keeps one pending stop reason in a flag and turns reasons into text and exit codes. request_stop
 * sets the flag, stop_requested lets waiting code poll it, and clear_stop_request makes room for a
 * new reason.
 */
#include "machine/devices/stop_request.h"

#include <csignal>

namespace vm {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// The signals that end a run when nothing handles them, by name.
const struct {
    int sig;
    const char *name;
} kNames[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGPIPE, "SIGPIPE"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
};

} // namespace

void request_stop(int why) {
    if (!g_stop) g_stop = why;
}

int stop_requested() { return g_stop; }

void clear_stop_request() { g_stop = 0; }

std::string stop_reason(int why) {
    if (why == SIGINT) return "interrupted by Ctrl-C";
    if (why == kWindowClosed) return "the window was closed";
    for (const auto &n : kNames)
        if (n.sig == why) return std::string("stopped by ") + n.name;
    return "stopped by signal " + std::to_string(why);
}

// SIGTERM, 15, gives 143; the window's -1 would come out as 127 from the sum, hence its own case.
int stop_status(int why) { return why == kWindowClosed ? 130 : 128 + why; }

} // namespace vm
