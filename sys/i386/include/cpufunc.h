#pragma once
// Port I/O and the few processor instructions portable code may use.

#include "sys/types.h"
#include "machine/cpufeature.h"

namespace kernel {

static inline u_char
inb(u_int port)
{
	u_char data;
	__asm__ __volatile__("inb %w1,%0" : "=a"(data) : "Nd"(port));
	return data;
}

static inline void
outb(u_int port, u_char data)
{
	__asm__ __volatile__("outb %0,%w1" : : "a"(data), "Nd"(port));
}

static inline u_short
inw(u_int port)
{
	u_short data;
	__asm__ __volatile__("inw %w1,%0" : "=a"(data) : "Nd"(port));
	return data;
}

static inline void
outw(u_int port, u_short data)
{
	__asm__ __volatile__("outw %0,%w1" : : "a"(data), "Nd"(port));
}

static inline u_int
inl(u_int port)
{
	u_int data;
	__asm__ __volatile__("inl %w1,%0" : "=a"(data) : "Nd"(port));
	return data;
}

static inline void
outl(u_int port, u_int data)
{
	__asm__ __volatile__("outl %0,%w1" : : "a"(data), "Nd"(port));
}

static inline void
disable_intr()
{
	__asm__ __volatile__("cli" : : : "memory");
}

static inline void
enable_intr()
{
	__asm__ __volatile__("sti");
}

[[noreturn]] static inline void
halt_forever()
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}

// Waits for the next interrupt (with none enabled yet, for ever).
static inline void
cpu_idle_wait()
{
	__asm__ __volatile__("hlt");
}

static inline void
ia32_pause()
{
	__asm__ __volatile__("pause");
}

// The lowest address of kernel code and stacks, for stack walks.
constexpr vm_offset_t KERNEL_WALK_MIN = 0xc0000000u;

// Always inlined: the caller's own frame pointer is the one wanted.
__attribute__((always_inline)) static inline vm_offset_t
get_current_fp()
{
	vm_offset_t fp;
	__asm__ __volatile__("movl %%ebp,%0" : "=r"(fp));
	return fp;
}

} // namespace kernel

namespace kernel {

static inline u_int
read_eflags()
{
	u_int ef;
	__asm__ __volatile__("pushfl; popl %0" : "=r"(ef));
	return ef;
}

static inline void
write_eflags(u_int ef)
{
	__asm__ __volatile__("pushl %0; popfl" : : "r"(ef) : "memory", "cc");
}

static inline register_t
intr_disable()
{
	register_t ef = read_eflags();
	disable_intr();
	return ef;
}

static inline void
intr_restore(register_t ef)
{
	write_eflags(ef);
}

static inline u_int
rcr0()
{
	u_int v;
	__asm__ __volatile__("movl %%cr0,%0" : "=r"(v));
	return v;
}

static inline void
load_cr0(u_int v)
{
	__asm__ __volatile__("movl %0,%%cr0" : : "r"(v));
}

static inline u_int
rcr2()
{
	u_int v;
	__asm__ __volatile__("movl %%cr2,%0" : "=r"(v));
	return v;
}

static inline u_int
rcr3()
{
	u_int v;
	__asm__ __volatile__("movl %%cr3,%0" : "=r"(v));
	return v;
}

static inline void
load_cr3(u_int v)
{
	__asm__ __volatile__("movl %0,%%cr3" : : "r"(v) : "memory");
}

static inline u_int
rcr4()
{
	u_int v;
	__asm__ __volatile__("movl %%cr4,%0" : "=r"(v));
	return v;
}

// VIA PadLock: one XSTORE of the hardware generator into buf (up to 8
// bytes, EDX 0 on entry); returns EAX and the EDX that came back.
static inline u_int
via_xstore(void *buf, u_int *edx)
{
	u_int eax, d = 0;
	__asm__ __volatile__(".byte 0x0f, 0xa7, 0xc0"	// xstore-rng
	    : "=a"(eax), "+d"(d), "+D"(buf) : : "memory");
	*edx = d;
	return eax;
}

// VIA PadLock: ECB encryption of blocks 16-byte blocks with key and the
// control word cw (all 16-byte aligned); the flags are reloaded first so
// that the unit takes the key afresh.
static inline void
via_xcrypt_ecb(const void *key, const void *cw, const void *in, void *out, u_int blocks)
{
	__asm__ __volatile__("pushfl; popfl; rep; .byte 0x0f, 0xa7, 0xc8"	// xcrypt-ecb
	    : "+S"(in), "+D"(out), "+c"(blocks) : "b"(key), "d"(cw) : "memory", "cc");
}

static inline void
wbinvd()
{
	__asm__ __volatile__("wbinvd" : : : "memory");
}

static inline void
invltlb()
{
	load_cr3(rcr3());
}

static inline void
do_cpuid(u_int ax, u_int *p)
{
	__asm__ __volatile__("cpuid"
	    : "=a"(p[0]), "=b"(p[1]), "=c"(p[2]), "=d"(p[3])
	    : "0"(ax), "2"(0));
}

static inline uint64_t
rdtsc()
{
	uint64_t rv;
	__asm__ __volatile__("rdtsc" : "=A"(rv));
	return rv;
}

// The time-stamp counter where the processor has one, else 0: for portable
// callers that want a varying stamp (entropy), not a clock. RDTSC faults on
// a processor without it.
static inline uint64_t
rdtsc_if_present()
{
	return cpu_has(cpufeat::TSC) ? rdtsc() : 0;
}

static inline uint64_t
rdmsr(u_int msr)
{
	uint64_t rv;
	__asm__ __volatile__("rdmsr" : "=A"(rv) : "c"(msr));
	return rv;
}

static inline void
wrmsr(u_int msr, uint64_t v)
{
	__asm__ __volatile__("wrmsr" : : "A"(v), "c"(msr));
}

static inline void
lidt(const void *r)
{
	__asm__ __volatile__("lidt (%0)" : : "r"(r) : "memory");
}

static inline void
lldt(u_short sel)
{
	__asm__ __volatile__("lldt %0" : : "r"(sel));
}

static inline void
ltr(u_short sel)
{
	__asm__ __volatile__("ltr %0" : : "r"(sel));
}

static inline void
load_gs(u_int sel)
{
	__asm__ __volatile__("movl %0,%%gs" : : "r"(sel));
}

static inline u_int
rgs()
{
	u_int sel;
	__asm__ __volatile__("movl %%gs,%0" : "=rm"(sel));
	return sel;
}

static inline void
breakpoint()
{
	__asm__ __volatile__("int $3");
}

} // namespace kernel
