// A PCI function's power states, the save and restore of its writable
// header and the text printed for a function no driver claims, on a bus
// model whose functions are 256-byte configuration spaces with a log of
// the writes made to them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"

using namespace kernel;

namespace {

constexpr int PM_STATUS = 0x44;	// the power-management control/status register

// Only m_write appends to the log. A test that calls put changes a register unseen, so it can
// stage a state without disturbing the writes it checks later.
struct function_model {
	uint8_t cfg[256] = {};
	struct write {
		int reg, width;
		uint32_t value;
	};
	std::vector<write> writes;
	// Copies width bytes into the low end of a zeroed word, which relies on a little-endian host.
	// There is no bounds check: reg plus width must stay within 256.
	uint32_t get(int reg, int width) const
	{
		uint32_t v = 0;
		std::memcpy(&v, &cfg[reg], size_t(width));
		return v;
	}
	void put(int reg, uint32_t v, int width) { std::memcpy(&cfg[reg], &v, size_t(width)); }
	// The power-state writes, as the states they set.
	std::vector<int> states() const
	{
		std::vector<int> v;
		for (const write &w : writes)
			if (w.reg == PM_STATUS)
				v.push_back(int(w.value & PCIM_PSTAT_DMASK));
		return v;
	}
};

// The kernel's record is embedded here so that a device's ivars, which point at dinfo, also lead
// back to the configuration bytes.
struct child_of_model {
	function_model fn;
	pci_dev_record dinfo = {};
};

// Steps back from the dinfo member to the structure around it. This holds only for devices whose
// ivars were set by function() below; on another device, such as the bus, the pointer would be
// meaningless.
child_of_model *
of(device_t child)
{
	return reinterpret_cast<child_of_model *>(
	    reinterpret_cast<char *>(device_get_ivars(child)) - offsetof(child_of_model, dinfo));
}

uint32_t
m_read(device_t, device_t child, int reg, int width)
{
	return of(child)->fn.get(reg, width);
}

void
m_write(device_t, device_t child, int reg, uint32_t v, int width)
{
	of(child)->fn.writes.push_back({reg, width, v});
	of(child)->fn.put(reg, v, width);
}

// Serves only the four values listed; another index gets ENOENT and leaves *result untouched.
int
m_ivar(device_t, device_t child, int which, uintptr_t *result)
{
	const pci_cfg &c = of(child)->dinfo.cfg;
	switch (which) {
	case PCI_IVAR_CLASS: *result = c.baseclass; return 0;
	case PCI_IVAR_SUBCLASS: *result = c.subclass; return 0;
	case PCI_IVAR_SLOT: *result = c.slot; return 0;
	case PCI_IVAR_FUNCTION: *result = c.func; return 0;
	default: return ENOENT;
	}
}

int ok(device_t) { return 0; }

// The power-state entries are the kernel's own methods, while the configuration accessors are the
// model's. A power-state request therefore runs the real code, and its register accesses land in
// the function's bytes and log.
kobj_method model_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(bus_read_ivar, m_ivar),
	KOBJMETHOD(pci_read_config, m_read),
	KOBJMETHOD(pci_write_config, m_write),
	KOBJMETHOD(pci_get_powerstate, pci_get_powerstate_method),
	KOBJMETHOD(pci_set_powerstate, pci_set_powerstate_method),
	KOBJMETHOD_END,
};
driver_t model_driver = {"pwrtpci", model_methods, 0, nullptr, 0, nullptr};

class PciPower : public ::testing::Test {
protected:
	static inline device_t bus;
	std::vector<device_t> kids;
	std::vector<child_of_model *> models;
	// Taken when the fixture is built for a test and put back in TearDown, so a policy set by one
	// test does not leak into the next.
	int saved_nodriver = pci_do_power_nodriver;

	static void SetUpTestSuite()
	{
		host_kernel_init();
		cninit();
		// The root bus is global to the process, so it is loaded only if nothing has created it
		// yet.
		if (root_bus == nullptr)
			ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
		ASSERT_EQ(devclass_add_driver(root_devclass, &model_driver), 0);
		bus = device_add_child(root_bus, "pwrtpci", -1);
		ASSERT_EQ(device_probe_and_attach(bus), 0);
	}
	void TearDown() override
	{
		pci_do_power_nodriver = saved_nodriver;
		// Devices are deleted before their models because their ivars point into those models.
		for (device_t k : kids)
			EXPECT_EQ(device_delete_child(bus, k), 0);
		for (child_of_model *m : models)
			delete m;
	}
	// A function of class cls/sub in state D<state>, with power management
	// announcing D1 and D2 (version 2) unless pm is 0, and two BARs.
	device_t function(uint8_t cls, uint8_t sub, int state = 0, uint16_t pm = 0x0602,
	    uint8_t hdrtype = 0)
	{
		auto *m = new child_of_model;
		models.push_back(m);
		pci_cfg &c = m->dinfo.cfg;
		c.baseclass = cls;
		c.subclass = sub;
		c.hdrtype = hdrtype;
		c.nummaps = 2;
		c.slot = 3;
		c.func = 1;
		c.pp_cap = pm;
		// A zero pp_status goes with a zero capability word, so a function without power
		// management has no status register to use.
		c.pp_status = pm != 0 ? PM_STATUS : 0;
		m->fn.put(PCIR_CLASS, cls, 1);
		m->fn.put(PCIR_SUBCLASS, sub, 1);
		// The state sits in the low two bits of the register and is stored with put, so the
		// starting state never shows up in the log.
		m->fn.put(PM_STATUS, uint32_t(state), 2);
		device_t k = device_add_child(bus, nullptr, -1);
		device_set_ivars(k, &m->dinfo);
		c.dev = k;
		kids.push_back(k);
		return k;
	}
};

TEST_F(PciPower, StatesAndRefusals)
{
	device_t none = function(2, 0, 0, 0);
	EXPECT_EQ(pci_get_powerstate(none), PCI_POWERSTATE_D0) << "no capability: D0";
	EXPECT_EQ(pci_set_powerstate(none, PCI_POWERSTATE_D3), EOPNOTSUPP);
	// The default 0x0602 has bits 9 and 10 set, which announce D1 and D2; 0x0002 keeps only the
	// version.
	device_t plain = function(2, 0, 0, 0x0002);	// D1 and D2 not announced
	EXPECT_EQ(pci_set_powerstate(plain, PCI_POWERSTATE_D1), EOPNOTSUPP);
	EXPECT_EQ(pci_set_powerstate(plain, PCI_POWERSTATE_D2), EOPNOTSUPP);
	EXPECT_EQ(pci_set_powerstate(plain, 4), EINVAL);
	// Refused requests must fail before touching the register.
	EXPECT_TRUE(of(plain)->fn.writes.empty());
	device_t full = function(2, 0);
	for (int s : {1, 2, 3, 0}) {
		EXPECT_EQ(pci_set_powerstate(full, s), 0) << s;
		EXPECT_EQ(pci_get_powerstate(full), s);
	}
	EXPECT_EQ(of(full)->fn.states(), (std::vector<int>{1, 2, 3, 0}));
	// The low two bits of 0x8103 are 3, so the function is in D3. Going to D0 clears just those
	// two and leaves 0x8100.
	of(full)->fn.put(PM_STATUS, 0x8103, 2);	// other bits of the register kept
	of(full)->fn.writes.clear();
	EXPECT_EQ(pci_set_powerstate(full, PCI_POWERSTATE_D3), 0);
	EXPECT_TRUE(of(full)->fn.writes.empty()) << "already in D3: no write";
	EXPECT_EQ(pci_set_powerstate(full, PCI_POWERSTATE_D0), 0);
	EXPECT_EQ(of(full)->fn.get(PM_STATUS, 2), 0x8100u);
}

TEST_F(PciPower, PowerDownOfFunctionsNoDriverClaims)
{
	// Policy 0 powers nothing down. In these rows policy 1 spares storage and display, policy 2
	// takes storage but spares memory and base peripherals, and policy 3 takes display too.
	struct row {
		int policy;
		uint8_t cls;
		int start;
		std::vector<int> writes;	// states set, in order
	} rows[] = {
	    {0, PCIC_NETWORK, 0, {}},
	    {1, PCIC_STORAGE, 0, {}},
	    {1, PCIC_NETWORK, 0, {3}},
	    {1, PCIC_DISPLAY, 0, {}},
	    {2, PCIC_STORAGE, 0, {3}},
	    {2, PCIC_MEMORY, 0, {}},
	    {2, PCIC_BASEPERIPH, 0, {}},
	    {3, PCIC_DISPLAY, 0, {3}},
	    // D3 only from D0: a function in D2 passes through D0.
	    {3, PCIC_NETWORK, 2, {0, 3}},
	    {3, PCIC_NETWORK, 3, {}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "policy " << r.policy << " class " << int(r.cls)
		                                << " from D" << r.start);
		pci_do_power_nodriver = r.policy;
		device_t f = function(r.cls, 0, r.start);
		// The last argument permits the power-down; the policy and the class then decide whether
		// it happens.
		pci_cfg_save(f, &of(f)->dinfo, 1);
		EXPECT_EQ(of(f)->fn.states(), r.writes);
	}
	// Without power-down allowed, only the snapshot is taken.
	pci_do_power_nodriver = 3;
	device_t f = function(PCIC_NETWORK, 0);
	pci_cfg_save(f, &of(f)->dinfo, 0);
	EXPECT_TRUE(of(f)->fn.states().empty());
}

TEST_F(PciPower, SaveAndRestoreTheWritableHeader)
{
	device_t f = function(PCIC_NETWORK, 0);
	function_model &fn = of(f)->fn;
	// The registers a driver leaves set: {register, value, width}.
	const struct {
		int reg;
		uint32_t value;
		int width;
	} header[] = {{PCIR_BAR(0), 0xfebc0000, 4}, {PCIR_BAR(1), 0xc001, 4},
	    {PCIR_BIOS, 0xfeb80000, 4}, {PCIR_COMMAND, 0x0107, 2}, {PCIR_INTLINE, 11, 1},
	    {PCIR_INTPIN, 1, 1}, {PCIR_CACHELNSZ, 16, 1}, {PCIR_LATTIMER, 64, 1}};
	for (const auto &h : header)
		fn.put(h.reg, h.value, h.width);
	pci_cfg_save(f, &of(f)->dinfo, 0);
	const pci_cfg &c = of(f)->dinfo.cfg;
	EXPECT_EQ(c.bar[0], 0xfebc0000u);
	EXPECT_EQ(c.cmdreg, 0x0107);
	EXPECT_EQ(c.intline, 11);
	// D3 and back loses the header; the restore leaves D3 first.
	uint8_t before[64];
	// The snapshot covers bytes 0 to 63. PM_STATUS at 0x44 lies beyond it, so the change of power
	// state cannot affect the comparison.
	std::memcpy(before, fn.cfg, sizeof before);
	for (const auto &h : header)
		fn.put(h.reg, 0, h.width);
	fn.put(PM_STATUS, 3, 2);
	fn.writes.clear();
	pci_cfg_restore(f, &of(f)->dinfo);
	EXPECT_EQ(std::memcmp(before, fn.cfg, sizeof before), 0) << "the header as saved";
	EXPECT_EQ(pci_get_powerstate(f), PCI_POWERSTATE_D0);
	std::vector<int> order;
	for (const auto &w : fn.writes)
		order.push_back(w.reg);
	// The order matters: the function leaves D3 before its header is written, and the BARs are
	// back before the command register turns decoding on again. Registers that were zero when
	// saved, such as PCIR_MINGNT, are written as well.
	EXPECT_EQ(order, (std::vector<int>{PM_STATUS, PCIR_BAR(0), PCIR_BAR(1), int(PCIR_BIOS),
	    PCIR_COMMAND, PCIR_INTLINE, PCIR_INTPIN, PCIR_MINGNT, PCIR_MAXLAT, PCIR_CACHELNSZ,
	    PCIR_LATTIMER, PCIR_PROGIF, PCIR_REVID}));
	// A bridge is neither saved nor restored.
	device_t b = function(PCIC_BRIDGE, 4, 0, 0x0602, 1);
	of(b)->fn.put(PCIR_COMMAND, 0x0007, 2);
	pci_cfg_save(b, &of(b)->dinfo, 1);
	EXPECT_EQ(of(b)->dinfo.cfg.cmdreg, 0);
	pci_cfg_restore(b, &of(b)->dinfo);
	EXPECT_TRUE(of(b)->fn.writes.empty());
}

TEST_F(PciPower, TextOfAFunctionWithoutADriver)
{
	// Subclass 0x80 of the network class prints the class text alone, and class 0x40, which has no
	// text, prints as unknown.
	struct row {
		uint8_t cls, sub;
		const char *text;
	} rows[] = {
	    {PCIC_NETWORK, 0, "<network, ethernet>"},
	    {PCIC_NETWORK, 0x80, "<network>"},
	    {13, 16, "<wireless controller, RF>"},
	    {0x40, 0, "<unknown>"},
	};
	pci_do_power_nodriver = 0;
	for (const row &r : rows) {
		device_t f = function(r.cls, r.sub);
		host_console_clear();
		pci_probe_nomatch(bus, f);
		// The slot and function, 3.1, are the values function() stores, read back through m_ivar.
		EXPECT_EQ(host_console_text(), std::string("pwrtpci0: ") + r.text +
		    " at device 3.1 (no driver attached)\n");
		EXPECT_TRUE(of(f)->fn.states().empty());
	}
	// Policy 2 does not spare network functions, so the same call that prints the text now also
	// takes the function from D0 to D3.
	pci_do_power_nodriver = 2;
	device_t f = function(PCIC_NETWORK, 0);
	pci_probe_nomatch(bus, f);
	EXPECT_EQ(pci_get_powerstate(f), PCI_POWERSTATE_D3) << "an unclaimed function powered down";
}

} // namespace
