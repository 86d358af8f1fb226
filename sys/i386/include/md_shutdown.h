#pragma once
// How the machine stops after a panic.
namespace kernel {
[[noreturn]] void cpu_panic_stop(const char *msg);
}
