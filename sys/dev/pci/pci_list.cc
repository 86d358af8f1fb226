// Lookups on the device list: by selector and by IDs, the bridge above a
// function, the platform's bulk listing, and the two /dev/pci services
// (re-programming a function from its record, its cached BARs).

#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Every service here works on the records linked from pci_devq. The selector lookup finds one
// record, from which the cached-BAR query copies recorded ranges and the re-programming path
// writes registers back to the hardware through the platform accessors. The bulk listing instead
// walks the queue by position and keeps an offset and the value of pci_generation in the caller's
// request, so a long list can be fetched in pieces and a change between two calls is noticed.
uint32_t pci_cfgregread(int bus, int slot, int func, int reg, int bytes);
void pci_cfgregwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes);

namespace {

// Linear scan on the full bus, slot and function triple; the callers turn the null result into
// ENODEV or a null device.
pci_dev_record *
pci_find_record(uint8_t bus, uint8_t slot, uint8_t func)
{
	for (pci_dev_record *d = pci_devq.first; d != nullptr; d = d->pci_links) {
		if (d->cfg.bus == bus && d->cfg.slot == slot && d->cfg.func == func)
			return d;
	}
	return nullptr;
}

} // namespace

device_t
pci_find_bsf(uint8_t bus, uint8_t slot, uint8_t func)
{
	pci_dev_record *d = pci_find_record(bus, slot, func);
	// A null answer does not tell an absent function from a record whose cfg.dev is null.
	return d != nullptr ? d->cfg.dev : nullptr;
}

// Stops at the first record in list order, so a second function with the same IDs cannot be
// reached this way.
device_t
pci_find_device(uint16_t vendor, uint16_t device)
{
	for (pci_dev_record *d = pci_devq.first; d != nullptr; d = d->pci_links) {
		if (d->cfg.vendor == vendor && d->cfg.device == device)
			return d->cfg.dev;
	}
	return nullptr;
}

pcicfgregs *
pci_devlist_get_parent(pcicfgregs *cfg)
{
	uint32_t i = 0;
	for (pci_dev_record *d = pci_devq.first; d != nullptr && i < pci_numdevs;
	     d = d->pci_links, i++) {
		pcicfgregs *c = &d->cfg;
		if (c->baseclass != PCIC_BRIDGE)
			continue;
		// Bus 0 has no PCI-PCI bridge above it, so its functions are answered with the host bridge
		// that itself sits on bus 0.
		if (cfg->bus == 0) {
			if (c->bus == 0 && c->subclass == PCIS_BRIDGE_HOST)
				return c;
			continue;
		}
		if (c->subclass != PCIS_BRIDGE_PCI || c->dev == nullptr)
			continue;
		// The secondary number is read from the bridge itself, not from the record, which is why a
		// bridge without a device was skipped. For a function on bus 2, the bridge whose register
		// reads 2 is the parent.
		uint32_t secbus = pci_read_config(c->dev, PCIR_SECBUS_1, 1);
		if (secbus == cfg->bus)
			return c;
	}
	return nullptr;
}

// Patterns are alternatives, while the flags inside one pattern must all hold: a pattern with the
// vendor and class flags needs both fields equal, and the first pattern that fits ends the search.
bool
pci_conf_match(pci_match_conf *matches, int num_matches, pci_conf_entry *e)
{
	for (int i = 0; i < num_matches; i++) {
		pci_match_conf *m = &matches[i];
		// A pattern without flags selects nothing, instead of matching every device.
		if (m->flags == 0)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_BUS) && e->pc_sel.bus != m->pc_sel.bus)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_DEV) && e->pc_sel.slot != m->pc_sel.slot)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_FUNC) && e->pc_sel.func != m->pc_sel.func)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_VENDOR) && e->pc_vendor != m->pc_vendor)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_DEVICE) && e->pc_device != m->pc_device)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_CLASS) && e->pc_class != m->pc_class)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_UNIT) && e->pd_unit != m->pd_unit)
			continue;
		if ((m->flags & PCI_GETCONF_MATCH_NAME) &&
		    strncmp(e->pd_name, m->pd_name, sizeof(e->pd_name)) != 0)
			continue;
		return true;
	}
	return false;
}

int
pci_get_bulk_dev_info(pci_getconf_req *cio)
{
	if (cio == nullptr)
		return EINVAL;
	cio->num_matches = 0;
	// Offset 0 starts a new listing, so the generation is compared only when a listing is being
	// continued. A stale one is reported through status with return value 0, and the caller has to
	// start over.
	if (cio->offset != 0 && cio->generation != pci_generation) {
		cio->status = PCI_GETCONF_LIST_CHANGED;
		return 0;
	}
	if (cio->offset >= pci_numdevs) {
		cio->status = PCI_GETCONF_LAST_DEVICE;
		return 0;
	}
	// Only whole entries are stored, so a buffer with space for two and a half counts as two. The
	// cap at pci_numdevs then keeps capacity no larger than the list.
	uint32_t room = cio->match_buf_len - cio->match_buf_len % sizeof(pci_conf_entry);
	if (room > sizeof(pci_conf_entry) * pci_numdevs)
		room = sizeof(pci_conf_entry) * pci_numdevs;
	uint32_t capacity = room / sizeof(pci_conf_entry);

	bool none = cio->num_patterns == 0 && cio->pat_buf_len == 0;
	bool both = cio->num_patterns != 0 && cio->pat_buf_len != 0;
	if (!none && !both) {
		printf("pci_ioctl: invalid GETCONF arguments\n");
		cio->status = PCI_GETCONF_ERROR;
		return EINVAL;
	}
	// The length must agree with the count because the matcher indexes the patterns by count
	// alone; a caller built with another structure layout is caught here.
	if (both && cio->pat_buf_len != cio->num_patterns * sizeof(pci_match_conf)) {
		printf("pci_ioctl: pat_buf_len %d != num_patterns (%d) * sizeof(struct "
		    "pci_match_conf) (%d)\npci_ioctl: pat_buf_len should be = %d\n",
		    cio->pat_buf_len, cio->num_patterns, int(sizeof(pci_match_conf)),
		    int(cio->num_patterns * sizeof(pci_match_conf)));
		printf("pci_ioctl: do your headers match your kernel?\n");
		cio->status = PCI_GETCONF_ERROR;
		return EINVAL;
	}

	uint32_t i = 0;
	pci_dev_record *d = pci_devq.first;
	for (; d != nullptr && i < pci_numdevs && cio->num_matches < capacity;
	     d = d->pci_links, i++) {
		if (i < cio->offset)
			continue;
		device_t dev = d->cfg.dev;
		// The name is filled in by the first listing that finds a driver attached, and the attempt
		// is repeated as long as pd_name is empty.
		if (dev != nullptr && device_get_driver(dev) != nullptr &&
		    d->conf.pd_name[0] == '\0') {
			strncpy(d->conf.pd_name, device_get_name(dev), sizeof(d->conf.pd_name));
			// strncpy adds no terminator when the name fills the field.
			d->conf.pd_name[sizeof(d->conf.pd_name) - 1] = '\0';
			d->conf.pd_unit = uint32_t(device_get_unit(dev));
		}
		if (none || pci_conf_match(cio->patterns, int(cio->num_patterns), &d->conf))
			cio->matches[cio->num_matches++] = d->conf;
	}
	// The offset counts positions walked, not matches. With room for two entries and matches at
	// positions 1 and 4, the loop ends with i at 5, and the next call resumes there.
	cio->offset = i;
	cio->generation = pci_generation;
	cio->status = d != nullptr && i < pci_numdevs ? PCI_GETCONF_MORE_DEVS :
	    PCI_GETCONF_LAST_DEVICE;
	return 0;
}

int
pci_get_cached_dev_info(pci_cached_info *info)
{
	if (info == nullptr)
		return EINVAL;
	pci_dev_record *d = pci_find_record(info->pc_sel.bus, info->pc_sel.slot,
	    info->pc_sel.func);
	if (d == nullptr)
		return ENODEV;
	// Registers without a resource entry must read as 0, so the array is cleared before the loop
	// fills in what was recorded.
	for (int i = 0; i < 6; i++)
		info->bar[i] = 0;
	for (int i = 0; i < d->cfg.nummaps && i < 6; i++) {
		resource_list_entry *rle = resource_list_find(&d->resources, SYS_RES_MEMORY,
		    PCIR_BAR(i));
		// Entries are keyed by type and register offset, and the type is not looked up here, so
		// both address spaces are tried.
		if (rle == nullptr)
			rle = resource_list_find(&d->resources, SYS_RES_IOPORT, PCIR_BAR(i));
		if (rle != nullptr)
			info->bar[i] = uint32_t(rle->start);
	}
	info->num_bars = d->cfg.nummaps;
	info->intline = d->cfg.intline;
	return 0;
}

int
pci_confreinit(pci_bsf *sel)
{
	if (sel == nullptr)
		return EINVAL;
	pci_dev_record *d = pci_find_record(sel->bus, sel->slot, sel->func);
	if (d == nullptr)
		return ENODEV;
	int b = sel->bus, s = sel->slot, f = sel->func;
	uint32_t cmd = pci_cfgregread(b, s, f, PCIR_COMMAND, 2);
	// If either decoder is on, the function is taken as configured and left untouched, with
	// success returned. Past this point both decoders are off, so the sizing pattern written below
	// claims no addresses.
	if (cmd & (PCIM_CMD_PORTEN | PCIM_CMD_MEMEN))
		return 0;
	for (int i = 0; i < d->cfg.nummaps; i++) {
		int reg = PCIR_BAR(i);
		uint32_t map = pci_cfgregread(b, s, f, reg, 4);
		// All ones is what a read of an absent function returns; this case is answered with 1, not
		// with an errno value.
		if (map == 0xffffffff)
			return 1;
		pci_cfgregwrite(b, s, f, reg, 0xffffffff, 4);
		uint32_t testval = pci_cfgregread(b, s, f, reg, 4);
		pci_cfgregwrite(b, s, f, reg, map, 4);
		// The old value is already back in the register when a 64-bit BAR ends the work, but BARs
		// handled earlier in the loop keep their new contents.
		if (pci_maprange(testval) == 64)
			return EINVAL;
		int type = (pci_maptype(map) & PCI_MAPMEM) ? SYS_RES_MEMORY : SYS_RES_IOPORT;
		resource_list_entry *rle = resource_list_find(&d->resources, type, reg);
		if (rle != nullptr)
			pci_cfgregwrite(b, s, f, reg, uint32_t(rle->start), 4);
	}
	pci_cfgregwrite(b, s, f, PCIR_SUBVEND_0, d->cfg.subvendor, 2);
	pci_cfgregwrite(b, s, f, PCIR_SUBDEV_0, d->cfg.subdevice, 2);
	pci_cfgregwrite(b, s, f, PCIR_INTLINE, d->cfg.intline, 1);
	pci_cfgregwrite(b, s, f, PCIR_CACHELNSZ, d->cfg.cachelnsz, 1);
	pci_cfgregwrite(b, s, f, PCIR_LATTIMER, d->cfg.lattimer, 1);
	// The command register comes last, so decoding starts only after the BARs hold their recorded
	// addresses.
	pci_cfgregwrite(b, s, f, PCIR_COMMAND, d->cfg.cmdreg, 2);
	return 0;
}

} // namespace kernel
