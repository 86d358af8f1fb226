// Device and logical-interface counters: reads fill a descriptor with the
// kernel's blocks (no media module here offers its own), clears copy the
// current counters into a baseline.

#include "net/if_stats.h"

#include "net/net_report.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

MALLOC_DEFINE(M_IFLPOLSTAT, "iflpolstat", "logical-interface policer statistics");

// The link layers' hooks; they keep nothing of their own here.
void
ifl_arp_stats_op(ifl *, int, if_stats_desc *)
{
}

// No layer keeps spanning-tree traffic counters on a device yet, so a
// clear (op 2) has nothing to reset.
void
ifd_stp_traffic_stats_update(ifd *, const uint32_t *, int)
{
}

namespace {


// The walk callback can't capture, so the result travels through arg. It sees later devices too
// and keeps the first.
ifd *
first_ifd()
{
	struct first_of {
		ifd *d = nullptr;
	} f;
	ifd_walk([](void *arg, ifd *d) {
		auto *p = static_cast<first_of *>(arg);
		if (p->d == nullptr)
			p->d = d;
	}, &f);
	return f.d;
}


bool
ifd_private(const ifd *d)
{
	return (d->ifd_kflags & IFDKF_PRIVATE) != 0;
}

bool
ifl_private(const ifl *l)
{
	return (l->ifl_kflags & IFLKF_PRIVATE) != 0;
}

// The next unit in device order after l (the first for null).
ifl *
next_ifl(ifl *l)
{
	ifd *d = l != nullptr ? l->ifl_ifd : first_ifd();
	ifl *n = l != nullptr ? ifl_findnext(d, l) : (d ? ifl_findnext(d, nullptr) : nullptr);
	// Devices without units are passed over, so null comes back only after the last device.
	while (n == nullptr && d != nullptr) {
		d = ifd_findnext(d);
		n = d != nullptr ? ifl_findnext(d, nullptr) : nullptr;
	}
	return n;
}

// Copies src (len bytes) into *base, allocating it when missing.
int
copy_baseline(void **base, const void *src, uint32_t len, malloc_type *type = M_IFSTAT)
{
	// The block is allocated on the first clear and overwritten by later ones. On failure *base
	// stays null, which readers take as never cleared.
	if (*base == nullptr) {
		*base = malloc(len, type, M_NOWAIT | M_ZERO);
		if (*base == nullptr)
			return ENOMEM;
	}
	memcpy(*base, src, len);
	return 0;
}

} // namespace

// A nonzero index wins and the name is then ignored; the name counts only with index 0.
ifd *
ifstats_find_ifd(uint16_t index, int namelen, const char *name)
{
	if (index == 0 && namelen > 0 && name != nullptr)
		return ifd_find(name, namelen);
	return ifd_by_index(index);
}

ifd *
ifd_rtcb_getnext_ifd(const net_request *req, ifd *d)
{
	// Devices the requester may not see are skipped, not treated as the end. They are checked as
	// for RTM_GET, since the one found is about to be read.
	for (ifd *n = d != nullptr ? ifd_findnext(d) : first_ifd(); n != nullptr;
	    n = ifd_findnext(n))
		if (net_op_ok(req, ifd_private(n), RTM_GET))
			return n;
	return nullptr;
}

int
ifd_getstats(const net_request *req, int op, uint16_t index, int namelen, const char *name,
    int kind, if_stats_desc *desc, ifd **out)
{
	ifd *d;
	if (op == RTM_GETNEXT) {
		ifd *from = index != 0 || namelen > 0 ? ifstats_find_ifd(index, namelen, name)
		    : nullptr;
		// A named starting device that is gone must be an error: with a null start the walk would
		// begin again at the first device, and a caller stepping through the list would never
		// finish.
		if (from == nullptr && (index != 0 || namelen > 0))
			return ENOENT;
		d = ifd_rtcb_getnext_ifd(req, from);
	} else if (op == RTM_GET || op == RTM_CLEAR) {
		d = ifstats_find_ifd(index, namelen, name);
	} else {
		return EOPNOTSUPP;
	}
	// A device the requester may not use gets the same answer as one that doesn't exist.
	if (d == nullptr || !net_op_ok(req, ifd_private(d), op))
		return ENOENT;
	if (op == RTM_CLEAR) {
		auto *snap = static_cast<uint8_t *>(d->ifd_snapshot);
		bool fresh = snap == nullptr;
		if (fresh) {
			// Allocated before the module is asked to clear, so running out of memory leaves the
			// module's counters untouched.
			snap = static_cast<uint8_t *>(malloc(IFSTAT_SNAPSHOT_LEN, M_IFSTAT,
			    M_NOWAIT | M_ZERO));
			if (snap == nullptr)
				return ENOMEM;
		}
		int error = d->ifd_m.stat != nullptr ? d->ifd_m.stat(d, RTM_CLEAR, nullptr, kind,
		    nullptr) : 0;
		if (error == ENOENT || error == EAGAIN) {
			// The module refused: the previous baseline stays.
			if (fresh)
				free(snap, M_IFSTAT);
			return error;
		}
		// Three blocks lie end to end: base, extra1, extra2. The read path below computes the same
		// offsets, so the two must change together. The time stamp has to follow this copy, which
		// would otherwise overwrite it.
		memcpy(snap, d->ifd_counters, IFSTAT_BASE_LEN);
		memcpy(snap + IFSTAT_BASE_LEN, d->ifd_counters1, IFSTAT_EXTRA1_LEN);
		memcpy(snap + IFSTAT_BASE_LEN + IFSTAT_EXTRA1_LEN, d->ifd_counters2,
		    IFSTAT_EXTRA2_LEN);
		// The last eight bytes of the base copy say when it was taken.
		timeval now;
		getmicrotime(&now);
		uint32_t when[2] = {uint32_t(now.tv_sec), uint32_t(now.tv_usec)};
		memcpy(snap + 132, when, sizeof(when));
		static const uint32_t zero[8] = {};
		ifd_stp_traffic_stats_update(d, zero, 2);
		d->ifd_snapshot = snap;
		*out = d;
		return 0;
	}
	*desc = {};
	// The media module may read the request (whether it asks for fresh
	// counters).
	net_serving_scope serving(req);
	// -1 means that no module answered, 0 that it did, and anything else is an error passed to the
	// caller. A module that returns 0 but sets no counters still gets the kernel's, with
	// kernel_filled 0.
	int error = d->ifd_m.stat != nullptr ? d->ifd_m.stat(d, op, nullptr, kind, desc) : -1;
	if (error == -1 && kind == IFSTAT_KIND_MEDIA)
		return EPROTONOSUPPORT;
	if (error != -1 && error != 0)
		return error;
	if (error == 0 && desc->counters != nullptr) {
		*out = d;
		return 0;
	}
	// The kernel's own counters; marked when the module had none at all.
	desc->kernel_filled = error == -1 ? 1 : 0;
	desc->counters = d->ifd_counters;
	auto *snap = static_cast<const uint8_t *>(d->ifd_snapshot);
	// Null until the device is first cleared.
	desc->baseline = snap;
	if (kind != IFSTAT_KIND_BASE) {
		desc->extra1 = d->ifd_counters1;
		desc->extra2 = d->ifd_counters2;
		if (snap != nullptr) {
			desc->extra1_base = snap + IFSTAT_BASE_LEN;
			desc->extra2_base = snap + IFSTAT_BASE_LEN + IFSTAT_EXTRA1_LEN;
		}
	}
	*out = d;
	return 0;
}

int
ifl_clearpolstats(ifl *l)
{
	// A unit without policers has nothing to clear, which is success, so the media clear can go
	// on.
	if (l->ifl_polstats == nullptr)
		return 0;
	return copy_baseline(&l->ifl_polstats_base, l->ifl_polstats, IFSTAT_POLICER_LEN,
	    M_IFLPOLSTAT);
}

// Picks a counter block and its baseline by kind, lets the module clear, then copies the block.
// IFSTAT_KIND_ALL is not taken here; ifl_getstats splits it into two calls.
int
ifl_clearstats(ifd *d, int op, ifl *l, int kind)
{
	void *cur, **base;
	if (kind == IFSTAT_KIND_KERNEL) {
		cur = l->ifl_counters;
		base = &l->ifl_counters_base;
	} else if (kind == IFSTAT_KIND_MEDIA) {
		// Runs before the check for a media block, so policer baselines are renewed even on a unit
		// that then gets EOPNOTSUPP.
		if (int error = ifl_clearpolstats(l))
			return error;
		cur = l->ifl_counters2;
		base = &l->ifl_counters2_base;
	} else {
		return EINVAL;
	}
	ifl_arp_stats_op(l, op, nullptr);
	if (cur == nullptr)
		return EOPNOTSUPP;
	// Memory is secured before the module clears anything, as for devices.
	if (*base == nullptr) {
		*base = malloc(IFSTAT_BASE_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
		if (*base == nullptr)
			return ENOMEM;
	}
	// The module clears its own counters first; one that refuses with 2
	// keeps the baseline as it was.
	int error = d != nullptr && d->ifd_m.stat != nullptr ? d->ifd_m.stat(d, op, l, kind,
	    nullptr) : 0;
	if (error == -1)
		error = 0;
	if (error == ENOENT)
		return error;
	// Reached for every module result except ENOENT. Another error, such as EAGAIN, still renews
	// the baseline and is then returned.
	memcpy(*base, cur, IFSTAT_BASE_LEN);
	return error;
}

int
ifl_getstats(const net_request *req, int op, uint32_t iflidx, uint16_t devindex, int namelen,
    const char *name, uint32_t unit, int kind, uint32_t, uint32_t, if_stats_desc *desc, ifl **out)
{
	ifl *l = nullptr;
	if (op == RTM_GETNEXT) {
		ifl *from = iflidx != 0 ? ifl_by_index(iflidx) : nullptr;
		// An index that no longer exists must not become a null start, which would restart the
		// walk at the first unit.
		if (iflidx != 0 && from == nullptr)
			return ENOENT;
		for (l = next_ifl(from); l != nullptr && !net_op_ok(req, ifl_private(l), RTM_GET);
		    l = next_ifl(l)) {
		}
	} else if (op == RTM_GET || op == RTM_CLEAR) {
		// The unit index takes precedence; device and unit number are used only when it is 0.
		if (iflidx != 0) {
			l = ifl_by_index(iflidx);
		} else if (ifd *d = ifstats_find_ifd(devindex, namelen, name)) {
			l = ifl_find(d, unit);
		}
	} else {
		return EOPNOTSUPP;
	}
	if (l == nullptr || !net_op_ok(req, ifl_private(l), op))
		return ENOENT;
	if (op == RTM_CLEAR) {
		int error;
		if (kind == IFSTAT_KIND_ALL) {
			error = ifl_clearstats(l->ifl_ifd, op, l, IFSTAT_KIND_KERNEL);
			// EOPNOTSUPP here means the unit has no kernel block, which is no reason to skip the
			// media counters. The media clear's result then becomes the answer for both.
			if (error == 0 || error == EOPNOTSUPP)
				error = ifl_clearstats(l->ifl_ifd, op, l, IFSTAT_KIND_MEDIA);
		} else if (kind == IFSTAT_KIND_KERNEL || kind == IFSTAT_KIND_MEDIA) {
			error = ifl_clearstats(l->ifl_ifd, op, l, kind);
		} else {
			error = -1;
		}
		if (error == 0)
			*out = l;
		return error;
	}
	*desc = {};
	ifd *d = l->ifl_ifd;
	int error = -1;
	// The module is not asked for kernel counters, nor for a unit with flag 0x2 set. Error then
	// stays -1, as if the module had no answer, and the kernel's counters are used.
	if (kind != IFSTAT_KIND_KERNEL && !(l->ifl_flags & 0x2) && d != nullptr &&
	    d->ifd_m.stat != nullptr)
		error = d->ifd_m.stat(d, op, l, kind, desc);
	if (error == -1) {
		if (kind == IFSTAT_KIND_MEDIA)
			return EPROTONOSUPPORT;
		desc->kernel_filled = 1;
		// Counters and baseline must come from the same object. A unit without its own block, such
		// as dsc.0, shows its device's counters unless the device forbids that; counters then stay
		// null and the call still succeeds.
		if (l->ifl_counters != nullptr) {
			desc->counters = l->ifl_counters;
			desc->baseline = l->ifl_counters_base;
		} else if (d != nullptr && !(ifd_stat_flags(d) & IFD_STATF_NO_FALLBACK)) {
			desc->counters = d->ifd_counters;
			desc->baseline = d->ifd_snapshot;
		}
		ifl_arp_stats_op(l, op, desc);
	} else if (error != 0) {
		return error;
	}
	*out = l;
	return 0;
}

int
iff_getstats(const net_request *req, int op, uint32_t iflidx, int kind, void *desc, int af,
    iff **out)
{
	if (af != AF_VPLS)
		return EOPNOTSUPP;
	ifl *l = ifl_by_index(iflidx);
	if (l == nullptr)
		return ENOENT;
	iff *f;
	if (op == RTM_GET)
		f = iff_find(l, af);
	else if (op == RTM_GETNEXT)
		f = iff_getnext(l, af);
	else
		return EOPNOTSUPP;
	if (f == nullptr || !net_op_ok(req, ifl_private(l), op))
		return ENOENT;
	// Cleared before the remaining checks, so a request refused below still leaves a zeroed
	// descriptor. The caller must supply IFF_STATS_DESC_LEN bytes.
	memset(desc, 0, IFF_STATS_DESC_LEN);
	if (kind != IFSTAT_KIND_MEDIA || f->iff_proc == nullptr || f->iff_proc->stats == nullptr)
		return EOPNOTSUPP;
	int error = f->iff_proc->stats(f, op, desc);
	// Here out may be null, unlike in the device and unit reads, which store through it unchecked.
	if (error == 0 && out != nullptr)
		*out = f;
	return error;
}

} // namespace kernel
