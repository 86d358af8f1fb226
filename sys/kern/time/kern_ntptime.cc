// The NTP clock discipline: a phase/frequency-locked loop that slews the
// clock toward the offsets a time daemon reports, the leap-second state
// machine, the error bounds applications read, and the adjtime slew. Its
// one output is the per-second frequency adjustment the timecounter windup
// folds into its scale. No PPS signal feeds the loop: the PPS status bits
// can be set, nothing else.
//
// Phase and frequency are signed 64-bit fixed point with 32 fraction bits.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "sys/timex.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

using l_fp = int64_t;

// The shift is done unsigned, so a negative count keeps its two's complement bits: l_lint(-1) is
// -2^32, which reads as -1.0.
constexpr l_fp
l_lint(int64_t v)
{
	return l_fp(uint64_t(v) << 32);
}

// Integer part, toward zero.
constexpr int64_t
l_gint(l_fp v)
{
	// Negating first makes -1.5 give -1; a plain shift of the negative value would round down to
	// -2.
	return v < 0 ? -int64_t(uint64_t(-v) >> 32) : v >> 32;
}

// A shift of the magnitude, so negative values round toward zero too.
constexpr l_fp
l_rshift(l_fp v, int n)
{
	return v < 0 ? -l_fp(uint64_t(-v) >> n) : v >> n;
}

int time_state = TIME_OK;
int time_status = STA_UNSYNC;
int time_tai;
// The last offset taken, in nanoseconds after clamping. hardupdate derives the frequency terms
// from it, since time_offset shrinks each second.
int time_monitor;
int time_constant;
int time_precision = 1;
int time_maxerror = MAXPHASE / 1000;
int time_esterror = MAXPHASE / 1000;
// The time_second of the last hardupdate; 0 means there has been none, so no interval can be
// measured yet.
int time_reftime;
// Phase still to be worked off, in nanoseconds. ntp_update_second takes a share of it each second.
l_fp time_offset;
l_fp time_freq;
l_fp time_adj;
int64_t time_adjtime;	// us

constexpr int32_t TOLERANCE = int32_t(MAXFREQ * 65);	// 500 ppm, 16 fraction bits

// The leap state as reported: an error whenever the status says the clock
// cannot be trusted, or asks for PPS discipline the signal cannot give.
int
reported_state()
{
	// The error is worked out for the caller and time_state is left alone, so the leap machine
	// keeps its place while the clock is reported as unsynchronised. That is the case from boot
	// until a status write clears STA_UNSYNC.
	int s = time_status;
	if ((s & (STA_UNSYNC | STA_CLOCKERR)) ||
	    ((s & (STA_PPSFREQ | STA_PPSTIME)) && !(s & STA_PPSSIGNAL)) ||
	    ((s & STA_PPSTIME) && (s & STA_PPSJITTER)) ||
	    ((s & STA_PPSFREQ) && (s & (STA_PPSWANDER | STA_PPSERROR))))
		return TIME_ERROR;
	return time_state;
}

// A new phase offset in nanoseconds, with the frequency it implies.
void
hardupdate(long offset)
{
	if (!(time_status & STA_PLL))
		return;
	if (!((time_status & STA_PPSTIME) && (time_status & STA_PPSSIGNAL))) {
		if (offset > MAXPHASE)
			offset = MAXPHASE;
		else if (offset < -MAXPHASE)
			offset = -MAXPHASE;
		time_monitor = int(offset);
		time_offset = l_lint(offset);
	}
	if ((time_status & STA_PPSFREQ) && (time_status & STA_PPSSIGNAL)) {
		time_reftime = time_second;
		return;
	}
	// A first update or a held frequency makes the interval 0, so the phase-locked term below adds
	// nothing to time_freq.
	if ((time_status & STA_FREQHOLD) || time_reftime == 0)
		time_reftime = time_second;
	int64_t interval = time_second - time_reftime;
	// Phase-locked term: the offset scaled down, times the seconds since the last update. The time
	// constant counts twice in the shift, so each step up cuts the gain to a quarter.
	l_fp f = l_rshift(l_lint(time_monitor), (SHIFT_PLL + 2 + time_constant) * 2);
	time_freq += f * interval;
	time_status &= ~STA_MODE;
	// The frequency-locked term needs at least MINSEC of history, and then either STA_FLL or a gap
	// longer than MAXSEC. STA_MODE records that it was used.
	if (interval >= MINSEC && ((time_status & STA_FLL) || interval > MAXSEC)) {
		// Four extra bits are carried through the integer division and shifted out after it. An
		// offset of 1000 over 300 s gives 16000 / 300 = 53, or 3.3 ns/s after the shift, where
		// 1000 / 300 would have kept just 3.
		f = l_rshift(l_lint((int64_t(time_monitor) << 4) / interval), SHIFT_FLL + 4);
		time_freq += f;
		time_status |= STA_MODE;
	}
	time_reftime = time_second;
	if (l_gint(time_freq) > MAXFREQ)
		time_freq = l_lint(MAXFREQ);
	else if (l_gint(time_freq) < -MAXFREQ)
		time_freq = l_lint(-MAXFREQ);
}

void
ntp_init(void *)
{
	time_offset = 0;
	time_freq = 0;
}
SYSINIT(ntpclocks, SI_SUB_CLOCKS, SI_ORDER_MIDDLE, ntp_init, nullptr);

int
sysctl_ntp_gettime(sysctl_oid *, void *, int, sysctl_req *req)
{
	ntptimeval ntv;
	ntp_gettime1(&ntv);
	return SYSCTL_OUT(req, &ntv, sizeof(ntv));
}

} // namespace

SYSCTL_NODE(_kern, OID_AUTO, ntp_pll, CTLFLAG_RW, nullptr, "");
SYSCTL_PROC(_kern_ntp_pll, OID_AUTO, gettime, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_ntp_gettime, "S,ntptimeval", "");

void
ntp_gettime1(ntptimeval *ntv)
{
	mtx_lock(&Giant);
	nanotime(&ntv->time);
	ntv->maxerror = time_maxerror;
	ntv->esterror = time_esterror;
	ntv->tai = time_tai;
	ntv->time_state = reported_state();
	mtx_unlock(&Giant);
}

int
ntp_gettime(thread *td, ntp_gettime_args *uap)
{
	ntptimeval ntv;
	ntp_gettime1(&ntv);
	// The clock state travels in the structure here; ntp_adjtime returns it as the call's value
	// instead.
	td->td_retval[0] = 0;
	return copyout(&ntv, uap->ntvp, sizeof(ntv));
}

int
kern_ntp_adjtime(thread *td, timex *ntv, int *state)
{
	u_int modes = ntv->modes;
	mtx_lock(&Giant);
	// Reading needs no privilege; a change of any kind does, and is refused before a field is
	// touched.
	if (modes != 0) {
		if (int error = suser(td)) {
			mtx_unlock(&Giant);
			return error;
		}
	}
	// Each field changes only when its mode bit asks: a plain read (modes
	// 0) leaves the discipline as it was.
	if (modes & MOD_MAXERROR)
		time_maxerror = ntv->maxerror;
	if (modes & MOD_ESTERROR)
		time_esterror = ntv->esterror;
	if (modes & MOD_STATUS) {
		// Switching the loop off also abandons a leap second in progress.
		if ((time_status & STA_PLL) && !(ntv->status & STA_PLL)) {
			time_state = TIME_OK;
			time_status = STA_UNSYNC;
		}
		// Read-only bits keep the kernel's value and all others come from the caller, so a caller
		// must pass the full set of writable bits it wants to remain.
		time_status &= STA_RONLY;
		time_status |= ntv->status & ~STA_RONLY;
	}
	if (modes & MOD_TIMECONST) {
		if (ntv->constant < 0)
			time_constant = 0;
		else if (ntv->constant > MAXTC)
			time_constant = int(MAXTC);
		else
			time_constant = ntv->constant;
	}
	// The TAI offset arrives in the same field as the time constant; zero or a negative value is
	// ignored.
	if ((modes & MOD_TAI) && ntv->constant > 0)
		time_tai = ntv->constant;
	// The unit is settled before MOD_OFFSET is handled, so an offset in the same call is read in
	// the new unit. With both bits set, microseconds win because they are applied last.
	if (modes & MOD_NANO)
		time_status |= STA_NANO;
	if (modes & MOD_MICRO)
		time_status &= ~STA_NANO;
	if (modes & MOD_CLKB)
		time_status |= STA_CLK;
	if (modes & MOD_CLKA)
		time_status &= ~STA_CLK;
	if (modes & MOD_FREQUENCY) {
		// The caller's frequency is in ppm with 16 fraction bits, the loop's in ns/s with 32. A
		// freq of 65536 (1 ppm) gives f = 1000 for the range check and is stored as 1000 * 2^32,
		// keeping the fraction that f drops.
		int64_t f = (int64_t(ntv->freq) * 1000) >> 16;
		if (f > MAXFREQ)
			time_freq = l_lint(MAXFREQ);
		else if (f < -MAXFREQ)
			time_freq = l_lint(-MAXFREQ);
		else
			time_freq = l_fp(int64_t(ntv->freq) * 1000 * 65536);
	}
	if (modes & MOD_OFFSET) {
		long offset = ntv->offset;
		if (!(time_status & STA_NANO))
			offset *= 1000;
		hardupdate(offset);
	}
	bool micro = !(time_status & STA_NANO);
	// What goes back is the phase still to be corrected, in the unit now selected, and not the
	// offset the caller passed in.
	int64_t off = l_gint(time_offset);
	ntv->offset = int32_t(micro ? off / 1000 : off);
	// The inverse of the conversion above: 1000 * 2^32 divided by 1000 and shifted by 16 is 2^48,
	// whose integer part is 65536. Dividing first leaves room for the shift.
	ntv->freq = int32_t(l_gint((time_freq / 1000) << 16));
	ntv->maxerror = time_maxerror;
	ntv->esterror = time_esterror;
	ntv->status = time_status;
	ntv->constant = time_constant;
	ntv->precision = micro ? time_precision / 1000 : time_precision;
	ntv->tolerance = TOLERANCE;
	*state = reported_state();
	mtx_unlock(&Giant);
	return 0;
}

int
ntp_adjtime(thread *td, ntp_adjtime_args *uap)
{
	timex ntv;
	if (int error = copyin(uap->tp, &ntv, sizeof(ntv)))
		return error;
	int state;
	if (int error = kern_ntp_adjtime(td, &ntv, &state))
		return error;
	if (int error = copyout(&ntv, uap->tp, sizeof(ntv)))
		return error;
	td->td_retval[0] = state;
	return 0;
}

int
kern_adjtime(thread *td, const timeval *delta, timeval *olddelta)
{
	// Privilege is needed even when only the old delta is asked for.
	if (int error = suser(td))
		return error;
	mtx_lock(&Giant);
	if (olddelta != nullptr) {
		olddelta->tv_sec = decltype(olddelta->tv_sec)(time_adjtime / 1000000);
		olddelta->tv_usec = int32_t(time_adjtime % 1000000);
		// The remainder has the sign of the dividend, so it is brought into 0..999999: -1500000 us
		// splits into -1 s and -500000 us, then becomes -2 s and 500000 us.
		if (olddelta->tv_usec < 0) {
			olddelta->tv_usec += 1000000;
			olddelta->tv_sec--;
		}
	}
	// A new delta replaces whatever was left of the previous slew; the two are not added.
	if (delta != nullptr)
		time_adjtime = int64_t(delta->tv_sec) * 1000000 + delta->tv_usec;
	mtx_unlock(&Giant);
	return 0;
}

int
adjtime(thread *td, adjtime_args *uap)
{
	timeval delta, olddelta;
	if (uap->delta != nullptr) {
		if (int error = copyin(uap->delta, &delta, sizeof(delta)))
			return error;
	}
	int error = kern_adjtime(td, uap->delta != nullptr ? &delta : nullptr,
	    uap->olddelta != nullptr ? &olddelta : nullptr);
	if (error == 0 && uap->olddelta != nullptr)
		error = copyout(&olddelta, uap->olddelta, sizeof(olddelta));
	return error;
}

void
ntp_update_second(int64_t *adjustment, int32_t *newsec)
{
	// The error bound grows by the worst frequency error each second, ns turned into us, until a
	// MOD_MAXERROR call sets it again.
	time_maxerror += MAXFREQ / 1000;

	// tc_windup calls this once per elapsed second. Changing *newsec is how a leap reaches the
	// wall clock: the caller moves the difference into the boot time.
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS)
			time_state = TIME_INS;
		else if (time_status & STA_DEL)
			time_state = TIME_DEL;
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			// Inserting repeats the last second of the UTC day: 86400 goes back to 86399. TIME_OOP
			// then lasts until the next update.
			time_state = TIME_OK;
		} else if (*newsec % 86400 == 0) {
			(*newsec)--;
			time_state = TIME_OOP;
			time_tai++;
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			// Deleting skips the last second of the day: 86399 becomes 86400.
			time_state = TIME_OK;
		} else if ((*newsec + 1) % 86400 == 0) {
			(*newsec)++;
			time_tai--;
			time_state = TIME_WAIT;
		}
		break;
	case TIME_OOP:
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		// The machine waits here until both request bits are cleared; otherwise one request would
		// cause another leap the next day.
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	default:
		break;
	}

	// A fixed fraction of the remaining phase is used each second, so the correction decays
	// exponentially. With a total shift of 6, an offset of 6400 ns gives a step of 100 and leaves
	// 6300.
	l_fp step = l_rshift(time_offset, SHIFT_PLL + time_constant);
	time_offset -= step;
	time_adj = step + time_freq;

	// The adjtime slew runs at 5000 us/s while over a second remains, then at 500 us/s, and ends
	// with the exact remainder: 1200 us takes steps of 500, 500 and 200.
	if (time_adjtime != 0) {
		int64_t rate;
		if (time_adjtime > 1000000)
			rate = 5000;
		else if (time_adjtime < -1000000)
			rate = -5000;
		else if (time_adjtime > 500)
			rate = 500;
		else if (time_adjtime < -500)
			rate = -500;
		else
			rate = time_adjtime;
		time_adjtime -= rate;
		time_adj += l_lint(rate * 1000);
	}
	*adjustment = time_adj;
}

ntp_state
ntp_state_get()
{
	// The values are positional and must stay in the order of ntp_state's fields.
	return {time_state, time_status, time_tai, time_monitor, time_constant, time_precision,
	    time_maxerror, time_esterror, time_reftime, time_offset, time_freq, time_adj,
	    time_adjtime};
}

void
ntp_reset()
{
	time_state = TIME_OK;
	time_status = STA_UNSYNC;
	time_tai = 0;
	time_monitor = 0;
	time_constant = 0;
	time_precision = 1;
	time_maxerror = time_esterror = MAXPHASE / 1000;
	time_reftime = 0;
	time_offset = time_freq = time_adj = 0;
	time_adjtime = 0;
}

} // namespace kernel
