#pragma once
// Host machine: port I/O goes to a fake bus that tests can populate; the
// processor instructions become harmless stand-ins.

#include "sys/types.h"

namespace kernel {

// A test installs handlers for the ports its fake device decodes.
struct host_port_handler {
	u_int (*in)(u_int port, int width);
	void (*out)(u_int port, u_int data, int width);
};
void host_set_port_handler(const host_port_handler *h);

u_int host_port_in(u_int port, int width);
void host_port_out(u_int port, u_int data, int width);

static inline u_char inb(u_int port) { return host_port_in(port, 1); }
static inline void outb(u_int port, u_char d) { host_port_out(port, d, 1); }
static inline u_short inw(u_int port) { return host_port_in(port, 2); }
static inline void outw(u_int port, u_short d) { host_port_out(port, d, 2); }
static inline u_int inl(u_int port) { return host_port_in(port, 4); }
static inline void outl(u_int port, u_int d) { host_port_out(port, d, 4); }

static inline void disable_intr() {}
static inline void enable_intr() {}
[[noreturn]] void halt_forever();
static inline void ia32_pause() {}
// A host test never reaches the idle loop; reaching it is a failure.
[[noreturn]] void cpu_idle_wait();

// The lowest address of kernel code and stacks, for stack walks.
constexpr vm_offset_t KERNEL_WALK_MIN = 0;

// Always inlined: the caller's own frame pointer is the one wanted.
__attribute__((always_inline)) static inline vm_offset_t
get_current_fp()
{
	return reinterpret_cast<vm_offset_t>(__builtin_frame_address(0));
}

} // namespace kernel

namespace kernel {

// The host runs in user mode: interrupts, control registers and
// descriptor tables are stand-ins.
static inline u_int read_eflags() { return 0x202; }
static inline void write_eflags(u_int) {}
// A test may stand in for an interrupt: its hook runs whenever the code
// would let interrupts in again (the outermost spin lock released).
void host_set_interrupt_hook(void (*hook)());
void host_interrupt_window();
static inline register_t intr_disable() { return 0x202; }
static inline void intr_restore(register_t eflags)
{
	if (eflags & 0x200)
		host_interrupt_window();
}

// CPUID answers come from a table a test installs (leaf -> eax..edx);
// unknown leaves answer zeros.
struct host_cpuid_leaf {
	u_int leaf;
	u_int regs[4];
};
void host_set_cpuid(const host_cpuid_leaf *table, int count);
void do_cpuid(u_int ax, u_int *p);
static inline uint64_t rdtsc() { return 0; }
static inline uint64_t rdtsc_if_present() { return 0; }
static inline uint64_t rdmsr(u_int) { return 0; }
static inline void wrmsr(u_int, uint64_t) {}
static inline void load_gs(u_int) {}
static inline u_int rgs() { return 0x1b; }
// CR0 is a variable a test can read; the cache flush does nothing.
extern u_int host_cr0;
static inline u_int rcr0() { return host_cr0; }
static inline void load_cr0(u_int v) { host_cr0 = v; }
static inline void wbinvd() {}
// The VIA PadLock instructions go to functions a test installs.
extern u_int (*host_via_xstore)(void *buf, u_int *edx);
extern void (*host_via_xcrypt_ecb)(const void *key, const void *cw, const void *in, void *out,
    u_int blocks);
static inline u_int via_xstore(void *buf, u_int *edx) { return host_via_xstore(buf, edx); }
static inline void
via_xcrypt_ecb(const void *key, const void *cw, const void *in, void *out, u_int blocks)
{
	host_via_xcrypt_ecb(key, cw, in, out, blocks);
}

} // namespace kernel
