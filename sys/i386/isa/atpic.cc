// The 8259 pair, least form: remapped to vectors 0x20-0x2f, every line
// masked until a handler is installed, end of interrupt after dispatch.

#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"

extern "C" {
#define V(n) void Xatpic_intr##n();
V(0) V(1) V(2) V(3) V(4) V(5) V(6) V(7) V(8) V(9) V(10) V(11) V(12) V(13) V(14) V(15)
#undef V
extern void (*const atpic_intr_vectors[16])();
void (*const atpic_intr_vectors[16])() = {
	Xatpic_intr0, Xatpic_intr1, Xatpic_intr2, Xatpic_intr3,
	Xatpic_intr4, Xatpic_intr5, Xatpic_intr6, Xatpic_intr7,
	Xatpic_intr8, Xatpic_intr9, Xatpic_intr10, Xatpic_intr11,
	Xatpic_intr12, Xatpic_intr13, Xatpic_intr14, Xatpic_intr15,
};
}

namespace kernel {

namespace {

constexpr u_int IO_ICU1 = 0x20, IO_ICU2 = 0xa0;
constexpr u_int OCW2_EOI = 0x20;
u_int imen = 0xffff;	// masked lines
void (*handlers[16])(void *, trapframe *);
void *handler_args[16];
u_int intrcnt[16];

void
write_masks()
{
	outb(IO_ICU1 + 1, imen & 0xff);
	outb(IO_ICU2 + 1, imen >> 8);
}

} // namespace

void
atpic_startup()
{
	// ICW1-ICW4: edge triggered, cascaded, vectors 0x20 and 0x28,
	// slave on line 2, 8086 mode.
	outb(IO_ICU1, 0x11);
	outb(IO_ICU1 + 1, 0x20);
	outb(IO_ICU1 + 1, 1 << 2);
	outb(IO_ICU1 + 1, 0x01);
	outb(IO_ICU2, 0x11);
	outb(IO_ICU2 + 1, 0x28);
	outb(IO_ICU2 + 1, 2);
	outb(IO_ICU2 + 1, 0x01);
	imen = 0xffff & ~(1u << 2);	// the cascade line stays open
	write_masks();
}

void
atpic_setup_handler(int irq, void (*fn)(void *, trapframe *), void *arg)
{
	handlers[irq] = fn;
	handler_args[irq] = arg;
	imen &= ~(1u << irq);
	write_masks();
}

extern "C" void
atpic_handle_intr(int irq, trapframe *frame)
{
	intrcnt[irq]++;
	if (handlers[irq] != nullptr)
		handlers[irq](handler_args[irq], frame);
	if (irq >= 8)
		outb(IO_ICU2, OCW2_EOI);
	outb(IO_ICU1, OCW2_EOI);
}

} // namespace kernel
