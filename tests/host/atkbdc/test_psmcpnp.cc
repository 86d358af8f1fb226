// The mouse's interrupt on the controller's bus: the one the mouse port's
// plug-and-play node gives, whether that node or the controller attaches
// first, else the hinted one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../bus/bus_fixture.h"
#include "../bus/isa_owner.h"
#include "../kern/env_fixture.h"
#include "dev/atkbdc/psm_var.h"
#include "fake_i8042.h"
#include "isa/isavar.h"
#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "machine/host_reset.h"

using namespace kernel;

namespace kernel {
extern driver_t atkbdc_isa_driver;
extern driver_t psm_driver;
extern driver_t psmcpnp_driver;
}

namespace {

// The interrupt lines above ISA, as the nexus holds them on the machine.
rman owner_irqs;

rman *
owner_rman(int type)
{
	return type == SYS_RES_IRQ ? &owner_irqs : nullptr;
}

driver_t owner_driver = {"kbdcowner", isa_owner::methods, 0, nullptr, 0, nullptr};

device_t isa;

// The compressed identifier of PNP0F13.
constexpr uint32_t PNP0F13 = 0x130fd041;

struct Case {
	const char *what;
	int pnp_irq;		// the port node's interrupt; -1: no port node
	bool port_first;	// the port node attaches before the controller
	int hint;		// the mouse's "irq" hint; 0: none
	int want;		// the interrupt the attached mouse holds; 0: not attached
};

TEST(PsmPnpHandOff, Table)
{
	bus_world_init();
	host_reset_panic();
	isa_owner::rman_of = owner_rman;
	isa_owner::on_alloc = nullptr;
	ASSERT_TRUE(isa_owner::manage(&owner_irqs, 15UL, "irqs"));
	ASSERT_EQ(devclass_add_driver(root_devclass, &owner_driver), 0);
	ASSERT_EQ(devclass_add_driver(devclass_create("kbdcowner"), &isa_driver), 0);
	ASSERT_EQ(devclass_add_driver(devclass_create("isa"), &atkbdc_isa_driver), 0);
	ASSERT_EQ(devclass_add_driver(devclass_find("isa"), &psmcpnp_driver), 0);
	ASSERT_EQ(devclass_add_driver(devclass_create("atkbdc"), &psm_driver), 0);
	device_t owner = device_add_child(root_bus, "kbdcowner", -1);
	isa = device_add_child(owner, "isa", -1);
	ASSERT_EQ(device_probe_and_attach(owner), 0);

	const Case cases[] = {
	    {"no port node, no hint", -1, false, 0, 12},
	    {"no port node, hinted", -1, false, 10, 10},
	    {"no port node, hint no line can serve", -1, false, 20, 0},
	    {"port node first", 5, true, 0, 5},
	    {"port node first wins over the hint", 6, true, 10, 6},
	    {"port node after a mouse that failed", 7, false, 20, 7},
	    {"port node after an attached mouse", 3, false, 0, 12},
	    {"port node without interrupt takes the hint", 0, true, 9, 9},
	};
	int saved = hintmode;
	// The ISA bus keeps the lines of a detached node set aside.
	std::vector<int> claimed;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		fake_i8042::Model model;
		fake_i8042::Installed installed{&model};
		std::vector<std::string> hints;
		if (c.hint != 0)
			hints.push_back("hint.psm.0.irq=" + std::to_string(c.hint));
		StaticEnv env(hints);
		hintmode = 0;
		hints_reset_for_test();

		device_t port = nullptr;
		auto add_port = [&] {
			port = BUS_ADD_CHILD(isa, 0, "psmcpnp", 0);
			ASSERT_NE(port, nullptr);
			ASSERT_EQ(BUS_WRITE_IVAR(isa, port, ISA_IVAR_VENDORID, PNP0F13), 0);
			ASSERT_EQ(BUS_WRITE_IVAR(isa, port, ISA_IVAR_LOGICALID, PNP0F13), 0);
			if (c.pnp_irq > 0)
				ASSERT_EQ(bus_set_resource(port, SYS_RES_IRQ, 0, u_long(c.pnp_irq), 1), 0);
			EXPECT_EQ(device_probe_and_attach(port), 0);
		};
		if (c.pnp_irq >= 0 && c.port_first)
			add_port();
		device_t kbdc = BUS_ADD_CHILD(isa, 0, "atkbdc", 0);
		ASSERT_NE(kbdc, nullptr);
		ASSERT_EQ(device_probe_and_attach(kbdc), 0);
		if (c.pnp_irq >= 0 && !c.port_first)
			add_port();

		device_t psm = device_find_child(kbdc, "psm", 0);
		ASSERT_NE(psm, nullptr);
		if (c.want == 0) {
			EXPECT_FALSE(device_is_attached(psm));
		} else {
			ASSERT_TRUE(device_is_attached(psm));
			auto *sc = static_cast<psm_softc *>(device_get_softc(psm));
			ASSERT_NE(sc->intr, nullptr);
			EXPECT_EQ(rman_get_start(sc->intr), u_long(c.want));
			EXPECT_EQ(bus_get_resource_start(psm, SYS_RES_IRQ, KBDC_RID_AUX),
				  u_long(c.want));
		}

		EXPECT_EQ(device_delete_child(isa, kbdc), 0);
		if (port != nullptr) {
			claimed.push_back(int(bus_get_resource_start(port, SYS_RES_IRQ, 0)));
			EXPECT_EQ(device_delete_child(isa, port), 0);
		}
		// Every other line is free again: the mouse and the port gave theirs back.
		for (int irq = 0; irq <= 15; irq++) {
			if (std::find(claimed.begin(), claimed.end(), irq) != claimed.end())
				continue;
			resource *r = rman_reserve_resource(&owner_irqs, irq, irq, 1, 0, nullptr);
			EXPECT_NE(r, nullptr) << irq;
			if (r != nullptr)
				EXPECT_EQ(rman_release_resource(r), 0);
		}
	}
	hintmode = saved;
	hints_reset_for_test();
}

} // namespace
