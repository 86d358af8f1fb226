// The host machine layer: console capture, a fake port bus, and panics that
// become exceptions the tests can catch.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/clock.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/gmon.h"
#include "sys/linker.h"
#include "sys/pcpu.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "machine/md_var.h"
#include "machine/npx.h"

namespace kernel {

// Processor identification, as the entry code fills it on i386.
extern "C" {
u_int cpu;
char cpu_vendor[20];
u_int cpu_high, cpu_id, cpu_procinfo, cpu_feature, cpu_feature2;
}

namespace {

std::string console_text;
std::string console_input;

// A run that prints on every input (a fuzz target run for hours) would
// otherwise grow the captured text without end; tests read what was printed
// since their last clear, which stays far below this.
constexpr size_t console_text_limit = 16u << 20;

const host_port_handler *port_handler;

void
hostcn_probe(consdev *cp)
{
	cp->cn_pri = CN_INTERNAL;
}

void hostcn_init(consdev *) {}
void hostcn_term(consdev *) {}

void
hostcn_putc(consdev *, int c)
{
	// The console layer turns "\n" into "\r\n"; keep the text readable.
	if (c == '\r')
		return;
	if (console_text.size() >= console_text_limit)
		console_text.erase(0, console_text_limit / 2);
	console_text.push_back(static_cast<char>(c));
}

int
hostcn_checkc(consdev *)
{
	if (console_input.empty())
		return -1;
	int c = static_cast<unsigned char>(console_input.front());
	console_input.erase(0, 1);
	return c;
}

int
hostcn_getc(consdev *cp)
{
	return hostcn_checkc(cp);
}

} // namespace

CONS_DRIVER(host, hostcn_probe, hostcn_init, hostcn_term, hostcn_getc,
    hostcn_checkc, hostcn_putc, nullptr);

const char *
host_console_text()
{
	return console_text.c_str();
}

void
host_console_clear()
{
	console_text.clear();
}

void
host_console_input(const char *s)
{
	console_input += s;
}

namespace {
void (*interrupt_hook)();
bool in_interrupt_hook;
} // namespace

void
host_set_interrupt_hook(void (*hook)())
{
	interrupt_hook = hook;
}

// The hook's own spin locks open windows too; it does not nest.
void
host_interrupt_window()
{
	if (interrupt_hook == nullptr || in_interrupt_hook)
		return;
	in_interrupt_hook = true;
	interrupt_hook();
	in_interrupt_hook = false;
}

void
host_set_port_handler(const host_port_handler *h)
{
	port_handler = h;
}

u_int
host_port_in(u_int port, int width)
{
	if (port_handler && port_handler->in)
		return port_handler->in(port, width);
	return width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffff;
}

void
host_port_out(u_int port, u_int data, int width)
{
	if (port_handler && port_handler->out)
		port_handler->out(port, data, width);
}

void
halt_forever()
{
	std::fprintf(stderr, "host: halt\n");
	std::abort();
}

void
cpu_idle_wait()
{
	throw host_panic{"idle loop reached"};
}

void
cpu_panic_stop(const char *msg)
{
	throw host_panic{msg};
}

void
host_reset_panic()
{
	panicstr = nullptr;
}

// Host threads never own a floating-point unit of the kernel's.
void
npxdrop()
{
	PCPU_SET(fpcurthread, nullptr);
}

// The host has no clock hardware: the idle loop advances the ticks.
void
cpu_initclocks()
{
}

void
cpu_startprofclock()
{
}

// The host has no time-stamp counter to measure: tests choose the rate.
uint64_t host_cpu_clockrate = 1000000000;

int
cpu_est_clockrate(int cpu_id, uint64_t *rate)
{
	if (rate == nullptr || cpu_id < 0 || pcpu_find(u_int(cpu_id)) == nullptr)
		return EINVAL;
	*rate = host_cpu_clockrate;
	return 0;
}

// A pretend kernel text for the profiler; tests move its end.
uintptr_t host_gmon_text[2] = {0x00100000, 0x00140000};

void
gmon_text_bounds(uintptr_t *lowpc, uintptr_t *highpc)
{
	*lowpc = host_gmon_text[0];
	*highpc = host_gmon_text[1];
}

void
cpu_stopprofclock()
{
}

// The host's kernel code lies wherever the test program was loaded: not
// known, so a module's records may name any kernel function.
void
md_kernel_text(uintptr_t *lo, uintptr_t *hi)
{
	*lo = *hi = 0;
}

} // namespace kernel

// The host has no descriptor tables and no BIOS: the sysarch machine side
// keeps what a test can look at.
#include "machine/ldt.h"
#include "machine/md_var.h"
#include "machine/pcb.h"
#include "machine/vm86.h"
#include "sys/errno.h"

namespace kernel {

pcb_ext *host_tss_ext;
segment_descriptor_raw host_user_tls[2];
bool host_cr4_vme;

void cpu_load_tss_ext(pcb_ext *ext) { host_tss_ext = ext; }
void cpu_load_user_tls(int which, const segment_descriptor_raw *sd) { host_user_tls[which] = *sd; }
bool cpu_vme_enabled() { return host_cr4_vme; }
uint32_t host_ldt_sel;
u_int host_cr0;
// What the trial MSR read of identblue answers; a test sets it.
int host_identblue_result = IDENTBLUE_CYRIX486;
int identblue() { return host_identblue_result; }
// Without a test's generator, every store gives 8 zero bytes and the
// cipher copies its input.
u_int (*host_via_xstore)(void *buf, u_int *edx) = [](void *buf, u_int *edx) -> u_int {
	std::memset(buf, 0, 8);
	*edx = 0;
	return 8;
};
void (*host_via_xcrypt_ecb)(const void *, const void *, const void *, void *, u_int) =
    [](const void *, const void *, const void *in, void *out, u_int blocks) {
	std::memcpy(out, in, blocks * 16);
};
extern "C" void reset_dbregs() {}
void cpu_load_ldt(uint32_t sel) { host_ldt_sel = sel; }

// A BIOS that knows one call: interrupt 0x12 reports 640 KB of base memory.
int
vm86_intcall(int intnum, vm86frame *vmf)
{
	if (intnum < 0 || intnum > 0xff)
		return EINVAL;
	if (intnum == 0x12) {
		vmf->vf_eax = (vmf->vf_eax & ~0xffff) | 640;
		vmf->vf_eflags &= ~1u;
	} else {
		vmf->vf_eflags |= 1u;
	}
	return 0;
}

} // namespace kernel
