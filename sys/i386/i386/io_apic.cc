// The I/O APIC driver: one controller per I/O APIC, each pin an interrupt
// source whose vector number is its IRQ. A pin gets an IDT vector from
// the local APIC when its first handler is attached.
//
// Every register access runs under icu_lock: the window is a two-step
// index/data protocol.

#include "sys/interrupt.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/pmap.h"

namespace kernel {

// Drives I/O APICs through their index and data registers and offers the pins to the interrupt
// layer as sources. ioapic_create maps a controller, describes its pins and masks them; the
// firmware-table code may then adjust the pins, and ioapic_register files the ordinary ones under
// their IRQ numbers. From there on the interrupt layer calls the functions in ioapic_template. A
// pin's fields are the wanted state, and ioapic_program_intpin carries them to the hardware.
MALLOC_DEFINE(M_IOAPIC, "I/O APIC", "I/O APIC structures");

SYSCTL_NODE(_hw, OID_AUTO, apic, CTLFLAG_RD, nullptr, "APIC options");
TUNABLE_INT("hw.apic.enable_extint", &enable_extint);
SYSCTL_INT(_hw_apic, OID_AUTO, enable_extint, CTLFLAG_RD, &enable_extint, 0,
    "Enable the ExtINT pin in the first I/O APIC");

// An empty tail queue needs its last pointer aimed at its own first pointer, or the first
// insert_tail would write through null.
tailq_head<ioapic, &ioapic::io_next> ioapic_list = {nullptr, &ioapic_list.tqh_first};
// The IRQ expected for pin 0 of the next controller: 24 after one with base 0 and 24 pins.
u_int next_ioapic_base;

namespace {

u_int next_id;

ioapic *
io_of(intsrc *isrc)
{
	// is_pic points at the io_pic inside an ioapic, so the cast holds only while io_pic is the
	// first member. pin_of needs the same of io_intsrc in ioapic_intsrc.
	return reinterpret_cast<ioapic *>(isrc->is_pic);
}

ioapic_intsrc *
pin_of(intsrc *isrc)
{
	return reinterpret_cast<ioapic_intsrc *>(isrc);
}

// Called with icu_lock held.
uint32_t
ioapic_read(volatile uint32_t *addr, u_int reg)
{
	// Register offsets are in bytes and addr counts 32-bit words, hence the division. Another
	// access between the two steps would aim the window at a different register.
	addr[IOAPIC_REGSEL / 4] = reg;
	return addr[IOAPIC_WINDOW / 4];
}

void
ioapic_write(volatile uint32_t *addr, u_int reg, uint32_t val)
{
	addr[IOAPIC_REGSEL / 4] = reg;
	addr[IOAPIC_WINDOW / 4] = val;
}

// Sets the mask bit of the pin's low word when it is clear; icu_lock held.
void
mask_hw_locked(ioapic_intsrc *intpin)
{
	// Leaves io_masked alone, since that field is what the next full programming of the pin
	// writes.
	ioapic *io = io_of(&intpin->io_intsrc);
	uint32_t low = ioapic_read(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin));
	if (!(low & IOART_INTMSET))
		ioapic_write(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin), low | IOART_INTMSET);
}

void
ioapic_enable_source(intsrc *isrc)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	// Without a vector the pin would deliver whatever its entry holds.
	if (intpin->io_vector == 0)
		return;
	mtx_spin_guard g(&icu_lock);
	if (intpin->io_masked) {
		ioapic *io = io_of(isrc);
		uint32_t low = ioapic_read(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin));
		ioapic_write(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin), low & ~IOART_INTMSET);
		intpin->io_masked = 0;
	}
}

void
ioapic_disable_source(intsrc *isrc, int eoi)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	{
		mtx_spin_guard g(&icu_lock);
		// A level line stays asserted until the device is served, so it is masked before the EOI
		// or it would interrupt again at once. An edge pin stays open because an I/O APIC drops
		// edges that arrive while the pin is masked.
		if (!intpin->io_edgetrigger && !intpin->io_masked) {
			ioapic *io = io_of(isrc);
			uint32_t low = ioapic_read(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin));
			ioapic_write(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin),
			    low | IOART_INTMSET);
			intpin->io_masked = 1;
		}
	}
	if (eoi == PIC_EOI)
		lapic_eoi();
}

void
ioapic_eoi_source(intsrc *)
{
	lapic_eoi();
}

void
ioapic_enable_intr(intsrc *isrc)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	if (intpin->io_vector != 0)
		return;
	intpin->io_vector = apic_alloc_vector(intpin->io_irq);
	if (bootverbose) {
		printf("ioapic%u: routing intpin %u (", io_of(isrc)->io_id, intpin->io_intpin);
		ioapic_print_irq(intpin);
		printf(") to vector %u\n", intpin->io_vector);
	}
	// An ordinary pin still has io_masked set at this point, so its entry can be written before
	// the gate exists. ioapic_enable_source opens the pin afterwards.
	ioapic_program_intpin(intpin);
	apic_enable_vector(intpin->io_vector);
}

int
ioapic_vector(intsrc *isrc)
{
	// What the interrupt layer calls a vector is the IRQ number; the IDT vector is io_vector.
	return int(pin_of(isrc)->io_irq);
}

int
ioapic_source_pending(intsrc *isrc)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	if (intpin->io_vector == 0)
		return 0;
	return lapic_intr_pending(intpin->io_vector);
}

void
ioapic_suspend(intsrc *)
{
	printf("%s: not implemented!\n", "ioapic_suspend");
}

void
ioapic_resume(intsrc *isrc)
{
	ioapic_program_intpin(pin_of(isrc));
}

int
ioapic_config_intr(intsrc *isrc, intr_trigger trig, intr_polarity pol)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	ioapic *io = io_of(isrc);
	// This overrides even a request to conform.
	if (intpin->io_bus == APIC_BUS_EISA)
		pol = INTR_POLARITY_HIGH;
	bool changed = false;
	if (trig != INTR_TRIGGER_CONFORM &&
	    intpin->io_edgetrigger != (trig == INTR_TRIGGER_EDGE)) {
		intpin->io_edgetrigger = trig == INTR_TRIGGER_EDGE;
		changed = true;
		if (bootverbose)
			printf("ioapic%u: Changing trigger for pin %u to %s\n", io->io_id,
			    intpin->io_intpin, trig == INTR_TRIGGER_EDGE ? "edge" : "level");
	}
	if (pol != INTR_POLARITY_CONFORM &&
	    intpin->io_activehi != (pol == INTR_POLARITY_HIGH)) {
		intpin->io_activehi = pol == INTR_POLARITY_HIGH;
		changed = true;
		if (bootverbose)
			printf("ioapic%u: Changing polarity for pin %u to %s\n", io->io_id,
			    intpin->io_intpin, pol == INTR_POLARITY_HIGH ? "high" : "low");
	}
	// Both changes go out together. A pin without a vector is just masked here, and its new
	// settings take effect when ioapic_enable_intr programs it.
	if (changed)
		ioapic_program_intpin(intpin);
	return 0;
}

void
ioapic_assign_cpu(intsrc *isrc, u_int apic_id)
{
	ioapic_intsrc *intpin = pin_of(isrc);
	intpin->io_dest = apic_id;
	if (bootverbose) {
		printf("ioapic%u: Assigning ", io_of(isrc)->io_id);
		ioapic_print_irq(intpin);
		printf(" to local APIC %u\n", apic_id);
	}
	ioapic_program_intpin(intpin);
}

} // namespace

// Each controller gets its own copy in io_pic, which is how a source leads back to its ioapic. The
// entries are positional and must follow the member order of pic.
pic ioapic_template = {
	ioapic_enable_source, ioapic_disable_source, ioapic_eoi_source, ioapic_enable_intr,
	ioapic_vector, ioapic_source_pending, ioapic_suspend, ioapic_resume,
	ioapic_config_intr, ioapic_assign_cpu,
};

void
ioapic_program_intpin(ioapic_intsrc *intpin)
{
	ioapic *io = io_of(&intpin->io_intsrc);
	// Pins for ExtINT, NMI and SMI go on to be programmed, as their delivery modes need no IDT
	// vector.
	if (intpin->io_irq == IRQ_DISABLED || (intpin->io_irq < NUM_IO_INTS &&
	    intpin->io_vector == 0)) {
		mtx_spin_guard g(&icu_lock);
		mask_hw_locked(intpin);
		return;
	}
	uint32_t low = ioapic_rte_low(intpin);
	mtx_spin_guard g(&icu_lock);
	ioapic_write(io->io_addr, IOAPIC_REDTBL_LO(intpin->io_intpin), low);
	uint32_t high = ioapic_read(io->io_addr, IOAPIC_REDTBL_HI(intpin->io_intpin));
	// The destination is the top byte, so APIC ID 2 becomes 0x02000000; the other bits are written
	// back as they were read.
	high = (high & ~IOART_DEST) | (uint32_t(intpin->io_dest) << 24);
	ioapic_write(io->io_addr, IOAPIC_REDTBL_HI(intpin->io_intpin), high);
}

void *
ioapic_create(uint32_t addr, int32_t apic_id, int intbase)
{
	auto *regs = static_cast<volatile uint32_t *>(pmap_mapdev(addr, IOAPIC_WINDOW_SIZE));
	uint32_t value;
	{
		mtx_spin_guard g(&icu_lock);
		value = ioapic_read(regs, IOAPIC_VER);
	}
	if (value == 0xffffffff) {
		pmap_unmapdev(vm_offset_t(regs), IOAPIC_WINDOW_SIZE);
		return nullptr;
	}
	// The field holds the highest entry index, not the count: a version word of 0x00170011 gives
	// 0x17, which is 23, and so 24 pins.
	u_int numintr = ((value & IOART_VER_MAXREDIR) >> 16) + 1;
	// The pins follow the header in the same block. Zeroed memory matters, because an io_vector of
	// 0 means that no IDT vector is assigned yet. The allocation may sleep, so icu_lock must not
	// be held.
	auto *io = static_cast<ioapic *>(malloc(sizeof(ioapic) + numintr * sizeof(ioapic_intsrc),
	    M_IOAPIC, M_WAITOK | M_ZERO));
	io->io_pic = ioapic_template;
	io->io_addr = regs;
	io->io_numintr = numintr;
	bool changed = false;
	{
		mtx_spin_guard g(&icu_lock);
		io->io_id = next_id++;
		io->io_apic_id = ioapic_read(regs, IOAPIC_ID) >> 24;
		if (apic_id != -1 && int32_t(io->io_apic_id) != apic_id) {
			ioapic_write(regs, IOAPIC_ID, uint32_t(apic_id) << 24);
			io->io_apic_id = u_int(apic_id);
			changed = true;
		}
	}
	if (changed)
		printf("ioapic%u: Changing APIC ID to %d\n", io->io_id, apic_id);
	if (intbase == -1) {
		intbase = int(next_ioapic_base);
		printf("ioapic%u: Assuming intbase of %d\n", io->io_id, intbase);
	} else if (u_int(intbase) != next_ioapic_base)
		printf("ioapic%u: WARNING: intbase %d != expected base %d\n", io->io_id, intbase,
		    next_ioapic_base);
	io->io_intbase = u_int(intbase);
	next_ioapic_base = u_int(intbase) + numintr;

	for (u_int i = 0; i < numintr; i++) {
		ioapic_intsrc *intpin = &io->io_pins[i];
		intpin->io_intsrc.is_pic = &io->io_pic;
		intpin->io_intpin = i;
		intpin->io_irq = u_int(intbase) + i;
		// ioapic_set_extint checks the pin against io_numintr and reports through is_pic, so both
		// must be set by now.
		if (intpin->io_irq == 0)
			(void)ioapic_set_extint(io, i);
		else if (intpin->io_irq < 16) {
			intpin->io_bus = APIC_BUS_ISA;
			intpin->io_activehi = 1;
			intpin->io_edgetrigger = 1;
			intpin->io_masked = 1;
		} else {
			intpin->io_bus = APIC_BUS_PCI;
			intpin->io_activehi = 0;
			intpin->io_edgetrigger = 0;
			intpin->io_masked = 1;
		}
		intpin->io_dest = PCPU_GET(apic_id);
		if (bootverbose && intpin->io_irq != IRQ_DISABLED) {
			printf("ioapic%u: intpin %d -> ", io->io_id, int(i));
			ioapic_print_irq(intpin);
			printf(" (%s, %s)\n", intpin->io_edgetrigger ? "edge" : "level",
			    intpin->io_activehi ? "high" : "low");
		}
		mtx_spin_guard g(&icu_lock);
		// Firmware may have left the entry open, so the hardware is masked whatever io_masked
		// says.
		mask_hw_locked(intpin);
	}
	return io;
}

void
ioapic_register(void *cookie)
{
	auto *io = static_cast<ioapic *>(cookie);
	uint32_t version;
	{
		mtx_spin_guard g(&icu_lock);
		version = ioapic_read(io->io_addr, IOAPIC_VER) & IOART_VER_VERSION;
	}
	ioapic_list.insert_tail(io);
	printf("ioapic%u <Version %u.%u> irqs %u-%u on motherboard\n", io->io_id, version >> 4,
	    version & 0xf, io->io_intbase, io->io_intbase + io->io_numintr - 1);
	for (u_int i = 0; i < io->io_numintr; i++) {
		ioapic_intsrc *intpin = &io->io_pins[i];
		if (intpin->io_irq < NUM_IO_INTS) {
			// The IRQ number is read from the pin now, so remapping has to be finished before. If
			// two pins claim one IRQ, the first is registered and the second gets EEXIST, which is
			// printed and passed over.
			int error = intr_register_source(&intpin->io_intsrc);
			if (error)
				printf("ioapic%u: intpin %u not registered: error %d\n", io->io_id, i,
				    error);
		}
	}
}

} // namespace kernel
