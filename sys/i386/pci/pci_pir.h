#pragma once
// The PCI interrupt routing table's layout and the link records built
// from it.

#include "sys/bus.h"

namespace kernel {

constexpr int NUM_ISA_INTERRUPTS = 16;

struct [[gnu::packed]] PIR_header {
	char ph_signature[4];
	uint16_t ph_version;
	uint16_t ph_length;
	uint8_t ph_router_bus;
	uint8_t ph_router_dev_fn;
	uint16_t ph_pci_irqs;
	uint32_t ph_router_device;
	uint32_t ph_miniport;
	uint8_t ph_res[11];
	uint8_t ph_checksum;
};
static_assert(sizeof(PIR_header) == 32);
static_assert(offsetof(PIR_header, ph_length) == 6);
static_assert(offsetof(PIR_header, ph_pci_irqs) == 10);
static_assert(offsetof(PIR_header, ph_checksum) == 31);

struct [[gnu::packed]] PIR_intpin {
	uint8_t link;
	uint16_t irqs;
};
static_assert(sizeof(PIR_intpin) == 3);

struct [[gnu::packed]] PIR_entry {
	uint8_t pe_bus;
	uint8_t pe_device;
	PIR_intpin pe_intpin[4];
	uint8_t pe_slot;
	uint8_t pe_res3;
};
static_assert(sizeof(PIR_entry) == 16);
static_assert(offsetof(PIR_entry, pe_slot) == 14);

struct [[gnu::packed]] PIR_table {
	PIR_header pt_header;
	PIR_entry pt_entry[1];
};

struct pir_link {
	pir_link *next;
	uint8_t id;
	uint8_t irq;
	uint16_t irqmask;
	int references;
	int routed;
};
struct pir_link_list {
	pir_link *first = nullptr;
	pir_link **last = &first;
};

extern pir_link_list pci_links;
extern const PIR_table *pci_route_table;
extern int pci_route_count;
extern int pir_parsed;
extern uint16_t pir_bios_irqs;
extern int pir_interrupt_weight[NUM_ISA_INTERRUPTS];
extern u_int pci_irq_override_mask;
// The BIOS area searched (0xE0000-0xFFFFF on the PC), set by the machine.
extern const uint8_t *pir_bios_area;
extern size_t pir_bios_area_size;
// The PCI BIOS route-interrupt call; null while no BIOS32 entry is known.
extern int (*pci_pir_biosroute_hook)(int bus, int device, int func, int pin, int irq);

uint8_t pir_checksum(const uint8_t *p, size_t len);
// 0 when p holds a table that fits in room bytes and sums to 0.
[[nodiscard]] int pci_pir_check_table(const uint8_t *p, size_t room);
void pci_pir_open();
void pci_pir_parse();
int pci_pir_probe(int bus, int parsed_only);
uint8_t pci_pir_choose_irq(pir_link *l, int irqmask);
int pci_pir_route_interrupt(int bus, int device, int func, int pin);
void pci_pir_reset();

} // namespace kernel
