// DURedEzo_TelkAppSignal.h
// The handler of the fatal signals SIGBUS and SIGSEGV: it writes the backtrace to
// standard error, sends its syslog lines, and ends the process with _exit(1).
//
// The handler uses only async-signal-safe calls (backtrace, preloaded at installation;
// backtrace_symbols_fd; write; sendto on a socket opened at installation; _exit). It runs
// on an alternate signal stack, so it neither hangs in the logger's or the allocator's
// locks nor needs the faulting thread's stack. The frames in syslog are addresses; their
// symbols are on standard error.
#pragma once

namespace DURedEzo_RazirOvEVud {

// Installs signal_handler for SIGBUS and then SIGSEGV (with an alternate stack for the
// calling thread; every other thread makes its own, see DURedEzo_SignalStack.h). A failed
// installation is logged and start-up goes on.
void InstallFatalSignalHandler();

// The handler itself; never returns.
extern "C" void signal_handler(int v_signal);

} // namespace DURedEzo_RazirOvEVud
