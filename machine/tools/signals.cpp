#include "machine/tools/signals.h"
#include "machine/devices/files.h"
#include "machine/devices/stop_request.h"

#include <csignal>

namespace vm {

namespace {

const int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

struct sigaction g_previous[NSIG];

// Ends the process as the handler before ours would: a fault happens again on return,
// anything else is raised again and delivered then.
void pass_on(int sig) {
    HostFile::flush_all_in_emergency();
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
}

void on_stop_signal(int sig) {
    if (stop_requested()) return pass_on(sig); // the run did not stop: now, whatever it does
    request_stop(sig);
}

void take(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    // No SA_RESTART: a wait in a system call (the debugger's prompt) ends, and looks at the
    // request.
    act.sa_flags = 0;
    sigaction(sig, &act, &g_previous[sig]);
}

} // namespace

void catch_stop_signals(bool interrupt) {
    for (int sig : kStopSignals)
        if (sig != SIGINT || interrupt) take(sig, on_stop_signal);
}

void catch_crashes() {
    for (int sig : kCrashSignals) take(sig, pass_on);
}

} // namespace vm
