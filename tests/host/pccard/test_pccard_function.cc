// A card function's CCRs on a model socket controller: the enabling with
// its chosen entry (option, status and the CCR mask), the counting that
// keeps the socket powered, the common I/O range of a multi-function
// card, attribute-memory access inside and outside the CCRs' page, and
// the interrupt wrapper's pending bit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/pccard/pccard_child.h"
#include "dev/pccard/pccard_function.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "vlx/vlx_re.h"
#include "../bus/isa_owner.h"

using namespace kernel;

namespace {

// The socket controller: memory windows from an array, one attribute
// window onto the card at a 4 KiB aligned card address.
rman mem_rm, io_rm, irq_rm;
// While set, socket_rman hands out no manager, so allocations through the socket fail. SetUp
// clears it, so a test need not.
bool alloc_fails;
int set_flags_calls, last_flags;
// Card offsets in the order they were asked for. Tests read the window's moves from it, and clear
// it after the enabling when only later moves matter.
std::vector<uint32_t> offsets_set;
// Where the window now starts in attribute memory. p_set_memory_offset writes it and attr_window
// adds it to each access, so code that forgets to move the window back reads the wrong bytes.
uint32_t window_base;
uint8_t attr[0x4000];

rman *
socket_rman(int type)
{
	if (alloc_fails)
		return nullptr;
	// Whatever is neither memory nor ports is served from the IRQ manager.
	return type == SYS_RES_MEMORY ? &mem_rm : type == SYS_RES_IOPORT ? &io_rm : &irq_rm;
}

int
p_set_res_flags(device_t, device_t, int, int, uint32_t flags)
{
	set_flags_calls++;
	last_flags = int(flags);
	return 0;
}

int
p_set_memory_offset(device_t, device_t, int, uint32_t offset, uint32_t *deltap)
{
	offsets_set.push_back(offset);
	// The window can only start on a 4 KiB boundary, so the rest goes back as a delta the caller
	// has to add: offset 0x2010 gives base 0x2000 and delta 0x10, offset 0x400 gives base 0 and
	// delta 0x400.
	window_base = offset & ~0xfffu;
	*deltap = offset & 0xfff;
	return 0;
}

int ok(device_t) { return 0; }
int p_activate(device_t, device_t, int, int, resource *r) { return rman_activate_resource(r); }
int p_deactivate(device_t, device_t, int, int, resource *r)
{
	return rman_deactivate_resource(r);
}
// The handler and argument the bus last passed up to the socket. A test calls them itself to play
// an interrupt.
driver_intr_t *socket_intr;
void *socket_intr_arg;
int p_setup_intr(device_t, device_t, resource *, int, driver_intr_t intr, void *arg,
    void **cookiep)
{
	socket_intr = intr;
	socket_intr_arg = arg;
	*cookiep = &socket_intr;
	return 0;
}
int p_teardown_intr(device_t, device_t, resource *, void *)
{
	// Cleared so that a test can see the teardown reach the socket. The argument is left as it
	// was.
	socket_intr = nullptr;
	return 0;
}
int power_enables, power_disables;
// The comma expression counts the call and still reports success with 0. SetUp does not reset
// these counters, so a test that checks exact counts has to.
int p_power_enable(device_t, device_t) { return ++power_enables, 0; }
int p_power_disable(device_t, device_t) { return ++power_disables, 0; }
// A function driver that stays busy for busy_detaches tries.
int busy_detaches, detach_tries;
int child_detach(device_t)
{
	detach_tries++;
	// The count drops on each try: with busy_detaches at 2 the results are EBUSY, EBUSY, 0, which
	// makes three tries. At 0 or below the first try succeeds.
	return busy_detaches-- > 0 ? EBUSY : 0;
}

// Attach is bus_generic_attach, so attaching the socket also probes and attaches the card bus
// already added beneath it. Allocation goes through isa_owner, which finds its managers by the
// socket_rman hook.
kobj_method socket_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, isa_owner::alloc),
	KOBJMETHOD(bus_release_resource, isa_owner::release),
	KOBJMETHOD(card_set_res_flags, p_set_res_flags),
	KOBJMETHOD(card_set_memory_offset, p_set_memory_offset),
	KOBJMETHOD(bus_activate_resource, p_activate),
	KOBJMETHOD(bus_deactivate_resource, p_deactivate),
	KOBJMETHOD(bus_setup_intr, p_setup_intr),
	KOBJMETHOD(bus_teardown_intr, p_teardown_intr),
	KOBJMETHOD(power_enable_socket, p_power_enable),
	KOBJMETHOD(power_disable_socket, p_power_disable),
	KOBJMETHOD_END,
};
driver_t socket_driver = {"pcfsocket", socket_methods, 0, nullptr, 0, nullptr};
// The card bus with the methods its children reach.
kobj_method bus_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(bus_read_ivar, pccard_read_ivar),
	KOBJMETHOD(bus_child_pnpinfo_str, pccard_child_pnpinfo_str),
	KOBJMETHOD(bus_child_location_str, pccard_child_location_str),
	KOBJMETHOD(card_attr_read, pccard_attr_read_method),
	KOBJMETHOD(card_attr_write, pccard_attr_write_method),
	KOBJMETHOD(card_ccr_read, pccard_ccr_read_method),
	KOBJMETHOD(card_ccr_write, pccard_ccr_write_method),
	KOBJMETHOD(card_cis_scan, pccard_cis_scan_method),
	KOBJMETHOD(bus_alloc_resource, pccard_alloc_resource),
	KOBJMETHOD(bus_release_resource, pccard_release_resource),
	KOBJMETHOD(bus_activate_resource, pccard_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, pccard_setup_intr),
	KOBJMETHOD(bus_set_resource, pccard_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_get_resource_list, pccard_get_resource_list),
	KOBJMETHOD(bus_delete_resource, pccard_delete_resource),
	KOBJMETHOD(bus_probe_nomatch, pccard_probe_nomatch),
	KOBJMETHOD(bus_teardown_intr, pccard_teardown_intr),
	KOBJMETHOD_END,
};
// The softc size is the real one, but the fixture puts its own pccard_softc in place for each
// test.
driver_t bus_driver = {"pcfbus", bus_methods, sizeof(pccard_softc), nullptr, 0, nullptr};
kobj_method leaf_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(device_detach, child_detach),
	KOBJMETHOD_END,
};
driver_t child_driver = {"pcfchild", leaf_methods, 0, nullptr, 0, nullptr};

// The first function reads and the second writes, both one byte whatever the width argument says.
// The address is window base plus offset, and the modulo keeps it inside attr.
csr_window_model attr_window = {
	[](csr_window_model *, uint32_t off, int) -> uint32_t {
		return attr[(window_base + off) % sizeof(attr)];
	},
	[](csr_window_model *, uint32_t off, uint32_t v, int) {
		attr[(window_base + off) % sizeof(attr)] = uint8_t(v);
	},
};

device_t bus, child;
// Global because child keeps a pointer to it across tests. A test that sets its pf has to clear it
// again, since the functions it points to die with the fixture object.
pccard_ivar child_ivar;

// The device tree and the resource managers are built once and shared, while the softc, functions
// and entries are new for each test. Ranges a test leaves reserved would therefore show up as
// failures in later tests, which is why many tests end by reserving a whole array.
class PccardFunction : public ::testing::Test {
protected:
	pccard_softc sc{};
	pccard_function pf[2]{};
	pccard_config_entry cfe[2]{};
	void SetUp() override
	{
		host_kernel_init();
		static bool done;
		// Managers, devclasses and devices are global and outlive a test, so they must be set up
		// by the first test only.
		if (!done) {
			done = true;
			cninit();
			sysctl_register_all(nullptr);
			// Has to be in place before anything allocates through the socket, as isa_owner::alloc
			// is the socket's allocation method.
			isa_owner::rman_of = socket_rman;
			const struct {
				rman *rm;
				u_long start, end;
				const char *descr;
			} arrays[] = {
			    {&mem_rm, 0xd0000, 0xdffff, "pccard test memory"},
			    {&io_rm, 0, 0xffff, "pccard test ports"},
			    {&irq_rm, 0, 15, "pccard test irqs"},
			};
			for (const auto &a : arrays) {
				*a.rm = {};
				// rm_end is only the outer bound. What can be reserved is the region managed
				// below: 64 KiB of memory, 0x10000 ports and 16 IRQs.
				a.rm->rm_end = 0xffffffff;
				a.rm->rm_type = RMAN_ARRAY;
				a.rm->rm_descr = a.descr;
				ASSERT_EQ(rman_init(a.rm), 0);
				ASSERT_EQ(rman_manage_region(a.rm, a.start, a.end), 0);
			}
			ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			ASSERT_EQ(devclass_add_driver(root_devclass, &socket_driver), 0);
			// Registered under the socket's devclass, which makes this driver a candidate for the
			// socket's children. child_driver is registered under the bus's class in the same way.
			ASSERT_EQ(devclass_add_driver(devclass_create("pcfsocket"), &bus_driver), 0);
			device_t socket = device_add_child(root_bus, "pcfsocket", -1);
			ASSERT_EQ(devclass_add_driver(devclass_create("pcfbus"), &child_driver), 0);
			// Added before the socket is probed, so that the socket's generic attach finds it and
			// brings it up in the same pass.
			bus = device_add_child(socket, "pcfbus", -1);
			ASSERT_EQ(device_probe_and_attach(socket), 0);
			// Added after that pass and not attached by it; the tests need it only as an identity
			// with ivars.
			child = device_add_child(bus, "pcfchild", -1);
			device_set_ivars(child, &child_ivar);
		}
		host_console_clear();
		alloc_fails = false;
		set_flags_calls = 0;
		offsets_set.clear();
		memset(attr, 0, sizeof(attr));
		// The fixture's softc replaces the driver's own. TearDown takes it away again because it
		// is a member of the fixture and goes with it.
		device_set_softc(bus, &sc);
		sc.dev = bus;
		sc.attr_model = &attr_window;
		sc.card.pf_head.init();
		for (int i = 0; i < 2; i++) {
			// Entry numbers 0x21 and 0x22 differ in their low bits on purpose: on a multi-function
			// card both end up as the same option value 0x63.
			cfe[i].number = 0x21 + i;
			cfe[i].iftype = PCCARD_IFTYPE_IO;
			pf[i].number = i;
			pf[i].sc = &sc;
			pf[i].cfe = &cfe[i];
			// Function 0 has its registers at 0x400 and function 1 at 0x500, both within the 1 KiB
			// page 0x400-0x7ff.
			pf[i].ccr_base = 0x400 + 0x100 * uint32_t(i);
			pf[i].ccr_mask = 0x3ff;	// every register up to the I/O limit
		}
	}
	void TearDown() override { device_set_softc(bus, nullptr); }
	// The length of this list is what makes the card single- or multi-function for the code under
	// test. A second call needs a fresh pf_head.init(), or the same objects would be linked twice.
	void add_functions(int n)
	{
		for (int i = 0; i < n; i++)
			sc.card.pf_head.insert_tail(&pf[i]);
	}
	// Reads the backing array directly, past the window, so a wrongly placed window cannot hide a
	// wrong write.
	uint8_t ccr(int fn, uint32_t reg) const { return attr[pf[fn].ccr_base + reg]; }
	std::string console() { return host_console_text(); }
};

} // namespace

TEST_F(PccardFunction, EnableWritesTheChosenEntry)
{
	// The option is the entry number with the level-interrupt bit: 0x21 | 0x40 = 0x61. In the
	// status, 0x20 marks 8-bit I/O and 0x08 is added for audio, giving 0x28; a 16-bit entry leaves
	// 0.
	struct Case {
		const char *name;
		uint32_t cfe_flags;
		uint32_t mask;
		uint8_t option, status;
	} cases[] = {
	    {"8-bit I/O", 0, 0x3ff, 0x61, 0x20},
	    {"16-bit I/O", PCCARD_CFE_IO16, 0x3ff, 0x61, 0x00},
	    {"8-bit I/O with audio", PCCARD_CFE_AUDIO, 0x3ff, 0x61, 0x28},
	    {"a card with only the option register", 0, 0x01, 0x61, 0xee},
	};
	add_functions(1);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The filler shows which registers were written. In the last row the mask has only the
		// option bit, so the status must still read 0xee.
		memset(attr, 0xee, sizeof(attr));
		cfe[0].flags = c.cfe_flags;
		pf[0].ccr_mask = c.mask;
		ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
		EXPECT_EQ(ccr(0, PCCARD_CCR_OPTION), c.option);
		EXPECT_EQ(ccr(0, PCCARD_CCR_STATUS), c.status);
		EXPECT_EQ(set_flags_calls, 1);
		EXPECT_EQ(last_flags, PCCARD_A_MEM_ATTR);
		ASSERT_EQ(offsets_set.size(), 1u);
		// The window is set to the 1 KiB page that holds the CCRs; for base 0x400 that is 0x400
		// itself.
		EXPECT_EQ(offsets_set[0], 0x400u);
		EXPECT_EQ(pf[0].pf_ccr_offset, 0x400u);
		EXPECT_EQ(sc.enabled_count, 1);
		// Disabling gives up the CCR window, so the next row allocates and flags a new one. The
		// recorded calls are reset to match.
		pccard_function_disable(&pf[0]);
		EXPECT_EQ(sc.enabled_count, 0);
		EXPECT_EQ(pf[0].ccr_res, nullptr);
		set_flags_calls = 0;
		offsets_set.clear();
	}
}

TEST_F(PccardFunction, EnabledOnceCountsOnce)
{
	add_functions(1);
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	// Enabling is not nested: the second call succeeds without counting, and a single disable
	// undoes both.
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	EXPECT_EQ(sc.enabled_count, 1);
	pccard_function_disable(&pf[0]);
	EXPECT_EQ(sc.enabled_count, 0);	// the socket may go off
	pccard_function_disable(&pf[0]);	// already off: nothing
	EXPECT_EQ(sc.enabled_count, 0);
}

TEST_F(PccardFunction, EnableFailures)
{
	add_functions(1);
	// Without a chosen entry the enabling stops with ENOMEM and a message. The second case has an
	// entry but gets no CCR window, and returns 1.
	pf[0].cfe = nullptr;
	EXPECT_EQ(pccard_function_enable(&pf[0]), ENOMEM);
	EXPECT_NE(console().find("No config entry could be allocated."), std::string::npos);
	pf[0].cfe = &cfe[0];
	alloc_fails = true;
	EXPECT_EQ(pccard_function_enable(&pf[0]), 1);
	EXPECT_EQ(sc.enabled_count, 0);
	// A failed enabling must leave neither the count nor the flag behind, or the socket would seem
	// in use.
	EXPECT_FALSE(pf[0].flags & PFF_ENABLED);
}

TEST_F(PccardFunction, MultiFunctionCardSharesOneIoRange)
{
	// Both functions go on the list before the first is enabled, because the option value depends
	// on whether the card has more than one.
	add_functions(2);
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	ASSERT_EQ(pccard_function_enable(&pf[1]), 0);
	// On a multi-function card the low option bits enable the function
	// and its I/O base and limit registers.
	EXPECT_EQ(ccr(0, PCCARD_CCR_OPTION), 0x63);
	// The low three bits no longer come from the entry number: 0x21 and 0x22 both keep 0x20, and
	// 0x40 and the enabling bits 0x03 make it 0x63.
	EXPECT_EQ(ccr(1, PCCARD_CCR_OPTION), 0x63);
	EXPECT_EQ(sc.enabled_count, 2);
	// The steps build on each other, as the common range only grows. The first is 0x2f8-0x2ff, so
	// base bytes 0xf8 and 0x02 and limit 8 - 1 = 7. The last reaches down to 0x2e8: 0x118 ports
	// round up to 0x200, whose limit 0x1ff keeps 0xff.
	struct Step {
		unsigned long start, size;
		uint8_t base0, base1, limit;
	} steps[] = {
	    {0x2f8, 8, 0xf8, 0x02, 0x07},
	    {0x3f8, 8, 0xf8, 0x02, 0xff},	// 0x2f8-0x3ff: 0x108 ports, a 0x200 range
	    {0x2e8, 8, 0xe8, 0x02, 0xff},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(s.start);
		pccard_mfc_adjust_iobase(&pf[0], s.start, s.size);
		EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE0), s.base0);
		EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE1), s.base1);
		// Ports fit in 16 bits, so the two upper base registers are written as 0.
		EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE2), 0);
		EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE3), 0);
		// The limit register is 8 bits: a 0x200 range keeps its low byte.
		EXPECT_EQ(ccr(0, PCCARD_CCR_IOLIMIT), s.limit);
	}
	pccard_function_disable(&pf[0]);
	pccard_function_disable(&pf[1]);
	EXPECT_EQ(sc.enabled_count, 0);
}

TEST_F(PccardFunction, AttributeMemoryAccess)
{
	add_functions(1);
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	// Forgets the move made by the enabling, so that the list holds only what the reads cause.
	offsets_set.clear();
	attr[0x7fe] = 0x5a;	// the CCRs' 1 KiB page is 0x400-0x7ff
	uint8_t v = 0;
	ASSERT_EQ(pccard_attr_read(&pf[0], 0x7fe, &v), 0);
	EXPECT_EQ(v, 0x5a);
	EXPECT_TRUE(offsets_set.empty());	// read through the CCR window
	attr[0x2010] = 0xa5;
	ASSERT_EQ(pccard_attr_read(&pf[0], 0x2010, &v), 0);
	EXPECT_EQ(v, 0xa5);
	ASSERT_EQ(offsets_set.size(), 2u);	// moved there and back
	EXPECT_EQ(offsets_set[0], 0x2010u);
	EXPECT_EQ(offsets_set[1], 0x400u);
	// The remembered offset has to match where the window really is, or the next CCR access would
	// go to the wrong place.
	EXPECT_EQ(pf[0].pf_ccr_offset, 0x400u);
	ASSERT_EQ(pccard_attr_write(&pf[0], 0x3000, 0x77), 0);
	EXPECT_EQ(attr[0x3000], 0x77);
	// 0x404 is the CCR base plus 4, the pin register, so a plain attribute write and a CCR write
	// reach the same byte.
	ASSERT_EQ(pccard_attr_write(&pf[0], 0x404, 0x12), 0);
	EXPECT_EQ(ccr(0, PCCARD_CCR_PIN), 0x12);
	pccard_function_disable(&pf[0]);
}

TEST_F(PccardFunction, DriverCcrAccessIsLoggedAndIgnoresTheMask)
{
	add_functions(1);
	// Only the option register is marked present. The logged calls reach the pin register all the
	// same, while pccard_ccr_write honours the mask and drops the write.
	pf[0].ccr_mask = 0x01;
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	ASSERT_EQ(pccard_ccr_write_logged(&pf[0], PCCARD_CCR_PIN, 0x3c), 0);
	EXPECT_EQ(ccr(0, PCCARD_CCR_PIN), 0x3c);
	uint8_t v = 0;
	ASSERT_EQ(pccard_ccr_read_logged(&pf[0], PCCARD_CCR_PIN, &v), 0);
	EXPECT_EQ(v, 0x3c);
	// The log gives the register first and the function's CCR base in brackets.
	EXPECT_NE(console().find("ccr_write of 0x3c to 0x4 (0x400)"), std::string::npos);
	EXPECT_NE(console().find("ccr_read of 0x4 (0x400) is 0x3c"), std::string::npos);
	pccard_ccr_write(&pf[0], PCCARD_CCR_PIN, 0x00);	// masked out
	EXPECT_EQ(ccr(0, PCCARD_CCR_PIN), 0x3c);
	pccard_function_disable(&pf[0]);
}

namespace {
int handled;
void handler(void *) { handled++; }
} // namespace

TEST_F(PccardFunction, InterruptWrapper)
{
	// Bit 0x02 of the status is the pending bit. With 0x22 on a two-function card the handler runs
	// once and the bit is cleared, leaving 0x20; with 0x20 it does not run. A single function has
	// no one to share the line with, so its handler runs even at status 0.
	struct Case {
		const char *name;
		int functions;
		uint8_t status;
		int calls;
		uint8_t status_after;
	} cases[] = {
	    {"multi-function, nothing pending", 2, 0x20, 0, 0x20},
	    {"multi-function, pending", 2, 0x22, 1, 0x20},
	    {"single function: always", 1, 0x00, 1, 0x00},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The list is emptied for each row, since the number of functions changes and pf[0] must
		// not be linked twice.
		sc.card.pf_head.init();
		add_functions(c.functions);
		ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
		// Set after the enabling, which writes the status register itself and would overwrite the
		// value.
		attr[pf[0].ccr_base + PCCARD_CCR_STATUS] = c.status;
		pf[0].intr_handler = handler;
		handled = 0;
		pccard_intr(&pf[0]);
		EXPECT_EQ(handled, c.calls);
		EXPECT_EQ(ccr(0, PCCARD_CCR_STATUS), c.status_after);
		pf[0].intr_handler = nullptr;
		pccard_function_disable(&pf[0]);
	}
}

TEST(PccardQuoteCopy, EscapesQuotesWithinTheBuffer)
{
	// len is the whole buffer with the NUL, so 5 bytes hold "ABCD". An escaped quote needs two
	// bytes and is never split: after "AB" a length of 4 leaves one byte besides the NUL, and the
	// copy stops; a length of 5 leaves two, and it fits.
	struct Case {
		const char *src;
		size_t len;
		const char *want;
	} cases[] = {
	    {"ACME", 128, "ACME"},
	    {"say \"hi\"", 128, "say \\\"hi\\\""},
	    {nullptr, 128, ""},
	    {"ABCDEFGH", 5, "ABCD"},
	    {"AB\"C", 4, "AB"},	// the quote and its backslash no longer fit
	    {"AB\"C", 5, "AB\\\""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		char buf[128];
		// Non-zero filler makes a missing terminator show up as extra characters in the
		// comparison.
		memset(buf, 'x', sizeof(buf));
		pccard_quote_copy(buf, c.len, c.src);
		EXPECT_STREQ(buf, c.want);
	}
}

TEST_F(PccardFunction, ChildIdentity)
{
	add_functions(2);
	child_ivar.pf = &pf[1];
	// Three strings in one array: the first is 9 characters and a NUL, so the second starts at 10
	// and the third at 16. The string ivars are expected to return these very pointers, not
	// copies.
	static char info[] = "Maker \"X\"\0Modem\0v2";
	sc.card.manufacturer = 0x0105;
	sc.card.product = 0xea15;
	sc.card.prodext = 0x1234;
	sc.card.cis1_info[0] = info;
	sc.card.cis1_info[1] = info + 10;
	sc.card.cis1_info[2] = info + 16;
	pf[1].function = PCCARD_FUNCTION_SERIAL;
	memcpy(pf[1].lan_nid, "\x00\x11\x22\x33\x44\x55", 6);
	struct Case {
		int which;
		uintptr_t want;
	} cases[] = {
	    {PCCARD_IVAR_VENDOR, 0x0105},
	    {PCCARD_IVAR_PRODUCT, 0xea15},
	    {PCCARD_IVAR_PRODEXT, 0x1234},
	    {PCCARD_IVAR_FUNCTION_NUMBER, 1},
	    {PCCARD_IVAR_VENDOR_STR, reinterpret_cast<uintptr_t>(info)},
	    {PCCARD_IVAR_PRODUCT_STR, reinterpret_cast<uintptr_t>(info + 10)},
	    {PCCARD_IVAR_CIS3_STR, reinterpret_cast<uintptr_t>(info + 16)},
	    {PCCARD_IVAR_CIS4_STR, 0},
	    {PCCARD_IVAR_FUNCTION, PCCARD_FUNCTION_SERIAL},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.which);
		// A value no row expects, so a read that reports success without storing anything fails.
		uintptr_t v = 0xdead;
		ASSERT_EQ(BUS_READ_IVAR(bus, child, c.which, &v), 0);
		EXPECT_EQ(v, c.want);
	}
	uintptr_t v;
	// An index the bus does not know is refused with EINVAL.
	EXPECT_EQ(BUS_READ_IVAR(bus, child, 10, &v), EINVAL);
	// For the Ethernet address the result pointer is really a byte buffer. Six bytes are copied,
	// and the two spare ones must stay zero, which catches a store of a full 8-byte word.
	uint8_t eaddr[8] = {};
	ASSERT_EQ(BUS_READ_IVAR(bus, child, PCCARD_IVAR_ETHADDR,
	    reinterpret_cast<uintptr_t *>(eaddr)), 0);
	EXPECT_EQ(memcmp(eaddr, "\x00\x11\x22\x33\x44\x55\x00\x00", 8), 0);
	int function = 0;
	ASSERT_EQ(pccard_get_function(child, &function), 0);
	EXPECT_EQ(function, PCCARD_FUNCTION_SERIAL);

	char buf[300];
	ASSERT_EQ(BUS_CHILD_PNPINFO_STR(bus, child, buf, sizeof(buf)), 0);
	// The quotes in the maker's name come out escaped, so the name=value line can still be split.
	// Missing strings, tried next, give empty quotes and not a failure.
	EXPECT_STREQ(buf, "manufacturer=0x0105 product=0xea15 cisvendor=\"Maker \\\"X\\\"\" "
	    "cisproduct=\"Modem\" function_type=2");
	sc.card.cis1_info[0] = sc.card.cis1_info[1] = nullptr;
	ASSERT_EQ(BUS_CHILD_PNPINFO_STR(bus, child, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "manufacturer=0x0105 product=0xea15 cisvendor=\"\" cisproduct=\"\" "
	    "function_type=2");
	ASSERT_EQ(BUS_CHILD_LOCATION_STR(bus, child, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "function=1");
	// pf[1] belongs to this test's fixture, and child_ivar outlives it.
	child_ivar.pf = nullptr;
}

TEST_F(PccardFunction, DriverReachesCardMemoryThroughTheBus)
{
	add_functions(1);
	// The bus methods get only the child device and find the function through its ivars, so this
	// has to be set before the calls below.
	child_ivar.pf = &pf[0];
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	// Lies outside the CCRs' page, so the access has to move the window; the CCR calls that follow
	// work only if it was moved back.
	attr[0x1800] = 0x9c;
	uint8_t v = 0;
	ASSERT_EQ(CARD_ATTR_READ(bus, child, 0x1800, &v), 0);
	EXPECT_EQ(v, 0x9c);
	ASSERT_EQ(CARD_ATTR_WRITE(bus, child, 0x1802, 0x4d), 0);
	EXPECT_EQ(attr[0x1802], 0x4d);
	ASSERT_EQ(CARD_CCR_WRITE(bus, child, PCCARD_CCR_SOCKETCOPY, 0x08), 0);
	ASSERT_EQ(CARD_CCR_READ(bus, child, PCCARD_CCR_SOCKETCOPY, &v), 0);
	EXPECT_EQ(v, 0x08);
	EXPECT_EQ(ccr(0, PCCARD_CCR_SOCKETCOPY), 0x08);
	pccard_function_disable(&pf[0]);
	child_ivar.pf = nullptr;
}

namespace {
// Collects the tuple codes a scan hands on. No size equals -1, so by default the walk is never
// stopped.
struct TupleLog {
	std::vector<int> codes;
	int stop_after = -1;
};
int
log_tuple(const pccard_tuple *t, void *arg)
{
	auto *s = static_cast<TupleLog *>(arg);
	s->codes.push_back(t->code);
	// A non-zero result ends the walk, and the scan returns it to its caller: stop_after = 1 gives
	// 1 after the first tuple.
	return int(s->codes.size()) == s->stop_after;
}
} // namespace

TEST_F(PccardFunction, CisScanThroughTheSocketsWindow)
{
	// CIS bytes at even attribute addresses: a device tuple, no link, end;
	// the walk hands on all three.
	const uint8_t cis[] = {0x01, 0x02, 0x00, 0x00, 0x14, 0x00, 0xff};
	// Only even attribute addresses carry CIS data, so byte i lies at 2 * i. The first tuple has
	// code 0x01, length 2 and two data bytes, so the next code is read from address 8.
	for (size_t i = 0; i < sizeof(cis); i++)
		attr[2 * i] = cis[i];
	TupleLog all;
	EXPECT_EQ(CARD_CIS_SCAN(bus, child, log_tuple, &all), 0);
	EXPECT_EQ(all.codes, (std::vector<int>{0x01, 0x14, 0xff}));
	EXPECT_EQ(last_flags, PCCARD_A_MEM_ATTR);
	ASSERT_FALSE(offsets_set.empty());
	// The CIS starts at card address 0, and the scan brings its own window, as no function is
	// enabled here.
	EXPECT_EQ(offsets_set[0], 0u);
	// The window went back: the whole array is free again.
	resource *r = rman_reserve_resource(&mem_rm, 0xd0000, 0xdffff, 0x10000, 0, bus);
	ASSERT_NE(r, nullptr);
	// Given back at once, since the next scan needs room for its window.
	EXPECT_EQ(rman_release_resource(r), 0);

	TupleLog first;
	first.stop_after = 1;
	EXPECT_EQ(CARD_CIS_SCAN(bus, child, log_tuple, &first), 1);
	EXPECT_EQ(first.codes.size(), 1u);
	alloc_fails = true;
	TupleLog none;
	// Without a window the scan returns -1 and must not call back at all.
	EXPECT_EQ(CARD_CIS_SCAN(bus, child, log_tuple, &none), -1);
	EXPECT_TRUE(none.codes.empty());
}

namespace {
// An I/O entry with one space and, when irq, an interrupt.
pccard_config_entry
io_entry(int number, u_long start, u_long length, bool irq)
{
	pccard_config_entry e{};
	e.number = number;
	e.iftype = PCCARD_IFTYPE_IO;
	e.num_iospace = 1;
	e.iospace[0].start = start;
	e.iospace[0].length = length;
	// One bit per IRQ line: 0xdeb8 allows 3-5, 7, 9-12, 14 and 15. A mask of 0 means that the
	// entry asks for no interrupt.
	e.irqmask = irq ? 0xdeb8 : 0;
	return e;
}
} // namespace

TEST_F(PccardFunction, EntryChoice)
{
	pccard_config_entry memory_only{};
	memory_only.number = 7;
	memory_only.iftype = PCCARD_IFTYPE_MEMORY;
	memory_only.num_memspace = 1;
	memory_only.memspace[0].length = 0x1000;
	pccard_config_entry nothing = io_entry(8, 0, 0, true);
	// An entry with an interrupt but neither ports nor memory, which must not be chosen.
	nothing.num_iospace = 0;
	struct Case {
		const char *name;
		int re_type;
		std::vector<pccard_config_entry> entries;
		int chosen;		// -1: none
		u_long io_start;
		bool irq;
		const char *message;
	} cases[] = {
	    {"the first entry's ports are busy: the second", 0,
		{io_entry(1, 0x3f8, 8, true), io_entry(2, 0x2f8, 8, true)}, 2, 0x2f8, true,
		"Allocation failed for cfe 1"},
	    {"memory-type entries are passed over", 0,
		{memory_only, io_entry(3, 0x2e8, 8, false)}, 3, 0x2e8, false, nullptr},
	    {"a floating CompactFlash range starts at the ATA ports", 3,
		{io_entry(4, 0, 16, false)}, 4, 0x1f0, false, nullptr},
	    {"elsewhere it goes anywhere", 0, {io_entry(4, 0, 16, false)}, 4, 0x10, false,
		nullptr},
	    {"an entry with no range is no entry", 0, {nothing}, -1, 0, false, nullptr},
	    {"a zero-length range is refused", 0, {io_entry(5, 0x300, 0, false)}, -1, 0, false,
		"Allocation failed for cfe 5"},
	    {"nothing fits", 0, {io_entry(6, 0x3f8, 8, false)}, -1, 0, false,
		"Allocation failed for cfe 6"},
	};
	// Busy ports the card cannot have, and the low ports taken.
	resource *busy = rman_reserve_resource(&io_rm, 0x3f8, 0x3ff, 8, 0, bus);
	// With ports 0-0xf taken, a 16-port range with no fixed start lands at 0x10, the first place
	// left. That gives the "goes anywhere" row a known answer.
	resource *low = rman_reserve_resource(&io_rm, 0, 0xf, 16, 0, bus);
	ASSERT_NE(busy, nullptr);
	ASSERT_NE(low, nullptr);
	add_functions(1);
	// Not const, because the list links the entries of the row themselves. They have to stay where
	// they are until pccard_function_free is done.
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		host_console_clear();
		// A global that would carry over into later tests, so it is set back to 0 after the loop.
		vlx_re_type = c.re_type;
		pf[0].cfe_head.init();
		for (auto &e : c.entries)
			pf[0].cfe_head.insert_tail(&e);
		pf[0].cfe = nullptr;
		pccard_ivar ivar{};
		resource_list_init(&ivar.resources);
		// Tries the entries in list order, reserves the ranges of the first that fits into
		// ivar.resources and leaves it in cfe.
		pccard_function_init(&pf[0], &ivar);
		if (c.message != nullptr)
			EXPECT_NE(console().find(c.message), std::string::npos) << console();
		if (c.chosen < 0) {
			EXPECT_EQ(pf[0].cfe, nullptr);
			// An entry that was refused must leave nothing reserved behind it.
			EXPECT_EQ(ivar.resources.first, nullptr);
			continue;
		}
		ASSERT_NE(pf[0].cfe, nullptr);
		EXPECT_EQ(pf[0].cfe->number, c.chosen);
		resource_list_entry *io = resource_list_find(&ivar.resources, SYS_RES_IOPORT, 0);
		ASSERT_NE(io, nullptr);
		EXPECT_EQ(io->start, c.io_start);
		EXPECT_EQ(resource_list_find(&ivar.resources, SYS_RES_IRQ, 0) != nullptr, c.irq);
		pccard_function_free(&pf[0], &ivar);
		// Freeing has to empty the list, because ivar is a local that ends with this pass.
		EXPECT_EQ(ivar.resources.first, nullptr);
	}
	vlx_re_type = 0;
	EXPECT_EQ(rman_release_resource(busy), 0);
	EXPECT_EQ(rman_release_resource(low), 0);
	// Every range went back.
	resource *all = rman_reserve_resource(&io_rm, 0, 0xffff, 0x10000, 0, bus);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(rman_release_resource(all), 0);
}

TEST_F(PccardFunction, FreeNamesRangesAChildStillHolds)
{
	add_functions(1);
	pccard_config_entry e = io_entry(1, 0x2f8, 8, false);
	pf[0].cfe_head.init();
	pf[0].cfe_head.insert_tail(&e);
	pccard_ivar ivar{};
	resource_list_init(&ivar.resources);
	pccard_function_init(&pf[0], &ivar);
	ASSERT_NE(pf[0].cfe, nullptr);
	// Marks the only reserved range as taken by the child, as if a driver had gone without
	// releasing it.
	rman_set_device(ivar.resources.first->res, child);
	pccard_function_free(&pf[0], &ivar);
	// Type 4 is the I/O port type, and the address is in hex without a prefix. The range is
	// reported and still taken off the list.
	EXPECT_NE(console().find("function_free: Resource still owned by child, oops. (type=4, "
	    "rid=0, addr=2f8)"), std::string::npos);
	EXPECT_EQ(ivar.resources.first, nullptr);
}

namespace {
// Bytes at even attribute addresses, as a card's CIS lies there.
void
put_cis(const std::vector<uint8_t> &cis)
{
	// Overwrites only as many bytes as the CIS has. The rest of attr stays as it was, so the CIS
	// must bring its own end tuple.
	for (size_t i = 0; i < cis.size(); i++)
		attr[2 * i] = cis[i];
}
// A serial card: identity strings and ids, CCRs at 0x3f8 (option and
// status), one entry 0x20 with 32 ports at 0x300 and an interrupt.
const std::vector<uint8_t> serial_card = {
    0x15, 0x10, 4, 1, 'M', 'a', 'k', 'e', 'r', 0, 'M', 'o', 'd', 'e', 'm', 0, 0xff, 0xff,
    0x20, 0x04, 0x49, 0x01, 0x65, 0x02,
    0x21, 0x02, PCCARD_FUNCTION_SERIAL, 0x00,
    0x1a, 0x05, 0x01, 0x20, 0xf8, 0x03, 0x03,
    0x1b, 0x0b, 0xe0, 0x01, 0x18, 0xca, 0x60, 0x00, 0x03, 0x1f, 0x30, 0xb8, 0xde,
    0x14, 0x00,
    0xff,
};
} // namespace

TEST_F(PccardFunction, CardInsertionAndRemoval)
{
	put_cis(serial_card);
	// SetUp leaves these counters alone, and earlier tests change them.
	power_enables = power_disables = 0;
	busy_detaches = 2;
	detach_tries = 0;
	// The whole way in: power, CIS scan, choice of an entry, a child device for the function, and
	// its driver attached. That driver is child_driver, found through the pcfbus devclass.
	ASSERT_EQ(pccard_attach_card(bus), 0);
	// Only a lower bound, so powering the socket more than once on the way is allowed.
	EXPECT_GE(power_enables, 1);
	pccard_function *pf0 = sc.card.pf_head.first();
	ASSERT_NE(pf0, nullptr);
	ASSERT_NE(pf0->dev, nullptr);
	EXPECT_EQ(device_get_state(pf0->dev), DS_ATTACHED);
	// Built from the first two CIS strings with a space between them.
	EXPECT_STREQ(device_get_desc(pf0->dev), "Maker Modem");
	ASSERT_NE(pf0->cfe, nullptr);
	EXPECT_EQ(pf0->cfe->number, 0x20);
	EXPECT_EQ(attr[0x3f8], 0x60);	// entry 0x20, level interrupts
	EXPECT_EQ(sc.enabled_count, 1);
	auto *ivar = static_cast<pccard_ivar *>(device_get_ivars(pf0->dev));
	resource_list_entry *io = resource_list_find(&ivar->resources, SYS_RES_IOPORT, 0);
	ASSERT_NE(io, nullptr);
	EXPECT_EQ(io->start, 0x300u);
	EXPECT_NE(resource_list_find(&ivar->resources, SYS_RES_IRQ, 0), nullptr);

	// The driver is busy twice, then lets go; the socket goes off.
	ASSERT_EQ(pccard_detach_card(bus), 0);
	// A busy driver is tried again, not abandoned: two refusals and one success.
	EXPECT_EQ(detach_tries, 3);
	EXPECT_EQ(power_disables, 1);
	EXPECT_EQ(sc.enabled_count, 0);
	// The parsed functions are freed on removal, so pf0 must not be used after this.
	EXPECT_EQ(sc.card.pf_head.first(), nullptr);
	// Ports, interrupt and CCR window all went back.
	resource *all = rman_reserve_resource(&io_rm, 0, 0xffff, 0x10000, 0, bus);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(rman_release_resource(all), 0);
	resource *mem = rman_reserve_resource(&mem_rm, 0xd0000, 0xdffff, 0x10000, 0, bus);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(rman_release_resource(mem), 0);
}

TEST_F(PccardFunction, CardsThatCannotBeConfigured)
{
	// Strings and ids but no function or configuration tuple: the scan itself succeeds, and the
	// attach still fails with its own message.
	put_cis({0x15, 0x06, 4, 1, 'X', 0, 0xff, 0xff, 0x14, 0x00, 0xff});
	EXPECT_EQ(pccard_attach_card(bus), 1);
	EXPECT_NE(console().find("Card has no functions!"), std::string::npos);
	alloc_fails = true;	// no window onto the CIS
	EXPECT_EQ(pccard_attach_card(bus), 1);
	EXPECT_NE(console().find("CARD ERROR!"), std::string::npos);
	alloc_fails = false;
	// Removing a card that never got a function must succeed as well.
	EXPECT_EQ(pccard_detach_card(bus), 0);
}

TEST_F(PccardFunction, DefaultDescriptionWithoutStrings)
{
	add_functions(1);
	child_ivar.pf = &pf[0];
	// With no CIS strings set the description falls back on the two ids in hex.
	sc.card.manufacturer = 0x149;
	sc.card.product = 0x265;
	pccard_set_default_descr(child);
	EXPECT_STREQ(device_get_desc(child), "vendor=0x149 product=0x265");
	child_ivar.pf = nullptr;
}

TEST_F(PccardFunction, DriverTakesTheReservedRanges)
{
	put_cis(serial_card);
	ASSERT_EQ(pccard_attach_card(bus), 0);
	pccard_function *pf0 = sc.card.pf_head.first();
	ASSERT_NE(pf0, nullptr);
	device_t dev = pf0->dev;
	int rid = 0;
	// A request for any start and a count of 1 returns the range reserved at insertion, whole and
	// at its own start, and makes the driver its owner.
	resource *io = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0ul, 1, RF_ACTIVE);
	ASSERT_NE(io, nullptr);
	EXPECT_EQ(rman_get_start(io), 0x300u);
	EXPECT_EQ(rman_get_device(io), dev);
	EXPECT_TRUE(rman_get_flags(io) & RF_ACTIVE);
	// Taken once: a second request finds it the driver's already.
	EXPECT_EQ(bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0ul, 1, 0), nullptr);
	// Nothing reserved and nothing asked for in particular.
	int mrid = 0;
	// A request this open names no range of its own, so there is nothing to reserve for it and the
	// answer is null.
	EXPECT_EQ(bus_alloc_resource(dev, SYS_RES_MEMORY, &mrid, 0, ~0ul, 1, 0), nullptr);

	int irid = 0;
	resource *irq = bus_alloc_resource(dev, SYS_RES_IRQ, &irid, 0, ~0ul, 1, RF_ACTIVE);
	ASSERT_NE(irq, nullptr);
	void *cookie = nullptr;
	handled = 0;
	ASSERT_EQ(bus_setup_intr(dev, irq, 0, handler, nullptr, &cookie), 0);
	// What reaches the socket is the bus's own wrapper, which calls the driver's handler.
	ASSERT_NE(socket_intr, nullptr);
	socket_intr(socket_intr_arg);	// a single function: always run
	EXPECT_EQ(handled, 1);
	EXPECT_EQ(bus_teardown_intr(dev, irq, cookie), 0);
	EXPECT_EQ(socket_intr, nullptr);

	// Released ranges stay reserved for the function, back with the bus.
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_IOPORT, 0, io), 0);
	// The release also deactivates the range, although the driver asked for it active and never
	// deactivated it.
	EXPECT_FALSE(rman_get_flags(io) & RF_ACTIVE);
	EXPECT_EQ(rman_get_device(io), bus);
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_IRQ, 0, irq), 0);
	// Rid 5 was never reserved, so the release is refused. The message shows type 4, rid 5, start
	// 0x300 and length 0x20, the last two in hex.
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_IOPORT, 5, io), ENOENT);
	EXPECT_NE(console().find("Allocated resource not found, 4 5 300 20"), std::string::npos);
	// The driver lets go at the first try, and the ranges kept for the function return to the
	// socket.
	busy_detaches = 0;
	ASSERT_EQ(pccard_detach_card(bus), 0);
	resource *all = rman_reserve_resource(&io_rm, 0, 0xffff, 0x10000, 0, bus);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(rman_release_resource(all), 0);
}

TEST_F(PccardFunction, MultiFunctionActivationWidensTheIoRange)
{
	add_functions(2);
	child_ivar.pf = &pf[0];
	ASSERT_EQ(pccard_function_enable(&pf[0]), 0);
	// Reserved straight from the manager in the child's name, so the activation is the only bus
	// method at work here.
	resource *r = rman_reserve_resource(&io_rm, 0x2f8, 0x2ff, 8, 0, child);
	ASSERT_NE(r, nullptr);
	// On a card with two functions, activating ports also programs the base and limit registers:
	// 0x2f8 with 8 ports gives 0xf8, 0x02 and 7, as in the direct call above.
	ASSERT_EQ(BUS_ACTIVATE_RESOURCE(bus, child, SYS_RES_IOPORT, 0, r), 0);
	EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE0), 0xf8);
	EXPECT_EQ(ccr(0, PCCARD_CCR_IOBASE1), 0x02);
	EXPECT_EQ(ccr(0, PCCARD_CCR_IOLIMIT), 0x07);
	// Undone through the manager as well, since the range never entered the child's resource list.
	EXPECT_EQ(rman_deactivate_resource(r), 0);
	EXPECT_EQ(rman_release_resource(r), 0);
	pccard_function_disable(&pf[0]);
	child_ivar.pf = nullptr;
}

TEST_F(PccardFunction, ChildSetsItsOwnRanges)
{
	add_functions(1);
	child_ivar.pf = &pf[0];
	// child_ivar is shared between tests, so its list is started afresh here and must be empty
	// again at the end.
	resource_list_init(&child_ivar.resources);
	// The rows run in order on one child. Ports have rids 0 and 1 and memory goes up to rid 4;
	// other rids, IRQs and DRQs give EINVAL. The last two rows aim at rids that already hold a
	// range, to show that a refusal changes nothing.
	struct Case {
		int type, rid;
		u_long start, count;
		int error;
	} cases[] = {
	    {SYS_RES_IOPORT, 0, 0x2f8, 8, 0},
	    {SYS_RES_IOPORT, 1, 0x3e8, 8, 0},
	    {SYS_RES_IOPORT, 2, 0x3f8, 8, EINVAL},
	    {SYS_RES_MEMORY, 4, 0xd8000, 0x1000, 0},
	    {SYS_RES_MEMORY, 5, 0xd9000, 0x1000, EINVAL},
	    {SYS_RES_MEMORY, -1, 0xd9000, 0x1000, EINVAL},
	    {SYS_RES_IRQ, 1, 5, 1, EINVAL},
	    {SYS_RES_DRQ, 0, 3, 1, EINVAL},
	    {SYS_RES_IOPORT, 0, 0x10000, 8, ENOMEM},	// beyond the socket's ports
	    {SYS_RES_IOPORT, 1, 0xfffffff8, 0x10, EINVAL},	// wraps
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.rid);
		EXPECT_EQ(BUS_SET_RESOURCE(bus, child, c.type, c.rid, c.start, c.count), c.error);
	}
	u_long start = 0, count = 0;
	ASSERT_EQ(BUS_GET_RESOURCE(bus, child, SYS_RES_IOPORT, 1, &start, &count), 0);
	EXPECT_EQ(start, 0x3e8u);
	EXPECT_EQ(count, 8u);
	// A refused replacement leaves the range the child had.
	ASSERT_EQ(BUS_GET_RESOURCE(bus, child, SYS_RES_IOPORT, 0, &start, &count), 0);
	EXPECT_EQ(start, 0x2f8u);
	// The reservation itself must survive too, not just the list's start and count, so nobody else
	// can get these ports.
	EXPECT_EQ(rman_reserve_resource(&io_rm, 0x2f8, 0x2ff, 8, 0, bus), nullptr);	// still held
	BUS_DELETE_RESOURCE(bus, child, SYS_RES_IOPORT, 0);
	// Setting again moves the reserve.
	ASSERT_EQ(BUS_SET_RESOURCE(bus, child, SYS_RES_IOPORT, 1, 0x2e8, 8), 0);
	// Rid 1 went from 0x3e8 to 0x2e8, so its former ports have to be free for others.
	resource *freed = rman_reserve_resource(&io_rm, 0x3e8, 0x3ef, 8, 0, bus);
	ASSERT_NE(freed, nullptr);
	EXPECT_EQ(rman_release_resource(freed), 0);
	BUS_DELETE_RESOURCE(bus, child, SYS_RES_IOPORT, 1);
	BUS_DELETE_RESOURCE(bus, child, SYS_RES_MEMORY, 4);
	EXPECT_EQ(child_ivar.resources.first, nullptr);
	resource *all = rman_reserve_resource(&io_rm, 0, 0xffff, 0x10000, 0, bus);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(rman_release_resource(all), 0);
	child_ivar.pf = nullptr;
}

TEST_F(PccardFunction, UnknownCardIsDescribed)
{
	add_functions(1);
	child_ivar.pf = &pf[0];
	static char info[] = "Maker\0Gizmo";
	sc.card.manufacturer = 0x1234;
	sc.card.product = 0x5678;
	sc.card.cis1_info[0] = info;
	// "Maker" and its NUL take 6 bytes.
	sc.card.cis1_info[1] = info + 6;
	pf[0].function = PCCARD_FUNCTION_NETWORK;
	BUS_PROBE_NOMATCH(bus, child);
	// Ids are in hex with a prefix, while the function type is a plain number, 6 for a network
	// card. The strings follow on a line of their own.
	EXPECT_NE(console().find("<unknown card> (manufacturer=0x1234, product=0x5678, "
	    "function_type=6) at function 0\n"), std::string::npos) << console();
	EXPECT_NE(console().find("   CIS info: Maker, Gizmo\n"), std::string::npos);
	child_ivar.pf = nullptr;
}
