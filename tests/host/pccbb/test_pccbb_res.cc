// What a model bridge hands to a card function: the CardBus window
// fitting, the allocation rules by resource type and card kind, the
// windows opened on activation, the memory kind and card offset of a
// 16-bit card's window, the ranges a removed card leaves behind and the
// function interrupts behind the bridge's own.

#include <gtest/gtest.h>

#include <string>

#include "dev/pccard/card_if.h"
#include "dev/pccbb/pccbb_res.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "../bus/isa_owner.h"
#include "model_socket.h"

using namespace kernel;
using cbb_model::ModelSocket;

namespace {

// The bridge's parent: memory, I/O and interrupt arrays, activation that
// can be made to fail, and interrupt handlers kept for the test to run.
rman mem_rm, io_rm, irq_rm;
// Zero lets the parent succeed; a test stores an error number here to make the next activation or
// teardown fail with it.
int activate_result, teardown_result;
// Holds what the bridge registered with the parent, so a test can raise an interrupt by calling it
// with installed_arg.
driver_intr_t *installed_intr;
void *installed_arg;
int installed_count;

// Serves as the lookup hook of isa_owner, which does the parent's allocation. Types other than
// these three have no array and give null.
rman *
rm_of(int type)
{
	switch (type) {
	case SYS_RES_MEMORY: return &mem_rm;
	case SYS_RES_IOPORT: return &io_rm;
	case SYS_RES_IRQ: return &irq_rm;
	default: return nullptr;
	}
}

// Keeps the flags of the latest request that reached the parent, so a test can see the alignment
// and the missing RF_ACTIVE that the bridge passed up.
u_int last_alloc_flags;

int
p_activate(device_t, device_t, int, int, resource *r)
{
	// A forced error returns before the resource manager is touched, so the range stays inactive
	// and the bridge has to give it back.
	return activate_result != 0 ? activate_result : rman_activate_resource(r);
}

int
p_deactivate(device_t, device_t, int, int, resource *r)
{
	return rman_deactivate_resource(r);
}

int
p_setup_intr(device_t, device_t, resource *, int, driver_intr_t intr, void *arg, void **cookiep)
{
	// Only the latest registration is kept, while the count follows how many are in place. The
	// cookie just needs to be a non-null address, as the teardown below ignores it.
	installed_intr = intr;
	installed_arg = arg;
	installed_count++;
	*cookiep = &installed_count;
	return 0;
}

int
p_teardown_intr(device_t, device_t, resource *, void *)
{
	// A refused teardown leaves the count alone, because the handler is then still installed.
	if (teardown_result == 0)
		installed_count--;
	return teardown_result;
}

int ok(device_t) { return 0; }

// Allocation, activation and interrupts all end here, so whatever the bridge asks of its parent
// lands in the arrays and variables above.
kobj_method parent_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, isa_owner::alloc),
	KOBJMETHOD(bus_release_resource, isa_owner::release),
	KOBJMETHOD(bus_activate_resource, p_activate),
	KOBJMETHOD(bus_deactivate_resource, p_deactivate),
	KOBJMETHOD(bus_setup_intr, p_setup_intr),
	KOBJMETHOD(bus_teardown_intr, p_teardown_intr),
	KOBJMETHOD_END,
};
driver_t parent_driver = {"cbbresparent", parent_methods, 0, nullptr, 0, nullptr};
kobj_method leaf_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD_END,
};
driver_t bridge_driver = {"cbbresbridge", leaf_methods, 0, nullptr, 0, nullptr};

// Two siblings of the same driver: one plays the bridge, the other is only the identity of the
// card function that makes the requests.
device_t bridge, function;

// Covers 0 to end inclusive. The fields must be set before rman_init, and the function returns
// void because the ASSERT macros need that.
void
manage(rman *rm, u_long end, const char *descr)
{
	rm->rm_start = 0;
	rm->rm_end = end;
	rm->rm_type = RMAN_ARRAY;
	rm->rm_descr = descr;
	ASSERT_EQ(rman_init(rm), 0);
	ASSERT_EQ(rman_manage_region(rm, 0, end), 0);
}

// Gives each test a fresh socket on top of a device tree and resource arrays that are built once
// and shared. Since the arrays outlive the tests, every range taken has to be returned, or a later
// test finds it occupied.
class CbbRes : public ::testing::Test {
protected:
	ModelSocket s;
	resource *irq = nullptr;
	void SetUp() override
	{
		host_kernel_init();
		static bool done;
		if (!done) {
			done = true;
			cninit();
			sysctl_register_all(nullptr);
			// The hooks must be in place before the first allocation, since the parent's alloc
			// method works through them.
			isa_owner::rman_of = rm_of;
			isa_owner::on_alloc = [](int, u_int flags, resource *) {
				last_alloc_flags = flags;
			};
			manage(&mem_rm, 0xffffffff, "cbb test memory");
			manage(&io_rm, 0xffff, "cbb test ports");
			manage(&irq_rm, 15, "cbb test irqs");
			// One root bus for the whole binary, whichever fixture runs first.
			if (root_bus == nullptr)
				ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			ASSERT_EQ(devclass_add_driver(root_devclass, &parent_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cbbresparent"),
			    &bridge_driver), 0);
			device_t parent = device_add_child(root_bus, "cbbresparent", -1);
			bridge = device_add_child(parent, "cbbresbridge", -1);
			function = device_add_child(parent, "cbbresbridge", -1);
			ASSERT_EQ(device_probe_and_attach(parent), 0);
		}
		host_console_clear();
		// These are globals too, so an error forced by one test must not reach the next.
		activate_result = teardown_result = 0;
		installed_intr = nullptr;
		installed_count = 0;
		s.sc.dev = bridge;
		s.excasc.dev = bridge;
		s.excasc.flags = EXCA_HAS_MEMREG_WIN;
		int rid = 0;
		irq = rman_reserve_resource(&irq_rm, 11, 11, 1, RF_SHAREABLE, bridge);
		ASSERT_NE(irq, nullptr);
		(void)rid;
		s.sc.irq_res = irq;
	}
	void TearDown() override
	{
		// Whatever a test left on the list goes back to the arrays.
		while (s.sc.rl != nullptr) {
			// Takes the head again each time and relies on the release to unlink it. The ASSERT
			// leaves the loop if a release fails, which would otherwise repeat for ever.
			cbb_reslist *rle = s.sc.rl;
			ASSERT_EQ(cbb_release_resource(&s.sc, function, rle->type, rle->rid,
			    rle->res), 0);
		}
		EXPECT_EQ(rman_release_resource(irq), 0);
	}
	std::string console() { return host_console_text(); }
	// Takes rid by value and passes the address of the copy, so a changed rid would not be seen by
	// the caller.
	resource *alloc(int type, int rid, u_long start, u_long end, u_long count, u_int flags)
	{
		return cbb_alloc_resource(&s.sc, function, type, &rid, start, end, count, flags);
	}
};

} // namespace

TEST(CbbWindows, Fitting)
{
	// An empty window is start ~0 with end 0, a range that can contain nothing. Starts round down
	// and ends round up to the alignment, so ports 0x1001 to 0x1006 become 0x1000 to 0x1007.
	struct Case {
		const char *name;
		u_long align;
		std::vector<cbb_range> ranges;
		cbb_window want[2];
	} cases[] = {
	    {"nothing: both windows empty", 4096, {},
		{{~0ul, 0, false}, {~0ul, 0, false}}},
	    {"one range, rounded to pages", 4096, {{0xf8000100, 0xf80001ff, true}},
		{{0xf8000000, 0xf8000fff, true}, {~0ul, 0, false}}},
	    {"a range just past window 0 grows it", 4096,
		{{0xf8000000, 0xf8000fff, false}, {0xf8001000, 0xf8001fff, false}},
		{{0xf8000000, 0xf8001fff, false}, {~0ul, 0, false}}},
	    {"a range just below window 0 moves its start", 4,
		{{0x1100, 0x11ff, false}, {0x1000, 0x10ff, false}},
		{{0x1000, 0x11ff, false}, {~0ul, 0, false}}},
	    {"a far range opens window 1", 4096,
		{{0xf8000000, 0xf8000fff, false}, {0xf9000000, 0xf9000fff, false}},
		{{0xf8000000, 0xf8000fff, false}, {0xf9000000, 0xf9000fff, false}}},
	    {"another prefetch kind does not join an adjacent window", 4096,
		{{0xf8000000, 0xf8000fff, true}, {0xf8001000, 0xf8001fff, false}},
		{{0xf8000000, 0xf8000fff, true}, {0xf8001000, 0xf8001fff, false}}},
	    {"a third far range extends the nearer window and clears its prefetch", 4096,
		{{0xf8000000, 0xf8000fff, true}, {0xfa000000, 0xfa000fff, true},
		    {0xf8100000, 0xf8100fff, false}},
		{{0xf8000000, 0xf8100fff, false}, {0xfa000000, 0xfa000fff, true}}},
	    {"I/O rounds to four ports", 4, {{0x1001, 0x1006, false}},
		{{0x1000, 0x1007, false}, {~0ul, 0, false}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		cbb_window w[2];
		// In the three-range case 0xf8100000 lies about 1 MB above window 0 and some 31 MB below
		// window 1, so window 0 stretches over the gap. Its prefetch goes off because one range
		// inside it does not allow it.
		cbb_fit_windows(c.ranges.data(), int(c.ranges.size()), c.align, w);
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(w[i].start, c.want[i].start) << "window " << i;
			EXPECT_EQ(w[i].end, c.want[i].end) << "window " << i;
			// The prefetch flag of an empty window means nothing, so it is not compared.
			if (w[i].start != ~0ul)
				EXPECT_EQ(w[i].prefetch, c.want[i].prefetch) << "window " << i;
		}
	}
}

TEST_F(CbbRes, WindowOutOfRange)
{
	cbb_debug = 1;
	// Only windows 0 and 1 exist; 2 and -1 are the nearest wrong numbers on either side.
	EXPECT_EQ(cbb_cardbus_mem_open(&s.sc, 2, 0, 0), EINVAL);
	EXPECT_EQ(cbb_cardbus_io_open(&s.sc, -1, 0, 0), EINVAL);
	// Turned off before the checks so that debug text does not leak into later tests' console
	// output.
	cbb_debug = 0;
	EXPECT_NE(console().find("cbb_cardbus_mem_open: window out of range 2"), std::string::npos);
	EXPECT_NE(console().find("cbb_cardbus_io_open: window out of range -1"), std::string::npos);
	EXPECT_EQ(s.cfg32(0x1c), 0u);
}

TEST_F(CbbRes, InterruptIsTheBridgesOwn)
{
	struct Case {
		u_long start, end, count;
		bool given;
	} cases[] = {
	    {0, ~0ul, 1, true}, {11, 11, 1, true}, {3, 3, 1, false}, {12, 15, 1, false},
	    {0, ~0ul, 2, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.start);
		host_console_clear();
		resource *r = alloc(SYS_RES_IRQ, 0, c.start, c.end, c.count, 0);
		EXPECT_EQ(r != nullptr, c.given);
		if (r == nullptr) {
			EXPECT_NE(console().find("not supported by cbb"), std::string::npos);
			EXPECT_EQ(s.sc.rl, nullptr);
			continue;
		}
		EXPECT_EQ(rman_get_start(r), 11u);
		EXPECT_TRUE(rman_get_flags(r) & RF_SHAREABLE);
		// Returning the line must not end the bridge's own reservation, which TearDown still
		// releases.
		EXPECT_EQ(cbb_release_resource(&s.sc, function, SYS_RES_IRQ, 0, r), 0);
	}
}

TEST_F(CbbRes, RangesStartWhereTheTunablesSay)
{
	// Requests start at 0, and the bridge raises them to its floor for the kind: 0xf8000000 for
	// memory, 0x1000 for CardBus ports, 0x100 for 16-bit ports. Memory is aligned to at least a
	// page, so 0x100 bytes give 2^12 and 0x10000 give 2^16.
	struct Case {
		const char *name;
		int type;
		bool sixteen_bit;
		u_long count;
		u_long want_start;
		u_int want_align_log2;
	} cases[] = {
	    {"CardBus memory", SYS_RES_MEMORY, false, 0x100, 0xf8000000, 12},
	    {"memory larger than a page aligns to its size", SYS_RES_MEMORY, false, 0x10000,
		0xf8000000, 16},
	    {"CardBus ports", SYS_RES_IOPORT, false, 0x20, 0x1000, 0},
	    {"16-bit ports", SYS_RES_IOPORT, true, 0x10, 0x100, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		s.sc.flags = c.sixteen_bit ? CBB_16BIT_CARD : 0;
		resource *r = alloc(c.type, 0, 0, ~0ul, c.count, 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(rman_get_start(r), c.want_start);
		EXPECT_EQ(RF_ALIGNMENT(last_alloc_flags), c.want_align_log2);
		EXPECT_FALSE(last_alloc_flags & RF_ACTIVE);	// the bridge activates
		ASSERT_NE(s.sc.rl, nullptr);
		EXPECT_EQ(s.sc.rl->res, r);
		// Released within the loop, so that the next case can get the same start; both memory
		// cases expect 0xf8000000.
		EXPECT_EQ(cbb_release_resource(&s.sc, function, c.type, 0, r), 0);
		EXPECT_EQ(s.sc.rl, nullptr);
	}
}

TEST_F(CbbRes, ActiveCardbusRangesOpenTheWindows)
{
	resource *m0 = alloc(SYS_RES_MEMORY, 0x10, 0, ~0ul, 0x1000, RF_ACTIVE | RF_PREFETCHABLE);
	// Far from the first range and of another prefetch kind, so it cannot share its window.
	resource *m1 = alloc(SYS_RES_MEMORY, 0x14, 0xf9000000, ~0ul, 0x100, RF_ACTIVE);
	resource *io = alloc(SYS_RES_IOPORT, 0x18, 0, ~0ul, 0x40, RF_ACTIVE);
	ASSERT_NE(m0, nullptr);
	ASSERT_NE(m1, nullptr);
	ASSERT_NE(io, nullptr);
	// The list is newest first: the later range took window 0.
	EXPECT_EQ(s.cfg32(0x1c), 0xf9000000u);
	// The range holds only 0x100 bytes, but a memory window covers whole pages and so ends at
	// 0xfff.
	EXPECT_EQ(s.cfg32(0x20), 0xf9000fffu);
	EXPECT_EQ(s.cfg32(0x24), 0xf8000000u);
	EXPECT_EQ(s.cfg32(0x28), 0xf8000fffu);
	// Bit 0x100 is the prefetch enable of window 0 and 0x200 that of window 1, where the
	// prefetchable range landed.
	EXPECT_EQ(s.bridgectl() & 0x300, 0x200);
	EXPECT_EQ(s.cfg32(0x2c), 0x1000u);
	// Ports round to four only, so 0x40 ports from 0x1000 end at 0x103f.
	EXPECT_EQ(s.cfg32(0x30), 0x103fu);
	EXPECT_EQ(s.cfg32(0x34), 0xffffffffu);
	EXPECT_EQ(s.cfg32(0x38), 0u);
	// Releasing deactivates first and closes what no range needs.
	EXPECT_EQ(cbb_release_resource(&s.sc, function, SYS_RES_MEMORY, 0x14, m1), 0);
	// The windows are fitted anew from the ranges that remain, so the survivor moves from window 1
	// to window 0 and its prefetch bit moves with it.
	EXPECT_EQ(s.cfg32(0x1c), 0xf8000000u);
	EXPECT_EQ(s.cfg32(0x24), 0xffffffffu);
	EXPECT_EQ(s.bridgectl() & 0x300, 0x100);
	EXPECT_EQ(cbb_release_resource(&s.sc, function, SYS_RES_IOPORT, 0x18, io), 0);
	EXPECT_EQ(s.cfg32(0x2c), 0xffffffffu);
	EXPECT_EQ(cbb_release_resource(&s.sc, function, SYS_RES_MEMORY, 0x10, m0), 0);
	EXPECT_EQ(s.sc.rl, nullptr);
}

TEST_F(CbbRes, FailuresLeaveNothingBehind)
{
	// The parent has no such range.
	EXPECT_EQ(alloc(SYS_RES_IOPORT, 0, 0x20000, 0x20000, 0x10, 0), nullptr);
	EXPECT_NE(console().find("cbb alloc res fail"), std::string::npos);
	EXPECT_EQ(s.sc.rl, nullptr);
	// The parent refuses the activation: the range is free again.
	activate_result = ENXIO;
	EXPECT_EQ(alloc(SYS_RES_MEMORY, 0, 0xfa000000, 0xfa000fff, 0x1000, RF_ACTIVE), nullptr);
	EXPECT_EQ(s.sc.rl, nullptr);
	activate_result = 0;
	// The same fixed range is asked for again; it can only be granted if the failed attempt gave
	// it back.
	resource *r = alloc(SYS_RES_MEMORY, 0, 0xfa000000, 0xfa000fff, 0x1000, RF_ACTIVE);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(s.cfg32(0x1c), 0xfa000000u);
}

TEST_F(CbbRes, SixteenBitMemoryKindAndOffset)
{
	s.sc.flags = CBB_16BIT_CARD;
	resource *r = alloc(SYS_RES_MEMORY, 3, 0, ~0ul, 0x1000, RF_ACTIVE);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(s.excasc.memalloc, 1);	// mapped through ExCA window 0
	EXPECT_EQ(s.cfg32(0x1c), 0u);		// no CardBus window touched
	// The range is named by its rid, 3, not by its ExCA window number, 0.
	EXPECT_EQ(cbb_card_set_res_flags(&s.sc, SYS_RES_MEMORY, 3, PCCARD_A_MEM_ATTR), 0);
	EXPECT_EQ(s.excasc.mem[0].kind, PCCARD_A_MEM_ATTR);
	EXPECT_TRUE(s.exca[0x15] & 0x40);	// register-active (attribute) bit
	uint32_t delta = 0xdead;
	// A window maps whole 4 KB pages of the card, so 0x4200 is split into the page 0x4000 and a
	// remainder of 0x200, returned in delta for the caller to add.
	EXPECT_EQ(cbb_card_set_memory_offset(&s.sc, 3, 0x4200, &delta), 0);
	EXPECT_EQ(delta, 0x200u);
	EXPECT_EQ(s.excasc.mem[0].cardaddr, 0x4000u);

	// Only memory has a kind, so ports are refused with EINVAL even though the rid is valid; an
	// unknown rid gives ENOENT.
	EXPECT_EQ(cbb_card_set_res_flags(&s.sc, SYS_RES_IOPORT, 3, 0), EINVAL);
	EXPECT_EQ(cbb_card_set_res_flags(&s.sc, SYS_RES_MEMORY, 4, 0), ENOENT);
	EXPECT_NE(console().find("set_res_flags: specified rid not found"), std::string::npos);
	EXPECT_EQ(cbb_card_set_memory_offset(&s.sc, 4, 0, &delta), ENOENT);
	EXPECT_NE(console().find("set_memory_offset: specified rid not found"),
	    std::string::npos);
	EXPECT_EQ(cbb_release_resource(&s.sc, function, SYS_RES_MEMORY, 3, r), 0);
	// The release also frees the ExCA window, whose bit was 1 while in use.
	EXPECT_EQ(s.excasc.memalloc, 0);
}

TEST_F(CbbRes, RemovedCardsLeftoversAreNamedAndForgotten)
{
	resource *a = alloc(SYS_RES_IOPORT, 1, 0x1200, 0x120f, 0x10, 0);
	resource *b = alloc(SYS_RES_IOPORT, 2, 0x1300, 0x130f, 0x10, 0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	// Forgetting empties the list and names each entry, but does not return the ranges to the
	// parent.
	cbb_forget_resources(&s.sc);
	EXPECT_EQ(s.sc.rl, nullptr);
	EXPECT_NE(console().find("(rid=2, type=4, addr=1300)"), std::string::npos);
	EXPECT_NE(console().find("(rid=1, type=4, addr=1200)"), std::string::npos);
	// Still reserved, so the test returns them itself; TearDown walks the list and would no longer
	// find them.
	EXPECT_EQ(rman_release_resource(a), 0);
	EXPECT_EQ(rman_release_resource(b), 0);
}

namespace {
int handler_calls;
// Adds the value behind its argument, so a count of 1 also proves that the right pointer came
// through.
void count_handler(void *arg) { handler_calls += *static_cast<int *>(arg); }
} // namespace

TEST_F(CbbRes, FunctionInterrupts)
{
	int one = 1;
	void *cookie = nullptr;
	// A fast handler is turned away before the parent is asked, which is why the installed count
	// stays 0.
	EXPECT_EQ(cbb_setup_intr(&s.sc, function, irq, INTR_FAST, count_handler, &one, &cookie),
	    EINVAL);
	EXPECT_EQ(installed_count, 0);

	s.exca[EXCA_INTR] = 0x5b;	// an ISA line chosen
	// A card without a handler counts as absent even in an occupied socket, because presence also
	// needs CBB_CARD_OK, which the set-up below sets.
	EXPECT_EQ(cbb_child_present(&s.sc), 0);
	ASSERT_EQ(cbb_setup_intr(&s.sc, function, irq, 0, count_handler, &one, &cookie), 0);
	EXPECT_EQ(installed_count, 1);
	// The low four bits, the ISA line, are cleared so that the card's interrupt no longer goes
	// there; 0x5b becomes 0x50.
	EXPECT_EQ(s.exca[EXCA_INTR], 0x50);
	EXPECT_TRUE(s.sc.flags & CBB_CARD_OK);
	EXPECT_EQ(cbb_child_present(&s.sc), 1);

	handler_calls = 0;
	// Runs whatever the bridge gave the parent; that code looks at the socket state before it
	// calls the function's handler.
	installed_intr(installed_arg);
	EXPECT_EQ(handler_calls, 1);
	// The card leaves: the handler is no longer run, even once it is back.
	s.state = 0x02;
	installed_intr(installed_arg);
	EXPECT_EQ(handler_calls, 1);
	EXPECT_FALSE(s.sc.flags & CBB_CARD_OK);
	EXPECT_EQ(cbb_child_present(&s.sc), 0);
	s.state = 0;
	// The state shows a card again, but the interrupt only clears CBB_CARD_OK and does not set it,
	// so a newly inserted card cannot trigger the old card's handler.
	installed_intr(installed_arg);
	EXPECT_EQ(handler_calls, 1);

	// A teardown the parent refuses keeps the handler listed.
	teardown_result = EBUSY;
	EXPECT_EQ(cbb_teardown_intr(&s.sc, function, irq, cookie), EBUSY);
	// The entry may leave the list only after the parent has let go, since the parent could still
	// deliver the interrupt.
	EXPECT_EQ(s.sc.intrhand, cookie);
	teardown_result = 0;
	EXPECT_EQ(cbb_teardown_intr(&s.sc, function, irq, cookie), 0);
	EXPECT_EQ(s.sc.intrhand, nullptr);
	EXPECT_EQ(installed_count, 0);
}
