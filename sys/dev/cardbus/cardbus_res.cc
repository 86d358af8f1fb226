// A CardBus function's BARs and interrupt, reserved from its bridge.

#include "dev/cardbus/cardbus_res.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Reserves bus addresses for a function's BARs and programs them into its registers, then does the
// same for its interrupt. The resource list is the shared state: an entry with a null res is still
// to be placed, and one with a resource is owned until the release. Allocation sorts the BARs by
// size and places them kind by kind, then adds the interrupt to the same list, so that release can
// walk that one list, give everything back, clear the BAR registers and free the entries.
int cardbus_debug = 0;
int cardbus_cis_debug = 0;

SYSCTL_NODE(_hw, OID_AUTO, cardbus, CTLFLAG_RD, nullptr, "CardBus parameters");
TUNABLE_INT("hw.cardbus.debug", &cardbus_debug);
SYSCTL_INT(_hw_cardbus, OID_AUTO, debug, CTLFLAG_RW, &cardbus_debug, 0, "CardBus debug");
SYSCTL_INT(_hw_cardbus, OID_AUTO, cis_debug, CTLFLAG_RW, &cardbus_cis_debug, 0,
    "CardBus CIS debug");

namespace {

#define CB_DPRINTF(dev, ...)                                                  \
	do {                                                                  \
		if (cardbus_debug)                                            \
			device_printf(dev, __VA_ARGS__);                      \
	} while (0)

enum bar_kind { KIND_PREFETCH, KIND_MEMORY, KIND_IO };

bar_kind
kind_of(const cardbus_res_target *t, const resource_list_entry *rle)
{
	if (rle->type == SYS_RES_IOPORT)
		return KIND_IO;
	// Registers 0x10 to 0x30 become bits 0 to 8, so the ROM at 0x30 tests bit 8. A register
	// outside that range counts as ordinary memory.
	int bit = (rle->rid - 0x10) / 4;
	return bit >= 0 && bit <= 8 && (t->mprefetchable & (1u << bit)) ? KIND_PREFETCH :
	    KIND_MEMORY;
}

struct kind_text {
	const char *no_region, *region, *no_fit;
};
// Indexed by bar_kind, so the rows must keep the order of the enum. With a null no_fit, carve
// passes over a BAR that finds no room instead of failing.
constexpr kind_text texts[] = {
	{"Can't get memory for prefetch mem\n", "Prefetchable memory at %x-%x\n", nullptr},
	{"Can't get memory for non-prefetch mem\n", "Non-prefetchable memory at %x-%x\n",
	    "Cannot pre-allocate memory for cardbus device\n"},
	{"Can't get memory for IO ports\n", "IO port at %x-%x\n",
	    "Cannot pre-allocate IO port for cardbus device\n"},
};

// Carves the BARs of one kind, sorted largest first, from one region.
int
carve(cardbus_res_target *t, resource_list_entry **sorted, int n, bar_kind kind)
{
	u_long sum = 0, largest = 0;
	bool wanted = false;
	int type = kind == KIND_IO ? SYS_RES_IOPORT : SYS_RES_MEMORY;
	for (int i = 0; i < n; i++) {
		if (kind_of(t, sorted[i]) != kind || sorted[i]->type != type)
			continue;
		sum += sorted[i]->count;
		if (sorted[i]->count > largest)
			largest = sorted[i]->count;
		// Entries that already hold a resource do not count as wanted; if none is left to place,
		// the bridge is not asked.
		wanted |= sorted[i]->res == nullptr;
	}
	if (!wanted)
		return 0;
	device_t bridge = device_get_parent(t->cbdev);
	int rid = 0;
	// The whole region is reserved in one piece to find a range that can hold the sum, then given
	// back at once, because the BARs are allocated from that range one by one below.
	resource *region = BUS_ALLOC_RESOURCE(bridge, t->cbdev, type, &rid, 0, ~0ul, sum,
	    rman_make_alignment_flags(uint32_t(largest)));
	if (region == nullptr) {
		device_printf(t->cbdev, "%s", texts[kind].no_region);
		return EIO;
	}
	u_long start = rman_get_start(region), end = rman_get_end(region);
	(void)BUS_RELEASE_RESOURCE(bridge, t->cbdev, type, rid, region);
	CB_DPRINTF(t->cbdev, texts[kind].region, uint32_t(start), uint32_t(end));
	for (int i = 0; i < n; i++) {
		resource_list_entry *rle = sorted[i];
		if (kind_of(t, rle) != kind || rle->type != type || rle->res != nullptr)
			continue;
		int bar = rle->rid;
		// With BARs of 0x1000 and 0x100 and a region at 0x88000000 to 0x880010ff, the large one
		// fits at the start and the small one at 0x88001000. Placed first at the start, the small
		// one would push the large one to 0x88001000, past the end.
		rle->res = BUS_ALLOC_RESOURCE(bridge, t->cbdev, type, &bar, start, end, rle->count,
		    rman_make_alignment_flags(uint32_t(rle->count)));
		if (rle->res == nullptr) {
			if (texts[kind].no_fit == nullptr)
				continue;
			CB_DPRINTF(t->cbdev, "%s", texts[kind].no_fit);
			return ENOMEM;
		}
		rle->start = rman_get_start(rle->res);
		rle->end = rman_get_end(rle->res);
		t->cfg_write(t->arg, rle->rid, uint32_t(rle->start), 4);
	}
	return 0;
}

} // namespace

int
cardbus_alloc_resources(cardbus_res_target *t)
{
	int n = 0;
	for (resource_list_entry *rle = t->rl->first; rle != nullptr; rle = rle->link)
		if (rle->type == SYS_RES_MEMORY || rle->type == SYS_RES_IOPORT)
			n++;
	// A function without BARs gets no interrupt either.
	if (n == 0)
		return 0;
	auto **sorted = static_cast<resource_list_entry **>(
	    malloc(sizeof(resource_list_entry *) * u_long(n), M_DEVBUF, M_WAITOK));
	int i = 0;
	// The filter must match the counting loop above, which sized the array.
	for (resource_list_entry *rle = t->rl->first; rle != nullptr; rle = rle->link)
		if (rle->type == SYS_RES_MEMORY || rle->type == SYS_RES_IOPORT)
			sorted[i++] = rle;
	// Largest first: each BAR then lands aligned to its size in the region.
	for (int a = 1; a < n; a++)
		for (int b = a; b > 0 && sorted[b]->count > sorted[b - 1]->count; b--) {
			resource_list_entry *tmp = sorted[b];
			sorted[b] = sorted[b - 1];
			sorted[b - 1] = tmp;
		}
	int error = 0;
	constexpr bar_kind kinds[] = {KIND_PREFETCH, KIND_MEMORY, KIND_IO};
	for (bar_kind kind : kinds) {
		error = carve(t, sorted, n, kind);
		if (error != 0)
			break;
	}
	free(sorted, M_DEVBUF);
	// What was reserved before the failure stays in the list, where cardbus_release_all_resources
	// finds it.
	if (error != 0)
		return error;
	int rid = 0;
	resource *irq = BUS_ALLOC_RESOURCE(device_get_parent(t->cbdev), t->cbdev, SYS_RES_IRQ,
	    &rid, 0, ~0ul, 1, RF_SHAREABLE);
	if (irq == nullptr) {
		device_printf(t->cbdev, "Can't get memory for irq\n");
		return EIO;
	}
	// Recorded as identifier 0 in the same list as the BARs, so that the release covers the
	// interrupt as well.
	resource_list_entry *rle = resource_list_add(t->rl, SYS_RES_IRQ, 0, rman_get_start(irq),
	    rman_get_end(irq), 1);
	rle->res = irq;
	*t->intline = uint8_t(rman_get_start(irq));
	// 0x3c is the PCI interrupt line register, one byte wide; the same number goes to the
	// function's record.
	t->cfg_write(t->arg, 0x3c, rman_get_start(irq), 1);
	return 0;
}

void
cardbus_release_all_resources(cardbus_res_target *t)
{
	device_t bridge = device_get_parent(t->cbdev);
	for (resource_list_entry *rle = t->rl->first; rle != nullptr; rle = rle->link) {
		if (rle->res == nullptr)
			continue;
		// A resource still held by the child is reported but released all the same.
		if (rman_get_device(rle->res) != t->cbdev)
			device_printf(t->cbdev, "release_all_resource: Resource still owned by "
			    "child, oops. (type=%d, rid=%d, addr=%lx)\n", rle->type, rle->rid,
			    rman_get_start(rle->res));
		(void)BUS_RELEASE_RESOURCE(bridge, t->cbdev, rle->type, rle->rid, rle->res);
		rle->res = nullptr;
		// A BAR's identifier is its register; the interrupt has none.
		if (rle->type != SYS_RES_IRQ)
			t->cfg_write(t->arg, rle->rid, 0, 4);
	}
	resource_list_free(t->rl);
}

} // namespace kernel
