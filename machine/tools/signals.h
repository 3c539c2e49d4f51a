// The signals velmor-run takes so that a run that is stopped or crashes keeps the program's
// files: see stop_request.h.
#pragma once

namespace vm {

// The signals that would end the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ..., and SIGINT
// when interrupt is set) ask the run to stop instead; a second one of them, should the run not
// have stopped yet, writes the files' pending bytes out and goes to the handler there was
// before. Call it once the front ends have taken their signals.
void catch_stop_signals(bool interrupt);
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes the files' pending bytes out before
// it ends the process as it would have. Call it before the front ends take their signals.
void catch_crashes();

} // namespace vm
