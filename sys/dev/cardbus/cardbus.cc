// The CardBus bus: a PCI bus whose functions arrive with a card. On
// insertion it reads each function's header and CIS, reserves the
// function's BARs and interrupt from the bridge and probes a driver; on
// removal it undoes all of it.

#include "dev/cardbus/cardbus_cis.h"
#include "dev/cardbus/cardbus_res.h"
#include "dev/pccard/card_if.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A function's record: the PCI record first, so the PCI bus code that
// the bus inherits reads it as its own.
struct cardbus_devinfo {
	pci_dev_record pci;
	uint16_t mprefetchable;		// bit n: BAR 0x10 + 4n; bit 8: the ROM
	uint16_t mfrid, prodid;
	int funcid;
	uint8_t lan_nid[6];
	uint32_t fepresent;		// bit t: a function extension of type t seen
};
// cardbus_attach_card casts the PCI record it gets from pci_read_device to this type, which works
// only with the PCI part at offset 0.
static_assert(offsetof(cardbus_devinfo, pci) == 0);

// The highest function number of a PCI device, not the count.
constexpr int CARDBUS_FUNCMAX = 7;
constexpr int FUNCE_LAN_NID = 4;

#define CB_DPRINTF(dev, ...)                                                  \
	do {                                                                  \
		if (cardbus_debug)                                            \
			device_printf(dev, __VA_ARGS__);                      \
	} while (0)

// What the CIS reader and the resource carver reach of one function.
struct function_io {
	device_t cbdev, child;
	cardbus_devinfo *dinfo;
	resource *win;
	int win_rid;
};

uint32_t
fn_cfg_read(void *arg, int reg, int width)
{
	// In these callbacks arg is the function_io that read_cis put into the CIS reader's table.
	return pci_read_config(static_cast<function_io *>(arg)->child, reg, width);
}

void
fn_cfg_write(void *arg, int reg, uint32_t value, int width)
{
	pci_write_config(static_cast<function_io *>(arg)->child, reg, value, width);
}

bool
fn_window_alloc(void *arg, uint32_t size, uint32_t *start, const uint8_t **bytes)
{
	auto *f = static_cast<function_io *>(arg);
	f->win_rid = 0;
	// The window comes from the bridge on the child's behalf, at any address but aligned to its
	// own size.
	f->win = BUS_ALLOC_RESOURCE(device_get_parent(f->cbdev), f->child, SYS_RES_MEMORY,
	    &f->win_rid, 0, ~0ul, size, rman_make_alignment_flags(size) | RF_ACTIVE);
	if (f->win == nullptr)
		return false;
	*start = uint32_t(rman_get_start(f->win));
	*bytes = static_cast<const uint8_t *>(rman_get_virtual(f->win));
	return true;
}

void
fn_window_release(void *arg)
{
	auto *f = static_cast<function_io *>(arg);
	// With no window held this does nothing, so it may follow a failed allocation or an earlier
	// release.
	if (f->win != nullptr)
		(void)BUS_RELEASE_RESOURCE(device_get_parent(f->cbdev), f->child, SYS_RES_MEMORY,
		    f->win_rid, f->win);
	f->win = nullptr;
}

void
fn_add_bar(void *arg, int type, int reg, uint32_t len)
{
	// Only the need is recorded, with any address allowed; cardbus_alloc_resources works from this
	// list later.
	auto *f = static_cast<function_io *>(arg);
	(void)resource_list_add(&f->dinfo->pci.resources, type ? SYS_RES_IOPORT : SYS_RES_MEMORY,
	    reg, 0, ~0ul, len);
}

void
fn_enable(void *arg, int type, bool on)
{
	auto *f = static_cast<function_io *>(arg);
	uint32_t bit = type ? PCIM_CMD_PORTEN : PCIM_CMD_MEMEN;
	// The command register is read first so that its other bits are kept.
	uint32_t cmd = pci_read_config(f->child, PCIR_COMMAND, 2);
	pci_write_config(f->child, PCIR_COMMAND, on ? cmd | bit : cmd & ~bit, 2);
}

// Reads the function's CIS into its record: false when the CIS holds a
// tuple the reader cannot handle.
bool
read_cis(function_io *f)
{
	cardbus_cis_io io{f, fn_cfg_read, fn_cfg_write, fn_window_alloc, fn_window_release,
	    fn_add_bar, fn_enable, cardbus_cis_debug != 0};
	cardbus_cis_info info{};
	// Zero could be a real function code, so -1 marks a CIS that named none.
	info.funcid = -1;
	int r = cardbus_do_cis(&io, &info);
	cardbus_devinfo *d = f->dinfo;
	// The record is filled even when the reader failed; the return value alone says whether the
	// function is usable.
	d->mprefetchable = info.mprefetchable;
	d->mfrid = info.mfrid;
	d->prodid = info.prodid;
	d->funcid = info.funcid;
	memcpy(d->lan_nid, info.lan_nid, sizeof d->lan_nid);
	d->fepresent = info.funce_mask;
	return r >= 0;
}

// BARs the CIS left out, sized as the hardware answers.
void
add_undeclared_bars(function_io *f)
{
	pci_cfg &cfg = f->dinfo->pci.cfg;
	for (int i = 0; i < cfg.nummaps; i++) {
		int reg = PCIR_BAR(i);
		// A BAR that the CIS declared, as memory or as ports, keeps its declared size.
		if (resource_list_find(&f->dinfo->pci.resources, SYS_RES_MEMORY, reg) != nullptr ||
		    resource_list_find(&f->dinfo->pci.resources, SYS_RES_IOPORT, reg) != nullptr)
			continue;
		// After ones are written everywhere, the address bits that the hardware fixes read back as
		// zero. A reply of all zeroes or all ones means there is no BAR here to size.
		pci_write_config(f->child, reg, 0xffffffff, 4);
		uint32_t v = pci_read_config(f->child, reg, 4);
		if (v == 0 || v == 0xffffffff)
			continue;
		uint32_t bits = v & 0x0ffffff0;
		// Isolates the lowest set bit, which is the size: a reply of 0xfffff000 gives 0x1000.
		uint32_t size = bits & (~bits + 1);
		device_printf(f->cbdev, "Resource not specified in CIS: id=%x, size=%x\n", reg,
		    size);
		(void)resource_list_add(&f->dinfo->pci.resources,
		    (v & 1) ? SYS_RES_IOPORT : SYS_RES_MEMORY, reg, 0, ~0ul, size);
	}
}

void
res_cfg_write(void *arg, int reg, uint32_t value, int width)
{
	pci_write_config(static_cast<device_t>(arg), reg, value, width);
}

cardbus_res_target
res_target(device_t cbdev, device_t child, cardbus_devinfo *d)
{
	// Allocation and release both build their target here, so they work on the same list and the
	// same intline.
	return {cbdev, &d->pci.resources, d->mprefetchable, child, res_cfg_write,
	    &d->pci.cfg.intline};
}

// CIS, BARs, resources and a driver for a function whose record is set.
// 0 when a driver attached; -1 when the CIS refused the function.
int
setup_function(device_t cbdev, device_t child, cardbus_devinfo *d)
{
	function_io f{cbdev, child, d, nullptr, 0};
	// The list must exist before the CIS is read, as fn_add_bar adds to it.
	resource_list_init(&d->pci.resources);
	if (!read_cis(&f)) {
		CB_DPRINTF(cbdev, "Can't parse cis\n");
		return -1;
	}
	// Runs after the CIS reader so that only BARs still missing from the list are sized, and
	// before the allocation, which needs the full list.
	add_undeclared_bars(&f);
	cardbus_res_target t = res_target(cbdev, child, d);
	(void)cardbus_alloc_resources(&t);
	pci_print_verbose(&d->pci);
	if (device_probe_and_attach(child) != 0) {
		// Without a driver the resources go back but the child stays, so that cardbus_driver_added
		// can try it again. The positive ENXIO tells this case from the -1 of a refused CIS.
		cardbus_release_all_resources(&t);
		return ENXIO;
	}
	return 0;
}

void
setup_registers(device_t cbdev, device_t child, cardbus_devinfo *d)
{
	struct reg_value {
		int reg;
		uint8_t value;
		uint8_t pci_cfg::*field;
	};
	// The functions use the interrupt of the bridge, so its number goes into their interrupt line
	// register.
	const reg_value regs[] = {
	    {PCIR_INTLINE, uint8_t(pci_get_irq(device_get_parent(cbdev))), &pci_cfg::intline},
	    {PCIR_CACHELNSZ, 8, &pci_cfg::cachelnsz},
	    {PCIR_LATTIMER, 0xa8, &pci_cfg::lattimer},
	    {PCIR_MINGNT, 0x14, &pci_cfg::mingnt},
	    {PCIR_MAXLAT, 0x14, &pci_cfg::maxlat},
	};
	for (const reg_value &r : regs) {
		pci_write_config(child, r.reg, r.value, 1);
		// Read back because a register may ignore the write; the record then holds what the device
		// really has.
		d->pci.cfg.*r.field = uint8_t(pci_read_config(child, r.reg, 1));
	}
}

int
cardbus_detach_card(device_t cbdev)
{
	device_t *kids;
	int n;
	if (device_get_children(cbdev, &kids, &n) != 0)
		return ENOENT;
	// An empty bus reports ENOENT and leaves the socket's power alone.
	if (n == 0) {
		free(kids, M_TEMP);
		return ENOENT;
	}
	for (int i = 0; i < n; i++) {
		device_t child = kids[i];
		auto *d = static_cast<cardbus_devinfo *>(device_get_ivars(child));
		if (d->pci.cfg.dev != child)
			device_printf(cbdev, "devinfo dev mismatch\n");
		// A driver that answers EBUSY is asked again every quarter second for as long as it takes.
		// Any other error ends the removal, with this child and the later ones still in place and
		// the socket powered.
		while (device_is_attached(child) || device_get_state(child) == DS_BUSY) {
			int error = device_detach(child);
			if (error == 0)
				break;
			if (error != EBUSY) {
				free(kids, M_TEMP);
				return error;
			}
			(void)tsleep(child, 0, "devbusy", hz / 4);
		}
		// The target points into the child's record, so the resources are released before the
		// child and the record are freed.
		cardbus_res_target t = res_target(cbdev, child, d);
		cardbus_release_all_resources(&t);
		(void)device_delete_child(cbdev, child);
		(void)pci_freecfg(&d->pci);
	}
	free(kids, M_TEMP);
	(void)POWER_DISABLE_SOCKET(device_get_parent(cbdev), cbdev);
	return 0;
}

int
cardbus_attach_card(device_t cbdev)
{
	// Whatever is left of an earlier card is removed first, and the socket is powered before any
	// configuration space is read.
	device_t bridge = device_get_parent(cbdev);
	(void)cardbus_detach_card(cbdev);
	(void)POWER_ENABLE_SOCKET(bridge, cbdev);
	uintptr_t bus = 0;
	(void)BUS_READ_IVAR(bridge, cbdev, 0, &bus);
	int attached = 0, maxfunc = 0;
	// Only function 0 is looked at unless a function found says that the device has several; the
	// range then grows to 7.
	for (int func = 0; func <= maxfunc; func++) {
		auto *d = reinterpret_cast<cardbus_devinfo *>(
		    pci_read_device(bridge, int(bus), 0, func, sizeof(cardbus_devinfo)));
		// Function numbers may have gaps, so a missing one does not end the scan.
		if (d == nullptr)
			continue;
		if (d->pci.cfg.mfdev)
			maxfunc = CARDBUS_FUNCMAX;
		device_t child = device_add_child(cbdev, nullptr, -1);
		if (child == nullptr) {
			CB_DPRINTF(cbdev, "Cannot add child!\n");
			(void)pci_freecfg(&d->pci);
			continue;
		}
		d->pci.cfg.dev = child;
		device_set_ivars(child, d);
		// Sets the record's intline before setup_function passes its address to the resource code.
		setup_registers(cbdev, child, d);
		int r = setup_function(cbdev, child, d);
		// A refused CIS removes the function altogether. A function that merely lacks a driver
		// stays on the bus and is not counted.
		if (r < 0) {
			(void)device_delete_child(cbdev, child);
			(void)pci_freecfg(&d->pci);
		} else if (r == 0) {
			attached++;
		}
	}
	// With no driver attached the socket is switched off, though the children remain;
	// cardbus_driver_added powers it again when it retries them.
	if (attached > 0)
		return 0;
	(void)POWER_DISABLE_SOCKET(bridge, cbdev);
	return ENOENT;
}

int
cardbus_probe(device_t dev)
{
	device_set_desc(dev, "CardBus bus");
	return 0;
}

// Cards arrive through the bridge.
int
cardbus_attach(device_t)
{
	return 0;
}

int
cardbus_detach(device_t dev)
{
	(void)cardbus_detach_card(dev);
	return 0;
}

int
cardbus_resume(device_t)
{
	return 0;
}

int
cardbus_read_ivar(device_t dev, device_t child, int which, uintptr_t *result)
{
	if (which != PCI_IVAR_ETHADDR)
		return pci_read_ivar(dev, child, which, result);
	auto *d = static_cast<cardbus_devinfo *>(device_get_ivars(child));
	// The address counts only if the CIS had an extension of type 4, bit 0x10 of the mask;
	// otherwise lan_nid holds nothing useful. The result points into the record and is valid only
	// while that exists.
	if (!(d->fepresent & (1u << FUNCE_LAN_NID))) {
		*result = 0;
		return EINVAL;
	}
	*result = reinterpret_cast<uintptr_t>(d->lan_nid);
	return 0;
}

// A driver loaded after the card: the functions it may take get their
// CIS, BARs and resources again.
void
cardbus_driver_added(device_t cbdev, driver_t *driver)
{
	// Comes before the listing so that children the driver adds are listed too.
	DEVICE_IDENTIFY(driver, cbdev);
	device_t *kids;
	int n;
	if (device_get_children(cbdev, &kids, &n) != 0)
		return;
	bool any_attached = false;
	for (int i = 0; i < n; i++)
		any_attached |= device_is_attached(kids[i]) != 0;
	// If nothing is attached, cardbus_attach_card has left the socket without power, and the CIS
	// could not be read.
	if (n > 0 && !any_attached)
		(void)POWER_ENABLE_SOCKET(device_get_parent(cbdev), cbdev);
	for (int i = 0; i < n; i++) {
		device_t child = kids[i];
		// Only children without a driver are retried; the others keep their resources.
		if (device_get_state(child) != DS_NOTPRESENT)
			continue;
		auto *d = static_cast<cardbus_devinfo *>(device_get_ivars(child));
		pci_print_verbose(&d->pci);
		// The old entries are freed here because setup_function initialises the list afresh.
		resource_list_free(&d->pci.resources);
		(void)setup_function(cbdev, child, d);
	}
	free(kids, M_TEMP);
}

// Suspend is mapped to the detach, so the card's functions are removed before sleep and resume has
// nothing to restore.
kobj_method cardbus_methods[] = {
	KOBJMETHOD(device_probe, cardbus_probe),
	KOBJMETHOD(device_attach, cardbus_attach),
	KOBJMETHOD(device_detach, cardbus_detach),
	KOBJMETHOD(device_suspend, cardbus_detach),
	KOBJMETHOD(device_resume, cardbus_resume),
	KOBJMETHOD(bus_read_ivar, cardbus_read_ivar),
	KOBJMETHOD(bus_driver_added, cardbus_driver_added),
	KOBJMETHOD(card_attach_card, cardbus_attach_card),
	KOBJMETHOD(card_detach_card, cardbus_detach_card),
	KOBJMETHOD_END,
};

// Methods missing from the table above are inherited from the PCI bus driver.
kobj_class *cardbus_bases[] = {&pci_driver, nullptr};

} // namespace

devclass_t cardbus_devclass;
constinit driver_t cardbus_driver = {"cardbus", cardbus_methods, 0, cardbus_bases, 0, nullptr};

} // namespace kernel

// The bus attaches beneath cbb, the bridge that supplies its power, windows and interrupt.
DRIVER_MODULE(cardbus, cbb, ::kernel::cardbus_driver, ::kernel::cardbus_devclass, nullptr,
    nullptr);
