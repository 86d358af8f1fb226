#pragma once
// Host machine: a panic becomes a C++ exception that tests can catch.
namespace kernel {
struct host_panic {
	const char *message;
};
[[noreturn]] void cpu_panic_stop(const char *msg);
// Forgets the first panic so that the next test starts clean.
void host_reset_panic();
}
