// The TCO timer of the branch routers' I/O controller hub as the board
// watchdog. The first expiry becomes an NMI through the BIOS's SMI
// handler; the second resets the board unless the no-reboot strap holds
// it. The ICH4-style boards have an 8-bit timer and the no-reboot bit in
// the LPC bridge; the ICH6-style RE-Dunmel a 16-bit timer and the bit in
// the root-complex block.

#include "vlx/vlx_dog_ich.h"
#include "dev/pci/pcib_private.h"
#include "dev/pci/pcivar.h"
#include "machine/cpufunc.h"
#include "sys/clock.h"
#include "sys/shutdown.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_watchdog.h"

namespace kernel {

uint32_t tco_iobase;

namespace {

constexpr int LPC_PMBASE = 0x40, LPC_GEN_STA = 0xd4, LPC_RCBA = 0xf0;
constexpr uint32_t RCBA_LEN = 16 * 1024, RCBA_GCS = 0x3410;
constexpr uint8_t GEN_STA_NO_REBOOT = 0x02, GCS_NO_REBOOT = 0x20;
constexpr u_int PM_SMI_EN_HI = 0x31;	// bit 5: TCO SMI enable
constexpr uint8_t TCO_EN = 0x20;
constexpr u_int TCO_RLD = 0, TCO_TMR = 1, TCO1_STS = 4, TCO1_CNT_HI = 9, TCO_TMR_LO = 0x12,
    TCO_TMR_HI = 0x13;
constexpr uint8_t TCO_TIMEOUT = 0x08, TCO_NMI_NOW = 0x01, TCO_TMR_HLT = 0x08;

bool
bridge_present()
{
	return bios_dev != nullptr;
}

uint32_t
bridge_read(int reg, int width)
{
	return pci_read_config(bios_dev, reg, width);
}

void
bridge_write(int reg, uint32_t v, int width)
{
	pci_write_config(bios_dev, reg, v, width);
}

uint32_t
lpc_read(int reg, int width)
{
	device_t d = pci_find_bsf(0, 0x1f, 0);
	return d != nullptr ? pci_read_config(d, reg, width) : 0xffffffffu;
}

void *
map_window(uint32_t pa, uint32_t len)
{
	return vlx_fw != nullptr && vlx_fw->map_window != nullptr ? vlx_fw->map_window(pa, len)
								   : nullptr;
}

void
unmap_window(void *va, uint32_t len)
{
	if (vlx_fw != nullptr && vlx_fw->unmap_window != nullptr)
		vlx_fw->unmap_window(va, len);
}

constexpr tco_chipset pci_chipset = {bridge_present, bridge_read, bridge_write, lpc_read,
	map_window, unmap_window};

int reboot_timeouts[2], boot_timeouts[2];	// per NMI-check variant
// Whether this kernel has programmed the timer: until then a pat would
// only reload whatever count the firmware left running, which may be a
// few ticks.
bool tco_programmed;

// Step 2 common to both styles: the TCO block, and the SMI enable the
// first expiry needs.
void
find_tco()
{
	uint32_t pmbase = tco_chipset_ops->bridge_read(LPC_PMBASE, 4) & ~1u;
	tco_iobase = pmbase + 0x60;
	if (!(inb(pmbase + PM_SMI_EN_HI) & TCO_EN))
		printf("BIOS bug: SMI generation not enabled on TCO events\n");
}

void
cannot_enable()
{
	printf("Unable to enable second stage watchdog in ICHx\n");
	printf("NO_REBOOT bit boot strapped at PWRKOK\n");
}

void
ich4_first_use()
{
	find_tco();
	uint8_t sta = uint8_t(tco_chipset_ops->bridge_read(LPC_GEN_STA, 1));
	if (sta & GEN_STA_NO_REBOOT) {
		printf("BIOS bug: Second stage watchdog reset disabled\n");
		tco_chipset_ops->bridge_write(LPC_GEN_STA, sta & ~GEN_STA_NO_REBOOT, 1);
		if (tco_chipset_ops->bridge_read(LPC_GEN_STA, 1) & GEN_STA_NO_REBOOT)
			cannot_enable();
	}
}

void
ich6_first_use()
{
	find_tco();
	uint32_t rcba = tco_chipset_ops->bridge_read(LPC_RCBA, 4) & ~0x3fffu;
	auto *w = static_cast<volatile uint8_t *>(tco_chipset_ops->map_window(rcba, RCBA_LEN));
	if (w == nullptr) {
		printf("BIOS bug: Could not map Config Space to verify second stage watchdog "
		       "enabling\n");
		return;
	}
	uint8_t gcs = w[RCBA_GCS];
	if (gcs & GCS_NO_REBOOT) {
		printf("%s.%d, BIOS bug: Second stage watchdog reset disabled, 0x%08x\n",
		    "re_dunmel_dogreset", __LINE__, gcs);
		w[RCBA_GCS] = uint8_t(gcs & ~GCS_NO_REBOOT);
		if (w[RCBA_GCS] & GCS_NO_REBOOT)
			cannot_enable();
	}
	tco_chipset_ops->unmap_window(const_cast<uint8_t *>(w), RCBA_LEN);
}

// Steps 3-6 of both styles; ich6 selects the 16-bit timer.
void
tco_dogreset(int n, bool ich6)
{
	if (n == 0) {
		outb(tco_iobase + TCO1_CNT_HI, inb(tco_iobase + TCO1_CNT_HI) | TCO_TMR_HLT);
		wdog_countdown = 0;
		return;
	}
	bool pat_only = false;
	if (n == -1 || n == -2) {
		n = lastdogtime;
		pat_only = wdog_countdown != 0 && tco_programmed;
	}
	if (!pat_only) {
		if (n < 3)
			n = 3;
		if (n > 38)
			n = 38;
		lastdogtime = n;
		tco_programmed = true;
		uint32_t value = uint32_t(10 * n) / 6 + 4;
		if (ich6) {
			if (value > 0x3ff)
				value = 0x3ff;
			outb(tco_iobase + TCO_TMR_LO, uint8_t(value));
			outb(tco_iobase + TCO_TMR_HI, uint8_t(value >> 8));
		} else {
			if (value > 0x3f)
				value = 0x3f;
			outb(tco_iobase + TCO_TMR, uint8_t(value));
		}
		outb(tco_iobase + TCO1_CNT_HI, inb(tco_iobase + TCO1_CNT_HI) & ~TCO_TMR_HLT);
		if (ich6)
			outb(tco_iobase + TCO_TMR, 0);
	}
	outb(tco_iobase + TCO_RLD, 1);
	soft_dogreset(n);	// the countdown: n times the statistics clock
}

// The NMI check of both variants; v selects the counters.
int
tco_nmi_check(int v, int *fired)
{
	u_int cnt = tco_iobase + TCO1_CNT_HI;
	uint8_t c = inb(cnt);
	if ((c & TCO_NMI_NOW) || tco_nmi_now_raised) {
		if (c & TCO_NMI_NOW)
			outb(cnt, c | TCO_NMI_NOW);
		tco_nmi_now_raised = 0;
		uint8_t sts = inb(tco_iobase + TCO1_STS);
		if (!(sts & TCO_TIMEOUT))
			panic("Bogus NMI from BIOS SMI handler: wdog timeout not set\n");
		outb(tco_iobase + TCO1_STS, sts);
		*fired = 1;
	}
	if (!*fired)
		return 0;
	bool ignore;
	if ((rebooting || vlx_rebooting) && ++reboot_timeouts[v] <= 2)
		ignore = true;
	else if (vlx_re_bootsuccess)
		return 0;
	else
		ignore = ++boot_timeouts[v] <= 2;
	if (!ignore)
		return 0;
	dogreset(-1);
	u_int smi = tco_iobase - 0x2f;
	uint8_t en = inb(smi);
	if (!(en & TCO_EN))
		outb(smi, en | TCO_EN);
	printf("Ignoring watchdog timeout during boot/reboot\n");
	*fired = 0;
	return 1;
}

} // namespace

const tco_chipset *tco_chipset_ops = &pci_chipset;
volatile int tco_nmi_now_raised;

void
re_sellow_dogreset(int n)
{
	if (!tco_chipset_ops->bridge_present()) {
		soft_dogreset(n);
		return;
	}
	if (tco_iobase == 0)
		ich4_first_use();
	tco_dogreset(n, false);
}

void
re_rk570_dogreset(int n)
{
	re_sellow_dogreset(n);
}

void
re_dunmel_dogreset(int n)
{
	if (!tco_chipset_ops->bridge_present()) {
		soft_dogreset(n);
		return;
	}
	if (tco_iobase == 0)
		ich6_first_use();
	tco_dogreset(n, true);
}

void
re_sellow_dog_drvinit()
{
	dogreset = re_sellow_dogreset;
}

void
re_dunmel_dog_drvinit()
{
	dogreset = re_dunmel_dogreset;
}

void
re_rk570_dog_drvinit()
{
	dogreset = re_rk570_dogreset;
}

int
re_sellow_panic_on_wdog_timeout(int *fired)
{
	if (tco_iobase == 0)
		tco_iobase = 0x460;
	return tco_nmi_check(0, fired);
}

int
re_rk570_panic_on_wdog_timeout(int *fired)
{
	if (tco_iobase == 0)
		tco_iobase = (tco_chipset_ops->lpc_read(LPC_PMBASE, 4) & ~1u) + 0x60;
	return tco_nmi_check(1, fired);
}

void
tco_reset_state()
{
	tco_iobase = 0;
	tco_programmed = false;
	reboot_timeouts[0] = reboot_timeouts[1] = 0;
	boot_timeouts[0] = boot_timeouts[1] = 0;
}

} // namespace kernel
