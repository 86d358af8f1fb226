// Self-test of the PCI bus's suspend and resume on the emulator's
// functions: the bus saves every ordinary function's header, the test
// overwrites the registers a power loss would clear (interrupt line,
// cache line size, latency timer, and the display's frame-buffer BAR; the
// console is the serial port), and the resume writes them all back.

#include "selftest.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/bus.h"
#include "sys/device_if.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The writable header of one function as the bus restores it.
struct header {
	uint32_t bar[6];
	uint32_t rom;
	uint16_t cmd;
	uint8_t intline, cachelnsz, lattimer;
	bool operator==(const header &) const = default;
};

header
read_header(device_t dev, int nummaps)
{
	header h = {};
	for (int i = 0; i < nummaps && i < 6; i++)
		h.bar[i] = pci_read_config(dev, PCIR_BAR(i), 4);
	h.rom = pci_read_config(dev, PCIR_BIOS, 4);
	h.cmd = uint16_t(pci_read_config(dev, PCIR_COMMAND, 2));
	h.intline = uint8_t(pci_read_config(dev, PCIR_INTLINE, 1));
	h.cachelnsz = uint8_t(pci_read_config(dev, PCIR_CACHELNSZ, 1));
	h.lattimer = uint8_t(pci_read_config(dev, PCIR_LATTIMER, 1));
	return h;
}

void
pci_suspend_selftest(void *)
{
	if (!selftest_enabled("pcisuspend"))
		return;
	devclass_t dc = devclass_find("pci");
	device_t bus = dc != nullptr ? devclass_get_device(dc, 0) : nullptr;
	device_t *kids = nullptr;
	int n = 0;
	if (bus == nullptr || device_get_children(bus, &kids, &n) != 0) {
		printf("selftest: pcisuspend no bus\n");
		selftest_exit(false);
	}
	constexpr int MAX = 32;
	header before[MAX];
	pci_cfg *cfg[MAX] = {};
	for (int i = 0; i < n && i < MAX; i++) {
		cfg[i] = &static_cast<pci_dev_record *>(device_get_ivars(kids[i]))->cfg;
		before[i] = read_header(kids[i], cfg[i]->nummaps);
	}
	int error = DEVICE_SUSPEND(bus);
	printf("selftest: pcisuspend suspend %d\n", error);
	int changed = 0, ordinary = 0;
	for (int i = 0; i < n && i < MAX; i++) {
		if (cfg[i]->hdrtype != PCIM_HDRTYPE_NORMAL)
			continue;
		ordinary++;
		device_t k = kids[i];
		pci_write_config(k, PCIR_INTLINE, 0, 1);
		pci_write_config(k, PCIR_CACHELNSZ, 0, 1);
		pci_write_config(k, PCIR_LATTIMER, 0, 1);
		if (cfg[i]->baseclass == PCIC_DISPLAY && cfg[i]->nummaps > 0)
			pci_write_config(k, PCIR_BAR(0), 0, 4);
		changed += !(read_header(k, cfg[i]->nummaps) == before[i]);
	}
	error = DEVICE_RESUME(bus);
	printf("selftest: pcisuspend resume %d\n", error);
	int restored = 0;
	for (int i = 0; i < n && i < MAX; i++) {
		if (cfg[i]->hdrtype != PCIM_HDRTYPE_NORMAL)
			continue;
		header after = read_header(kids[i], cfg[i]->nummaps);
		if (after == before[i])
			restored++;
		else
			printf("selftest: pcisuspend %s not restored: command %#x->%#x intline %d->%d "
			    "bar0 %#x->%#x\n", device_get_nameunit(kids[i]), before[i].cmd, after.cmd,
			    before[i].intline, after.intline, before[i].bar[0], after.bar[0]);
	}
	free(kids, M_TEMP);
	printf("selftest: pcisuspend %d functions, %d changed, %d restored\n", ordinary, changed,
	    restored);
	selftest_exit(restored == ordinary && changed > 0 && error == 0);
}
SYSINIT(pci_suspend_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, pci_suspend_selftest, nullptr);

} // namespace

} // namespace kernel
