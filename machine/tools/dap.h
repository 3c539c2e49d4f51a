// velmor-run --dap: a Debug Adapter Protocol server on the debugger, on standard input and
// output. The adapter drives the debugger through its own commands (break, watch, step,
// print, backtrace, ...), so that what the debugger can do the adapter offers without a
// second copy of it.
#pragma once

namespace vm {

// Speaks the protocol on file descriptor `in` and standard output until the client
// disconnects; the exit status of velmor-run.
int run_debug_adapter(int in);

} // namespace vm
