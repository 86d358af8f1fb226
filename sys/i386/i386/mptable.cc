// The "MPTable" APIC enumerator: finds the firmware's MP floating pointer
// and configuration table in low memory (reached at KERNBASE + physical),
// creates the local APIC records and the I/O APIC drivers from it, routes
// their pins, and switches the IMCR to APIC mode.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/cpufunc.h"
#include "machine/mptable.h"
#include "machine/param.h"

namespace kernel {

// Finds the MP floating pointer in low memory and turns the configuration table behind it, or one
// of the default configurations, into local APIC records and I/O APIC drivers. The probe sets
// mpfps_found and mpct, and the later steps depend on them; a null mpct selects the default
// configuration. I/O setup walks the table three times: to count, to create buses and I/O APICs,
// and to route interrupts, since each pass needs what the one before it stored. The PCI functions
// at the end answer from the same table, busses and ioapics, so they need that setup done first.
int elcr_read_trigger(u_int irq);
extern bool elcr_found;

MALLOC_DEFINE(M_MPTABLE, "mptable", "MP Table Items");

struct mptable_bus {
	uint8_t bus_id;
	int bus_type;
};

// mptable_maxbusid is the highest bus ID, not a count; IDs may have gaps.
int mptable_nbusses, mptable_nioapics, mptable_maxbusid;
// Bus ID of the first PCI bus, or -1 while none is known. PCI bus n is looked up under the ID pci0
// + n.
int pci0 = -1;

namespace {

constexpr uint32_t ONE_MB = 0x100000;

const mpfps *mpfps_found;
// Null in a default configuration; otherwise set only after mptable_check has accepted the table.
const mpct_header *mpct;
mptable_bus *busses;	// indexed by bus ID, mptable_maxbusid + 1 of them
// A null slot means no enabled I/O APIC has that ID. IDs are checked against MAX_IOAPICS before
// they are used as an index.
void *ioapics[32];	// by APIC ID

struct pci_probe_args {
	int bus;
	bool found;
};

// Some I/O interrupt entry comes from the bus.
void
pci_probe_handler(const uint8_t *e, void *arg)
{
	auto *a = static_cast<pci_probe_args *>(arg);
	// The entry type is tested first, because the other fields have this meaning only in an
	// interrupt entry.
	if (*e == MPCT_ENTRY_INT && reinterpret_cast<const int_entry_ptr *>(e)->src_bus_id == a->bus)
		a->found = true;
}

phys_window
low_memory()
{
	// The window starts at physical 0, so offsets into it are physical addresses.
	return phys_window{reinterpret_cast<const uint8_t *>(uintptr_t(KERNBASE)), 0, ONE_MB};
}

int
mptable_probe()
{
	phys_window w = low_memory();
	uint32_t pa = 0;
	// The BIOS data area holds the segment of the extended BIOS data area here. Shifted left by 4
	// it is an address: 0x9fc0 gives 0x9fc00, whose first 1 KB is searched.
	uint16_t ebda_seg = *static_cast<const uint16_t *>(w.at(0x40e, 2));
	if (ebda_seg != 0)
		pa = mptable_search(w, uint32_t(ebda_seg) << 4, 1024);
	else {
		// With no such segment, the last 1 KB of base memory is searched instead: 639K gives
		// 0x9f800.
		uint16_t basemem_kb = *static_cast<const uint16_t *>(w.at(0x413, 2));
		pa = mptable_search(w, uint32_t(basemem_kb) * 1024 - 1024, 1024);
	}
	// The BIOS ROM area, 64 KB from 0xf0000, is tried when the first search finds nothing.
	if (pa == 0)
		pa = mptable_search(w, 0xf0000, 0x10000);
	if (pa == 0)
		return ENXIO;
	mpfps_found = static_cast<const mpfps *>(w.at(pa, sizeof(mpfps)));
	// A nonzero type means the firmware describes the machine by a predefined configuration number
	// and not by a table. Types 5 and 6 are accepted.
	if (mpfps_found->config_type != 0) {
		if (bootverbose)
			printf("MP Table version 1.%d found using Default Configuration %d\n",
			    mpfps_found->spec_rev, mpfps_found->config_type);
		if (mpfps_found->config_type != 5 && mpfps_found->config_type != 6) {
			printf("MP Table Default Configuration %d is unsupported\n",
			    mpfps_found->config_type);
			return ENXIO;
		}
		mpct = nullptr;
		return -100;
	}
	const mpct_header *hdr;
	switch (mptable_check(w, mpfps_found, &hdr)) {
	case MPT_OK:
		break;
	case MPT_NOT_MAPPED:
		printf("%s: Unable to map MP Configuration Table\n", __func__);
		return ENXIO;
	case MPT_END_NOT_MAPPED:
		printf("%s: Unable to map end of MP Config Table\n", __func__);
		return ENXIO;
	case MPT_BAD_SIGNATURE: {
		auto *sig = static_cast<const char *>(w.at(mpfps_found->pap, 4));
		printf("%s: MP Config Table has bad signature: %c%c%c%c\n", __func__, sig[0],
		    sig[1], sig[2], sig[3]);
		return ENXIO;
	}
	case MPT_BAD_CHECKSUM:
		printf("%s: MP Config Table has a bad checksum\n", __func__);
		return ENXIO;
	default:
		printf("%s: MP Config Table entries run past its length\n", __func__);
		return ENXIO;
	}
	// Set only now, so the walks made later see a table that passed the checks.
	mpct = hdr;
	if (bootverbose)
		printf("MP Configuration Table version 1.%d found at %p\n", mpct->spec_rev,
		    static_cast<const void *>(mpct));
	return -100;
}

// Default configurations 1-7: buses and their types.
struct default_config {
	int nbusses;
	int bus_type[2];
};
// Indexed by type - 1, and the position within bus_type is the bus ID: type 5 reads element 4,
// giving ISA as bus 0 and PCI as bus 1.
constexpr default_config default_data[7] = {
	{1, {ISA, NOBUS}}, {1, {EISA, NOBUS}}, {1, {EISA, NOBUS}}, {1, {MCA, NOBUS}},
	{2, {ISA, PCI}}, {2, {EISA, PCI}}, {2, {MCA, PCI}},
};

constexpr uint32_t DEFAULT_LAPIC = 0xfee00000, DEFAULT_IOAPIC = 0xfec00000;
constexpr int DEFAULT_IOAPIC_ID = 2;
constexpr int MAX_IOAPICS = 32;

int
default_config_type()
{
	return mpfps_found->config_type;
}

// Needs mpct to be set; callers deal with the default configurations before they come here.
void
walk(void (*fn)(const uint8_t *, void *), void *arg)
{
	(void)mptable_walk_table(mpct, fn, arg);
}

void
probe_cpus_handler(const uint8_t *e, void *arg)
{
	if (*e != MPCT_ENTRY_PROCESSOR)
		return;
	auto *proc = reinterpret_cast<const proc_entry_ptr *>(e);
	// Bit 0 of the flags marks a usable processor and bit 1 the boot processor. Entries without
	// bit 0 get no local APIC record.
	if (!(proc->cpu_flags & 0x1))
		return;
	lapic_create(proc->apic_id, (proc->cpu_flags & 0x2) != 0);
	if (proc->apic_id < 32)
		*static_cast<u_int *>(arg) |= 1u << proc->apic_id;
}

int
mptable_probe_cpus()
{
	// The default configurations have two processors, with APIC IDs 0 and 1, and ID 0 is taken as
	// the boot processor.
	if (mpct == nullptr) {
		lapic_create(0, 1);
		lapic_create(1, 0);
		return 0;
	}
	u_int cpu_mask = 0;
	walk(probe_cpus_handler, &cpu_mask);
	return 0;
}

int
mptable_setup_local()
{
	printf("MPTable: <");
	if (mpct == nullptr) {
		lapic_init(DEFAULT_LAPIC);
		printf("Default Configuration %d", mpfps_found->config_type);
	} else {
		lapic_init(mpct->apic_address);
		printf("%.*s %.*s", int(sizeof(mpct->oem_id)), mpct->oem_id,
		    int(sizeof(mpct->product_id)), mpct->product_id);
	}
	printf(">\n");
	return 0;
}

// First pass: finds the highest bus ID, so that busses can be allocated before it is filled. I/O
// APICs that are not enabled are left out here and in the next pass alike.
void
count_handler(const uint8_t *e, void *)
{
	switch (*e) {
	case MPCT_ENTRY_BUS: {
		auto *bus = reinterpret_cast<const bus_entry_ptr *>(e);
		mptable_nbusses++;
		if (bus->bus_id > mptable_maxbusid)
			mptable_maxbusid = bus->bus_id;
		break;
	}
	case MPCT_ENTRY_IOAPIC:
		if (reinterpret_cast<const io_apic_entry_ptr *>(e)->apic_flags & 0x1)
			mptable_nioapics++;
		break;
	}
}

void
parse_apics_and_busses_handler(const uint8_t *e, void *)
{
	switch (*e) {
	case MPCT_ENTRY_BUS: {
		auto *bus = reinterpret_cast<const bus_entry_ptr *>(e);
		// The index is in range because count_handler saw the same entries when it set
		// mptable_maxbusid.
		busses[bus->bus_id].bus_id = bus->bus_id;
		int type = mptable_bus_type(bus->bus_type);
		busses[bus->bus_id].bus_type = type;
		if (type == UNKNOWN_BUSTYPE)
			printf("MPTable: Unknown bus %d type \"%.6s\"\n", bus->bus_id, bus->bus_type);
		break;
	}
	case MPCT_ENTRY_IOAPIC: {
		auto *apic = reinterpret_cast<const io_apic_entry_ptr *>(e);
		if (!(apic->apic_flags & 0x1))
			break;
		// The ID indexes ioapics, so one of 32 or more would fall outside the array. A repeated ID
		// would replace a driver that is already there, so it panics too.
		if (apic->apic_id >= MAX_IOAPICS)
			panic("%s: I/O APIC ID %d too high", "mptable_parse_apics_and_busses_handler",
			    apic->apic_id);
		if (ioapics[apic->apic_id] != nullptr)
			panic("%s: Double APIC ID %d", "mptable_parse_apics_and_busses_handler",
			    apic->apic_id);
		ioapics[apic->apic_id] = ioapic_create(apic->apic_address, apic->apic_id, -1);
		break;
	}
	}
}

// Has the form mptable_entry_trigger takes as a callback; it is passed on only when elcr_found is
// set.
int
elcr_trigger(u_int irq)
{
	return elcr_read_trigger(irq);
}

int
bus_type_of(int bus_id)
{
	// An ID beyond the array counts as a missing bus, just like a gap between the IDs in the
	// table.
	if (bus_id < 0 || bus_id > mptable_maxbusid)
		return NOBUS;
	return busses[bus_id].bus_type;
}

// An I/O interrupt entry: route the destination pin.
void
mptable_parse_io_int(const int_entry_ptr *intr)
{
	void *ioapic;
	u_int pin = intr->dst_apic_int;
	int apic_id = intr->dst_apic_id;
	// Destination 0xff addresses all I/O APICs. The entry is usable only when there is exactly
	// one, and the loop then finds its ID, which need not be 0.
	if (apic_id == 0xff) {
		if (mptable_nioapics != 1) {
			printf("MPTable: Ignoring global interrupt entry for pin %d\n", int(pin));
			return;
		}
		for (apic_id = 0; apic_id < MAX_IOAPICS; apic_id++)
			if (ioapics[apic_id] != nullptr)
				break;
		if (apic_id == MAX_IOAPICS)
			return;
	}
	if (apic_id >= MAX_IOAPICS) {
		printf("MPTable: Ignoring interrupt entry for ioapic%d\n", apic_id);
		return;
	}
	ioapic = ioapics[apic_id];
	// The table may name an I/O APIC that is disabled or was never listed, so such an entry is
	// reported and skipped.
	if (ioapic == nullptr) {
		printf("MPTable: Ignoring interrupt entry for missing ioapic%d\n", apic_id);
		return;
	}
	int bus_type = bus_type_of(intr->src_bus_id);
	switch (intr->int_type) {
	case INTENTRY_TYPE_INT:
		switch (bus_type) {
		case NOBUS:
			// The bus type decides how the pin is set up below, so an ordinary interrupt cannot be
			// routed without a known source bus.
			panic("interrupt from missing bus");
		case ISA:
		case EISA:
			(void)ioapic_set_bus(ioapic, pin, bus_type == ISA ? APIC_BUS_ISA : APIC_BUS_EISA);
			// The IRQ arrives on a pin with another number. For IRQ 0 on pin 2, pin 2 takes vector
			// 0, and pin 0 is disabled if it still has vector 0, so that two pins do not claim one
			// IRQ. A pin that has already been given another vector is left on.
			if (intr->src_bus_irq != pin) {
				(void)ioapic_remap_vector(ioapic, pin, intr->src_bus_irq);
				// The identity-mapped pin this one replaces.
				if (ioapic_get_vector(ioapic, intr->src_bus_irq) == intr->src_bus_irq)
					(void)ioapic_disable_pin(ioapic, intr->src_bus_irq);
			}
			break;
		case PCI:
			(void)ioapic_set_bus(ioapic, pin, APIC_BUS_PCI);
			break;
		default:
			(void)ioapic_set_bus(ioapic, pin, APIC_BUS_UNKNOWN);
			break;
		}
		break;
	case INTENTRY_TYPE_NMI:
		(void)ioapic_set_nmi(ioapic, pin);
		break;
	case INTENTRY_TYPE_SMI:
		(void)ioapic_set_smi(ioapic, pin);
		break;
	case INTENTRY_TYPE_EXTINT:
		(void)ioapic_set_extint(ioapic, pin);
		break;
	default:
		panic("%s: invalid interrupt entry type %d\n", "mptable_parse_io_int",
		    intr->int_type);
	}
	// Ordinary interrupts get a trigger mode even when the flags say to conform, as it then
	// follows from the source bus. NMI, SMI and ExtINT pins keep what their setup call chose
	// unless the flags name a mode. Polarity below follows the same rule.
	if (intr->int_type == INTENTRY_TYPE_INT ||
	    (intr->int_flags & INTENTRY_FLAGS_TRIGGER) != INTENTRY_FLAGS_TRIGGER_CONFORM)
		(void)ioapic_set_triggermode(ioapic, pin, intr_trigger(mptable_entry_trigger(
		    intr->int_flags, bus_type, intr->src_bus_irq, elcr_found ? elcr_trigger : nullptr)));
	if (intr->int_type == INTENTRY_TYPE_INT ||
	    (intr->int_flags & INTENTRY_FLAGS_POLARITY) != INTENTRY_FLAGS_POLARITY_CONFORM)
		(void)ioapic_set_polarity(ioapic, pin,
		    intr_polarity(mptable_entry_polarity(intr->int_flags, bus_type)));
}

// A local interrupt entry: configure a LINT pin of one or all local APICs.
void
mptable_parse_local_int(const int_entry_ptr *intr)
{
	// Destination 0xff means all local APICs. Input 0 is LINT0, and any other input number is
	// taken as LINT1.
	u_int apic_id = intr->dst_apic_id == 0xff ? u_int(APIC_ID_ALL) : u_int(intr->dst_apic_id);
	u_int pin = intr->dst_apic_int == 0 ? APIC_LVT_LINT0 : APIC_LVT_LINT1;
	switch (intr->int_type) {
	case INTENTRY_TYPE_INT:
		printf("MPTable: Ignoring vectored local interrupt for LINTIN%d vector %d\n",
		    intr->dst_apic_int, intr->src_bus_irq);
		return;
	case INTENTRY_TYPE_NMI:
		(void)lapic_set_lvt_mode(apic_id, pin, APIC_LVT_DM_NMI);
		break;
	case INTENTRY_TYPE_SMI:
		(void)lapic_set_lvt_mode(apic_id, pin, APIC_LVT_DM_SMI);
		break;
	case INTENTRY_TYPE_EXTINT:
		(void)lapic_set_lvt_mode(apic_id, pin, APIC_LVT_DM_EXTINT);
		break;
	default:
		panic("%s: invalid interrupt entry type %d\n", "mptable_parse_local_int",
		    intr->int_type);
	}
	int bus_type = bus_type_of(intr->src_bus_id);
	// The delivery mode is set first, and only explicit flags then change trigger or polarity. No
	// ELCR callback is given here.
	if ((intr->int_flags & INTENTRY_FLAGS_TRIGGER) != INTENTRY_FLAGS_TRIGGER_CONFORM)
		(void)lapic_set_lvt_triggermode(apic_id, pin, intr_trigger(mptable_entry_trigger(
		    intr->int_flags, bus_type, intr->src_bus_irq, nullptr)));
	if ((intr->int_flags & INTENTRY_FLAGS_POLARITY) != INTENTRY_FLAGS_POLARITY_CONFORM)
		(void)lapic_set_lvt_polarity(apic_id, pin,
		    intr_polarity(mptable_entry_polarity(intr->int_flags, bus_type)));
}

void
parse_ints_handler(const uint8_t *e, void *)
{
	auto *intr = reinterpret_cast<const int_entry_ptr *>(e);
	// Both interrupt entry types share one layout, and the type decides whether the destination is
	// an I/O APIC pin or a local APIC input.
	if (*e == MPCT_ENTRY_INT)
		mptable_parse_io_int(intr);
	else if (*e == MPCT_ENTRY_LOCAL_INT)
		mptable_parse_local_int(intr);
}

void
mptable_parse_default_config_ints()
{
	// The default configurations list no interrupts, so entries are made up and passed through the
	// parser used for real tables. They all come from bus 0, go to the single I/O APIC and conform
	// to the bus.
	int_entry_ptr entry{};
	entry.type = MPCT_ENTRY_INT;
	entry.int_flags = INTENTRY_FLAGS_POLARITY_CONFORM | INTENTRY_FLAGS_TRIGGER_CONFORM;
	entry.src_bus_id = 0;
	entry.dst_apic_id = DEFAULT_IOAPIC_ID;
	(void)lapic_set_lvt_mode(APIC_ID_ALL, APIC_LVT_LINT0, APIC_LVT_DM_EXTINT);
	(void)lapic_set_lvt_mode(APIC_ID_ALL, APIC_LVT_LINT1, APIC_LVT_DM_NMI);
	for (int pin = 0; pin < 16; pin++) {
		entry.dst_apic_int = uint8_t(pin);
		// Pin 0 takes the external interrupt from the 8259s. Pin 2 carries IRQ 0, because IRQ 2 is
		// the cascade between the two 8259s; the other pins match their IRQ numbers, so pin 4 is
		// IRQ 4.
		if (pin == 0) {
			entry.int_type = INTENTRY_TYPE_EXTINT;
			entry.src_bus_irq = 0;
		} else {
			entry.int_type = INTENTRY_TYPE_INT;
			entry.src_bus_irq = uint8_t(pin == 2 ? 0 : pin);
		}
		mptable_parse_io_int(&entry);
	}
	void *io = ioapics[DEFAULT_IOAPIC_ID];
	if (default_config_type() == 7)
		(void)ioapic_disable_pin(io, 0);
	if (default_config_type() == 2) {
		(void)ioapic_disable_pin(io, 2);
		(void)ioapic_disable_pin(io, 13);
	}
}

int
mptable_setup_io()
{
	// count_handler only adds to these values, so they have to start from zero.
	mptable_nbusses = 0;
	mptable_nioapics = 0;
	mptable_maxbusid = 0;
	if (mpct == nullptr) {
		int type = default_config_type();
		// The type is used as an index into default_data, here and again below.
		if (type < 1 || type > 7)
			panic("Unknown pre-defined MP Table config type %d", type);
		mptable_nioapics = 1;
		mptable_nbusses = default_data[type - 1].nbusses;
		mptable_maxbusid = mptable_nbusses - 1;
	} else
		walk(count_handler, nullptr);

	// One element for each possible ID: bus IDs 0, 1 and 5 need six. M_WAITOK sleeps until memory
	// is available, so the result is not tested for null.
	busses = static_cast<mptable_bus *>(malloc(sizeof(mptable_bus) * size_t(mptable_maxbusid + 1),
	    M_MPTABLE, M_WAITOK | M_ZERO));
	// Marks each ID as missing first, so gaps in the numbering read as NOBUS in bus_type_of.
	for (int i = 0; i <= mptable_maxbusid; i++)
		busses[i].bus_type = NOBUS;

	if (mpct == nullptr) {
		const default_config &dc = default_data[default_config_type() - 1];
		ioapics[DEFAULT_IOAPIC_ID] = ioapic_create(DEFAULT_IOAPIC, DEFAULT_IOAPIC_ID, 0);
		for (int i = 0; i < dc.nbusses; i++) {
			busses[i].bus_id = uint8_t(i);
			busses[i].bus_type = dc.bus_type[i];
		}
		if (ioapics[DEFAULT_IOAPIC_ID] != nullptr)
			mptable_parse_default_config_ints();
	} else {
		// Buses and I/O APICs may come after the interrupt entries that use them, so all of them
		// are stored before any interrupt is parsed.
		walk(parse_apics_and_busses_handler, nullptr);
		walk(parse_ints_handler, nullptr);
	}

	// Registration waits until the pins have been configured by the passes above.
	for (int i = 0; i < MAX_IOAPICS; i++)
		if (ioapics[i] != nullptr)
			ioapic_register(ioapics[i]);

	for (int i = 0; i <= mptable_maxbusid; i++) {
		if (busses[i].bus_type != PCI)
			continue;
		// IDs are visited in rising order, so pci0 becomes the lowest PCI bus ID. A lone PCI bus
		// may have any ID, say 2, but with several the lowest must be 0: IDs 0 and 1 pass, 2 and 3
		// panic.
		if (pci0 == -1)
			pci0 = i;
		else if (pci0 != 0)
			panic("MPTable contains multiple PCI busses but no PCI bus 0");
	}

	// Route ISA interrupts through the I/O APICs rather than the 8259s.
	if (mpfps_found->mpfb2 & 0x80) {
		// Port 0x22 selects the IMCR and port 0x23 accesses it. Reading it back first keeps the
		// other bits while bit 0 is set. This comes after the I/O APICs are registered.
		outb(0x22, 0x70);
		outb(0x23, inb(0x23) | 0x1);
	}
	return 0;
}

} // namespace

int
mptable_pci_probe_table(int bus)
{
	// Returns 0 only if the bus is listed as PCI and at least one I/O interrupt entry comes from
	// it. The range test on pci0 + bus must come before busses is indexed.
	if (bus < 0)
		return EINVAL;
	if (mpct == nullptr || pci0 == -1 || pci0 + bus > mptable_maxbusid)
		return ENXIO;
	if (busses[pci0 + bus].bus_type != PCI)
		return ENXIO;
	pci_probe_args a{pci0 + bus, false};
	walk(pci_probe_handler, &a);
	return a.found ? 0 : ENXIO;
}

int
mptable_pci_route_interrupt(const char *bridge, int pci_bus, int slot, int pin)
{
	if (pin < 1 || pin > 4 || mpct == nullptr || pci0 == -1)
		return PCI_INVALID_IRQ;
	// The table numbers INTA to INTD from 0 and packs the slot above them, so slot 3 with pin 2,
	// INTB, is looked up as 3 * 4 + 1 = 13.
	pin--;
	const int_entry_ptr *ie = mptable_find_int_entry(mpct, pci_bus + pci0, (slot << 2) | pin);
	int irq = -1;
	// A destination of 0xff fails the range test here, so such an entry counts as not routable,
	// like a missing one.
	if (ie != nullptr && ie->dst_apic_id < MAX_IOAPICS && ioapics[ie->dst_apic_id] != nullptr)
		irq = ioapic_get_vector(ioapics[ie->dst_apic_id], ie->dst_apic_int);
	// Covers both a missing entry, where irq is still -1, and a vector that is not an ordinary I/O
	// interrupt number.
	if (irq < 0 || irq >= NUM_IO_INTS) {
		printf("%s: unable to route slot %d INT%c\n", bridge, slot, 'A' + pin);
		return PCI_INVALID_IRQ;
	}
	if (bootverbose)
		printf("%s: slot %d INT%c routed to irq %d\n", bridge, slot, 'A' + pin, irq);
	return irq;
}

namespace {

apic_enumerator mptable_enumerator = {
	"MPTable", mptable_probe, mptable_probe_cpus, mptable_setup_local, mptable_setup_io, nullptr,
};

void
mptable_register(void *)
{
	apic_register_enumerator(&mptable_enumerator);
}
// Runs during startup and makes the enumerator known to the APIC code, which reaches the static
// functions above through its pointers.
SYSINIT(mptable_register, SI_SUB_MPTABLE, SI_ORDER_FIRST, mptable_register, nullptr);

} // namespace

} // namespace kernel
