// The bridge driver on a model PCI bus, with the real CardBus and PC Card
// buses below it and, for the card, a driver shaped like the serial
// driver's card attachment (its real match; a probe and attach that take
// the function's ports and talk to its UART): the bridge's window
// is a register file in memory (socket registers, ExCA at 0x800), the
// card's attribute memory another, and the card's UART answers on the
// ports it is given. The chain probes the bridge by its chip, numbers its
// bus, adds both buses, takes the bridge's interrupt and starts its event
// thread; a 16-bit serial card is inserted, powered, read, configured and
// attached to the serial driver's stand-in, and removed again.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/pccard/card_if.h"
#include "dev/pccard/pccard_function.h"
#include "dev/pccard/pccardvar.h"
#include "dev/pccbb/pccbb_event.h"
#include "isa/isavar.h"
#include "sys/device_if.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/sio/sio_pccard.h"
#include "sys/malloc.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "vlx/vlx_re.h"
#include "../iicbus/cdev_io.h"

namespace kernel {
extern driver_t cbb_driver, pccard_driver, cardbus_driver;
}

using namespace kernel;

namespace cbb_attach {

constexpr int BRIDGE_IRQ = 10;
constexpr u_long CARD_MEM_BASE = 0xf8000000;

// The bridge as its PCI bus sees it.
struct Bridge {
	uint32_t devid = 0xac1c104c;		// TI1225
	uint8_t cls = 6, subcls = 7, progif = 0;
	int powerstate = PCI_POWERSTATE_D0;
	uint8_t cfg[256] = {};
	alignas(4) uint8_t window[0x1000] = {};	// socket registers, ExCA at 0x800
	uint8_t attr[0x1000] = {};		// the card's attribute memory
	std::vector<std::pair<driver_intr_t *, void *>> handlers;
	uint32_t reg(int off) const
	{
		uint32_t v;
		memcpy(&v, window + off, 4);
		return v;
	}
	void set_reg(int off, uint32_t v) { memcpy(window + off, &v, 4); }
	uint8_t &exca(int r) { return window[0x800 + r]; }
};
Bridge *br;
rman mem_rm, io_rm, irq_rm;

// A CardBus function: a network controller with a 4 KiB memory BAR that
// holds its CIS at 0x100 and a 256-byte I/O BAR; BARs answer the sizing
// write with their size mask.
struct CardbusFunction {
	bool present = false;
	uint8_t cfg[256] = {};
	bool sizing[6] = {};
	uint32_t size_mask[6] = {0xfffff000, 0xffffff01, 0, 0, 0, 0};
	alignas(4) uint8_t mem[0x1000] = {};
	uint32_t cfg32(int reg) const
	{
		uint32_t v;
		memcpy(&v, cfg + reg, 4);
		return v;
	}
} cbfn;

uint32_t
pcib_cfg_read(device_t, int b, int s, int f, int reg, int width)
{
	if (!cbfn.present || b != br->cfg[0x19] || s != 0 || f != 0)
		return 0xffffffff;
	int bar = (reg - 0x10) / 4;
	if (reg >= 0x10 && reg < 0x28 && width == 4 && cbfn.sizing[bar]) {
		cbfn.sizing[bar] = false;
		return cbfn.size_mask[bar];
	}
	uint32_t v = 0;
	memcpy(&v, cbfn.cfg + reg, size_t(width));
	return v;
}

void
pcib_cfg_write(device_t, int b, int s, int f, int reg, uint32_t v, int width)
{
	if (!cbfn.present || b != br->cfg[0x19] || s != 0 || f != 0)
		return;
	if (reg >= 0x10 && reg < 0x28 && width == 4 && v == 0xffffffff) {
		cbfn.sizing[(reg - 0x10) / 4] = true;
		return;
	}
	memcpy(cbfn.cfg + reg, &v, size_t(width));
}

int ok(device_t) { return 0; }

int
pci_ivar(device_t, device_t, int which, uintptr_t *result)
{
	switch (which) {
	case PCI_IVAR_DEVID: *result = br->devid; return 0;
	case PCI_IVAR_CLASS: *result = br->cls; return 0;
	case PCI_IVAR_SUBCLASS: *result = br->subcls; return 0;
	case PCI_IVAR_PROGIF: *result = br->progif; return 0;
	case PCI_IVAR_BUS: *result = 0; return 0;
	case PCI_IVAR_IRQ: *result = BRIDGE_IRQ; return 0;
	default: return ENOENT;
	}
}

uint32_t
cfg_read(device_t, device_t, int reg, int width)
{
	uint32_t v = 0;
	memcpy(&v, br->cfg + reg, size_t(width));
	return v;
}

void
cfg_write(device_t, device_t, int reg, uint32_t v, int width)
{
	memcpy(br->cfg + reg, &v, size_t(width));
}

int get_powerstate(device_t, device_t) { return br->powerstate; }
int
set_powerstate(device_t, device_t, int state)
{
	br->powerstate = state;
	// Leaving D3 loses the register base and the interrupt line.
	memset(br->cfg + 0x10, 0, 4);
	memset(br->cfg + 0x3c, 0, 4);
	return 0;
}

rman *
rm_of(int type)
{
	return type == SYS_RES_MEMORY ? &mem_rm : type == SYS_RES_IOPORT ? &io_rm :
	    type == SYS_RES_IRQ ? &irq_rm : nullptr;
}

// The bridge's own window is the register file; every other memory range
// shows the card's attribute memory from card address 0, as the bridge's
// ExCA windows do with a card offset of 0.
resource *
p_alloc(device_t, device_t child, int type, int *rid, u_long start, u_long end, u_long count,
    u_int flags)
{
	rman *rm = rm_of(type);
	bool bridge_window = type == SYS_RES_MEMORY && *rid == 0x10 &&
	    device_get_parent(child) != nullptr &&
	    strcmp(device_get_name(child), "cbb") == 0;
	if (bridge_window) {
		start = 0xe0000000;
		end = 0xe0000fff;
		count = 0x1000;
	}
	resource *r = rman_reserve_resource(rm, start, end, count, flags & ~RF_ACTIVE, child);
	if (r == nullptr)
		return nullptr;
	rman_set_rid(r, *rid);
	if (type == SYS_RES_MEMORY) {
		device_t bus = device_get_parent(child);
		bool cardbus_fn = bus != nullptr && device_get_name(bus) != nullptr &&
		    strcmp(device_get_name(bus), "cardbus") == 0;
		uint8_t *where = bridge_window ? br->window : cardbus_fn ? cbfn.mem : br->attr;
		rman_set_bushandle(r, reinterpret_cast<uintptr_t>(where));
		rman_set_virtual(r, where);
	}
	if ((flags & RF_ACTIVE) && rman_activate_resource(r) != 0) {
		(void)rman_release_resource(r);
		return nullptr;
	}
	return r;
}

std::vector<std::pair<int, u_long>> irqs_set;

int
p_set_resource(device_t, device_t, int type, int, u_long start, u_long)
{
	if (type == SYS_RES_IRQ)
		irqs_set.push_back({type, start});
	return 0;
}

int p_release(device_t, device_t, int, int, resource *r) { return rman_release_resource(r); }
int p_activate(device_t, device_t, int, int, resource *r) { return rman_activate_resource(r); }
int p_deactivate(device_t, device_t, int, int, resource *r) { return rman_deactivate_resource(r); }

int
p_setup_intr(device_t, device_t, resource *, int, driver_intr_t intr, void *arg, void **cookiep)
{
	br->handlers.push_back({intr, arg});
	*cookiep = reinterpret_cast<void *>(br->handlers.size());
	return 0;
}

int
p_teardown_intr(device_t, device_t, resource *, void *cookie)
{
	br->handlers[reinterpret_cast<uintptr_t>(cookie) - 1] = {nullptr, nullptr};
	return 0;
}

kobj_method pci_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(bus_read_ivar, pci_ivar),
	KOBJMETHOD(bus_alloc_resource, p_alloc),
	KOBJMETHOD(bus_release_resource, p_release),
	KOBJMETHOD(bus_set_resource, p_set_resource),
	KOBJMETHOD(bus_activate_resource, p_activate),
	KOBJMETHOD(bus_deactivate_resource, p_deactivate),
	KOBJMETHOD(bus_setup_intr, p_setup_intr),
	KOBJMETHOD(bus_teardown_intr, p_teardown_intr),
	KOBJMETHOD(pci_read_config, cfg_read),
	KOBJMETHOD(pci_write_config, cfg_write),
	KOBJMETHOD(pci_get_powerstate, get_powerstate),
	KOBJMETHOD(pci_set_powerstate, set_powerstate),
	KOBJMETHOD_END,
};
driver_t pci_model = {"cbbtpci", pci_methods, 0, nullptr, 0, nullptr};

kobj_method pcib_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(pcib_read_config, pcib_cfg_read),
	KOBJMETHOD(pcib_write_config, pcib_cfg_write),
	KOBJMETHOD_END,
};
driver_t pcib_model = {"cbbtpcib", pcib_methods, 0, nullptr, 0, nullptr};

// A driver for the CardBus function: it takes the memory BAR active, as
// a network driver maps its registers.
int nic_attached;
resource *nic_mem;

int
nic_probe(device_t dev)
{
	return pci_get_devid(dev) == 0x56781234 ? 0 : ENXIO;
}

int
nic_attach(device_t dev)
{
	int rid = 0x10;
	nic_mem = bus_alloc_resource(dev, SYS_RES_MEMORY, &rid, 0, ~0ul, 1, RF_ACTIVE);
	if (nic_mem == nullptr)
		return ENXIO;
	nic_attached++;
	return 0;
}

int
nic_detach(device_t dev)
{
	(void)bus_deactivate_resource(dev, SYS_RES_MEMORY, 0x10, nic_mem);
	nic_attached--;
	return 0;
}

kobj_method nic_methods[] = {
	KOBJMETHOD(device_probe, nic_probe),
	KOBJMETHOD(device_attach, nic_attach),
	KOBJMETHOD(device_detach, nic_detach),
	KOBJMETHOD_END,
};
driver_t nic_driver = {"cbbtnic", nic_methods, 0, nullptr, 0, nullptr};

// The card's UART: registers that keep what is written, an interrupt
// identification that shows a transmitter-ready interrupt while it is
// enabled, and a transmitter that is always empty.
struct Uart {
	u_int base = 0;
	uint8_t regs[8] = {};
	int accesses = 0;
} uart;

u_int
uart_in(u_int port, int)
{
	if (uart.base == 0 || port < uart.base || port >= uart.base + 8)
		return 0xff;
	uart.accesses++;
	switch (port - uart.base) {
	case 2: return (uart.regs[1] & 0x02) ? 0x02 : 0x01;
	case 5: return 0x60;
	default: return uart.regs[port - uart.base];
	}
}

void
uart_out(u_int port, u_int v, int)
{
	if (uart.base != 0 && port >= uart.base && port < uart.base + 8) {
		uart.accesses++;
		if (port - uart.base != 2)
			uart.regs[port - uart.base] = uint8_t(v);
	}
}
const host_port_handler uart_ports = {uart_in, uart_out};

// The serial driver's card attachment as far as the host has it: the
// match is the real one; probe and attach take the function's ports and
// set the UART's line control as the driver's probe does.
int uart_attached, uart_detached;

int
uart_probe(device_t dev)
{
	int rid = 0;
	resource *port = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0ul, 8, RF_ACTIVE);
	if (port == nullptr)
		return ENXIO;
	outb(u_int(rman_get_start(port)) + 3, 0x03);
	bool answers = inb(u_int(rman_get_start(port)) + 3) == 0x03;
	(void)bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
	return answers ? 0 : ENXIO;
}

int
uart_attach(device_t)
{
	uart_attached++;
	return 0;
}

int
uart_detach(device_t)
{
	uart_detached++;
	return 0;
}

kobj_method uart_methods[] = {
	KOBJMETHOD(device_probe, pccard_compat_probe),
	KOBJMETHOD(device_attach, pccard_compat_attach),
	KOBJMETHOD(device_detach, uart_detach),
	KOBJMETHOD(card_compat_match, sio_pccard_match),
	KOBJMETHOD(card_compat_probe, uart_probe),
	KOBJMETHOD(card_compat_attach, uart_attach),
	KOBJMETHOD_END,
};
driver_t uart_driver = {"cbbtuart", uart_methods, 0, nullptr, 0, nullptr};

using Bytes = std::vector<uint8_t>;

Bytes
tuple(uint8_t code, Bytes body)
{
	Bytes t = {code, uint8_t(body.size())};
	t.insert(t.end(), body.begin(), body.end());
	return t;
}

// A serial card: its identity, CCRs at 0x3f8 and one entry, 8 ports at
// 0x2f8 with any of the interrupts in 0xdeb8.
Bytes
serial_card_cis()
{
	Bytes cis;
	for (const Bytes &t : {
		 tuple(CISTPL_VERS_1, {4, 1, 'M', 'a', 'k', 'e', 'r', 0, 'M', 'o', 'd', 'e', 'm', 0,
		     0xff}),
		 tuple(CISTPL_MANFID, {0x34, 0x02, 0x21, 0x43}),
		 tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_SERIAL, 0x00}),
		 tuple(CISTPL_CONFIG, {0x01, 0x20, 0xf8, 0x03, 0x03}),
		 tuple(CISTPL_CFTABLE_ENTRY, {0xe0, 0x01, 0x18, 0xaa, 0x60, 0xf8, 0x02, 0x07, 0x30,
		     0xb8, 0xde}),
		 Bytes{0xff}})
		cis.insert(cis.end(), t.begin(), t.end());
	return cis;
}

constexpr uint32_t SOCKET_EVENT = 0x00, SOCKET_MASK = 0x04, SOCKET_STATE = 0x08;

class CbbAttach : public ::testing::Test {
protected:
	Bridge bridge;
	device_t pcibus = nullptr, cbb = nullptr;
	void SetUp() override
	{
		host_kernel_init();
		static bool done;
		static device_t bus;
		if (!done) {
			done = true;
			cninit();
			sysctl_register_all(nullptr);
			const struct {
				rman *rm;
				u_long start, end;
			} arrays[] = {{&mem_rm, 0xe0000000, 0xffffffff}, {&io_rm, 0, 0xffff},
			    {&irq_rm, BRIDGE_IRQ, 15}};
			for (const auto &a : arrays) {
				*a.rm = {};
				a.rm->rm_end = 0xffffffff;
				a.rm->rm_type = RMAN_ARRAY;
				a.rm->rm_descr = "cbb attach test";
				ASSERT_EQ(rman_init(a.rm), 0);
				ASSERT_EQ(rman_manage_region(a.rm, a.start, a.end), 0);
			}
			// One root bus for the whole binary, whichever fixture runs first.
			if (root_bus == nullptr)
				ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			ASSERT_EQ(devclass_add_driver(root_devclass, &pcib_model), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cbbtpcib"), &pci_model), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cbbtpci"), &cbb_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cbb"), &pccard_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cbb"), &cardbus_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("pccard"), &uart_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("cardbus"), &nic_driver), 0);
			device_t pcib = device_add_child(root_bus, "cbbtpcib", -1);
			bus = device_add_child(pcib, "cbbtpci", -1);
			ASSERT_EQ(device_probe_and_attach(pcib), 0);
			host_set_port_handler(&uart_ports);
		}
		pcibus = bus;
		br = &bridge;
		uart = {};
		uart_attached = uart_detached = 0;
		irqs_set.clear();
		cbfn = {};
		nic_attached = 0;
		vlx_re_type = 0;
		// An empty socket that takes 3.3 and 5 V, whose power cycles
		// complete at once; a card's ExCA status shows it ready.
		bridge.set_reg(SOCKET_STATE, CBB_STATE_CD | CBB_STATE_5VSOCK | CBB_STATE_3VSOCK);
		bridge.set_reg(SOCKET_EVENT, CBB_SOCKET_EVENT_POWER);
		bridge.exca(EXCA_IF_STATUS) = EXCA_IF_STATUS_READY;
		Bytes cis = serial_card_cis();
		for (size_t i = 0; i < cis.size(); i++)
			bridge.attr[2 * i] = cis[i];
		host_console_clear();
	}
	void TearDown() override
	{
		if (cbb != nullptr) {
			EXPECT_EQ(device_detach(cbb), 0);
			EXPECT_EQ(device_delete_child(pcibus, cbb), 0);
		}
		host_run_threads();
	}
	std::string console() { return host_console_text(); }
	void attach()
	{
		cbb = device_add_child(pcibus, nullptr, -1);
		ASSERT_NE(cbb, nullptr);
		ASSERT_EQ(device_probe_and_attach(cbb), 0);
		host_run_threads();
	}
	device_t child_named(device_t dev, const char *name)
	{
		device_t *kids;
		int n;
		if (device_get_children(dev, &kids, &n) != 0)
			return nullptr;
		device_t found = nullptr;
		for (int i = 0; i < n; i++)
			if (device_get_name(kids[i]) != nullptr &&
			    strcmp(device_get_name(kids[i]), name) == 0)
				found = kids[i];
		free(kids, M_TEMP);
		return found;
	}
	// The socket changes: the bridge's interrupt runs, the thread looks
	// once the socket has been quiet.
	void socket_event(uint32_t state)
	{
		bridge.set_reg(SOCKET_STATE, state | CBB_STATE_5VSOCK | CBB_STATE_3VSOCK);
		bridge.set_reg(SOCKET_EVENT, CBB_SOCKET_EVENT_CD | CBB_SOCKET_EVENT_POWER);
		ASSERT_FALSE(bridge.handlers.empty());
		bridge.handlers[0].first(bridge.handlers[0].second);
		bridge.set_reg(SOCKET_EVENT, CBB_SOCKET_EVENT_POWER);
		// Long enough for the quiet second and the card's power-up.
		int chan;
		EXPECT_EQ(tsleep(&chan, PWAIT, "cbbtest", 5 * hz), EWOULDBLOCK);
	}
};

} // namespace cbb_attach

using namespace cbb_attach;

TEST_F(CbbAttach, ProbeByChipOrClass)
{
	struct Case {
		uint32_t devid;
		uint8_t cls, subcls, progif;
		bool attaches;
		const char *desc;
	} cases[] = {
	    {0xac1c104c, 6, 7, 0, true, "TI1225 PCI-CardBus Bridge"},
	    {0x12345678, 6, 7, 0, true, "PCI-CardBus Bridge"},
	    {0x12345678, 6, 7, 1, false, nullptr},
	    {0x12345678, 6, 4, 0, false, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.devid);
		bridge.devid = c.devid;
		bridge.cls = c.cls;
		bridge.subcls = c.subcls;
		bridge.progif = c.progif;
		device_t dev = device_add_child(pcibus, nullptr, -1);
		ASSERT_NE(dev, nullptr);
		EXPECT_EQ(device_probe_and_attach(dev) == 0, c.attaches);
		if (c.attaches) {
			EXPECT_STREQ(device_get_desc(dev), c.desc);
			EXPECT_EQ(device_detach(dev), 0);
		}
		EXPECT_EQ(device_delete_child(pcibus, dev), 0);
		host_run_threads();
	}
}

TEST_F(CbbAttach, AttachNumbersTheBusAndStartsTheChain)
{
	bridge.powerstate = 3;
	memcpy(bridge.cfg + 0x3c, "\x0a\x01\x00\x00", 4);
	attach();
	EXPECT_NE(console().find("chip is in D3 power mode -- setting to D0\n"), std::string::npos);
	EXPECT_EQ(bridge.powerstate, PCI_POWERSTATE_D0);
	EXPECT_EQ(bridge.cfg[0x3c], 0x0a) << "the interrupt line survives the change";
	// Unnumbered by the firmware: the next free pair.
	EXPECT_EQ(bridge.cfg[0x19] + 1, bridge.cfg[0x1a]);
	EXPECT_GE(bridge.cfg[0x19], 2);
	// TI 12xx routing from its system control, windows closed, card held
	// in reset and card-detect interrupts on.
	EXPECT_EQ(bridge.cfg[0x8c], 0x22);
	EXPECT_EQ(bridge.cfg[0x1c] & bridge.cfg[0x1d], 0xff);
	EXPECT_EQ(bridge.exca(EXCA_INTR) & EXCA_INTR_RESET, 0);
	EXPECT_EQ(bridge.reg(SOCKET_MASK) & CBB_SOCKET_EVENT_CD, CBB_SOCKET_EVENT_CD);
	ASSERT_NE(child_named(cbb, "cardbus"), nullptr);
	ASSERT_NE(child_named(cbb, "pccard"), nullptr);
	EXPECT_TRUE(device_is_attached(child_named(cbb, "cardbus")));
	EXPECT_TRUE(device_is_attached(child_named(cbb, "pccard")));
	EXPECT_EQ(bridge.handlers.size(), 1u);
	EXPECT_EQ(console().find("cbb: Unable to map IRQ"), std::string::npos);
}

TEST_F(CbbAttach, BoardWithTheWrongFirmwareIrqUsesFifteen)
{
	vlx_re_type = 3;
	attach();
	EXPECT_NE(console().find("cbb: BIOS allocated IRQ is not correct\n"), std::string::npos);
	EXPECT_NE(console().find("cbb: Setting IRQ to 15 \n"), std::string::npos);
	ASSERT_EQ(irqs_set.size(), 1u);
	EXPECT_EQ(irqs_set[0].second, 15u);
	EXPECT_EQ(bridge.handlers.size(), 1u);
}

TEST_F(CbbAttach, NoInterruptNoBridge)
{
	// Every interrupt taken and the board allows no fallback: the attach
	// fails with 12 and leaves neither child buses nor ranges behind.
	resource *all = rman_reserve_resource(&cbb_attach::irq_rm, BRIDGE_IRQ, 15, 6, 0, nullptr);
	ASSERT_NE(all, nullptr);
	device_t dev = device_add_child(pcibus, nullptr, -1);
	ASSERT_NE(dev, nullptr);
	EXPECT_NE(device_probe_and_attach(dev), 0);
	EXPECT_NE(console().find("cbb: Unable to map IRQ...\n"), std::string::npos);
	device_t *kids;
	int n;
	ASSERT_EQ(device_get_children(dev, &kids, &n), 0);
	free(kids, M_TEMP);
	EXPECT_EQ(n, 0);
	EXPECT_TRUE(bridge.handlers.empty());
	EXPECT_EQ(device_delete_child(pcibus, dev), 0);
	EXPECT_EQ(rman_release_resource(all), 0);
	// The register window went back: the next bridge gets it.
	attach();
	EXPECT_EQ(bridge.handlers.size(), 1u);
}

TEST_F(CbbAttach, SerialCardInsertedConfiguredAndRemoved)
{
	attach();
	device_t pccard = child_named(cbb, "pccard");
	ASSERT_NE(pccard, nullptr);
	uart.base = 0x2f8;
	socket_event(CBB_STATE_16BIT_CARD | CBB_STATE_5VCARD);
	// Powered at 5 V, out of reset.
	EXPECT_EQ(bridge.reg(0x10) & CBB_SOCKET_CTRL_VCCMASK, 0x20u);
	device_t sio = child_named(pccard, "cbbtuart");
	ASSERT_NE(sio, nullptr) << console();
	EXPECT_TRUE(device_is_attached(sio)) << console();
	EXPECT_EQ(uart_attached, 1);
	EXPECT_EQ(uart.regs[3], 0x03) << "the driver reached the card's UART";
	EXPECT_EQ(bus_get_resource_start(sio, SYS_RES_IOPORT, 0), 0x2f8u);
	// The function's entry went to its option register.
	EXPECT_EQ(bridge.attr[0x3f8] & 0x3f, 0x20);
	EXPECT_EQ(console().find("CARD ERROR"), std::string::npos);

	// The bus's CIS device hands out the card's tuples as they are held,
	// one opener at a time.
	auto *psc = static_cast<pccard_softc *>(device_get_softc(pccard));
	cdev *cis = psc->cisdev;
	ASSERT_NE(cis, nullptr);
	EXPECT_STREQ(devtoname(cis), "pccard0.cis");
	thread *td = curthread;
	ASSERT_EQ(cis->si_devsw->d_open(cis, 0, 0, td), 0);
	EXPECT_EQ(cis->si_devsw->d_open(cis, 0, 0, td), EBUSY);
	uint8_t got[64] = {};
	int moved = 0;
	ASSERT_EQ(test::cdev_rw(cis, td, true, got, sizeof got, 0, &moved), 0);
	Bytes want = serial_card_cis();
	ASSERT_EQ(moved, int(want.size()));
	EXPECT_EQ(Bytes(got, got + moved), want);
	ASSERT_EQ(test::cdev_rw(cis, td, true, got, sizeof got, moved, &moved), 0);
	EXPECT_EQ(moved, 0) << "nothing past the end";
	EXPECT_EQ(cis->si_devsw->d_ioctl(cis, 0x20004c00, nullptr, 0, td), ENOTTY);
	EXPECT_EQ(cis->si_devsw->d_close(cis, 0, 0, td), 0);

	// Pulled out: the driver goes, the socket is switched off.
	socket_event(CBB_STATE_CD);
	EXPECT_EQ(uart_detached, 1);
	EXPECT_EQ(child_named(pccard, "cbbtuart"), nullptr);
	// Without a card the CIS device opens with nothing to read.
	ASSERT_EQ(cis->si_devsw->d_open(cis, 0, 0, td), 0);
	ASSERT_EQ(test::cdev_rw(cis, td, true, got, sizeof got, 0, &moved), 0);
	EXPECT_EQ(moved, 0);
	EXPECT_EQ(cis->si_devsw->d_close(cis, 0, 0, td), 0);
	EXPECT_EQ(bridge.reg(0x10) & CBB_SOCKET_CTRL_VCCMASK, 0u);
}

namespace cbb_attach {

Bytes
cardbus_cis()
{
	Bytes cis;
	for (const Bytes &t : {
		 tuple(0x13, {'C', 'I', 'S'}),
		 tuple(0x21, {0x06, 0x00}),
		 // BAR 0: memory, 4 KiB; BAR 1: I/O, 256 bytes.
		 tuple(0x07, {0x01, 0x00, 0x00, 0x10, 0x00, 0x00}),
		 tuple(0x07, {0x12, 0x00, 0x00, 0x01, 0x00, 0x00}),
		 Bytes{0xff}})
		cis.insert(cis.end(), t.begin(), t.end());
	return cis;
}

} // namespace cbb_attach

TEST_F(CbbAttach, CardbusFunctionWithItsCisInABar)
{
	attach();
	cbfn.present = true;
	const uint32_t id = 0x56781234, cisptr = 0x100 | 1;	// BAR 0, offset 0x100
	memcpy(cbfn.cfg, &id, 4);
	cbfn.cfg[0x0b] = 2;				// network controller
	memcpy(cbfn.cfg + 0x28, &cisptr, 4);
	Bytes cis = cardbus_cis();
	memcpy(cbfn.mem + 0x100, cis.data(), cis.size());
	socket_event(CBB_STATE_CB_CARD | CBB_STATE_3VCARD);
	EXPECT_EQ(bridge.reg(0x10) & CBB_SOCKET_CTRL_VCCMASK, 0x30u) << "3.3 V";
	EXPECT_EQ(nic_attached, 1) << console();
	// The BARs the CIS declared were given space above the tunables'
	// starts and the bridge's interrupt.
	EXPECT_GE(cbfn.cfg32(0x10), 0xf8000000u);
	EXPECT_EQ(cbfn.cfg32(0x10) & 0xfff, 0u);
	EXPECT_GE(cbfn.cfg32(0x14) & ~1u, 0x1000u);
	EXPECT_EQ(cbfn.cfg[0x3c], BRIDGE_IRQ);
	EXPECT_EQ(cbfn.cfg[0x0d], 0xa8);
	// The active memory BAR opened CardBus memory window 0 over it.
	uint32_t base, limit;
	memcpy(&base, bridge.cfg + 0x1c, 4);
	memcpy(&limit, bridge.cfg + 0x20, 4);
	EXPECT_EQ(base, cbfn.cfg32(0x10));
	EXPECT_EQ(limit, cbfn.cfg32(0x10) + 0xfff);

	socket_event(CBB_STATE_CD);
	EXPECT_EQ(nic_attached, 0);
	EXPECT_EQ(cbfn.cfg32(0x10), 0u) << "the BAR is closed";
	EXPECT_EQ(bridge.reg(0x10) & CBB_SOCKET_CTRL_VCCMASK, 0u);
	EXPECT_EQ(console().find("Resource left allocated"), std::string::npos) << console();
}

TEST_F(CbbAttach, CardbusCardWithoutFunctionsIsSwitchedOff)
{
	attach();
	// No function answers on the CardBus bus: nothing attaches and the
	// socket is powered off again.
	socket_event(CBB_STATE_CB_CARD | CBB_STATE_3VCARD);
	device_t cardbus = child_named(cbb, "cardbus");
	ASSERT_NE(cardbus, nullptr);
	device_t *kids;
	int n;
	ASSERT_EQ(device_get_children(cardbus, &kids, &n), 0);
	free(kids, M_TEMP);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(bridge.reg(0x10) & CBB_SOCKET_CTRL_VCCMASK, 0u);
}

namespace cbb_attach {

// An ISA bus whose plug-and-play match answers as the test says.
int isa_pnp_result;

int
isa_pnp(device_t, device_t, isa_pnp_id *ids)
{
	// The controllers' ids are what the bridge asks for.
	return ids == pcic_ids ? isa_pnp_result : EINVAL;
}

kobj_method isa_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(isa_pnp_probe, isa_pnp),
	KOBJMETHOD_END,
};
driver_t isa_model = {"cbbtisa", isa_methods, 0, nullptr, 0, nullptr};

} // namespace cbb_attach

namespace kernel {
extern driver_t cbb_isa_driver;
}

TEST_F(CbbAttach, NeverAttachesOnIsa)
{
	static device_t isa;
	if (isa == nullptr) {
		ASSERT_EQ(devclass_add_driver(root_devclass, &isa_model), 0);
		ASSERT_EQ(devclass_add_driver(devclass_create("cbbtisa"), &cbb_isa_driver), 0);
		isa = device_add_child(root_bus, "cbbtisa", -1);
		ASSERT_EQ(device_probe_and_attach(isa), 0);
	}
	struct Case {
		const char *what;
		int pnp;
	} cases[] = {{"a controller's id", 0}, {"another card", ENXIO}, {"not plug and play", ENOENT}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		isa_pnp_result = c.pnp;
		device_t dev = device_add_child(isa, "cbb", -1);
		ASSERT_NE(dev, nullptr);
		ASSERT_EQ(device_set_driver(dev, &cbb_isa_driver), 0);
		EXPECT_EQ(DEVICE_PROBE(dev), c.pnp == ENXIO ? ENXIO : ENOMEM);
		EXPECT_EQ(DEVICE_ATTACH(dev), ENOMEM);
		EXPECT_NE(device_probe_and_attach(dev), 0);
		EXPECT_FALSE(device_is_attached(dev));
		EXPECT_EQ(device_delete_child(isa, dev), 0);
	}
}
