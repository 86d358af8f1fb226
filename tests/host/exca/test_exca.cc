// The ExCA register layer on a model socket: window programming and its
// limits, the card offset, the reset sequence, resource activation
// through the controller's parent bus, the insertion hand-over to the card
// bus, and the identification of a standalone controller's sockets.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dev/exca/excavar.h"
#include "dev/pccard/card_if.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/sysctl.h"

namespace kernel {
// Runs on across tests, so ResetSequence takes the difference around exca_reset instead of the
// value itself.
extern long host_delay_total_us;
}

using namespace kernel;

namespace {

// The socket's registers at 0x800 of the bridge's window. The interface
// status shows ready after ready_after reads (never when negative).
struct ExcaModel {
	// Must stay the first member: the callbacks get only a pointer to m and cast it back to the
	// whole ExcaModel, which the static_assert below holds to offset 0.
	csr_window_model m{};
	uint8_t regs[256] = {};
	int ready_after = 0;
	int status_reads = 0;
	// Writes in the order they arrive, as register and value, so a test can check a sequence and
	// not just the final contents.
	std::vector<std::pair<int, uint8_t>> writes;
	ExcaModel()
	{
		m.read = [](csr_window_model *mm, uint32_t off, int) -> uint32_t {
			auto *e = reinterpret_cast<ExcaModel *>(mm);
			int reg = int(off - 0x800);
			if (reg == EXCA_IF_STATUS) {
				e->status_reads++;
				// The read is counted before the comparison. With ready_after 0 the first read
				// shows ready; with 100 the first hundred return 0 and read 101 shows ready.
				bool ready = e->ready_after >= 0 && e->status_reads > e->ready_after;
				return ready ? EXCA_IF_STATUS_READY : 0;
			}
			// The mask keeps the index inside regs, while the write log below records the unmasked
			// register number.
			return e->regs[reg & 0xff];
		};
		m.write = [](csr_window_model *mm, uint32_t off, uint32_t v, int) {
			auto *e = reinterpret_cast<ExcaModel *>(mm);
			int reg = int(off - 0x800);
			e->regs[reg & 0xff] = uint8_t(v);
			e->writes.push_back({reg, uint8_t(v)});
		};
	}
};
static_assert(offsetof(ExcaModel, m) == 0);

// Call counts and the results the stub methods hand back. A test sets parent_result or
// card_attach_result to make that step fail; SetUp zeroes them all.
int parent_activates, parent_deactivates, parent_result;
int card_attaches, card_detaches, card_attach_result;

int ok_probe(device_t) { return 0; }
int ok_attach(device_t) { return 0; }
int p_activate(device_t, device_t, int, int, resource *)
{
	parent_activates++;
	return parent_result;
}
int p_deactivate(device_t, device_t, int, int, resource *)
{
	parent_deactivates++;
	return 0;
}
int c_attach_card(device_t)
{
	card_attaches++;
	return card_attach_result;
}
int c_detach_card(device_t)
{
	card_detaches++;
	return 0;
}
// bus_generic_attach probes and attaches the children, so attaching the parent brings up both the
// bridge and the card bus.
kobj_method parent_methods[] = {
	KOBJMETHOD(device_probe, ok_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_activate_resource, p_activate),
	KOBJMETHOD(bus_deactivate_resource, p_deactivate),
	KOBJMETHOD_END,
};
driver_t parent_driver = {"excaparent", parent_methods, 0, nullptr, 0, nullptr};
kobj_method child_methods[] = {
	KOBJMETHOD(device_probe, ok_probe),
	KOBJMETHOD(device_attach, ok_attach),
	KOBJMETHOD_END,
};
driver_t bridge_driver = {"excabridge", child_methods, 0, nullptr, 0, nullptr};
kobj_method card_methods[] = {
	KOBJMETHOD(device_probe, ok_probe),
	KOBJMETHOD(device_attach, ok_attach),
	KOBJMETHOD(card_attach_card, c_attach_card),
	KOBJMETHOD(card_detach_card, c_detach_card),
	KOBJMETHOD_END,
};
driver_t card_driver = {"excacard", card_methods, 0, nullptr, 0, nullptr};

device_t bridge, card_bus;

// Builds a resource by hand, without a resource manager. The end is inclusive: start 0xd0000 with
// size 0x1000 ends at 0xd0fff. Flags default to 0, so a resource is not RF_ACTIVE unless the test
// asks for it.
resource make_res(u_long start, u_long size, uintptr_t tag = 1, u_int flags = 0)
{
	resource r{};
	r.r_start = start;
	r.r_end = start + size - 1;
	r.bustag = tag;
	r.bushandle = start;
	r.r_flags = flags;
	return r;
}

// Each test gets a fresh socket model and softc, but all share one device tree, with bridge and
// card_bus pointing into it.
class Exca : public ::testing::Test {
protected:
	ExcaModel model;
	exca_softc sc{};
	void SetUp() override
	{
		host_kernel_init();
		// The tree outlives a test, and its drivers and devices must be added only once per
		// process. Drivers go in before the devices are probed, and both children exist before the
		// parent attaches, since that attach is what reaches them.
		static bool done;
		if (!done) {
			done = true;
			cninit();
			sysctl_register_all(nullptr);
			ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			ASSERT_EQ(devclass_add_driver(root_devclass, &parent_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("excaparent"), &bridge_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("excaparent"), &card_driver), 0);
			device_t parent = device_add_child(root_bus, "excaparent", -1);
			bridge = device_add_child(parent, "excabridge", -1);
			card_bus = device_add_child(parent, "excacard", -1);
			ASSERT_EQ(device_probe_and_attach(parent), 0);
			ASSERT_EQ(device_get_state(card_bus), DS_ATTACHED);
		}
		host_console_clear();
		parent_activates = parent_deactivates = parent_result = 0;
		card_attaches = card_detaches = card_attach_result = 0;
		// Offset 0x800 matches what the model's callbacks subtract, so register 0 of the socket
		// lands at regs[0].
		exca_init(&sc, bridge, &model.m, 0, 0x800);
		// Stands for the upper address register at 0x40; HighMemoryWithoutUpperRegisters clears it
		// to have a high mapping refused.
		sc.flags = EXCA_HAS_MEMREG_WIN;
	}
	std::string console() { return host_console_text(); }
	uint8_t reg(int r) const { return model.regs[r]; }
};

} // namespace

// Registers hold 4 KiB page numbers. For 0x12345000 the page is 0x12345: 0x45 in the low byte, 0x3
// in the next, 0x12 in the upper register. The card offset is card page 0 minus the host page,
// modulo 0x4000: 0x4000 - 0x2345 = 0x1cbb, stored as 0xbb and 0x1c. Attribute memory adds 0x40 to
// the offset's high byte, which turns 0x10 into 0x50 in the second case.
TEST_F(Exca, MemoryWindowRegisters)
{
	struct Case {
		const char *name;
		u_long start, size;
		int kind;
		uint8_t want[8];	// start lsb/msb, stop lsb/msb, upper, card offset lsb/msb
	} cases[] = {
	    {"common memory below 16 MiB", 0xd0000, 0x1000, PCCARD_A_MEM_COM,
		{0xd0, 0x00, 0xd0, 0x80, 0x00, 0x30, 0x3f}},
	    {"attribute memory above 16 MiB", 0x0f000000, 0x2000, PCCARD_A_MEM_ATTR,
		{0x00, 0x00, 0x01, 0x80, 0x0f, 0x00, 0x50}},
	    {"a size rounded up to a page", 0x12345000, 0x800, PCCARD_A_MEM_COM,
		{0x45, 0x03, 0x45, 0x83, 0x12, 0xbb, 0x1c}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Starting over frees the window of the previous case, so each case lands in window 0,
		// whose registers are the ones listed below.
		exca_init(&sc, bridge, &model.m, 0, 0x800);
		sc.flags = EXCA_HAS_MEMREG_WIN;
		memset(model.regs, 0, sizeof(model.regs));
		resource r = make_res(c.start, c.size);
		ASSERT_EQ(exca_mem_map(&sc, c.kind, &r), 0);
		const int regs[] = {0x10, 0x11, 0x12, 0x13, 0x40, 0x14, 0x15};
		for (int i = 0; i < 7; i++)
			EXPECT_EQ(reg(regs[i]), c.want[i]) << "register " << std::hex << regs[i];
		// Bit 0x01 is memory window 0, and 0x20 comes along with memory windows; the I/O windows
		// use 0x40 and 0x80.
		EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0x21);
		EXPECT_EQ(sc.mem[0].realsize, (c.size + 0xfff) & ~0xffful);
	}
}

// There are five memory windows. One request too many returns 1, not an errno, and must leave the
// registers untouched.
TEST_F(Exca, SixthMemoryWindowFails)
{
	resource rs[6];
	for (int i = 0; i < 5; i++) {
		rs[i] = make_res(0xd0000 + 0x1000 * u_long(i), 0x1000);
		ASSERT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &rs[i]), 0);
		EXPECT_EQ(sc.mem[i].addr, rs[i].r_start);
	}
	EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0x3f);
	// Emptied here so that any write found afterwards belongs to the refused mapping.
	model.writes.clear();
	rs[5] = make_res(0xe0000, 0x1000);
	EXPECT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &rs[5]), 1);
	EXPECT_TRUE(model.writes.empty());
	// Freed windows are taken again lowest first.
	ASSERT_EQ(exca_mem_unmap_res(&sc, &rs[2]), 0);
	// Only bit 0x04, window 2, goes out of 0x3f; the other four windows stay enabled.
	EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0x3b);
	ASSERT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &rs[5]), 0);
	EXPECT_EQ(sc.mem[2].addr, 0xe0000u);
}

TEST_F(Exca, HighMemoryWithoutUpperRegisters)
{
	sc.flags = 0;
	resource r = make_res(0x0f000000, 0x1000);
	EXPECT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &r), 1);
	// A refused mapping must not keep its window reserved, and the low mapping at the end still
	// succeeds.
	EXPECT_EQ(sc.memalloc, 0);
	EXPECT_NE(console().find("Does not support mapping above 24M."), std::string::npos);
	resource low = make_res(0xd0000, 0x1000);
	EXPECT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &low), 0);
}

TEST_F(Exca, CardOffsetAndKind)
{
	resource r = make_res(0xd0000, 0x1000);
	ASSERT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_COM, &r), 0);
	uint32_t delta = 0;
	ASSERT_EQ(exca_mem_set_offset(&sc, &r, 0x1234, &delta), 0);
	// The card address splits into its page, 0x1000, and the remainder 0x234, which the caller
	// adds to reach the byte it asked for. Starting 0x234 into a page, 0x1000 bytes spill into the
	// next one, so the window grows to 0x2000.
	EXPECT_EQ(delta, 0x234u);
	EXPECT_EQ(sc.mem[0].cardaddr, 0x1000u);
	EXPECT_EQ(sc.mem[0].realsize, 0x2000u);
	// Card page 1 from host page 0xd0: (1 - 0xd0) & 0x3fff.
	EXPECT_EQ(reg(0x14), 0x31);
	EXPECT_EQ(reg(0x15), 0x3f);
	EXPECT_EQ(reg(0x12), 0xd1);	// the window now ends a page later
	ASSERT_EQ(exca_mem_set_flags(&sc, &r, PCCARD_A_MEM_ATTR), 0);
	// Only the attribute bit 0x40 is added; the offset bits 0x3f set above survive the change of
	// kind.
	EXPECT_EQ(reg(0x15), 0x7f);

	// The start is that of the mapped window but the size differs, so a matching start alone does
	// not find a window.
	resource other = make_res(0xd0000, 0x2000);
	EXPECT_EQ(exca_mem_set_offset(&sc, &other, 0, nullptr), ENOENT);
	EXPECT_EQ(exca_mem_set_flags(&sc, &other, 0), ENOENT);
	EXPECT_NE(console().find("set_memory_offset: specified resource not active\n"),
	    std::string::npos);
	EXPECT_NE(console().find("set_res_flags: specified resource not active\n"),
	    std::string::npos);
	EXPECT_EQ(exca_mem_unmap_res(&sc, &other), ENOENT);
}

TEST_F(Exca, IoWindows)
{
	struct Case {
		int width;
		// One nibble per window, so the same width in both windows gives the digit twice: 2 for
		// auto, 0 for 8 bits, 1 for 16 bits.
		uint8_t ioctl;
	} widths[] = {{EXCA_IO_WIDTH_AUTO, 0x22}, {EXCA_IO_WIDTH_8, 0x00}, {EXCA_IO_WIDTH_16, 0x11}};
	for (const Case &c : widths) {
		SCOPED_TRACE(c.width);
		exca_init(&sc, bridge, &model.m, 0, 0x800);
		memset(model.regs, 0, sizeof(model.regs));
		// Filled with ones beforehand, so the expected value appears only if mapping clears the
		// old width bits before setting new ones.
		model.regs[EXCA_IOCTL] = 0xff;
		resource a = make_res(0x3f8, 8), b = make_res(0x2f8, 8), d = make_res(0x100, 4);
		ASSERT_EQ(exca_io_map(&sc, c.width, &a), 0);
		ASSERT_EQ(exca_io_map(&sc, c.width, &b), 0);
		// Two I/O windows exist; the third request gets 1, as with memory.
		EXPECT_EQ(exca_io_map(&sc, c.width, &d), 1);
		EXPECT_EQ(reg(0x08), 0xf8);
		EXPECT_EQ(reg(0x09), 0x03);
		// The stop address is inclusive: 0x3f8 plus 8 bytes ends at 0x3ff.
		EXPECT_EQ(reg(0x0a), 0xff);
		EXPECT_EQ(reg(0x0b), 0x03);
		EXPECT_EQ(reg(0x0c), 0xf8);
		EXPECT_EQ(reg(0x0f), 0x02);
		EXPECT_EQ(reg(EXCA_IOCTL), c.ioctl);
		EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0xc0);
		ASSERT_EQ(exca_io_unmap_res(&sc, &a), 0);
		EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0x80);
		EXPECT_EQ(sc.io[0].addr, 0u);
		EXPECT_EQ(exca_io_unmap_res(&sc, &a), ENOENT);
	}
}

TEST_F(Exca, ResetSequence)
{
	struct Case {
		const char *name;
		int ready_after;
		bool complains;
	} cases[] = {
	    {"ready at once", 0, false},
	    {"ready after a while", 100, false},
	    {"never ready", -1, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		exca_init(&sc, bridge, &model.m, 0, 0x800);
		sc.flags = EXCA_HAS_MEMREG_WIN;
		memset(model.regs, 0, sizeof(model.regs));
		resource m = make_res(0xd0000, 0x1000);
		resource io = make_res(0x300, 0x20);
		ASSERT_EQ(exca_mem_map(&sc, PCCARD_A_MEM_ATTR, &m), 0);
		ASSERT_EQ(exca_io_map(&sc, EXCA_IO_WIDTH_16, &io), 0);
		model.ready_after = c.ready_after;
		model.status_reads = 0;
		// Drops the writes made by the two mappings, so that entry 0 is the first write of the
		// reset.
		model.writes.clear();
		host_console_clear();
		long t0 = host_delay_total_us;
		exca_reset(&sc, nullptr);
		long waited = host_delay_total_us - t0;
		// An assertion and not an expectation, because the next lines index the first three
		// entries.
		ASSERT_GE(model.writes.size(), 3u);
		EXPECT_EQ(model.writes[0], std::make_pair(int(EXCA_PWRCTL), uint8_t(0x80)));
		EXPECT_EQ(model.writes[1], std::make_pair(int(EXCA_INTR), uint8_t(0x10)));
		EXPECT_EQ(model.writes[2], std::make_pair(int(EXCA_INTR), uint8_t(0x50)));
		EXPECT_EQ(reg(EXCA_INTR), 0x70);
		// Both windows were turned off and programmed again.
		auto off = std::find(model.writes.begin(), model.writes.end(),
		    std::make_pair(int(EXCA_ADDRWIN_ENABLE), uint8_t(0)));
		EXPECT_NE(off, model.writes.end());
		// Memory window 0 gives 0x21 and I/O window 0 gives 0x40, so both are back after the
		// reset.
		EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE), 0x61);
		EXPECT_EQ(reg(0x15) & 0x40, 0x40);
		EXPECT_EQ(console().find("ready never happened, status = 00\n") != std::string::npos,
		    c.complains);
		// A card that never becomes ready is polled 10000 times before the complaint. The waits
		// are then 50100, 100100 and 5050100 microseconds for the three cases.
		int polls = c.ready_after < 0 ? 10000 : c.ready_after;
		EXPECT_EQ(waited, 50000 + 500L * polls + 100);	// the memory window settles
	}
}

TEST_F(Exca, ActivationGoesThroughTheParent)
{
	resource m = make_res(0xd0000, 0x1000);
	ASSERT_EQ(exca_activate_resource(&sc, card_bus, SYS_RES_MEMORY, 0, &m), 0);
	EXPECT_EQ(sc.memalloc, 1);
	EXPECT_EQ(sc.mem[0].kind, PCCARD_A_MEM_COM);
	EXPECT_EQ(parent_activates, 1);
	// p_activate does not touch the resource, so the test marks it active itself before giving it
	// back.
	m.r_flags |= RF_ACTIVE;
	ASSERT_EQ(exca_deactivate_resource(&sc, card_bus, SYS_RES_MEMORY, 0, &m), 0);
	EXPECT_EQ(sc.memalloc, 0);
	EXPECT_EQ(parent_deactivates, 1);

	// A resource no window maps: 2, and the parent is not asked.
	resource stray = make_res(0x300, 8, 1, RF_ACTIVE);
	EXPECT_EQ(exca_deactivate_resource(&sc, card_bus, SYS_RES_IOPORT, 0, &stray), ENOENT);
	EXPECT_EQ(parent_deactivates, 1);

	// Interrupts need no window.
	resource irq = make_res(11, 1);
	ASSERT_EQ(exca_activate_resource(&sc, card_bus, SYS_RES_IRQ, 0, &irq), 0);
	EXPECT_EQ(parent_activates, 2);

	// The parent refuses: the window is given back.
	parent_result = ENXIO;
	resource io = make_res(0x300, 8);
	EXPECT_EQ(exca_activate_resource(&sc, card_bus, SYS_RES_IOPORT, 0, &io), ENXIO);
	// The window is taken before the parent is asked, so its refusal has to undo both the
	// reservation and the enable bit.
	EXPECT_EQ(sc.ioalloc, 0);
	EXPECT_EQ(reg(EXCA_ADDRWIN_ENABLE) & 0x40, 0);

	// No window left: the parent is not asked.
	parent_result = 0;
	resource a = make_res(0x100, 8), b = make_res(0x200, 8);
	ASSERT_EQ(exca_io_map(&sc, 0, &a), 0);
	ASSERT_EQ(exca_io_map(&sc, 0, &b), 0);
	int before = parent_activates;
	// The 1 from the failed window mapping is passed on to the caller unchanged.
	EXPECT_EQ(exca_activate_resource(&sc, card_bus, SYS_RES_IOPORT, 0, &io), 1);
	EXPECT_EQ(parent_activates, before);
}

TEST_F(Exca, InsertionAndRemovalHandOver)
{
	exca_insert(&sc);
	EXPECT_NE(console().find("PC Card inserted, but no pccard bus.\n"), std::string::npos);
	exca_removal(&sc);
	EXPECT_EQ(card_detaches, 0);
	sc.pccarddev = card_bus;
	host_console_clear();
	exca_insert(&sc);
	EXPECT_EQ(card_attaches, 1);
	EXPECT_EQ(console(), "");
	// A failing attach is reported on the console, yet the removal that follows still calls the
	// card bus to detach.
	card_attach_result = ENXIO;
	exca_insert(&sc);
	EXPECT_NE(console().find("PC Card card activation failed\n"), std::string::npos);
	exca_removal(&sc);
	EXPECT_EQ(card_detaches, 1);
}

namespace {

// A standalone controller behind an index/data port pair: up to four
// sockets of 0x40 registers, each with its identification byte; a
// register 0x3a and 0x1f per socket as a test sets them.
struct IndexedModel {
	// First member for the same reason as in ExcaModel: the callbacks cast its address back to the
	// IndexedModel.
	csr_window_model m{};
	uint8_t index = 0;
	uint8_t regs[256] = {};
	// Answers are used up front to back, one per read; once they run out, reads return the stored
	// register. Writes do not alter them, so a script can show a register that changes, or refuses
	// to change, between two reads.
	std::map<int, std::vector<uint8_t>> reads;	// scripted answers by register
	IndexedModel()
	{
		m.read = [](csr_window_model *mm, uint32_t off, int) -> uint32_t {
			auto *e = reinterpret_cast<IndexedModel *>(mm);
			if (off != 1)
				return 0xff;
			auto it = e->reads.find(e->index);
			if (it != e->reads.end() && !it->second.empty()) {
				uint8_t v = it->second.front();
				it->second.erase(it->second.begin());
				return v;
			}
			return e->regs[e->index];
		};
		// Offset 0 selects a register and the other port stores into it, so an access needs the
		// index write first.
		m.write = [](csr_window_model *mm, uint32_t off, uint32_t v, int) {
			auto *e = reinterpret_cast<IndexedModel *>(mm);
			if (off == 0)
				e->index = uint8_t(v);
			else
				e->regs[e->index] = uint8_t(v);
		};
	}
};

} // namespace

// Socket n has its registers at n * 0x40. Only socket 0 is given an identification byte; the other
// three read 0x00 and must come out as -1. The probe succeeds when a socket is recognised and
// returns ENXIO otherwise.
TEST_F(Exca, StandaloneSocketIdentification)
{
	struct Case {
		const char *name;
		uint8_t ident;
		// A script for register 0x00 repeats the identification byte first, since that read comes
		// first; the second answer decides the chipset. Likewise for 0x3a, where 0xb2 and 0x32
		// after the same 0x40 give 12 and 11.
		std::map<int, std::vector<uint8_t>> reads;	// of socket 0
		int chipset;
	} cases[] = {
	    {"not an ExCA socket", 0x00, {}, -1},
	    {"reserved bits set", 0x92, {}, -1},
	    {"revision 0", 0x80, {}, -1},
	    {"revision 5", 0x85, {}, -1},
	    {"revision 11", 0x8b, {}, -1},
	    {"revision 4", 0x84, {}, 2},
	    {"revision 8", 0x88, {}, 13},
	    {"revision 10", 0x8a, {}, 14},
	    {"plain revision 2", 0x82, {}, 1},
	    {"extended identification 1", 0x82, {{0x00, {0x82, 0x09}}}, 7},
	    {"extended identification 3", 0x83, {{0x00, {0x83, 0x0b}}}, 9},
	    {"extended identification 6", 0x83, {{0x00, {0x83, 0x0e}}}, 10},
	    {"vendor register b2", 0x82, {{0x3a, {0x40, 0xb2}}}, 12},
	    {"vendor register 32", 0x82, {{0x3a, {0x40, 0x32}}}, 11},
	    {"register 1f toggles with 0x20", 0x82, {{0x1f, {0xc0, 0x20}}}, 5},
	    {"register 1f toggles", 0x82, {{0x1f, {0xc0, 0x00}}}, 4},
	    {"register 1f does not toggle", 0x82, {{0x1f, {0xc0, 0xc0}}}, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// New for each case, because the scripted answers are consumed by reading.
		IndexedModel im;
		im.regs[0x00] = c.ident;
		im.reads = c.reads;
		exca_softc socks[4]{};
		int r = exca_probe_slots(bridge, socks, &im.m, 0);
		EXPECT_EQ(socks[0].chipset, c.chipset);
		for (int i = 1; i < 4; i++)
			EXPECT_EQ(socks[i].chipset, -1);
		EXPECT_EQ(r, c.chipset >= 0 ? 0 : ENXIO);
		// The offset is filled in even for a socket that was not recognised.
		EXPECT_EQ(socks[1].offset, 0x40u);
	}
}
