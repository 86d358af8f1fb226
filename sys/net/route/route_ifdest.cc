// The interface-destination request: finds an address by the prefix of
// its destination route, reads it, or moves its group's destination state,
// retyping the destination route and the interface routes under it.

#include "net/route/route_ifdest.h"

#include "net/if_famops.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A point-to-point unit has no interface routes under its destination.
constexpr uint32_t IFL_IFDEST_NO_SUBROUTES = 0x10;
// Bounds what ifa_dest_matches reads: at 128 bits it compares 16 bytes of the caller's prefix.
constexpr uint16_t IFDEST_MAX_PLEN = 128;

rtb *
ifa_table(const iff *f)
{
	return rt_table_find(f->iff_af, f->iff_rtbindex);
}

// The family a request names: by unit index, or by device (index first,
// then name) and unit number.
int
ifdest_family(uint32_t iflidx, uint16_t devindex, const char *name, int namelen,
    uint32_t unit, int af, iff **out)
{
	ifl *l = nullptr;
	if (iflidx != 0) {
		l = ifl_by_index(iflidx);
	} else {
		ifd *d = devindex != 0 ? ifd_by_index(devindex)
		    : namelen > 0 ? ifd_find(name, namelen) : nullptr;
		if (d == nullptr)
			return ENOENT;
		l = ifl_find(d, unit);
	}
	*out = l != nullptr ? iff_find(l, af) : nullptr;
	// An unknown unit and a unit without the family both give EAFNOSUPPORT; ENOENT is kept for a
	// missing device.
	return *out != nullptr ? 0 : EAFNOSUPPORT;
}

// Only a group's leader can match, so ifdest_change can start its pass over the group at the
// address found. Whole bytes are compared: a plen of 20 gives (20 + 7) / 8 = 3 bytes, so the four
// bits past the prefix in the third byte must equal the key's as well.
bool
ifa_dest_matches(const ifa *a, uint16_t plen, const uint8_t *prefix)
{
	if (a->ifa_leader != a)
		return false;
	const rt *r = ifa_dest_route(a);
	return r != nullptr && r->rt_plen == plen && memcmp(r->rt_key, prefix, (plen + 7u) / 8u) == 0;
}

// The first address after the group the leader heads.
ifa *
ifa_after_group(ifa *leader)
{
	ifa *a = leader->ifa_next;
	// Relies on a group's members standing directly behind their leader in the list.
	while (a != nullptr && a->ifa_leader == leader)
		a = a->ifa_next;
	return a;
}

void
ifdest_change(iff *f, ifa *leader, uint8_t flags)
{
	bool down = flags & 1;
	rtb *t = ifa_table(f);
	if (rt *dest = ifa_dest_route(leader); dest != nullptr && t != nullptr) {
		// The walk's callback touches only types 9 and 12, so the destination, now 7 or 10, keeps
		// this type even if the walk visits it.
		rt_retype(t, dest, down ? RT_IFDEST_DOWN : RT_IFDEST);
		ifl *l = f->iff_ifl;
		if (!(l->ifl_flags & IFL_IFDEST_NO_SUBROUTES)) {
			rt_ifdest_walk w = {t, uint8_t(down)};
			t->rtb_ops->rn_walk(t, dest, 3, l->ifl_index, nullptr, 0,
			    rt_change_ifdest_state, &w);
		}
	}
	const iff_family_ops *ops = iff_family_find(f->iff_af);
	// The addresses are updated even when the destination route or the table is missing, so a
	// family hook can be handed a null table.
	for (ifa *a = leader; a != nullptr && (a == leader || a->ifa_leader == leader);
	    a = a->ifa_next) {
		if (ops != nullptr && ops->ifdest_change != nullptr)
			(void)ops->ifdest_change(a, t, flags);
		if (down)
			a->ifa_flags |= IFA_DEST_DOWN;
		else
			a->ifa_flags &= uint16_t(~IFA_DEST_DOWN);
		// Comes after the flag update, so the report finds the address in its new state.
		if (if_reports != nullptr && if_reports->ifa_ifstate_change != nullptr)
			if_reports->ifa_ifstate_change(a, RTS_IFA_CHG_BACKUP);
	}
}

} // namespace

rt *
ifa_dest_route(const ifa *a)
{
	const rnh *nh = a->ifa_remote_nh;
	return nh != nullptr ? static_cast<rt *>(nh->rnh_link) : nullptr;
}

int
rt_change_ifdest_state(void *arg, rt *r)
{
	auto *w = static_cast<rt_ifdest_walk *>(arg);
	// Both the up and the down type are accepted, so the routes follow whatever state they were
	// in; other types stay as they are.
	if (r->rt_type == RT_IFROUTE || r->rt_type == RT_IFROUTE_DOWN)
		rt_retype(w->table, r, w->down ? RT_IFROUTE_DOWN : RT_IFROUTE);
	return 0;
}

int
rt_ifdest_request(int op, uint32_t iflidx, uint16_t devindex, const char *name, int namelen,
    uint32_t unit, int af, uint8_t flags, uint16_t plen, const uint8_t *prefix, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (af < 1 || af > AF_MAX_RT || plen > IFDEST_MAX_PLEN)
		return EINVAL;
	iff *f = nullptr;
	if (int error = ifdest_family(iflidx, devindex, name, namelen, unit, af, &f))
		return error;
	ifa *found;
	if (plen == 0) {
		if (op != RTM_GETNEXT)
			return EINVAL;
		found = f->iff_addrs;
	} else {
		found = f->iff_addrs;
		while (found != nullptr && !ifa_dest_matches(found, plen, prefix))
			found = found->ifa_next;
	}
	// The address is looked up before op is checked, so an unsupported op gives EOPNOTSUPP only
	// when the address exists.
	if (found == nullptr)
		return ENOENT;
	switch (op) {
	case RTM_CHANGE:
		// A change leaves *out null; only the reads hand an address back.
		ifdest_change(f, found, flags);
		return 0;
	case RTM_GET:
		break;
	case RTM_GETNEXT:
		// With plen 0, found is already the answer, the family's first address, and skipping its
		// group would lose it.
		if (plen != 0)
			found = ifa_after_group(found);
		if (found == nullptr)
			return ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (out != nullptr)
		*out = found;
	return 0;
}

} // namespace kernel
