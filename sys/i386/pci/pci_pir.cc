// The PCI interrupt routing table ("$PIR") the BIOS leaves in its area:
// found and checked once, turned into one link record per router link,
// and used to route the bridges' interrupt requests. The table is
// outside input: one whose size leaves no entries, whose entries would
// run past the BIOS area, or whose bytes do not sum to 0 is refused with
// a message.

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/queue.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "dev/pci/pcivar.h"
#include "i386/pci/pci_cfgreg.h"
#include "i386/pci/pci_pir.h"

namespace kernel {

MALLOC_DEFINE(M_PIR, "$PIR", "$PIR structures");

const uint8_t *pir_bios_area;
size_t pir_bios_area_size;
int (*pci_pir_biosroute_hook)(int bus, int device, int func, int pin, int irq);

u_int pci_irq_override_mask = 0xdef8;
SYSCTL_DECL(_hw_pci);
TUNABLE_INT("hw.pci.irq_override_mask", reinterpret_cast<int *>(&pci_irq_override_mask));
SYSCTL_INT(_hw_pci, OID_AUTO, irq_override_mask, CTLFLAG_RD, &pci_irq_override_mask,
    0xdef8, "Mask of allowed irqs to try to route when it has no good clue about\n"
    "which irqs it should use.");

pir_link_list pci_links;
const PIR_table *pci_route_table;
int pci_route_count;
int pir_parsed;
uint16_t pir_bios_irqs;
int pir_interrupt_weight[NUM_ISA_INTERRUPTS];
device_t pir_device;

void
pci_pir_reset()
{
	while (pir_link *l = pci_links.first) {
		pci_links.first = l->next;
		free(l, M_PIR);
	}
	pci_links.last = &pci_links.first;
	pci_route_table = nullptr;
	pci_route_count = 0;
	pir_parsed = 0;
	pir_bios_irqs = 0;
	for (int &w : pir_interrupt_weight)
		w = 0;
}

namespace {

void
pci_print_irqmask(u_int mask)
{
	if (mask == 0) {
		printf("none");
		return;
	}
	bool first = true;
	for (int i = 0; i < 16; i++) {
		if (mask & (1u << i)) {
			printf(first ? "%d" : " %d", i);
			first = false;
		}
	}
}

// Calls fn(entry, pin index, arg) for every connected pin.
template <typename Fn>
void
pci_pir_walk_table(Fn fn)
{
	const PIR_entry *entry = &pci_route_table->pt_entry[0];
	for (int i = 0; i < pci_route_count; i++, entry++) {
		for (int pin = 0; pin < 4; pin++) {
			if (entry->pe_intpin[pin].link != 0)
				fn(entry, pin);
		}
	}
}

pir_link *
pci_pir_find_link(uint8_t link_id)
{
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next)
		if (l->id == link_id)
			return l;
	return nullptr;
}

void
pci_pir_dump_links()
{
	printf("Link  IRQ  Rtd  Ref  IRQs\n");
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next) {
		printf("%#4x  %3d   %c   %3d  ", l->id, l->irq, l->routed ? 'Y' : 'N',
		    l->references);
		pci_print_irqmask(l->irqmask);
		printf("\n");
	}
}

bool
pci_pir_valid_irq(pir_link *l, int irq)
{
	return irq >= 0 && irq < NUM_ISA_INTERRUPTS && (l->irqmask & (1u << irq)) != 0;
}

// The BIOS's interrupt line for a pin, or 255.
uint8_t
pci_pir_search_irq(int bus, int device, int pin)
{
	uint8_t hdr = uint8_t(pci_cfgregread(bus, device, 0, PCIR_HDRTYPE, 1));
	if ((hdr & PCIM_HDRTYPE) > PCI_MAXHDRTYPE)
		return PCI_INVALID_IRQ;
	int maxfunc = (hdr & PCIM_MFDEV) ? PCI_FUNCMAX : 0;
	for (int func = 0; func <= maxfunc; func++) {
		if (pci_cfgregread(bus, device, func, PCIR_DEVVENDOR, 4) == 0xffffffff)
			continue;
		if (pci_cfgregread(bus, device, func, PCIR_INTPIN, 1) != uint32_t(pin + 1))
			continue;
		uint8_t value = uint8_t(pci_cfgregread(bus, device, func, PCIR_INTLINE, 1));
		if (bootverbose)
			printf("$PIR: Found matching pin for %d.%d.INT%c at func %d: %d\n", bus,
			    device, pin + 'A', func, value);
		if (value != PCI_INVALID_IRQ)
			return value;
	}
	return PCI_INVALID_IRQ;
}

void
pci_pir_initial_irqs(const PIR_entry *entry, int pin)
{
	uint8_t link_id = entry->pe_intpin[pin].link;
	pir_link *l = pci_pir_find_link(link_id);
	int bus = entry->pe_bus, device = entry->pe_device >> 3;
	uint8_t irq = pci_pir_search_irq(bus, device, pin);
	if (irq == PCI_INVALID_IRQ || irq == l->irq)
		return;
	if (irq > 15) {
		printf("$PIR: Ignoring invalid BIOS IRQ %d from %d.%d.INT%c for link %#x\n", irq,
		    bus, device, pin + 'A', link_id);
		return;
	}
	if (l->irq == PCI_INVALID_IRQ) {
		if (!pci_pir_valid_irq(l, irq))
			printf("$PIR: Using invalid BIOS IRQ %d from %d.%d.INT%c for link %#x\n",
			    irq, bus, device, pin + 'A', link_id);
		l->irq = irq;
		l->routed = 1;
		return;
	}
	if (!pci_pir_valid_irq(l, irq)) {
		printf("$PIR: BIOS IRQ %d for %d.%d.INT%c is not valid for link %#x\n", irq,
		    bus, device, pin + 'A', link_id);
	} else if (pci_pir_valid_irq(l, l->irq)) {
		printf("$PIR: BIOS IRQ %d for %d.%d.INT%c does not match link %#x irq %d\n",
		    irq, bus, device, pin + 'A', link_id, l->irq);
	} else {
		printf("$PIR: Preferring valid BIOS IRQ %d from %d.%d.INT%c for link %#x to "
		    "IRQ %d\n", irq, bus, device, pin + 'A', link_id, l->irq);
		l->irq = irq;
		l->routed = 1;
	}
}

} // namespace

uint8_t
pir_checksum(const uint8_t *p, size_t len)
{
	uint8_t sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = uint8_t(sum + p[i]);
	return sum;
}

int
pci_pir_check_table(const uint8_t *p, size_t room)
{
	if (room < sizeof(PIR_header))
		return EINVAL;
	auto *h = reinterpret_cast<const PIR_header *>(p);
	if (h->ph_length <= sizeof(PIR_header)) {
		printf("$PIR: table of %d bytes has no entries, ignored\n", h->ph_length);
		return EINVAL;
	}
	if (h->ph_length > room) {
		printf("$PIR: table of %d bytes runs past the BIOS area, ignored\n",
		    h->ph_length);
		return EINVAL;
	}
	if ((h->ph_length - sizeof(PIR_header)) % sizeof(PIR_entry) != 0)
		printf("$PIR: table size %d is not a whole number of entries\n", h->ph_length);
	if (pir_checksum(p, h->ph_length) != 0) {
		printf("$PIR: bad checksum, table ignored\n");
		return EINVAL;
	}
	return 0;
}

void
pci_pir_open()
{
	if (pci_route_table != nullptr || pir_bios_area == nullptr)
		return;
	const char *sigs[2] = {"$PIR", "_PIR"};
	for (const char *sig : sigs) {
		for (size_t off = 0; off + 4 <= pir_bios_area_size; off += 16) {
			const uint8_t *p = pir_bios_area + off;
			if (memcmp(p, sig, 4) != 0)
				continue;
			if (pci_pir_check_table(p, pir_bios_area_size - off) != 0)
				continue;
			pci_route_table = reinterpret_cast<const PIR_table *>(p);
			pci_route_count = int((pci_route_table->pt_header.ph_length -
			    sizeof(PIR_header)) / sizeof(PIR_entry));
			if (bootverbose) {
				printf("Found $PIR table, %d entries at %p\n", pci_route_count,
				    static_cast<const void *>(p));
				printf("PCI-Only Interrupts: ");
				pci_print_irqmask(pci_route_table->pt_header.ph_pci_irqs);
				printf("\nLocation  Bus Device Pin  Link  IRQs\n");
				pci_pir_walk_table([](const PIR_entry *e, int pin) {
					if (e->pe_slot == 0)
						printf("embedded ");
					else
						printf("slot %-3d ", e->pe_slot);
					printf(" %3d  %3d    %c   0x%02x  ", e->pe_bus, e->pe_device >> 3,
					    pin + 'A', e->pe_intpin[pin].link);
					pci_print_irqmask(e->pe_intpin[pin].irqs);
					printf("\n");
				});
			}
			return;
		}
	}
}

int
pci_pir_probe(int bus, int parsed_only)
{
	if (pci_route_table == nullptr)
		return 0;
	if (parsed_only && !pir_parsed)
		return 0;
	for (int i = 0; i < pci_route_count; i++)
		if (pci_route_table->pt_entry[i].pe_bus == bus)
			return 1;
	return 0;
}

void
pci_pir_parse()
{
	if (pir_parsed || pci_route_table == nullptr)
		return;
	pci_pir_walk_table([](const PIR_entry *e, int pin) {
		uint8_t id = e->pe_intpin[pin].link;
		uint16_t irqs = e->pe_intpin[pin].irqs;
		pir_link *l = pci_pir_find_link(id);
		if (l != nullptr) {
			l->references++;
			if (irqs != l->irqmask) {
				if (bootverbose)
					printf("$PIR: Entry %d.%d.INT%c has different mask for link "
					    "%#x, merging\n", e->pe_bus, e->pe_device >> 3, pin + 'A',
					    id);
				l->irqmask &= irqs;
			}
			return;
		}
		l = static_cast<pir_link *>(malloc(sizeof(pir_link), M_PIR, M_WAITOK | M_ZERO));
		if (l == nullptr)
			return;
		l->id = id;
		l->irq = PCI_INVALID_IRQ;
		l->irqmask = irqs;
		l->references = 1;
		l->routed = 0;
		*pci_links.last = l;
		pci_links.last = &l->next;
	});
	if (bootverbose) {
		printf("$PIR: Links after initial probe:\n");
		pci_pir_dump_links();
	}
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next)
		if (l->irqmask != 0 && (l->irqmask & (l->irqmask - 1)) == 0)
			l->irq = uint8_t(__builtin_ctz(l->irqmask));
	pci_pir_walk_table(pci_pir_initial_irqs);
	if (bootverbose) {
		printf("$PIR: Links after initial IRQ discovery:\n");
		pci_pir_dump_links();
	}
	bool changed = false;
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next) {
		char tunable[32];
		snprintf(tunable, sizeof(tunable), "hw.pci.link.%#x.irq", l->id);
		int irq;
		if (getenv_int(tunable, &irq) == 0)
			continue;
		if (irq != 0 && !pci_pir_valid_irq(l, irq) && bootverbose)
			printf("$PIR: Warning, IRQ %d for link %#x is not listed as valid\n", irq,
			    l->id);
		l->irq = irq == 0 ? PCI_INVALID_IRQ : uint8_t(irq);
		l->routed = 0;
		changed = true;
	}
	if (changed && bootverbose) {
		printf("$PIR: Links after tunable overrides:\n");
		pci_pir_dump_links();
	}
	pir_bios_irqs = 0;
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next) {
		if (l->irq < NUM_ISA_INTERRUPTS) {
			pir_bios_irqs |= uint16_t(1u << l->irq);
			pir_interrupt_weight[l->irq] += l->references;
		}
	}
	if (bootverbose) {
		printf("$PIR: IRQs used by BIOS: ");
		pci_print_irqmask(pir_bios_irqs);
		printf("\n$PIR: Interrupt Weights:\n[ ");
		for (int i = 0; i < NUM_ISA_INTERRUPTS; i++)
			printf(" %3d", i);
		printf(" ]\n[ ");
		for (int i = 0; i < NUM_ISA_INTERRUPTS; i++)
			printf(" %3d", pir_interrupt_weight[i]);
		printf(" ]\n");
	}
	pir_parsed = 1;
}

uint8_t
pci_pir_choose_irq(pir_link *l, int irqmask)
{
	u_int realmask = u_int(irqmask) & l->irqmask;
	if (realmask == 0)
		return PCI_INVALID_IRQ;
	int best = -1;
	for (int i = 0; i < NUM_ISA_INTERRUPTS; i++) {
		if (!(realmask & (1u << i)))
			continue;
		if (best < 0 || pir_interrupt_weight[i] < pir_interrupt_weight[best])
			best = i;
	}
	if (bootverbose) {
		printf("$PIR: Found IRQ %d for link %#x from ", best, l->id);
		pci_print_irqmask(realmask);
		printf("\n");
	}
	return uint8_t(best);
}

int
pci_pir_biosroute(int bus, int device, int func, int pin, int irq)
{
	// The routing call goes through the PCI BIOS's 32-bit entry; without
	// it the router cannot be programmed.
	if (pci_pir_biosroute_hook == nullptr)
		return ENXIO;
	return pci_pir_biosroute_hook(bus, device, func, pin, irq);
}

int
pci_pir_route_interrupt(int bus, int device, int func, int pin)
{
	if (pci_route_table == nullptr)
		return PCI_INVALID_IRQ;
	int pinidx = pin - 1;
	pir_link *l = nullptr;
	for (int i = 0; i < pci_route_count; i++) {
		const PIR_entry *e = &pci_route_table->pt_entry[i];
		if (e->pe_bus != bus || (e->pe_device >> 3) != device || pinidx < 0 ||
		    pinidx > 3 || e->pe_intpin[pinidx].link == 0)
			continue;
		pir_link *found = pci_pir_find_link(e->pe_intpin[pinidx].link);
		if (found != nullptr)
			l = found;
	}
	if (l == nullptr) {
		printf("$PIR: No matching entry for %d.%d.INT%c\n", bus, device,
		    pinidx >= 0 && pinidx < 4 ? pinidx + 'A' : '?');
		return PCI_INVALID_IRQ;
	}
	if (l->irq == PCI_INVALID_IRQ) {
		uint8_t irq = pci_pir_choose_irq(l, pci_route_table->pt_header.ph_pci_irqs);
		if (irq == PCI_INVALID_IRQ)
			irq = pci_pir_choose_irq(l, pir_bios_irqs);
		if (irq == PCI_INVALID_IRQ)
			irq = pci_pir_choose_irq(l, int(pci_irq_override_mask));
		if (irq == PCI_INVALID_IRQ) {
			if (bootverbose)
				printf("$PIR: Failed to route interrupt for %d:%d INT%c\n", bus,
				    device, pinidx + 'A');
			return PCI_INVALID_IRQ;
		}
		l->irq = irq;
	}
	if (!l->routed) {
		int error = pci_pir_biosroute(bus, device, func, pinidx, l->irq);
		bool several = (l->irqmask & (l->irqmask - 1)) != 0;
		if (error != 0 && several) {
			printf("$PIR: ROUTE_INTERRUPT failed.\n");
			return PCI_INVALID_IRQ;
		}
		l->routed = 1;
		if (pir_device != nullptr)
			(void)BUS_CONFIG_INTR(pir_device, l->irq, 2, 2);
	}
	if (bootverbose)
		printf("$PIR: %d:%d INT%c routed to irq %d\n", bus, device, pinidx + 'A', l->irq);
	return l->irq;
}

namespace {

int
pir_probe(device_t dev)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "PCI Interrupt Routing Table: %d Entries", pci_route_count);
	device_set_desc_copy(dev, buf);
	return 0;
}

int
pir_attach(device_t dev)
{
	pci_pir_parse();
	pir_device = dev;
	return 0;
}

int
pir_resume(device_t dev)
{
	for (pir_link *l = pci_links.first; l != nullptr; l = l->next) {
		if (l->irq == PCI_INVALID_IRQ || !l->routed)
			continue;
		bool done = false;
		for (int i = 0; i < pci_route_count && !done; i++) {
			const PIR_entry *e = &pci_route_table->pt_entry[i];
			for (int pin = 0; pin < 4 && !done; pin++) {
				if (e->pe_intpin[pin].link != l->id)
					continue;
				if (bootverbose)
					device_printf(dev, "Using %d.%d.INT%c to route link %#x to IRQ "
					    "%d\n", e->pe_bus, e->pe_device >> 3, pin + 'A', l->id,
					    l->irq);
				if (pci_pir_biosroute(e->pe_bus, e->pe_device >> 3, 0, pin,
				    l->irq) != 0)
					device_printf(dev, "ROUTE_INTERRUPT on resume for link %#x "
					    "failed.\n", l->id);
				done = true;
			}
		}
	}
	return 0;
}

kobj_method pir_methods[] = {
	KOBJMETHOD(device_probe, pir_probe),
	KOBJMETHOD(device_attach, pir_attach),
	KOBJMETHOD(device_resume, pir_resume),
	KOBJMETHOD_END,
};

} // namespace

devclass_t pir_devclass;
constinit driver_t pir_driver = {"pir", pir_methods, 1, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(pir, legacy, ::kernel::pir_driver, ::kernel::pir_devclass, nullptr, nullptr);
