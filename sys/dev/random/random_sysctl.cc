// The random device's sysctls: the generator's tunables under
// kern.random.yarrow, each kept within its range, and the device's seeded
// state and harvest switches under kern.random.sys.

#include "dev/random/randomdev.h"
#include "dev/random/yarrow.h"
#include "sys/sysctl.h"

namespace kernel {

// Each yarrow tunable has a small handler that passes its random_state field and its limits to one
// shared clamp, while the seeded flag and the harvest switches reach one shared boolean handler
// through arg1. Both shared handlers correct the stored value first and then leave the copying to
// sysctl_handle_int. The fields are the live ones: next_block, reseed and random_process_event
// read them directly, so a change takes effect at their next use.
harvest_select harvest_switches = {1, 1, 1, 0};

namespace {

// Brings *v into [lo, hi] first, then reads or writes it as an int. A written value out of range stays until
// the next access.
int
random_check_uint(sysctl_oid *oidp, u_int *v, u_int lo, u_int hi, sysctl_req *req)
{
	// With limits 4 and 64, a write of 100 is stored as 100; the next access lowers it to 64
	// before reporting it.
	if (*v <= lo)
		*v = lo;
	else if (*v > hi)
		*v = hi;
	return sysctl_handle_int(oidp, v, 0, req);
}

int
random_check_boolean(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *v = static_cast<int *>(arg1);
	if (*v != 0)
		*v = 1;
	return sysctl_handle_int(oidp, v, 0, req);
}

// Counts 32-byte output blocks between runs of the generator gate, so the limits of 4 and 64 mean
// 128 to 2048 bytes.
int
sysctl_gengateinterval(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return random_check_uint(oidp, &random_state.gengateinterval, 4, 64, req);
}

int
sysctl_bins(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// The upper limit matches the 16 rows of reseed's work array; reseed caps the value again
	// itself because a fresh write may still be larger.
	return random_check_uint(oidp, &random_state.bins, 2, 16, req);
}

int
sysctl_fastthresh(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return random_check_uint(oidp, &random_state.pool[0].thresh, 64, 256, req);
}

int
sysctl_slowthresh(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return random_check_uint(oidp, &random_state.pool[1].thresh, 64, 256, req);
}

// Counts sources, not bits: this many must exceed the slow pool's threshold before a slow reseed.
int
sysctl_slowoverthresh(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return random_check_uint(oidp, &random_state.slowoverthresh, 1, 5, req);
}

} // namespace

SYSCTL_NODE(_kern, OID_AUTO, random, CTLFLAG_RW, nullptr, "Software Random Number Generator");
SYSCTL_NODE(_kern_random, OID_AUTO, yarrow, CTLFLAG_RW, nullptr, "Yarrow Parameters");
SYSCTL_PROC(_kern_random_yarrow, OID_AUTO, gengateinterval, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_gengateinterval, "I", "Generation gate interval");
SYSCTL_PROC(_kern_random_yarrow, OID_AUTO, bins, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_bins, "I", "Execution time tuner");
SYSCTL_PROC(_kern_random_yarrow, OID_AUTO, fastthresh, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_fastthresh, "I", "Fast reseed threshold");
SYSCTL_PROC(_kern_random_yarrow, OID_AUTO, slowthresh, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_slowthresh, "I", "Slow reseed threshold");
SYSCTL_PROC(_kern_random_yarrow, OID_AUTO, slowoverthresh, CTLTYPE_INT | CTLFLAG_RW, nullptr,
    0, sysctl_slowoverthresh, "I", "Slow over-threshold reseed");
SYSCTL_NODE(_kern_random, OID_AUTO, sys, CTLFLAG_RW, nullptr, "Entropy Device Parameters");
// Setting this to 1 does not release Yarrow output before the first reseed, because random_ready
// also requires random_keyed.
SYSCTL_PROC(_kern_random_sys, OID_AUTO, seeded, CTLTYPE_INT | CTLFLAG_RW,
    &random_systat.seeded, 0, random_check_boolean, "I", "Seeded State");
SYSCTL_NODE(_kern_random_sys, OID_AUTO, harvest, CTLFLAG_RW, nullptr, "Entropy Sources");
SYSCTL_PROC(_kern_random_sys_harvest, OID_AUTO, ethernet, CTLTYPE_INT | CTLFLAG_RW,
    &harvest_switches.ethernet, 0, random_check_boolean, "I", "Harvest NIC entropy");
SYSCTL_PROC(_kern_random_sys_harvest, OID_AUTO, point_to_point, CTLTYPE_INT | CTLFLAG_RW,
    &harvest_switches.point_to_point, 0, random_check_boolean, "I", "Harvest serial net entropy");
SYSCTL_PROC(_kern_random_sys_harvest, OID_AUTO, interrupt, CTLTYPE_INT | CTLFLAG_RW,
    &harvest_switches.interrupt, 0, random_check_boolean, "I", "Harvest IRQ entropy");
SYSCTL_PROC(_kern_random_sys_harvest, OID_AUTO, swi, CTLTYPE_INT | CTLFLAG_RW, &harvest_switches.swi,
    0, random_check_boolean, "I", "Harvest SWI entropy");

} // namespace kernel
