// The nexus, legacy and CPU buses: interrupt regions, device-memory
// addresses, resource requests answered at the top of the tree, and the
// base buses attached under the root bus.

#include "bus_fixture.h"
#include "machine/nexusvar.h"
#include "sys/pcpu.h"

#include <utility>
#include <vector>

using namespace kernel;

namespace {

using Ranges = std::vector<std::pair<u_long, u_long>>;

Ranges sources;	// vectors that have an interrupt source

bool
source_present(int vector)
{
	for (auto &r : sources)
		if (u_long(vector) >= r.first && u_long(vector) <= r.second)
			return true;
	return false;
}

int
record_region(void *arg, u_long start, u_long end)
{
	static_cast<Ranges *>(arg)->push_back({start, end});
	return 0;
}

struct RegionCase {
	Ranges sources;
	Ranges regions;
};

class IrqRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(IrqRegions, RunsOfVectorsWithSources)
{
	sources = GetParam().sources;
	Ranges got;
	EXPECT_EQ(nexus_irq_regions(source_present, record_region, &got), 0);
	EXPECT_EQ(got, GetParam().regions);
}

INSTANTIATE_TEST_SUITE_P(Table, IrqRegions, ::testing::Values(
    RegionCase{{{0, 15}, {16, 23}}, {{0, 23}}},
    RegionCase{{{0, 15}, {20, 23}}, {{0, 15}, {20, 23}}},
    RegionCase{{{250, 254}}, {{250, 254}}},
    RegionCase{{{3, 3}, {254, 254}}, {{3, 3}, {254, 254}}},
    RegionCase{{}, {}}));

std::vector<std::pair<uintptr_t, size_t>> mapped;
alignas(4096) char fake_window[8192];

void *
fake_mapdev(uintptr_t pa, size_t size)
{
	mapped.push_back({pa, size});
	return fake_window;
}

TEST(NexusMemory, FirstMegabyteUsesTheFixedMap)
{
	mapped.clear();
	nexus_md.mapdev = fake_mapdev;
	uintptr_t va = 0;
	EXPECT_EQ(nexus_map_memory(0xa0000, 0x20000, &va), 0);
	EXPECT_EQ(va, 0xc00a0000u);
	EXPECT_TRUE(mapped.empty());

	// Above the first megabyte: the page is mapped, the offset kept.
	EXPECT_EQ(nexus_map_memory(0xfebc0004, 4, &va), 0);
	ASSERT_EQ(mapped.size(), 1u);
	EXPECT_EQ(mapped[0].first, 0xfebc0000u);
	EXPECT_EQ(mapped[0].second, 8u);
	EXPECT_EQ(va, reinterpret_cast<uintptr_t>(fake_window) + 4);

	nexus_md.mapdev = nullptr;
	EXPECT_EQ(nexus_map_memory(0xfebc0004, 4, &va), ENXIO);
}

int intr_flags;
int
record_intr(const char *, int, driver_intr_t *, void *, int flags, void **cookiep)
{
	intr_flags = flags;
	*cookiep = &intr_flags;
	return 0;
}

// Root, nexus, legacy and CPU buses, built once per process: the nexus
// owns the machine's resource spaces.
device_t
nexus_world()
{
	static device_t nexus;
	if (nexus != nullptr)
		return nexus;
	bus_world_init();
	sources = {{0, 15}};
	nexus_md.intr_source_present = source_present;
	nexus_md.intr_add_handler = record_intr;
	EXPECT_EQ(devclass_add_driver(root_devclass, &nexus_driver), 0);
	EXPECT_EQ(devclass_add_driver(devclass_create("nexus"), &legacy_driver), 0);
	EXPECT_EQ(devclass_add_driver(devclass_create("legacy"), &cpu_driver), 0);
	host_console_clear();
	nexus = device_add_child(root_bus, "nexus", 0);
	EXPECT_EQ(device_probe_and_attach(nexus), 0);
	return nexus;
}

TEST(BaseBuses, AttachUnderTheRootBus)
{
	device_t nexus = nexus_world();
	EXPECT_EQ(device_get_state(nexus), DS_ATTACHED);
	device_t legacy = device_find_child(nexus, "legacy", 0);
	ASSERT_NE(legacy, nullptr);
	EXPECT_EQ(device_get_state(legacy), DS_ATTACHED);
	EXPECT_STREQ(device_get_desc(legacy), "legacy system");
	device_t cpu = device_find_child(legacy, "cpu", 0);
	ASSERT_NE(cpu, nullptr);
	EXPECT_EQ(device_get_state(cpu), DS_ATTACHED);
	// Connection points for EISA and ISA exist even without their drivers:
	// unit 0 of each, added here unless another bus made it first (the ISA
	// cases of this program make isa0 under a bus of their own).
	EXPECT_NE(device_find_child(legacy, "eisa", 0), nullptr);
	device_t isa0 = devclass_get_device(devclass_find("isa"), 0);
	ASSERT_NE(isa0, nullptr);
	if (device_get_parent(isa0) != legacy)
		EXPECT_STREQ(device_get_name(device_get_parent(isa0)), "isaowner");
	// Only the CPU speaks; the nexus and the legacy bus are quiet.
	static std::string boot = host_console_text();
	EXPECT_NE(boot.find("cpu0 on motherboard\n"), std::string::npos) << boot;
	EXPECT_EQ(boot.find("nexus0"), std::string::npos) << boot;
	EXPECT_EQ(boot.find("legacy0"), std::string::npos) << boot;

	uintptr_t v = 0;
	EXPECT_EQ(BUS_READ_IVAR(legacy, cpu, 0, &v), 0);
	EXPECT_EQ(static_cast<int>(v), -1);	// no PCI bus behind it
	EXPECT_EQ(BUS_WRITE_IVAR(legacy, cpu, 0, 2), 0);
	EXPECT_EQ(BUS_READ_IVAR(legacy, cpu, 0, &v), 0);
	EXPECT_EQ(v, 2u);
	EXPECT_EQ(BUS_WRITE_IVAR(legacy, cpu, 0, static_cast<uintptr_t>(-1)), 0);
	EXPECT_EQ(BUS_READ_IVAR(legacy, cpu, 3, &v), ENOENT);

	// A device on the CPU bus reaches its CPU's per-CPU data.
	device_t freq = BUS_ADD_CHILD(cpu, 0, "cpufreq", -1);
	ASSERT_NE(freq, nullptr);
	EXPECT_EQ(BUS_READ_IVAR(cpu, freq, 1, &v), 0);
	EXPECT_EQ(reinterpret_cast<pcpu *>(v), pcpu_find(0));
	EXPECT_EQ(pcpu_find(0)->pc_device, freq);
	EXPECT_EQ(BUS_READ_IVAR(cpu, freq, 0, &v), ENOENT);
	EXPECT_EQ(device_delete_child(cpu, freq), 0);
}

TEST(BaseBuses, LegacyStepsAsideForAcpi)
{
	device_t nexus = nexus_world();
	device_t acpi = BUS_ADD_CHILD(nexus, 0, "acpi", 0);
	ASSERT_NE(acpi, nullptr);
	acpi->state = DS_ALIVE;	// as if an ACPI driver had won its probe
	device_t legacy1 = BUS_ADD_CHILD(nexus, 1, "legacy", 1);
	ASSERT_NE(legacy1, nullptr);
	EXPECT_EQ(device_probe_and_attach(legacy1), ENXIO);
	EXPECT_TRUE(legacy1->children.empty());
	acpi->state = DS_NOTPRESENT;
	EXPECT_EQ(device_delete_child(nexus, legacy1), 0);
	EXPECT_EQ(device_delete_child(nexus, acpi), 0);
}

TEST(BaseBuses, NexusAnswersResourceRequests)
{
	device_t nexus = nexus_world();
	device_t dev = BUS_ADD_CHILD(nexus, 0, "tnx", -1);
	ASSERT_NE(dev, nullptr);
	int rid = 0;
	// Default request without an entry: nothing.
	EXPECT_EQ(bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, 0), nullptr);
	EXPECT_EQ(bus_get_resource(dev, SYS_RES_IOPORT, 0, nullptr, nullptr), ENOENT);

	ASSERT_EQ(bus_set_resource(dev, SYS_RES_IOPORT, 0, 0x3f8, 8), 0);
	ASSERT_EQ(bus_set_resource(dev, SYS_RES_IRQ, 0, 4, 1), 0);
	device_set_flags(dev, 0x10);
	host_console_clear();
	device_print_child(nexus, dev);
	EXPECT_EQ(std::string(host_console_text()),
	    device_get_nameunit(dev) + std::string(":  not found\n"));	// not alive yet
	dev->state = DS_ALIVE;
	host_console_clear();
	device_print_child(nexus, dev);
	EXPECT_EQ(std::string(host_console_text()),
	    device_get_nameunit(dev) + std::string(" at port 0x3f8-0x3ff irq 4 flags 0x10 on motherboard\n"));
	dev->state = DS_NOTPRESENT;

	resource *port = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, RF_ACTIVE);
	ASSERT_NE(port, nullptr);
	EXPECT_EQ(rman_get_start(port), 0x3f8u);
	EXPECT_EQ(rman_get_end(port), 0x3ffu);
	EXPECT_EQ(rman_get_bustag(port), NEXUS_BUS_SPACE_IO);
	EXPECT_EQ(rman_get_bushandle(port), 0x3f8u);
	EXPECT_TRUE(rman_get_flags(port) & RF_ACTIVE);
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_IOPORT, rid, port), 0);

	rid = 1;
	resource *mem = bus_alloc_resource(dev, SYS_RES_MEMORY, &rid, 0xa0000, 0xbffff, 0x20000,
	    RF_ACTIVE);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(rman_get_virtual(mem)), 0xc00a0000u);
	EXPECT_EQ(rman_get_bushandle(mem), 0xc00a0000u);
	EXPECT_EQ(rman_get_bustag(mem), NEXUS_BUS_SPACE_MEM);
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_MEMORY, rid, mem), 0);

	EXPECT_EQ(bus_alloc_resource(dev, 9, &rid, 0, 10, 1, 0), nullptr);
	// IRQ 40 has no source: the interrupt manager has no region there.
	EXPECT_EQ(bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 40, 40, 1, 0), nullptr);

	struct {
		u_int rflags;
		int excl;
	} cases[] = {{0, INTR_EXCL}, {RF_SHAREABLE, 0}};
	for (auto &c : cases) {
		rid = 0;
		resource *irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1, c.rflags);
		ASSERT_NE(irq, nullptr);
		void *cookie = nullptr;
		EXPECT_EQ(bus_setup_intr(dev, irq, INTR_FAST, nullptr, nullptr, &cookie), 0);
		EXPECT_EQ(intr_flags & INTR_EXCL, c.excl);
		EXPECT_EQ(cookie, &intr_flags);
		EXPECT_EQ(bus_release_resource(dev, SYS_RES_IRQ, rid, irq), 0);
	}
	try {
		(void)bus_setup_intr(dev, nullptr, 0, nullptr, nullptr, nullptr);
		FAIL();
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "nexus_setup_intr: NULL irq resource!");
	}
	host_reset_panic();
	bus_delete_resource(dev, SYS_RES_IOPORT, 0);
	EXPECT_EQ(bus_get_resource(dev, SYS_RES_IOPORT, 0, nullptr, nullptr), ENOENT);
}

} // namespace
