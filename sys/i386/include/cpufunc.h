#pragma once
// Port I/O and the few processor instructions portable code may use.

#include "sys/types.h"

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

// Always inlined: the caller's own frame pointer is the one wanted.
__attribute__((always_inline)) static inline vm_offset_t
get_current_fp()
{
	vm_offset_t fp;
	__asm__ __volatile__("movl %%ebp,%0" : "=r"(fp));
	return fp;
}

} // namespace kernel
