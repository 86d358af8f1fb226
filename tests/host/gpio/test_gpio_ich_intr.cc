// The chipset's set-up from its LPC bridge, over a model of the bridge's
// configuration space and of the bus above it: the GPIO and PM bases of
// each supported bridge, the system-control interrupt given line 11,
// allocated shareable and handled by the chipset's handler, the ACPI
// control routing it there, and each failure of the interrupt set-up said
// and leaving the routing alone.
#include "gpio_fixture.h"

#include <cstring>
#include <string>

#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/interrupt.h"
#include "sys/rman.h"

using namespace kernel;
using namespace gpio_test;

namespace {

// The bridge's configuration space.
struct Cfg {
	uint8_t bytes[256] = {};
	uint16_t devid = ICH4_LPC;
} cfg;

uint32_t
cfg_read(device_t, int reg, int width)
{
	uint32_t v = 0;
	std::memcpy(&v, cfg.bytes + reg, size_t(width));
	return v;
}

void
cfg_write(device_t, int reg, uint32_t v, int width)
{
	std::memcpy(cfg.bytes + reg, &v, size_t(width));
}

uint16_t
cfg_device(device_t)
{
	return cfg.devid;
}

constexpr gpio_lpc_cfg cfg_ops = {cfg_read, cfg_write, cfg_device};

// The bus above the bridge: what the set-up asks of it, and which step
// fails.
struct Above {
	int set_type = -1, set_rid = -1;
	u_long set_start = 0, set_count = 0;
	u_int alloc_flags = 0;
	driver_intr_t *handler = nullptr;
	int intr_flags = 0;
	int fail_at = 0;	// 1 set, 2 allocate, 3 handler
} above;
rman irqs;

int
set_resource(device_t, device_t, int type, int rid, u_long start, u_long count)
{
	if (above.fail_at == 1)
		return EINVAL;
	above.set_type = type;
	above.set_rid = rid;
	above.set_start = start;
	above.set_count = count;
	return 0;
}

resource *
alloc_resource(device_t, device_t child, int type, int *rid, u_long, u_long, u_long count,
    u_int flags)
{
	if (above.fail_at == 2 || type != SYS_RES_IRQ || *rid != above.set_rid)
		return nullptr;
	above.alloc_flags = flags;
	return rman_reserve_resource(&irqs, above.set_start, above.set_start + count - 1, count,
	    flags, child);
}

int
setup_intr(device_t, device_t, resource *, int flags, driver_intr_t *intr, void *, void **cookie)
{
	if (above.fail_at == 3)
		return ENXIO;
	above.handler = intr;
	above.intr_flags = flags;
	*cookie = nullptr;
	return 0;
}

int
probe(device_t)
{
	return 0;
}

int
attach(device_t)
{
	return 0;
}

kobj_method above_methods[] = {
	KOBJMETHOD(device_probe, probe),
	KOBJMETHOD(device_attach, attach),
	KOBJMETHOD(bus_set_resource, set_resource),
	KOBJMETHOD(bus_alloc_resource, alloc_resource),
	KOBJMETHOD(bus_setup_intr, setup_intr),
	KOBJMETHOD_END,
};
driver_t above_driver = {"ichabove", above_methods, 0, nullptr, 0, nullptr};

struct GpioIchIntr : GpioFixture {
	const gpio_lpc_cfg *saved = gpio_lpc;
	device_t bridge = nullptr;
	GpioIchIntr()
	{
		host_kernel_init();
		cninit();
		if (root_bus == nullptr)
			EXPECT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
		static device_t parent;
		if (parent == nullptr) {
			irqs.rm_start = 0;
			irqs.rm_end = 15;
			irqs.rm_type = RMAN_ARRAY;
			irqs.rm_descr = "irqs";
			EXPECT_EQ(rman_init(&irqs), 0);
			EXPECT_EQ(rman_manage_region(&irqs, 0, 15), 0);
			EXPECT_EQ(devclass_add_driver(root_devclass, &above_driver), 0);
			parent = device_add_child(root_bus, "ichabove", -1);
			EXPECT_EQ(device_probe_and_attach(parent), 0);
		}
		bridge = device_add_child(parent, "ichbridge", -1);
		cfg = Cfg{};
		above = Above{};
		gpio_lpc = &cfg_ops;
		cfg_write(nullptr, 0x40, 0x0401, 4);	// PM base, I/O space bit
		cfg_write(nullptr, 0x44, 0x10, 1);	// ACPI control, SCI routing 0
		cfg_write(nullptr, 0x48, 0x0581, 4);	// the ICH6 GPIO base
		cfg_write(nullptr, 0x58, 0x0501, 4);	// the earlier parts' GPIO base
		host_console_clear();
	}
	~GpioIchIntr() override
	{
		gpio_lpc = saved;
		if (bridge != nullptr)
			(void)device_delete_child(device_get_parent(bridge), bridge);
	}
};

TEST_F(GpioIchIntr, TheSystemControlInterruptOnLineEleven)
{
	struct {
		uint16_t devid;
		u_int gpio_base;
		const gpio_chip_ops *ops;
	} bridges[] = {
		{ICH2_LPC, 0x500, &gpio_ich2_callbacks}, {ICH4_LPC, 0x500, &gpio_ich4_callbacks},
		{ESB_LPC, 0x500, &gpio_ich4_callbacks}, {ICH5_LPC, 0x500, &gpio_ich6_callbacks},
		{ICH6_LPC, 0x580, &gpio_ich6_callbacks},
	};
	for (auto &b : bridges) {
		SCOPED_TRACE(b.devid);
		GpioFixture::clear();
		above = Above{};
		cfg.devid = b.devid;
		cfg_write(nullptr, 0x44, 0x10, 1);
		gpio_ichx_dev_init(bridge);
		EXPECT_EQ(gpio_chip_callbacks[GPIO_CHIP_LPC], b.ops);
		EXPECT_EQ(gpio_iobase[GPIO_CHIP_LPC], b.gpio_base);
		EXPECT_EQ(gpio_pmbase[GPIO_CHIP_LPC], 0x400u);
		EXPECT_EQ(lpc_dev, bridge);
		EXPECT_EQ(above.set_type, SYS_RES_IRQ);
		EXPECT_EQ(above.set_rid, 0);
		EXPECT_EQ(above.set_start, 11u);
		EXPECT_EQ(above.set_count, 1u);
		EXPECT_TRUE(above.alloc_flags & RF_SHAREABLE);
		EXPECT_EQ(above.handler, ichx_sci_handler);
		EXPECT_TRUE(above.intr_flags & INTR_TYPE_MISC);
		EXPECT_EQ(cfg.bytes[0x44], 0x12) << "routed to line 11, the rest kept";
		EXPECT_EQ(std::string(host_console_text()).find("can't"), std::string::npos);
		host_console_clear();
	}
}

TEST_F(GpioIchIntr, FailuresAreSaidAndRouteNothing)
{
	const char *said[] = {"gpio_ichx_dev_init: can't set the interrupt resource\n",
		"gpio_ichx_dev_init: can't allocate interrupt\n",
		"gpio_ichx_dev_init: can't set interrupt handler\n"};
	for (int step = 1; step <= 3; step++) {
		SCOPED_TRACE(step);
		above = Above{};
		above.fail_at = step;
		host_console_clear();
		gpio_ichx_dev_init(bridge);
		EXPECT_STREQ(host_console_text(), said[step - 1]);
		EXPECT_EQ(cfg.bytes[0x44], 0x10);
		EXPECT_EQ(above.handler, nullptr);
	}
	// A bridge of another kind: nothing at all.
	GpioFixture::clear();
	cfg.devid = 0x2918;
	above = Above{};
	gpio_ichx_dev_init(bridge);
	EXPECT_EQ(gpio_chip_callbacks[GPIO_CHIP_LPC], nullptr);
	EXPECT_EQ(above.set_type, -1);
}

} // namespace
