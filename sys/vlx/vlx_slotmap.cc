// The slot maps of the branch-router boards and their completion at
// start-up on RE-Dunmel and RE-Effrin.

#include "vlx/vlx_slotmap.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"

namespace kernel {

constinit const re_phys_to_logical halvek_phys_to_logical[] = {{1, 0x0f}, {0xff, 0}};
constinit const re_phys_to_logical belsar_cadrun_phys_to_logical[] = {{2, 0x0f}, {3, 0x0e},
	{3, 0x0d}, {3, 0x0c}, {3, 0x0b}, {3, 0x0a}, {3, 0x09}, {0xff, 0}};
re_phys_to_logical cosmet_phys_to_logical[] = {{2, 0x0f}, {5, 0x0a}, {5, 0x0c}, {5, 0x0e},
	{5, 0x09}, {5, 0x0b}, {5, 0x0d}, {0xff, 0}};
constinit const re_phys_to_logical doveth_phys_to_logical[] = {{2, 0x01}, {1, 0x0e}, {1, 0x0d},
	{1, 0x0c}, {1, 0x0f}, {0xff, 0}};
constinit const re_phys_to_logical elsket_phys_to_logical[] = {{2, 0x01}, {1, 0x0e}, {1, 0x0d},
	{1, 0x0c}, {1, 0x0b}, {1, 0x0a}, {1, 0x0f}, {0xff, 0}};
re_pcie_phys_to_logical fenlow_pcie_phys_to_logical[] = {{2, 2, 0}, {2, 3, 0}, {3, 1, 0x7f},
	{4, 0, 0xff}, {5, 0, 0xff}, {0xff, 0, 0}};
re_pcie_phys_to_logical gossin_pcie_phys_to_logical[] = {{2, 2, 0}, {2, 3, 0}, {3, 1, 0x7f},
	{4, 0, 0xff}, {5, 0, 0xff}, {6, 0, 0xff}, {7, 0, 0xff}, {0xff, 0, 0}};
constinit const uint8_t cosmet_pcie_func_to_slot_map[4] = {3, 6, 2, 5};
constinit const uint16_t pcie_vendor_support_tbl[2] = {0x1148, 0x11ab};
constinit const uint32_t pci_dev_vendor_support_tbl[4] = {0x85008086, 0x18c11057, 0x300110b5,
	0x00021172};

int
pci_get_logical_slot(int bus, int device)
{
	if (vlx_product_simulation)
		return vlx_product_type == 16 ? 0 : device % 4;
	auto *map = static_cast<const re_phys_to_logical *>(
	    this_re != nullptr ? this_re->phys_to_logical : nullptr);
	if (map == nullptr)
		return 0;
	for (int slot = 0; map[slot].bus != RE_SLOT_MAP_LAST; slot++)
		if (map[slot].bus == bus && map[slot].device == device)
			return slot;
	return 255;
}

namespace {

int
pci_list(pci_conf_entry *buf, int max, int *count)
{
	pci_getconf_req req{};
	req.match_buf_len = uint32_t(max) * sizeof(pci_conf_entry);
	req.matches = buf;
	*count = 0;
	int error = pci_get_bulk_dev_info(&req);
	if (error == 0)
		*count = int(req.num_matches);
	return error;
}

uint32_t
pci_read(int bus, int slot, int func, int reg, int width)
{
	device_t d = pci_find_bsf(uint8_t(bus), uint8_t(slot), uint8_t(func));
	if (d == nullptr)
		return width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffffu;
	return pci_read_config(d, reg, width);
}

void
pci_write(int bus, int slot, int func, int reg, uint32_t value, int width)
{
	device_t d = pci_find_bsf(uint8_t(bus), uint8_t(slot), uint8_t(func));
	if (d != nullptr)
		pci_write_config(d, reg, value, width);
}

constexpr re_pci_access pci_access = {pci_list, pci_read, pci_write};

bool
present(int bus, int slot, int func)
{
	return (re_pci_access_ops->read(bus, slot, func, 0, 2) & 0xffff) != 0xffff;
}

// The maps of this board that the walk completes: the descriptor names
// them, and only the writable tables can be completed.
re_phys_to_logical *
dunmel_slot_map()
{
	const void *m = this_re != nullptr ? this_re->phys_to_logical : nullptr;
	return m == cosmet_phys_to_logical ? cosmet_phys_to_logical : nullptr;
}

re_pcie_phys_to_logical *
dunmel_pcie_map()
{
	const void *m = this_re != nullptr ? this_re->pcie_phys_to_logical : nullptr;
	if (m == fenlow_pcie_phys_to_logical)
		return fenlow_pcie_phys_to_logical;
	if (m == gossin_pcie_phys_to_logical)
		return gossin_pcie_phys_to_logical;
	return nullptr;
}

constexpr int PCI_DEV_RECORDS = 48;
constexpr uint8_t PCIE_ROOT_PORT_DEVICE = 0x1c;

} // namespace

const re_pci_access *re_pci_access_ops = &pci_access;

int
re_reconfig_pxh()
{
	const re_pci_access *p = re_pci_access_ops;
	constexpr int BR_BUS = 1, BR_SLOT = 0, BR_FUNC = 2, CARD_BUS = 3, CARD_SLOT = 1;
	if (!present(BR_BUS, BR_SLOT, BR_FUNC) || !present(CARD_BUS, CARD_SLOT, 0))
		return ENODEV;
	p->write(BR_BUS, BR_SLOT, BR_FUNC, 0x40, 0x4400, 2);
	uint32_t bar0 = p->read(CARD_BUS, CARD_SLOT, 0, 0x10, 4);
	uint32_t bar2 = p->read(CARD_BUS, CARD_SLOT, 0, 0x18, 4);
	uint32_t cmd = p->read(CARD_BUS, CARD_SLOT, 0, 0x04, 4);
	uint32_t ctl = p->read(BR_BUS, BR_SLOT, BR_FUNC, 0x3e, 2);
	constexpr uint32_t SECONDARY_BUS_RESET = 0x40;
	p->write(BR_BUS, BR_SLOT, BR_FUNC, 0x3e, ctl | SECONDARY_BUS_RESET, 2);
	DELAY(1000);
	p->write(BR_BUS, BR_SLOT, BR_FUNC, 0x3e, ctl & ~SECONDARY_BUS_RESET, 2);
	DELAY(1000);
	p->write(CARD_BUS, CARD_SLOT, 0, 0x10, bar0, 4);
	p->write(CARD_BUS, CARD_SLOT, 0, 0x18, bar2, 4);
	p->write(CARD_BUS, CARD_SLOT, 0, 0x04, cmd | 0x200, 4);
	return 0;
}

int
re_dunmel_get_pci_dev_info()
{
	const re_pci_access *p = re_pci_access_ops;
	auto *recs = static_cast<pci_conf_entry *>(
	    malloc(PCI_DEV_RECORDS * sizeof(pci_conf_entry), M_TEMP, M_WAITOK | M_ZERO));
	if (recs == nullptr)
		return ENOMEM;
	int n = 0;
	int result = p->list(recs, PCI_DEV_RECORDS, &n);
	re_phys_to_logical *slots = dunmel_slot_map();
	re_pcie_phys_to_logical *pcie = dunmel_pcie_map();
	for (int i = 0; i < n; i++) {
		const pci_conf_entry &r = recs[i];
		const pci_bsf &at = r.pc_sel;
		if (at.bus == 0 && at.slot == PCIE_ROOT_PORT_DEVICE) {
			if (at.func > 4) {
				printf("PCI-E function number > # of slots.\n");
				result = 1;
				break;
			}
			if (!present(0, at.slot, at.func)) {
				result = ENODEV;
				continue;
			}
			int secondary = int(p->read(0, at.slot, at.func, 0x19, 1) & 0xff);
			if (!present(secondary, 0, 0)) {
				result = ENODEV;
				continue;
			}
			uint16_t vendor = uint16_t(p->read(secondary, 0, 0, 0, 2));
			bool supported = false;
			for (uint16_t v : pcie_vendor_support_tbl)
				supported |= v == vendor;
			// Function 4 has no slot of its own in the table.
			if (supported && pcie != nullptr && at.func < 4)
				for (re_pcie_phys_to_logical *e = pcie; e->bus != RE_SLOT_MAP_LAST; e++)
					if (e->bus == secondary)
						e->slot = cosmet_pcie_func_to_slot_map[at.func];
			continue;
		}
		uint32_t id = uint32_t(r.pc_device) << 16 | r.pc_vendor;
		// Bus 0xff ends the map, so a device there cannot be put in it.
		bool supported = false;
		for (uint32_t v : pci_dev_vendor_support_tbl)
			supported |= v == id && at.bus != RE_SLOT_MAP_LAST;
		if (supported) {
			if (slots != nullptr)
				for (re_phys_to_logical *e = slots; e->bus != RE_SLOT_MAP_LAST; e++)
					e->bus = at.bus;
			break;
		}
		if (r.pc_vendor == 0x177d && r.pc_device == 0x0003) {
			int e = re_reconfig_pxh();
			if (e != 0) {
				result = e;
				break;
			}
		}
	}
	free(recs, M_TEMP);
	return result;
}

int
re_dunmel_reconfig()
{
	if (re_dunmel_get_pci_dev_info() != 0)
		printf("Could not get pci device information\n");
	re_dunmel_set_tarvo_bios_config();
	return 0;
}

} // namespace kernel
