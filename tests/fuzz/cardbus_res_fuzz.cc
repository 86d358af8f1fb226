// Fuzz target for the address space a CardBus function's BARs get from
// the bridge: the BARs a card reports (their kinds, registers and sizes,
// as its configuration space and CIS claim them: any size, zero and sizes
// that are no power of two among them), which of them are prefetchable,
// and whether the bridge still has an interrupt. Input: a byte of flags
// (bit 0: the interrupt is taken), two bytes of the prefetchable mask,
// then up to nine BARs of five bytes (kind and register, size). When the
// allocation succeeds every BAR must lie in its kind's bridge range,
// overlap no other, and be written to its register; whether it succeeds
// or not, the release must give every range back to the bridge.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev/cardbus/cardbus_res.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/rman.h"

using namespace kernel;

namespace {

[[noreturn]] void
fail(const char *why)
{
	fprintf(stderr, "cardbus_res: %s\n", why);
	abort();
}

constexpr u_long MEM_START = 0xf8000000, MEM_END = 0xf80fffff;
constexpr u_long IO_START = 0x1000, IO_END = 0x1fff;
rman cb_mem, cb_io, cb_irq;
bool irq_taken;

rman *
bridge_rman(int type)
{
	if (type == SYS_RES_IRQ)
		return irq_taken ? nullptr : &cb_irq;
	return type == SYS_RES_MEMORY ? &cb_mem : type == SYS_RES_IOPORT ? &cb_io : nullptr;
}

resource *
bridge_alloc(device_t, device_t child, int type, int *rid, u_long start, u_long end,
	     u_long count, u_int flags)
{
	rman *rm = bridge_rman(type);
	if (rm == nullptr)
		return nullptr;
	resource *r = rman_reserve_resource(rm, start, end, count, flags, child);
	if (r != nullptr)
		rman_set_rid(r, *rid);
	return r;
}

int
bridge_release(device_t, device_t, int, int, resource *r)
{
	return rman_release_resource(r);
}

int
ok(device_t)
{
	return 0;
}

kobj_method bridge_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, bridge_alloc),
	KOBJMETHOD(bus_release_resource, bridge_release),
	KOBJMETHOD_END,
};
driver_t bridge_driver = {"cbfuzzbridge", bridge_methods, 0, nullptr, 0, nullptr};
kobj_method leaf_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD_END,
};
driver_t bus_driver = {"cbfuzzbus", leaf_methods, 0, nullptr, 0, nullptr};
device_t cbdev;

void
manage(rman *rm, u_long start, u_long end, const char *descr)
{
	*rm = {};
	rm->rm_end = 0xffffffff;
	rm->rm_type = RMAN_ARRAY;
	rm->rm_descr = descr;
	if (rman_init(rm) != 0 || rman_manage_region(rm, start, end) != 0)
		abort();
}

void
build()
{
	host_kernel_init();
	cninit();
	manage(&cb_mem, MEM_START, MEM_END, "cardbus fuzz memory");
	manage(&cb_io, IO_START, IO_END, "cardbus fuzz ports");
	manage(&cb_irq, 11, 11, "cardbus fuzz irq");
	if (root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0 ||
	    devclass_add_driver(root_devclass, &bridge_driver) != 0 ||
	    devclass_add_driver(devclass_create("cbfuzzbridge"), &bus_driver) != 0)
		abort();
	device_t bridge = device_add_child(root_bus, "cbfuzzbridge", -1);
	cbdev = device_add_child(bridge, "cbfuzzbus", -1);
	if (device_probe_and_attach(bridge) != 0)
		abort();
}

uint32_t cfg[64];

void
cfg_write(void *, int reg, uint32_t value, int)
{
	if (reg < 0 || reg >= 256 || (reg & 3) != 0)
		fail("a write outside the BAR registers and the interrupt line");
	cfg[reg / 4] = value;
}

// The whole range can be had again: nothing was left reserved.
void
check_free(rman *rm, u_long start, u_long end)
{
	resource *r = rman_reserve_resource(rm, start, end, end - start + 1, 0, nullptr);
	if (r == nullptr)
		fail("a range left reserved after the release");
	(void)rman_release_resource(r);
}

constexpr int bar_regs[] = {0x10, 0x14, 0x18, 0x1c, 0x20, 0x24, 0x30};

} // namespace

FUZZ_TARGET(build, 3, 3 + 9 * 5)
{
	irq_taken = data[0] & 1;
	resource_list rl;
	resource_list_init(&rl);
	uint8_t intline = 0;
	memset(cfg, 0, sizeof cfg);
	cardbus_res_target t{};
	t.cbdev = cbdev;
	t.rl = &rl;
	t.mprefetchable = uint16_t(data[1] | data[2] << 8);
	t.cfg_write = cfg_write;
	t.intline = &intline;
	for (size_t at = 3; at + 5 <= size; at += 5) {
		int type = data[at] & 0x80 ? SYS_RES_IOPORT : SYS_RES_MEMORY;
		int reg = bar_regs[(data[at] & 0x7f) % 7];
		uint32_t len;
		memcpy(&len, data + at + 1, 4);
		// One BAR a register, as the function's records keep them.
		if (resource_list_find(&rl, SYS_RES_MEMORY, reg) == nullptr &&
		    resource_list_find(&rl, SYS_RES_IOPORT, reg) == nullptr)
			resource_list_add(&rl, type, reg, 0, ~0ul, len);
	}
	int error = cardbus_alloc_resources(&t);
	if (error == 0) {
		for (resource_list_entry *a = rl.first; a != nullptr; a = a->link) {
			if (a->type == SYS_RES_IRQ) {
				if (a->res == nullptr || intline != 11)
					fail("the interrupt line is not the bridge's");
				continue;
			}
			if (a->res == nullptr)
				continue;	// a prefetchable BAR that found no room
			u_long s = rman_get_start(a->res), e = rman_get_end(a->res);
			bool io = a->type == SYS_RES_IOPORT;
			if (s < (io ? IO_START : MEM_START) || e > (io ? IO_END : MEM_END) || e < s)
				fail("a BAR outside its kind's bridge range");
			if (cfg[a->rid / 4] != uint32_t(s))
				fail("a BAR's register does not hold its start");
			for (resource_list_entry *b = a->link; b != nullptr; b = b->link)
				if (b != a && b->type == a->type && b->res != nullptr &&
				    rman_get_start(b->res) <= e && rman_get_end(b->res) >= s)
					fail("two BARs overlap");
		}
	}
	cardbus_release_all_resources(&t);
	check_free(&cb_mem, MEM_START, MEM_END);
	check_free(&cb_io, IO_START, IO_END);
	if (!irq_taken)
		check_free(&cb_irq, 11, 11);
	host_console_clear();
}
