// The branch routers' slot maps: the logical slot of a bus and device on
// each board's map, and the completion of RE-Dunmel's and RE-Effrin's maps
// from a model of the PCI device list and configuration space (root ports
// with cards behind them, a forwarding-processor device, the card whose
// presence resets the PCI-X bridge).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "dev/pci/pcivar.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_slotmap.h"
#include "cmos_model.h"

using namespace kernel;

namespace {

struct SlotPci {
	std::vector<pci_conf_entry> list;
	int list_error = 0;
	// Configuration space by (bus, slot, func): 256 bytes each.
	std::map<std::tuple<int, int, int>, std::vector<uint8_t>> cfg;
	struct write {
		int bus, slot, func, reg;
		uint32_t value;
		bool operator==(const write &) const = default;
	};
	std::vector<write> writes;

	void add(int bus, int slot, int func, uint16_t vendor, uint16_t device, bool listed = true)
	{
		std::vector<uint8_t> &c = cfg[{bus, slot, func}];
		c.assign(256, 0);
		std::memcpy(&c[0], &vendor, 2);
		std::memcpy(&c[2], &device, 2);
		if (listed) {
			pci_conf_entry e{};
			e.pc_sel = {uint8_t(bus), uint8_t(slot), uint8_t(func)};
			e.pc_vendor = vendor;
			e.pc_device = device;
			list.push_back(e);
		}
	}
	void set(int bus, int slot, int func, int reg, uint32_t v, int width)
	{
		std::memcpy(&cfg[{bus, slot, func}][reg], &v, width);
	}
};
SlotPci slot_pci;

int
slot_list(pci_conf_entry *buf, int max, int *count)
{
	*count = 0;
	if (slot_pci.list_error != 0)
		return slot_pci.list_error;
	for (const pci_conf_entry &e : slot_pci.list)
		if (*count < max)
			buf[(*count)++] = e;
	return 0;
}

uint32_t
slot_read(int bus, int slot, int func, int reg, int width)
{
	auto it = slot_pci.cfg.find({bus, slot, func});
	if (it == slot_pci.cfg.end())
		return width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffffu;
	uint32_t v = 0;
	std::memcpy(&v, &it->second[reg], width);
	return v;
}

void
slot_write(int bus, int slot, int func, int reg, uint32_t value, int width)
{
	slot_pci.writes.push_back({bus, slot, func, reg, value});
	auto it = slot_pci.cfg.find({bus, slot, func});
	if (it != slot_pci.cfg.end())
		std::memcpy(&it->second[reg], &value, width);
}

const re_pci_access slot_access = {slot_list, slot_read, slot_write};

class SlotMaps : public ::testing::Test {
protected:
	re_phys_to_logical cosmet[8];
	re_pcie_phys_to_logical fenlow[6], gossin[8];
	const re_pci_access *saved_ops = re_pci_access_ops;
	void SetUp() override
	{
		host_kernel_init();
		std::memcpy(cosmet, cosmet_phys_to_logical, sizeof(cosmet));
		std::memcpy(fenlow, fenlow_pcie_phys_to_logical, sizeof(fenlow));
		std::memcpy(gossin, gossin_pcie_phys_to_logical, sizeof(gossin));
		slot_pci = SlotPci{};
		re_pci_access_ops = &slot_access;
		vlx_product_simulation = 0;
	}
	void TearDown() override
	{
		std::memcpy(cosmet_phys_to_logical, cosmet, sizeof(cosmet));
		std::memcpy(fenlow_pcie_phys_to_logical, fenlow, sizeof(fenlow));
		std::memcpy(gossin_pcie_phys_to_logical, gossin, sizeof(gossin));
		re_pci_access_ops = saved_ops;
		this_re = nullptr;
		vlx_product_simulation = 0;
		host_set_port_handler(nullptr);
	}
};

} // namespace

TEST_F(SlotMaps, LogicalSlotOfEachBoard)
{
	const struct {
		const re_data *re;
		int bus, device, slot;
	} rows[] = {
		{&re_nuvet_data, 2, 0x0f, 0},
		{&re_nuvet_data, 3, 0x0b, 4},
		{&re_corrin_data, 3, 0x09, 6},
		{&re_nuvet_data, 4, 0x00, 255},		// not on the map
		{&re_sellow_data, 1, 0x0f, 0},
		{&re_sellow_data, 2, 0x0f, 255},
		{&re_dunmel_data, 5, 0x0e, 3},
		{&re_effrin_data, 5, 0x0d, 6},
		{&re_brastel_data, 1, 0x0f, 4},
		{&re_crovin_data, 1, 0x0f, 6},
		{&re_crovin_data, 1, 0x0a, 5},
		{&ulvar_data, 3, 0x0b, 0},		// no map
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.re->assembly_id << " " << r.bus << ":" << r.device);
		this_re = r.re;
		EXPECT_EQ(pci_get_logical_slot(r.bus, r.device), r.slot);
	}
	// A simulated product answers from the device number alone.
	this_re = &re_nuvet_data;
	vlx_product_simulation = 1;
	int saved_type = vlx_product_type;
	vlx_product_type = 16;
	EXPECT_EQ(pci_get_logical_slot(3, 0x0b), 0);
	vlx_product_type = 5;
	EXPECT_EQ(pci_get_logical_slot(3, 0x0b), 3);
	vlx_product_type = saved_type;
}

// A supported card behind root-port function 1 gives the PCIe entries of
// its bus that function's slot; a forwarding-processor device moves every
// slot-map pair to its bus and ends the walk.
TEST_F(SlotMaps, DunmelWalkCompletesTheMaps)
{
	this_re = &re_effrin_data;
	slot_pci.add(0, 0x1c, 1, 0x8086, 0x2662);
	slot_pci.set(0, 0x1c, 1, 0x19, 6, 1);
	slot_pci.add(6, 0, 0, 0x11ab, 0x4362, false);
	slot_pci.add(0, 0x1c, 2, 0x8086, 0x2664);
	slot_pci.set(0, 0x1c, 2, 0x19, 7, 1);
	slot_pci.add(7, 0, 0, 0x10ec, 0x8139, false);	// not a supported vendor
	slot_pci.add(6, 0x0a, 0, 0x8086, 0x8500);
	slot_pci.add(0x10, 1, 0, 0x177d, 0x0003);	// after the end of the walk
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), 0);
	EXPECT_EQ(gossin_pcie_phys_to_logical[5].slot, 6);	// (6, 0)
	EXPECT_EQ(gossin_pcie_phys_to_logical[6].slot, 0xff);	// (7, 0) unchanged
	EXPECT_EQ(gossin_pcie_phys_to_logical[0].slot, 0);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(cosmet_phys_to_logical[i].bus, 6) << i;
	EXPECT_EQ(cosmet_phys_to_logical[7].bus, 0xff);
	EXPECT_EQ(cosmet_phys_to_logical[1].device, 0x0a);
	EXPECT_TRUE(slot_pci.writes.empty());
}

// A forwarding-processor device on bus 0xff cannot be named by the map,
// whose end that bus marks: it is passed over, the map keeps its slots,
// and a later supported device still completes it.
TEST_F(SlotMaps, DunmelWalkPassesOverTheEndBus)
{
	this_re = &re_dunmel_data;
	slot_pci.add(0xff, 0x0a, 0, 0x8086, 0x8500);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), 0);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(cosmet_phys_to_logical[i].bus, cosmet[i].bus) << i;
	EXPECT_EQ(pci_get_logical_slot(5, 0x0e), 3);

	slot_pci.add(6, 0x0a, 0, 0x1057, 0x18c1);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), 0);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(cosmet_phys_to_logical[i].bus, 6) << i;
	EXPECT_EQ(cosmet_phys_to_logical[7].bus, 0xff);
	EXPECT_EQ(pci_get_logical_slot(6, 0x0e), 3);
}

TEST_F(SlotMaps, DunmelWalkErrors)
{
	this_re = &re_dunmel_data;
	// A root-port function beyond the slots ends the walk with 1.
	slot_pci.add(0, 0x1c, 5, 0x8086, 0x2660);
	slot_pci.add(6, 0x0a, 0, 0x8086, 0x8500);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), 1);
	EXPECT_EQ(cosmet_phys_to_logical[0].bus, 2);

	// No device behind a root port: ENODEV, and the walk goes on.
	slot_pci = SlotPci{};
	slot_pci.add(0, 0x1c, 0, 0x8086, 0x2660);
	slot_pci.set(0, 0x1c, 0, 0x19, 4, 1);
	slot_pci.add(6, 0x0a, 0, 0x8086, 0x8500);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), ENODEV);
	EXPECT_EQ(cosmet_phys_to_logical[0].bus, 6);

	// A list that cannot be read is the result.
	slot_pci = SlotPci{};
	slot_pci.list_error = EINVAL;
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), EINVAL);
}

// The card at 3:1.0 makes the walk reset the PCI-X bridge's secondary bus
// with the card's base addresses and command kept.
TEST_F(SlotMaps, BridgeResetKeepsTheCardsRegisters)
{
	this_re = &re_dunmel_data;
	slot_pci.add(1, 0, 2, 0x8086, 0x0329, false);
	slot_pci.set(1, 0, 2, 0x3e, 0x0003, 2);
	slot_pci.add(3, 1, 0, 0x177d, 0x0003);
	slot_pci.set(3, 1, 0, 0x10, 0xfe000000, 4);
	slot_pci.set(3, 1, 0, 0x18, 0xfd000000, 4);
	slot_pci.set(3, 1, 0, 0x04, 0x00000006, 4);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), 0);
	using W = SlotPci::write;
	const std::vector<W> want = {
		{1, 0, 2, 0x40, 0x4400},
		{1, 0, 2, 0x3e, 0x0043},
		{1, 0, 2, 0x3e, 0x0003},
		{3, 1, 0, 0x10, 0xfe000000},
		{3, 1, 0, 0x18, 0xfd000000},
		{3, 1, 0, 0x04, 0x00000206},
	};
	EXPECT_EQ(slot_pci.writes, want);

	// Without the bridge nothing is written and the walk ends with ENODEV.
	slot_pci = SlotPci{};
	slot_pci.add(3, 1, 0, 0x177d, 0x0003);
	EXPECT_EQ(re_dunmel_get_pci_dev_info(), ENODEV);
	EXPECT_TRUE(slot_pci.writes.empty());
}

// The late hook installs the boot list once, whatever the walk found.
TEST_F(SlotMaps, ReconfigSetsTheBootListOnce)
{
	this_re = &re_dunmel_data;
	vlxtest::cmos = vlxtest::FakeCmos{};
	host_set_port_handler(&vlxtest::cmos_ports);
	slot_pci.list_error = EINVAL;
	EXPECT_EQ(re_dunmel_reconfig(), 0);
	EXPECT_EQ(re_dunmel_get_bootlist(), 1);
	EXPECT_EQ(re_dunmel_get_bootdevs(), 0x38);
	EXPECT_EQ(re_dunmel_get_nextboot(), 0);
	re_dunmel_set_bootdevs(0x08);
	EXPECT_EQ(re_dunmel_reconfig(), 0);
	EXPECT_EQ(re_dunmel_get_bootdevs(), 0x08);
}
