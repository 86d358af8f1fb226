// Resource usage of next hops: the counts by type live with the next-hop
// records; here the hold type's random-early-detection state, its drop
// profile and the marking decision address resolution asks for.

#include "net/rnh/rnh.h"
#include "net/route/rt_cos.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace kernel {

int rnh_rusage_enable = 1;
int rnh_hold_drop_profile = 1;

namespace {

constexpr uint32_t HOLD_UPPER = 4000;	// hold next hops at which every request is refused

// The watched types' states; only the hold type is watched.
red_state hold_red;
bool hold_red_valid;

// The lower threshold is the upper one shifted by the profile; a profile
// that leaves no marking region between them is refused.
int
hold_red_init(int profile)
{
	uint32_t lower = HOLD_UPPER >> (profile < 32 ? profile : 31);
	red_state s;
	if (int error = red_init(&s, &rnh_rusage[RNH_HOLD], lower, HOLD_UPPER, 1, 16, 0))
		return error;
	if (hold_red_valid)
		s.avg = hold_red.avg;	// the measured usage carries over
	hold_red = s;
	hold_red_valid = true;
	return 0;
}

int
sysctl_rnh_hold_drop_profile(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = rnh_hold_drop_profile;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v < 0)
		return EINVAL;
	if (rnh_rusage_enable)
		if (int e = hold_red_init(v))
			return e;
	rnh_hold_drop_profile = v;
	return 0;
}

} // namespace

SYSCTL_INT(_net, OID_AUTO, rnh_rusage_enable, CTLFLAG_RW, &rnh_rusage_enable, 0,
    "count next hops by type");
SYSCTL_PROC(_net, OID_AUTO, rnh_hold_drop_profile, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_rnh_hold_drop_profile, "I", "hold next hops: the early-drop threshold's shift");

void
rnh_rusage_init()
{
	for (auto &c : rnh_rusage)
		c = 0;
	hold_red_valid = false;
	if (rnh_rusage_enable)
		(void)hold_red_init(rnh_hold_drop_profile);
}

void
rnh_rusage_avg(int type)
{
	if (type == RNH_HOLD && hold_red_valid)
		red_avg(&hold_red);
}

int
rnh_rusage_red_mark(int type)
{
	if (!rnh_rusage_enable || type != RNH_HOLD || !hold_red_valid)
		return 0;
	return red_mark(&hold_red);
}

} // namespace kernel
