// Pulse-per-second capture against the timecounters.

#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/timetc.h"

namespace kernel {

void
pps_init(pps_state *pps)
{
	// The driver sets the capture bits in ppscap beforehand; each edge it can capture also gains
	// the matching offset capability, which PPS_IOC_SETPARAMS checks modes against.
	pps->ppscap |= PPS_TSFMT_TSPEC;
	if (pps->ppscap & PPS_CAPTUREASSERT)
		pps->ppscap |= PPS_OFFSETASSERT;
	if (pps->ppscap & PPS_CAPTURECLEAR)
		pps->ppscap |= PPS_OFFSETCLEAR;
}

void
pps_capture(pps_state *pps)
{
	// Takes just the raw count and the timehands it belongs to, leaving the conversion to
	// pps_event. The generation is read on both sides of the count; if a windup reused the slot
	// between them, capgen becomes 0, meaning no capture.
	struct timehands *th = timehands;
	pps->capgen = th->th_generation;
	pps->capth = th;
	pps->capcount = th->th_counter->tc_get_timecount(th->th_counter);
	if (pps->capgen != th->th_generation)
		pps->capgen = 0;
}

void
pps_event(pps_state *pps, int event)
{
	// The saved timehands can be used only while their slot in the ring has not been rewritten
	// since the capture.
	if (pps->capgen == 0 || pps->capgen != pps->capth->th_generation)
		return;
	bool assert_ = event == PPS_CAPTUREASSERT;
	timespec *tsp = assert_ ? &pps->ppsinfo.assert_tu.tspec : &pps->ppsinfo.clear_tu.tspec;
	timespec *osp = assert_ ? &pps->ppsparam.assert_off_tu.tspec :
	    &pps->ppsparam.clear_off_tu.tspec;
	int foff = pps->ppsparam.mode & (assert_ ? PPS_OFFSETASSERT : PPS_OFFSETCLEAR);
	u_int *pcount = &pps->ppscount[assert_ ? 0 : 1];
	uint32_t *pseq = assert_ ? &pps->ppsinfo.assert_sequence : &pps->ppsinfo.clear_sequence;

	struct timehands *th = pps->capth;
	// The first event on a new counter only sets the counts up.
	if (pps->ppstc != th->th_counter) {
		pps->ppstc = th->th_counter;
		*pcount = pps->capcount;
		pps->ppscount[2] = pps->capcount;
		return;
	}
	// Counter ticks since the windup, modulo the counter's width. Scaled and added to the uptime
	// and then the boot time, they give the wall time of the pulse.
	u_int tcount = (pps->capcount - th->th_offset_count) & th->th_counter->tc_counter_mask;
	struct bintime bt = th->th_offset;
	bintime_addx(&bt, th->th_scale * tcount);
	bintime_add(&bt, &boottimebin);
	timespec ts;
	bintime2timespec(&bt, &ts);
	// Checked again after the conversion and before anything is stored, so an event that raced
	// with a windup leaves the published data as it was.
	if (pps->capgen != th->th_generation)
		return;
	*pcount = pps->capcount;
	(*pseq)++;
	*tsp = ts;
	if (foff) {
		tsp->tv_sec += osp->tv_sec;
		tsp->tv_nsec += osp->tv_nsec;
		// Brings the nanoseconds back into range: 999999900 plus an offset of 200 becomes 100 in
		// the next second. The second loop does the same for negative offsets.
		while (tsp->tv_nsec >= 1000000000) {
			tsp->tv_nsec -= 1000000000;
			tsp->tv_sec++;
		}
		while (tsp->tv_nsec < 0) {
			tsp->tv_nsec += 1000000000;
			tsp->tv_sec--;
		}
	}
}

int
pps_ioctl(u_long cmd, void *data, pps_state *pps)
{
	switch (cmd) {
	case PPS_IOC_CREATE:
	case PPS_IOC_DESTROY:
		return 0;
	case PPS_IOC_SETPARAMS: {
		auto *app = static_cast<pps_params *>(data);
		// One mode bit outside the capabilities rejects the whole request and leaves the old
		// parameters in force.
		if (app->mode & ~pps->ppscap)
			return EINVAL;
		pps->ppsparam = *app;
		return 0;
	}
	case PPS_IOC_GETPARAMS: {
		auto *app = static_cast<pps_params *>(data);
		*app = pps->ppsparam;
		app->api_version = PPS_API_VERS_1;
		return 0;
	}
	case PPS_IOC_GETCAP:
		*static_cast<int *>(data) = pps->ppscap;
		return 0;
	case PPS_IOC_FETCH: {
		auto *fapi = static_cast<pps_fetch_args *>(data);
		if (fapi->tsformat && fapi->tsformat != PPS_TSFMT_TSPEC)
			return EINVAL;
		// Fetch returns the latest data at once and cannot wait for a pulse, so a nonzero timeout
		// is refused.
		if (fapi->timeout.tv_sec || fapi->timeout.tv_nsec)
			return EOPNOTSUPP;
		pps->ppsinfo.current_mode = pps->ppsparam.mode;
		fapi->pps_info_buf = pps->ppsinfo;
		return 0;
	}
	case PPS_IOC_KCBIND:
		return EOPNOTSUPP;
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel
