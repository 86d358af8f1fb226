// The test image's stand-in for the firmware that turns the first expiry
// of the branch routers' TCO watchdog into an NMI (the BIOS's SMI handler,
// which QEMU's firmware lacks). With the loader variable
// "debug.tco_nmi_standin" set, a callout looks at the TCO timeout status ten times a
// second; when it is set, it raises the kernel's "NMI now" and sends this
// processor an NMI through its local APIC, and the board's unchanged NMI
// check takes it from there. It never raises an NMI without the timeout.
//
// The TCO expiries are what a hang with the clock stopped leaves to see;
// this check needs the clock, so it keeps the soft watchdog's countdown
// (which the clock would end first) from running out in its place.

#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/cpufunc.h"
#include "machine/pmap.h"
#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "vlx/vlx_dog_ich.h"

namespace kernel {

namespace {

constexpr u_int TCO1_STS = 4;
constexpr uint8_t TCO_TIMEOUT = 0x08;
// The interrupt command register, low and high words.
constexpr u_int LAPIC_ICR_LO = 0x300, LAPIC_ICR_HI = 0x310;
constexpr uint32_t ICR_LEVEL_ASSERT = 0x4000, ICR_DELIVERY_PENDING = 0x1000;

constexpr uint32_t LAPIC_DEFAULT_PA = 0xfee00000;

callout check_callout;
// The local APIC's page: the kernel's own mapping, or ours where the
// kernel runs without one (no MP table).
volatile uint32_t *apic;

void
raise_nmi()
{
	// The self shorthand does not carry NMIs: this processor by its id.
	uint32_t id = apic[LAPIC_ID / 4] >> 24;
	apic[LAPIC_ICR_HI / 4] = id << 24;
	apic[LAPIC_ICR_LO / 4] = APIC_LVT_DM_NMI | ICR_LEVEL_ASSERT;
	for (int i = 0; i < 1000 && (apic[LAPIC_ICR_LO / 4] & ICR_DELIVERY_PENDING); i++)
		ia32_pause();
}

void
check(void *)
{
	if (wdog_countdown > 0 && wdog_countdown < hz)
		wdog_countdown = hz;
	if (tco_iobase != 0 && !tco_nmi_now_raised &&
	    (inb(tco_iobase + TCO1_STS) & TCO_TIMEOUT)) {
		tco_nmi_now_raised = 1;
		raise_nmi();
	}
	callout_reset(&check_callout, hz / 10 > 0 ? hz / 10 : 1, check, nullptr);
}

void
start(void *)
{
	int on = 0;
	if (getenv_int("debug.tco_nmi_standin", &on) == 0 || on == 0)
		return;
	apic = lapic != nullptr ? lapic :
	    static_cast<volatile uint32_t *>(pmap_mapdev(LAPIC_DEFAULT_PA, PAGE_SIZE));
	printf("tco_nmi: the first watchdog expiry raises an NMI\n");
	callout_init(&check_callout, CALLOUT_MPSAFE);
	callout_reset(&check_callout, hz / 10 > 0 ? hz / 10 : 1, check, nullptr);
}
SYSINIT(tco_nmi_standin, SI_SUB_CLOCKS, SI_ORDER_ANY, start, nullptr);

} // namespace

} // namespace kernel
