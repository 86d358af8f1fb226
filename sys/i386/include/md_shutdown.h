#pragma once
// How the machine stops: after a panic, on a reset and on a halt.
namespace kernel {
[[noreturn]] void cpu_panic_stop(const char *msg);
// Called once the panic message is out; the real machine goes on with the
// trace and the shutdown sequence.
inline void cpu_panic_printed(const char *) {}
[[noreturn]] void cpu_reset();
[[noreturn]] void cpu_halt();
// Busy-waits about this many microseconds (no clock needed).
void cpu_spinwait_us(unsigned us);
// Zeroes every managed physical page and the message buffer (a reboot with
// the memory-scrub flag).
void fips_clear_memory();
// Moves to the boot-time stack and calls fn, which must not return.
[[noreturn]] void cpu_on_boot_stack(void (*fn)());
}
