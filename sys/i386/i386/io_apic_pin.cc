// I/O APIC pins: the roles the firmware-table code gives them before the
// controller is registered, their descriptions, and the redirection-entry
// word a pin turns into. Nothing here touches the hardware.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/interrupt.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"

namespace kernel {

// Records in software what each pin is for: an ordinary IRQ or a special role, with its bus,
// trigger and polarity. The functions that take a cookie expect the pointer from ioapic_create,
// and the IRQ must be settled before ioapic_register files the pin under it. ioapic_rte_low then
// turns the fields into the low half of the redirection entry, which ioapic_program_intpin writes.
// enable_extint decides whether a pin given the ExtINT role is recorded as masked, so it must be
// set before that.
int enable_extint;

namespace {

ioapic_intsrc *
pin_of(void *cookie, u_int pin)
{
	auto *io = static_cast<ioapic *>(cookie);
	return pin < io->io_numintr ? &io->io_pins[pin] : nullptr;
}

u_int
unit_of(const ioapic_intsrc *intpin)
{
	return reinterpret_cast<const ioapic *>(intpin->io_intsrc.is_pic)->io_id;
}

// A pin holding ExtINT, NMI, SMI or disabled: its role is fixed.
bool
special(const ioapic_intsrc *intpin)
{
	return intpin->io_irq >= NUM_IO_INTS;
}

const char *
bus_name(int bus)
{
	switch (bus) {
	case APIC_BUS_ISA: return "ISA";
	case APIC_BUS_EISA: return "EISA";
	case APIC_BUS_PCI: return "PCI";
	default: return "unknown";
	}
}

int
set_special(void *cookie, u_int pin, u_int irq, const char *what)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	if (intpin == nullptr)
		return EINVAL;
	// Asking again for the role the pin already has succeeds, so this test comes before the one
	// for special pins: ExtINT twice gives 0, ExtINT and then NMI gives EINVAL.
	if (intpin->io_irq == irq)
		return 0;
	if (special(intpin))
		return EINVAL;
	intpin->io_bus = APIC_BUS_UNKNOWN;
	intpin->io_irq = irq;
	intpin->io_masked = irq == IRQ_EXTINT && !enable_extint;
	intpin->io_edgetrigger = 1;
	intpin->io_activehi = 1;
	if (bootverbose)
		printf("ioapic%u: Routing %s -> intpin %d\n", unit_of(intpin), what, int(pin));
	return 0;
}

} // namespace

void
ioapic_print_irq(ioapic_intsrc *intpin)
{
	switch (intpin->io_irq) {
	case IRQ_EXTINT: printf("ExtINT"); break;
	case IRQ_NMI: printf("NMI"); break;
	case IRQ_SMI: printf("SMI"); break;
	case IRQ_DISABLED: printf("disabled"); break;
	default: printf("%s IRQ %u", bus_name(intpin->io_bus), intpin->io_irq); break;
	}
}

uint32_t
ioapic_rte_low(const ioapic_intsrc *intpin)
{
	// A clear bit means edge, active high or unmasked, so just the opposites are set. A PCI pin as
	// ioapic_create leaves it is level, active low and masked, and gets all three.
	uint32_t low = IOART_DESTPHY;
	if (!intpin->io_edgetrigger)
		low |= IOART_TRGRLVL;
	if (!intpin->io_activehi)
		low |= IOART_INTALO;
	if (intpin->io_masked)
		low |= IOART_INTMSET;
	switch (intpin->io_irq) {
	case IRQ_EXTINT: low |= APIC_LVT_DM_EXTINT; break;
	case IRQ_NMI: low |= APIC_LVT_DM_NMI; break;
	case IRQ_SMI: low |= APIC_LVT_DM_SMI; break;
	// Only ordinary pins carry an IDT vector; for the special modes the vector field stays zero.
	default: low |= APIC_LVT_DM_FIXED | intpin->io_vector; break;
	}
	return low;
}

int
ioapic_get_vector(void *cookie, u_int pin)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	// For a pin with a special role this is the number of the role, which is not below
	// NUM_IO_INTS.
	return intpin == nullptr ? -1 : int(intpin->io_irq);
}

int
ioapic_disable_pin(void *cookie, u_int pin)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	// Unlike the other setters, this one accepts a pin that holds ExtINT, NMI or SMI. No setter
	// here brings a disabled pin back.
	if (intpin == nullptr || intpin->io_irq == IRQ_DISABLED)
		return EINVAL;
	intpin->io_irq = IRQ_DISABLED;
	if (bootverbose)
		printf("ioapic%u: intpin %d disabled\n", unit_of(intpin), int(pin));
	return 0;
}

int
ioapic_remap_vector(void *cookie, u_int pin, int vector)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	if (intpin == nullptr || vector < 0 || vector >= NUM_IO_INTS || special(intpin))
		return EINVAL;
	// Duplicates are not looked for here; intr_register_source refuses the second pin. The other
	// fields stay, so pin 2 of a controller with base 0, moved to IRQ 0, is still ISA, edge and
	// active high.
	intpin->io_irq = u_int(vector);
	if (bootverbose)
		printf("ioapic%u: Routing IRQ %d -> intpin %d\n", unit_of(intpin), vector, int(pin));
	return 0;
}

int
ioapic_set_bus(void *cookie, u_int pin, int bus_type)
{
	if (bus_type < 0 || bus_type > APIC_BUS_MAX)
		return EINVAL;
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	if (intpin == nullptr || special(intpin))
		return EINVAL;
	// Trigger and polarity do not follow the bus and have to be set on their own.
	intpin->io_bus = bus_type;
	if (bootverbose)
		printf("ioapic%u: intpin %d bus %s\n", unit_of(intpin), int(pin),
		    bus_name(bus_type));
	return 0;
}

int
ioapic_set_nmi(void *cookie, u_int pin)
{
	return set_special(cookie, pin, IRQ_NMI, "NMI");
}

int
ioapic_set_smi(void *cookie, u_int pin)
{
	return set_special(cookie, pin, IRQ_SMI, "SMI");
}

int
ioapic_set_extint(void *cookie, u_int pin)
{
	return set_special(cookie, pin, IRQ_EXTINT, "external 8259A's");
}

int
ioapic_set_polarity(void *cookie, u_int pin, intr_polarity pol)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	// CONFORM names no level, and the pin has to hold a definite one. The new value waits for the
	// next programming of the pin, whereas ioapic_config_intr programs it at once.
	if (intpin == nullptr || pol == INTR_POLARITY_CONFORM || special(intpin))
		return EINVAL;
	intpin->io_activehi = pol == INTR_POLARITY_HIGH;
	if (bootverbose)
		printf("ioapic%u: intpin %d polarity: %s\n", unit_of(intpin), int(pin),
		    pol == INTR_POLARITY_HIGH ? "high" : "low");
	return 0;
}

int
ioapic_set_triggermode(void *cookie, u_int pin, intr_trigger trigger)
{
	ioapic_intsrc *intpin = pin_of(cookie, pin);
	if (intpin == nullptr || trigger == INTR_TRIGGER_CONFORM || special(intpin))
		return EINVAL;
	intpin->io_edgetrigger = trigger == INTR_TRIGGER_EDGE;
	if (bootverbose)
		printf("ioapic%u: intpin %d trigger: %s\n", unit_of(intpin), int(pin),
		    trigger == INTR_TRIGGER_EDGE ? "edge" : "level");
	return 0;
}

} // namespace kernel
