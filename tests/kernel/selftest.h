#pragma once
// Boot self-tests: kernel code that the system tests switch on with the
// loader variable "selftest" (a comma-separated list of test names). The
// system tests read what they print on the console.

namespace kernel {

// True when name is in the "selftest" list.
bool selftest_enabled(const char *name);

// Ends the emulator with a status the harness recognises as the test's own.
[[noreturn]] void selftest_exit(bool passed);

// Starts the self-test NAME's kernel thread THREAD running fn; the
// self-test fails ("selftest: NAME no thread") when it cannot.
void selftest_thread(const char *name, void (*fn)(void *), const char *thread);

// Gives the processor up to any other thread ready to run.
void selftest_yield();

} // namespace kernel
