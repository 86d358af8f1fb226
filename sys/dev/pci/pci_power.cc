// A function's life beyond enumeration: power states D0-D3, saving and
// restoring the writable header across power changes and suspend, the
// verbose description, re-probing on a new driver and the description
// of functions no driver claims.

#include "dev/pci/pcivar.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/clock.h"

namespace kernel {

// Keeps each PCI function's configuration registers and power state consistent while drivers come
// and go and while the machine sleeps. The cached record in the child's ivars is the shared state:
// saving fills it from the hardware, restoring writes it back, and both leave headers that are not
// of the normal type alone. Suspend saves before any power change, resume restores before the
// children's drivers run, and a function left without a driver is saved before it may be powered
// down. A later driver load restores such a function, probes it again and saves it once more if
// nobody attaches. Unclaimed functions are described from a preloaded text database, or else from
// a built-in class table.
int pci_do_power_nodriver = 0;
int pci_do_power_resume = 1;

SYSCTL_DECL(_hw_pci);
TUNABLE_INT("hw.pci.do_power_nodriver", &pci_do_power_nodriver);
SYSCTL_INT(_hw_pci, OID_AUTO, do_power_nodriver, CTLFLAG_RW, &pci_do_power_nodriver, 0,
    "Place a function into D3 state when no driver attaches to it.  0 means\n"
    "disable.  1 means conservatively place devices into D3 state.  2 means\n"
    "agressively place devices into D3 state.  3 means put absolutely everything\n"
    "in D3 state.");
TUNABLE_INT("hw.pci.do_power_resume", &pci_do_power_resume);
SYSCTL_INT(_hw_pci, OID_AUTO, do_power_resume, CTLFLAG_RW, &pci_do_power_resume, 1,
    "Transition from D3 -> D0 on resume.");

namespace {

// Points into the preloaded module and is not a copy, so it must not be freed. Null means there is
// no database, and descriptions then come from the class table.
char *pci_vendordata;
size_t pci_vendordata_size;

struct nomatch_row {
	int class_;
	int subclass;
	const char *desc;
};

// A subclass of -1 marks the row that names the whole class. The scan ends at the null
// description, not at a class value, because class 0 is a real class.
constexpr nomatch_row pci_nomatch_tab[] = {
	{0, -1, "old"}, {0, 0, "non-VGA display device"}, {0, 1, "VGA-compatible display device"},
	{1, -1, "mass storage"}, {1, 0, "SCSI"}, {1, 1, "ATA"}, {1, 2, "floppy disk"},
	{1, 3, "IPI"}, {1, 4, "RAID"},
	{2, -1, "network"}, {2, 0, "ethernet"}, {2, 1, "token ring"}, {2, 2, "fddi"},
	{2, 3, "ATM"}, {2, 4, "ISDN"},
	{3, -1, "display"}, {3, 0, "VGA"}, {3, 1, "XGA"}, {3, 2, "3D"},
	{4, -1, "multimedia"}, {4, 0, "video"}, {4, 1, "audio"}, {4, 2, "telephony"},
	{5, -1, "memory"}, {5, 0, "RAM"}, {5, 1, "flash"},
	{6, -1, "bridge"}, {6, 0, "HOST-PCI"}, {6, 1, "PCI-ISA"}, {6, 2, "PCI-EISA"},
	{6, 3, "PCI-MCA"}, {6, 4, "PCI-PCI"}, {6, 5, "PCI-PCMCIA"}, {6, 6, "PCI-NuBus"},
	{6, 7, "PCI-CardBus"}, {6, 8, "PCI-RACEway"},
	{7, -1, "simple comms"}, {7, 0, "UART"}, {7, 1, "parallel port"},
	{7, 2, "multiport serial"}, {7, 3, "generic modem"},
	{8, -1, "base peripheral"}, {8, 0, "interrupt controller"}, {8, 1, "DMA controller"},
	{8, 2, "timer"}, {8, 3, "realtime clock"}, {8, 4, "PCI hot-plug controller"},
	{9, -1, "input device"}, {9, 0, "keyboard"}, {9, 1, "digitizer"}, {9, 2, "mouse"},
	{9, 3, "scanner"}, {9, 4, "gameport"},
	{10, -1, "docking station"}, {11, -1, "processor"},
	{12, -1, "serial bus"}, {12, 0, "FireWire"}, {12, 1, "AccessBus"}, {12, 2, "SSA"},
	{12, 3, "USB"}, {12, 4, "Fibre Channel"}, {12, 5, "SMBus"},
	{13, -1, "wireless controller"}, {13, 0, "iRDA"}, {13, 1, "IR"}, {13, 16, "RF"},
	{14, -1, "intelligent I/O controller"}, {14, 0, "I2O"},
	{15, -1, "satellite communication"}, {15, 1, "sat TV"}, {15, 2, "sat audio"},
	{15, 3, "sat voice"}, {15, 4, "sat data"},
	{16, -1, "encrypt/decrypt"}, {16, 0, "network/computer crypto"},
	{16, 16, "entertainment crypto"},
	{17, -1, "dasp"}, {17, 0, "DPIO module"},
	{0, 0, nullptr},
};
// The count includes the terminator row, so adding or dropping a row stops the build until this
// number is changed too.
static_assert(sizeof(pci_nomatch_tab) / sizeof(pci_nomatch_tab[0]) == 79);

pci_dev_record *
dinfo_of(device_t child)
{
	return static_cast<pci_dev_record *>(device_get_ivars(child));
}

} // namespace

int
pci_get_powerstate_method(device_t, device_t child)
{
	pcicfgregs *cfg = &dinfo_of(child)->cfg;
	// Without a power-management capability there is no status register to read, and the function
	// counts as fully on.
	if (cfg->pp_cap == 0)
		return PCI_POWERSTATE_D0;
	return int(pci_read_config(child, cfg->pp_status, 2) & PCIM_PSTAT_DMASK);
}

// Returns 0 without touching the hardware if the function is already in the requested state. An
// unsupported or unknown state is rejected before the register write, so a failed call leaves the
// state as it was.
int
pci_set_powerstate_method(device_t dev, device_t child, int state)
{
	pcicfgregs *cfg = &dinfo_of(child)->cfg;
	if (cfg->pp_cap == 0)
		return EOPNOTSUPP;
	int oldstate = pci_get_powerstate_method(dev, child);
	if (oldstate == state)
		return 0;
	// The settling time depends on the deeper of the two states, whichever way the change goes. D0
	// to D3 and D3 to D0 both wait 10000 microseconds, D2 to D0 waits 200, and D1 to D0 does not
	// wait.
	int highest = oldstate > state ? oldstate : state;
	int delay = highest == PCI_POWERSTATE_D3 ? 10000 : highest == PCI_POWERSTATE_D2 ? 200 : 0;
	// Clears only the state field and keeps the other bits as read; the cases below then OR in 1,
	// 2 or 3, and D0 needs nothing added.
	uint16_t status = uint16_t(pci_read_config(child, cfg->pp_status, 2) & ~PCIM_PSTAT_DMASK);
	switch (state) {
	case PCI_POWERSTATE_D0:
		break;
	case PCI_POWERSTATE_D1:
		if (!(cfg->pp_cap & PCIM_PCAP_D1SUPP))
			return EOPNOTSUPP;
		status |= 1;
		break;
	case PCI_POWERSTATE_D2:
		if (!(cfg->pp_cap & PCIM_PCAP_D2SUPP))
			return EOPNOTSUPP;
		status |= 2;
		break;
	case PCI_POWERSTATE_D3:
		status |= 3;
		break;
	default:
		return EINVAL;
	}
	if (bootverbose)
		printf("pci%d:%d:%d: Transition from D%d to D%d\n", cfg->bus, cfg->slot,
		    cfg->func, oldstate, state);
	pci_write_config(child, cfg->pp_status, status, 2);
	// The wait must follow the write, since the function may not be ready for further accesses
	// until the transition has settled.
	if (delay)
		DELAY(delay);
	return 0;
}

// Refreshes the cached record from the hardware. With setstate zero it stops there; otherwise it
// may also put the function into D3, as pci_do_power_nodriver allows.
void
pci_cfg_save(device_t dev, pci_dev_record *dinfo, int setstate)
{
	pcicfgregs *cfg = &dinfo->cfg;
	// Other header types lay out the registers past the common part differently, so these offsets
	// would not mean the same thing there.
	if (cfg->hdrtype != PCIM_HDRTYPE_NORMAL)
		return;
	for (int i = 0; i < cfg->nummaps; i++)
		cfg->bar[i] = pci_read_config(dev, PCIR_BAR(i), 4);
	cfg->bios = pci_read_config(dev, PCIR_BIOS, 4);
	cfg->subvendor = uint16_t(pci_read_config(dev, PCIR_SUBVEND_0, 2));
	cfg->subdevice = uint16_t(pci_read_config(dev, PCIR_SUBDEV_0, 2));
	cfg->vendor = uint16_t(pci_read_config(dev, PCIR_VENDOR, 2));
	cfg->device = uint16_t(pci_read_config(dev, PCIR_DEVICE, 2));
	cfg->cmdreg = uint16_t(pci_read_config(dev, PCIR_COMMAND, 2));
	cfg->intline = uint8_t(pci_read_config(dev, PCIR_INTLINE, 1));
	cfg->intpin = uint8_t(pci_read_config(dev, PCIR_INTPIN, 1));
	cfg->mingnt = uint8_t(pci_read_config(dev, PCIR_MINGNT, 1));
	cfg->maxlat = uint8_t(pci_read_config(dev, PCIR_MAXLAT, 1));
	cfg->cachelnsz = uint8_t(pci_read_config(dev, PCIR_CACHELNSZ, 1));
	cfg->lattimer = uint8_t(pci_read_config(dev, PCIR_LATTIMER, 1));
	cfg->baseclass = uint8_t(pci_read_config(dev, PCIR_CLASS, 1));
	cfg->subclass = uint8_t(pci_read_config(dev, PCIR_SUBCLASS, 1));
	cfg->progif = uint8_t(pci_read_config(dev, PCIR_PROGIF, 1));
	cfg->revid = uint8_t(pci_read_config(dev, PCIR_REVID, 1));
	// The snapshot must be complete before this point, because the register contents may not
	// survive the power-down below.
	if (!setstate)
		return;
	// Each higher level exempts fewer classes. Level 1 spares storage, display, memory and base
	// peripherals, while level 2 spares only the last three, so an unclaimed storage controller
	// stays on at 1 and goes to D3 at 2.
	switch (pci_do_power_nodriver) {
	case 0:
		return;
	case 1:
		if (cfg->baseclass == PCIC_STORAGE)
			return;
		[[fallthrough]];
	case 2:
		if (cfg->baseclass == PCIC_DISPLAY || cfg->baseclass == PCIC_MEMORY ||
		    cfg->baseclass == PCIC_BASEPERIPH)
			return;
		break;
	// Level 3, like any other value not listed above, exempts no class.
	default:
		break;
	}
	// A function in D1 or D2 is brought back to D0 first, so D3 is entered from D0. Starting in
	// D2, that costs a 200 microsecond wait and then one of 10000.
	int ps = pci_get_powerstate(dev);
	if (ps != PCI_POWERSTATE_D0 && ps != PCI_POWERSTATE_D3)
		(void)pci_set_powerstate(dev, PCI_POWERSTATE_D0);
	if (pci_get_powerstate(dev) != PCI_POWERSTATE_D3)
		(void)pci_set_powerstate(dev, PCI_POWERSTATE_D3);
}

void
pci_cfg_restore(device_t dev, pci_dev_record *dinfo)
{
	pcicfgregs *cfg = &dinfo->cfg;
	if (cfg->hdrtype != PCIM_HDRTYPE_NORMAL)
		return;
	// Power comes first: leaving D3 can reset the configuration registers, so values written
	// earlier could be lost.
	if (pci_get_powerstate(dev) != PCI_POWERSTATE_D0)
		(void)pci_set_powerstate(dev, PCI_POWERSTATE_D0);
	for (int i = 0; i < cfg->nummaps; i++)
		pci_write_config(dev, PCIR_BAR(i), cfg->bar[i], 4);
	pci_write_config(dev, PCIR_BIOS, cfg->bios, 4);
	// The command register holds the decode enables, so it follows the BARs; otherwise the
	// function could respond at stale addresses.
	pci_write_config(dev, PCIR_COMMAND, cfg->cmdreg, 2);
	pci_write_config(dev, PCIR_INTLINE, cfg->intline, 1);
	pci_write_config(dev, PCIR_INTPIN, cfg->intpin, 1);
	pci_write_config(dev, PCIR_MINGNT, cfg->mingnt, 1);
	pci_write_config(dev, PCIR_MAXLAT, cfg->maxlat, 1);
	pci_write_config(dev, PCIR_CACHELNSZ, cfg->cachelnsz, 1);
	pci_write_config(dev, PCIR_LATTIMER, cfg->lattimer, 1);
	pci_write_config(dev, PCIR_PROGIF, cfg->progif, 1);
	pci_write_config(dev, PCIR_REVID, cfg->revid, 1);
}

void
pci_print_verbose(pci_dev_record *dinfo)
{
	if (!bootverbose)
		return;
	pcicfgregs *cfg = &dinfo->cfg;
	printf("found->\tvendor=0x%04x, dev=0x%04x, revid=0x%02x\n", cfg->vendor, cfg->device,
	    cfg->revid);
	printf("\tbus=%d, slot=%d, func=%d\n", cfg->bus, cfg->slot, cfg->func);
	printf("\tclass=%02x-%02x-%02x, hdrtype=0x%02x, mfdev=%d\n", cfg->baseclass,
	    cfg->subclass, cfg->progif, cfg->hdrtype, cfg->mfdev);
	printf("\tcmdreg=0x%04x, statreg=0x%04x, cachelnsz=%d (dwords)\n", cfg->cmdreg,
	    cfg->statreg, cfg->cachelnsz);
	// The latency timer counts bus clocks of 30 ns, and the other two count units of 250 ns. A
	// timer of 0x40 prints as 1920 ns.
	printf("\tlattimer=0x%02x (%d ns), mingnt=0x%02x (%d ns), maxlat=0x%02x (%d ns)\n",
	    cfg->lattimer, cfg->lattimer * 30, cfg->mingnt, cfg->mingnt * 250, cfg->maxlat,
	    cfg->maxlat * 250);
	// Pin 1 prints as 'a' and pin 4 as 'd'; zero means the function uses no interrupt pin.
	if (cfg->intpin > 0)
		printf("\tintpin=%c, irq=%d\n", cfg->intpin + 'a' - 1, cfg->intline);
	if (cfg->pp_cap) {
		// Read live, unlike the values above, which come from the cached record.
		uint16_t status = uint16_t(pci_read_config(cfg->dev, cfg->pp_status, 2));
		printf("\tpowerspec %d  supports D0%s%s D3  current D%d\n",
		    cfg->pp_cap & PCIM_PCAP_SPEC, (cfg->pp_cap & PCIM_PCAP_D1SUPP) ? " D1" : "",
		    (cfg->pp_cap & PCIM_PCAP_D2SUPP) ? " D2" : "", status & PCIM_PSTAT_DMASK);
	}
	if (cfg->msi_data)
		printf("\tMSI supports %d message%s%s%s\n", cfg->msi_msgnum,
		    cfg->msi_msgnum == 1 ? "" : "s",
		    (cfg->msi_ctrl & PCIM_MSICTRL_64BIT) ? ", 64 bit" : "",
		    (cfg->msi_ctrl & PCIM_MSICTRL_VECTOR) ? ", vector masks" : "");
}

namespace {

// The power-management firmware device, only while power is managed
// across suspend.
device_t
pci_power_firmware()
{
	if (!pci_do_power_resume)
		return nullptr;
	devclass_t dc = devclass_find("acpi");
	return dc != nullptr ? devclass_get_device(dc, 0) : nullptr;
}

} // namespace

int
pci_suspend(device_t dev)
{
	device_t *devlist;
	int numdevs;
	int error = device_get_children(dev, &devlist, &numdevs);
	if (error)
		return error;
	// Every child is saved, attached or not, while its registers still hold their working values;
	// setstate is 0, so no power state changes yet.
	for (int i = 0; i < numdevs; i++)
		pci_cfg_save(devlist[i], dinfo_of(devlist[i]), 0);
	error = bus_generic_suspend(dev);
	// A refused suspend returns before this function has lowered any power state; only the list
	// needs freeing.
	if (error) {
		free(devlist, M_TEMP);
		return error;
	}
	// With power-management firmware, ordinary functions sleep in the
	// state it chooses.
	device_t acpi = pci_power_firmware();
	for (int i = 0; acpi != nullptr && i < numdevs; i++) {
		device_t child = devlist[i];
		// Children without a driver and those with a non-zero header type, such as bridges, are
		// not powered down here.
		if (!device_is_attached(child) || dinfo_of(child)->cfg.hdrtype != 0)
			continue;
		// D3 is the proposal and the firmware may replace it. The call's result is ignored, so
		// whatever dstate then holds is used.
		int dstate = PCI_POWERSTATE_D3;
		(void)acpi_pwr_for_sleep(acpi, child, &dstate);
		(void)pci_set_powerstate(child, dstate);
	}
	free(devlist, M_TEMP);
	return 0;
}

int
pci_resume(device_t dev)
{
	device_t *devlist;
	int numdevs;
	int error = device_get_children(dev, &devlist, &numdevs);
	if (error)
		return error;
	device_t acpi = pci_power_firmware();
	// Registers are restored for all children before bus_generic_resume runs, so that a driver's
	// resume method finds its BARs and command register in place.
	for (int i = 0; i < numdevs; i++) {
		device_t child = devlist[i];
		if (acpi != nullptr && device_is_attached(child) && dinfo_of(child)->cfg.hdrtype == 0)
			(void)pci_set_powerstate(child, PCI_POWERSTATE_D0);
		pci_cfg_restore(child, dinfo_of(child));
	}
	free(devlist, M_TEMP);
	return bus_generic_resume(dev);
}

void
pci_driver_added(device_t dev, driver_t *driver)
{
	if (bootverbose)
		device_printf(dev, "driver added\n");
	// Runs before the child list is taken, so children the driver adds here are included in it.
	DEVICE_IDENTIFY(driver, dev);
	device_t *devlist;
	int numdevs;
	if (device_get_children(dev, &devlist, &numdevs) != 0)
		return;
	for (int i = 0; i < numdevs; i++) {
		device_t child = devlist[i];
		// Only children that no driver has claimed are probed again; working devices are left
		// alone.
		if (device_get_state(child) != DS_NOTPRESENT)
			continue;
		pci_dev_record *dinfo = dinfo_of(child);
		pci_print_verbose(dinfo);
		if (bootverbose)
			printf("pci%d:%d:%d: reprobing on driver added\n", dinfo->cfg.bus,
			    dinfo->cfg.slot, dinfo->cfg.func);
		// The function may have been put into D3 when nothing claimed it, so it needs power and
		// its registers back before a probe can touch it.
		pci_cfg_restore(child, dinfo);
		if (device_probe_and_attach(child) != 0)
			pci_cfg_save(child, dinfo, 1);
	}
	free(devlist, M_TEMP);
}

void
pci_load_vendor_data()
{
	caddr_t vendordata = preload_search_by_type("pci_vendor_data");
	if (vendordata == nullptr)
		return;
	caddr_t info = preload_search_info(vendordata, MODINFO_ADDR);
	caddr_t sizep = preload_search_info(vendordata, MODINFO_SIZE);
	if (info == nullptr || sizep == nullptr)
		return;
	// The metadata entries hold the address and the size as values, so each is read through its
	// pointer.
	pci_vendordata = *reinterpret_cast<char **>(info);
	pci_vendordata_size = *reinterpret_cast<size_t *>(sizep);
	// An empty text is treated as no database at all, which lets pci_describe_device test the
	// pointer alone.
	if (pci_vendordata_size == 0) {
		pci_vendordata = nullptr;
		return;
	}
	// The parser stops at the end of the text, so an unterminated last
	// line is read as it stands and nothing is written past the module.
}

namespace {

// Reads one line at *ptr: a vendor line gives *id and *desc and sets
// *vendor_line; a device line the same without it. Returns false at the end.
bool
pci_describe_parse_line(char **ptr, int *id, char *desc, bool *vendor_line)
{
	char *end = pci_vendordata + pci_vendordata_size;
	for (;;) {
		char *cp = *ptr;
		// After an unterminated last line *ptr is one past end, so the test must be >= and not
		// equality.
		if (cp >= end)
			return false;
		char *eol = cp;
		while (eol < end && *eol != '\n')
			eol++;
		*ptr = eol + 1;
		// A leading tab is the only thing that tells a device line from a vendor line.
		bool device = *cp == '\t';
		if (device)
			cp++;
		unsigned v = 0;
		int digits = 0;
		for (; cp < eol; cp++, digits++) {
			char c = *cp;
			if (c >= '0' && c <= '9')
				v = v * 16 + unsigned(c - '0');
			else if (c >= 'a' && c <= 'f')
				v = v * 16 + unsigned(c - 'a' + 10);
			else if (c >= 'A' && c <= 'F')
				v = v * 16 + unsigned(c - 'A' + 10);
			else
				break;
		}
		// A usable line has at least one hex digit, then a tab. Blank lines and comment lines fail
		// this and are skipped rather than ending the scan.
		if (digits == 0 || cp >= eol || *cp != '\t')
			continue;
		cp++;
		// At most 80 characters are kept, plus the terminator, so desc must have room for 81
		// bytes. The rest of a longer line is dropped, as *ptr is already past it.
		int n = 0;
		while (cp < eol && n < 80)
			desc[n++] = *cp++;
		desc[n] = '\0';
		*id = int(v);
		*vendor_line = !device;
		return true;
	}
}

} // namespace

// Returns a string the caller must free with M_DEVBUF, or null if there is no database, the vendor
// is not listed or an allocation fails.
char *
pci_describe_device(device_t dev)
{
	if (pci_vendordata == nullptr)
		return nullptr;
	auto *vp = static_cast<char *>(malloc(81, M_DEVBUF, M_NOWAIT));
	auto *dp = static_cast<char *>(malloc(81, M_DEVBUF, M_NOWAIT));
	char *desc = nullptr;
	if (vp != nullptr && dp != nullptr) {
		char *line = pci_vendordata;
		int id;
		bool vendor_line;
		bool found = false;
		// Leaves line just after the matching vendor line, which is where the device search below
		// starts.
		while (pci_describe_parse_line(&line, &id, vp, &vendor_line)) {
			if (vendor_line && id == pci_get_vendor(dev)) {
				found = true;
				break;
			}
		}
		if (found) {
			bool listed = false;
			char *save;
			for (;;) {
				save = line;
				// Device IDs only have meaning under their own vendor, so the next vendor line
				// ends the search. That line's text has by then overwritten dp.
				if (!pci_describe_parse_line(&line, &id, dp, &vendor_line) ||
				    vendor_line)
					break;
				if (id == pci_get_device(dev)) {
					listed = true;
					break;
				}
			}
			(void)save;
			// A known vendor with an unlisted device still gets a description, with the device ID
			// in hex; this also replaces anything the search left in dp.
			if (!listed)
				snprintf(dp, 81, "0x%x", pci_get_device(dev));
			// The 3 covers the comma, the space and the terminator: names of 5 and 6 characters
			// need 14 bytes.
			size_t len = strlen(vp) + strlen(dp) + 3;
			desc = static_cast<char *>(malloc(len, M_DEVBUF, M_NOWAIT));
			if (desc != nullptr)
				snprintf(desc, len, "%s, %s", vp, dp);
		}
	}
	if (vp != nullptr)
		free(vp, M_DEVBUF);
	if (dp != nullptr)
		free(dp, M_DEVBUF);
	return desc;
}

void
pci_probe_nomatch(device_t dev, device_t child)
{
	char *desc = pci_describe_device(child);
	if (desc != nullptr) {
		device_printf(dev, "<%s>", desc);
		free(desc, M_DEVBUF);
	} else {
		const char *cp = "unknown", *scp = nullptr;
		// The whole table is scanned, so the class row and the subclass row may come in either
		// order. Class 1 with subclass 1 gives "mass storage, ATA", with an unlisted subclass just
		// "mass storage", and an unlisted class gives "unknown".
		for (const nomatch_row *r = pci_nomatch_tab; r->desc != nullptr; r++) {
			if (r->class_ != pci_get_class(child))
				continue;
			if (r->subclass == -1)
				cp = r->desc;
			else if (r->subclass == pci_get_subclass(child))
				scp = r->desc;
		}
		device_printf(dev, "<%s%s%s>", cp, scp != nullptr ? ", " : "",
		    scp != nullptr ? scp : "");
	}
	pci_dev_record *dinfo = dinfo_of(child);
	printf(" at device %d.%d (no driver attached)\n", dinfo->cfg.slot, dinfo->cfg.func);
	// Any non-zero setting leads to the save, which decides by class whether the function really
	// goes to D3. The saved registers are what pci_driver_added later restores.
	if (pci_do_power_nodriver)
		pci_cfg_save(child, dinfo, 1);
}

} // namespace kernel
