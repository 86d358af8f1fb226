#pragma once
// Host machine: the console driver records what the kernel prints so that
// tests can read it back.

namespace kernel {
const char *host_console_text();	// everything printed since the last clear
void host_console_clear();
// Lets a test feed console input; -1 ends it.
void host_console_input(const char *s);
}
