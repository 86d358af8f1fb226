// Self-test of interrupts on the real image, with the RTC's periodic
// interrupt on IRQ 8 as the device: strays on a line without a handler,
// then a handler that runs in the line's interrupt thread.

#include "selftest.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/intr_machdep.h"

namespace kernel {

namespace {

constexpr int RTC_STATUSB = 0x0b, RTC_INTR = 0x0c;
constexpr int RTC_PIE = 0x40;
constexpr int IRQ_RTC = 8;

int handled;
int in_ithread;
char thread_name[20];

void
rtc_periodic(void *)
{
	(void)rtcin(RTC_INTR);	// acknowledges, re-arms the RTC's line
	if (handled++ == 0) {
		in_ithread = (curthread->td_pflags & TDP_ITHREAD) != 0;
		strlcpy(thread_name, curthread->td_proc->p_comm, sizeof(thread_name));
	}
	if (handled == 16) {
		writertc(RTC_STATUSB, u_char(rtc_statusb));
		wakeup(&handled);
	}
}

void
intr_selftest(void *)
{
	if (!selftest_enabled("intr"))
		return;
	intsrc *isrc = intr_lookup_source(IRQ_RTC);
	if (isrc == nullptr) {
		printf("selftest: intr no source for irq8\n");
		selftest_exit(false);
	}

	// Strays: open the line with no handler; each acknowledgement of the
	// RTC raises the next edge.
	(void)rtcin(RTC_INTR);
	writertc(RTC_STATUSB, u_char(rtc_statusb | RTC_PIE));
	isrc->is_pic->pic_enable_source(isrc);
	for (int i = 0; i < 7; i++) {
		(void)tsleep(&handled, PWAIT, "ststray", hz / 50);
		// The last acknowledgement must not raise an eighth edge before
		// the periodic interrupt is off, however late this thread runs.
		if (i == 6)
			writertc(RTC_STATUSB, u_char(rtc_statusb));
		(void)rtcin(RTC_INTR);
	}
	(void)tsleep(&handled, PWAIT, "ststray", hz / 50);
	(void)rtcin(RTC_INTR);
	printf("selftest: intr strays %u\n", *isrc->is_straycount);

	int error = intr_add_handler("rtctest", IRQ_RTC, rtc_periodic, &handled, INTR_TYPE_CLK,
	    nullptr);
	printf("selftest: intr add %d\n", error);
	u_int before = *isrc->is_count;
	writertc(RTC_STATUSB, u_char(rtc_statusb | RTC_PIE));
	while (handled < 16)
		(void)tsleep(&handled, PWAIT, "strtcint", hz / 10);
	printf("selftest: intr handled %d in ithread %d named \"%s\"\n", handled, in_ithread,
	    thread_name);
	printf("selftest: intr counted %s\n", *isrc->is_count - before >= 16 ? "all" : "too few");
	printf("selftest: intr name \"%s\"\n",
	    intrnames + isrc->is_index * (MAXCOMLEN_INTR + 1));
	intsrc *clk = intr_lookup_source(0);
	printf("selftest: intr clock name \"%s\" counting %d\n",
	    intrnames + clk->is_index * (MAXCOMLEN_INTR + 1), *clk->is_count > 0);
}
SYSINIT(intr_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, intr_selftest, nullptr);

} // namespace

} // namespace kernel
