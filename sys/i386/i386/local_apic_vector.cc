// IDT vectors of APIC-routed interrupts: which IRQ uses which of the
// vectors 48-239. Slot 128 belongs to the system call from the start.

#include "sys/mutex.h"
#include "sys/systm.h"
#include "machine/apicvar.h"

namespace kernel {

namespace {

constexpr u_int SLOTS = APIC_NUM_IOINTS + 1;

} // namespace

constinit u_int ioint_irqs[SLOTS] = {};

namespace {

// Fills in the system-call mark before anything allocates: the table is
// zero-initialised so that no constructor runs.
bool
syscall_slot_marked()
{
	if (ioint_irqs[IDT_SYSCALL - APIC_IO_INTS] == 0)
		ioint_irqs[IDT_SYSCALL - APIC_IO_INTS] = IRQ_SYSCALL;
	return true;
}

} // namespace

u_int
apic_alloc_vector(u_int irq)
{
	mtx_lock_spin(&icu_lock);
	(void)syscall_slot_marked();
	for (u_int slot = 0; slot < APIC_NUM_IOINTS; slot++) {
		if (ioint_irqs[slot] != 0)
			continue;
		ioint_irqs[slot] = irq;
		mtx_unlock_spin(&icu_lock);
		return slot + APIC_IO_INTS;
	}
	mtx_unlock_spin(&icu_lock);
	panic("Couldn't find an APIC vector for IRQ %u", irq);
}

void
apic_free_vector(u_int vector, u_int irq)
{
	if (vector < APIC_IO_INTS || vector >= APIC_IO_INTS + APIC_NUM_IOINTS ||
	    vector == IDT_SYSCALL)
		return;
	mtx_spin_guard g(&icu_lock);
	if (ioint_irqs[vector - APIC_IO_INTS] == irq)
		ioint_irqs[vector - APIC_IO_INTS] = 0;
}

u_int
apic_idt_to_irq(u_int vector)
{
	if (vector < APIC_IO_INTS || vector >= APIC_IO_INTS + SLOTS)
		return 0;
	return ioint_irqs[vector - APIC_IO_INTS];
}

} // namespace kernel
