// Self-test of APIC routing on the real image. The kernel reads its device
// hints from the compiled-in list only, so the test relays the loader's
// "hint.apic.0.disabled" into that list before the APIC is probed. Then:
// the local APIC timer drives hardclock at hz (measured against the RTC's
// seconds), and the RTC's periodic interrupt on IRQ 8 reaches its handler
// through an I/O APIC pin and an allocated vector.

#include "selftest.h"
#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/interrupt.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/resource_hints.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/apicvar.h"
#include "machine/clock.h"
#include "machine/intr_machdep.h"

namespace kernel {

namespace {

constexpr int RTC_SEC = 0x00, RTC_STATUSA = 0x0a, RTC_STATUSB = 0x0b, RTC_INTR = 0x0c;
constexpr int RTCSA_TUP = 0x80, RTC_PIE = 0x40;
constexpr int IRQ_RTC = 8;

void
apic_hint_relay(void *)
{
	if (!selftest_enabled("apic"))
		return;
	const char *want = getenv("hint.apic.0.disabled");
	if (want == nullptr || (want[0] != '0' && want[0] != '1') || want[1] != '\0')
		return;
	constexpr char key[] = "hint.apic.0.disabled=";
	for (char *cp = static_hints; *cp; cp += strlen(cp) + 1)
		if (strncmp(cp, key, sizeof(key) - 1) == 0 && strlen(cp) == sizeof(key))
			cp[sizeof(key) - 1] = want[0];
	printf("selftest: apic hint disabled=%c\n", want[0]);
}
SYSINIT(apic_hint_relay, SI_SUB_MPTABLE, SI_ORDER_ANY, apic_hint_relay, nullptr);

int
rtc_seconds()
{
	while (rtcin(RTC_STATUSA) & RTCSA_TUP)
		;
	return rtcin(RTC_SEC);
}

// Sleeps in short steps until the RTC's seconds register changes.
void
wait_rtc_second()
{
	int s = rtc_seconds();
	while (rtc_seconds() == s)
		(void)tsleep(&s, PWAIT, "strtcsec", 1);
}

int handled;
int in_ithread;

void
rtc_periodic(void *)
{
	(void)rtcin(RTC_INTR);
	if (handled++ == 0)
		in_ithread = (curthread->td_pflags & TDP_ITHREAD) != 0;
	if (handled == 16) {
		writertc(RTC_STATUSB, u_char(rtc_statusb));
		wakeup(&handled);
	}
}

void
apic_selftest(void *)
{
	if (!selftest_enabled("apic"))
		return;
	printf("selftest: apic lapic timer %d hz %d stathz %d profhz %d\n", using_lapic_timer,
	    int(lapic_timer_hz), stathz, profhz);
	if (!using_lapic_timer)
		selftest_exit(false);

	// Two RTC seconds of hardclock and of timer interrupts.
	lapic_state *la = &lapics[lapic_id()];
	wait_rtc_second();
	int t0 = ticks;
	u_int i0 = *la->la_timer_count;
	wait_rtc_second();
	wait_rtc_second();
	printf("selftest: apic ticks in 2 rtc seconds %d timer interrupts %u\n", ticks - t0,
	    *la->la_timer_count - i0);

	intsrc *isrc = intr_lookup_source(IRQ_RTC);
	bool on_ioapic = isrc != nullptr &&
	    isrc->is_pic->pic_enable_source == ioapic_template.pic_enable_source;
	printf("selftest: apic irq8 on ioapic %d\n", on_ioapic);
	if (!on_ioapic)
		selftest_exit(false);
	auto *intpin = reinterpret_cast<ioapic_intsrc *>(isrc);
	int error = intr_add_handler("rtcapic", IRQ_RTC, rtc_periodic, &handled, INTR_TYPE_CLK,
	    nullptr);
	(void)rtcin(RTC_INTR);
	writertc(RTC_STATUSB, u_char(rtc_statusb | RTC_PIE));
	for (int i = 0; i < 50 && handled < 16; i++)
		(void)tsleep(&handled, PWAIT, "strtcint", hz / 10);
	u_int vector = intpin->io_vector;
	printf("selftest: apic add %d handled %d in ithread %d vector %s irq %u\n", error,
	    handled, in_ithread,
	    vector >= APIC_IO_INTS && vector < APIC_IO_INTS + APIC_NUM_IOINTS ? "ok" : "bad",
	    apic_idt_to_irq(vector));
	selftest_exit(handled >= 16);
}
SYSINIT(apic_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, apic_selftest, nullptr);

} // namespace

} // namespace kernel
