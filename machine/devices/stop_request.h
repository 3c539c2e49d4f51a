// A request from outside the machine to end the run: a signal, or the window closed. Signal
// handlers may touch nothing but a flag, so they set this one; the run loop and every wait of
// the machine and its front ends look at it and end the run as at any other stop, so that what
// the program wrote reaches its files and the terminal is given back.
#pragma once

#include <string>

namespace vm {

constexpr int kWindowClosed = -1; // a reason that is no signal

// Async-signal-safe. The first request is the one reported; why is a signal number or
// kWindowClosed.
void request_stop(int why);
int stop_requested(); // the reason, or 0 while none was asked for
void clear_stop_request();
// "interrupted by Ctrl-C" (SIGINT), "the window was closed", else "stopped by SIGTERM".
std::string stop_reason(int why);
// 130 for SIGINT and the window, 128 + the signal number otherwise, as a shell reports it.
int stop_status(int why);

} // namespace vm
