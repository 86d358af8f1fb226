// The routing socket's multicast group routes, for every family: read,
// add and delete groups of a table. A group added here has no members
// until sockets join it; one with members cannot be deleted from here.

#include "net/mcast/mcast_group.h"

#include "net/if_var.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint8_t RTS_MSG_MGR = 13;

// On a replica inside a routing-socket request, the master's next-hop
// index the request brings (*index); 22 for a request of another type,
// which a replica's group procedure is never given.
int
request_index(const mcast_family *fam, const net_request *req, bool *in_request,
    uint32_t *index)
{
	*in_request = false;
	*index = 0;
	if (!vlx_cap_p->is_state_replica || !net_req_has_addi(req))
		return 0;
	uint8_t type = net_req_type(req);
	if (type != RTS_MSG_MGR) {
		kern_log(LOG_ERR, "%s: request of type %u on a replica\n", fam->msg.proc_name, type);
		return EINVAL;
	}
	*in_request = true;
	if (auto *entries = static_cast<const uint32_t *>(net_req_addi(req)))
		*index = entries[2];
	return 0;
}

// The group route of a chain of routes of one host prefix, or null.
rt *
group_of_chain(const mcast_family *fam, rt *c)
{
	if (c->rt_plen != fam->addr.len * 8)
		return nullptr;
	for (rt *r = c; r != nullptr; r = r->rt_next)
		if (r->rt_type == RT_MGROUP && r->rt_data != nullptr &&
		    r->rt_data->rtd_kind == MGROUP_RTD_KIND)
			return r;
	return nullptr;
}

// The walk of get-next has passed the group space: nothing further on
// can be a group.
bool
past_space(const mcast_family *fam, const rt *c)
{
	uint8_t mask = uint8_t(0xff00u >> fam->space.plen);
	return c->rt_plen >= fam->space.plen && (c->rt_key[0] & mask) > fam->space.prefix[0];
}

int
get_next(const mcast_family *fam, rtb *t, uint16_t plen, const uint8_t *g, rt **out)
{
	if (t == nullptr || t->rtb_ops == nullptr)
		return ENOENT;
	const uint8_t *start = plen == 0 ? fam->space.prefix : g;
	uint16_t slen = plen == 0 ? fam->space.plen : plen;
	for (rt *c = t->rtb_ops->rn_findnext(t, slen, start, 0xff, 0, 0, 0); c != nullptr;
	     c = t->rtb_ops->rn_getnext(t, c, 1)) {
		if (past_space(fam, c))
			break;
		if (rt *r = group_of_chain(fam, c)) {
			*out = r;
			return 0;
		}
	}
	return ENOENT;
}

// A delete: the group route's next hop (without one, on a family whose
// replicas delete by request, the one the request's index names); a
// request whose index is not the group's is counted and ignored.
int
remove_request(const mcast_family *fam, const net_request *req, rtb *t, const uint8_t *g)
{
	rt *r = mcast_group_route(fam, t, g);
	rnh *nh = r != nullptr ? r->rt_nh : nullptr;
	const bool by_request = fam->replica_deletes_by_request;
	if (!by_request && (nh == nullptr || nh->rnh_type != RNH_MGROUP))
		return EADDRNOTAVAIL;
	bool in_request;
	uint32_t index;
	if (int error = request_index(fam, req, &in_request, &index); error != 0)
		return error;
	if (r == nullptr && in_request)
		nh = rnh_lookup(index);
	if (nh == nullptr)
		return EADDRNOTAVAIL;
	if (nh->rnh_type != RNH_MGROUP)
		return EINVAL;
	if (in_request ? index != nh->rnh_index : by_request && vlx_cap_p->is_state_replica) {
		(*fam->store.duplicate_deletes)++;
		return 0;
	}
	return mcast_group_remove(fam, nh);
}

} // namespace

int
mcast_group_add(const mcast_family *fam, const net_request *req, rtb *t, const uint8_t *g,
    rt **out)
{
	*out = nullptr;
	if (!mcast_is_group(fam, g))
		return EADDRNOTAVAIL;
	if (fam->space.all_members != nullptr &&
	    memcmp(g, fam->space.all_members, fam->addr.len) == 0)
		return EADDRINUSE;
	if (t == nullptr)
		return ENOENT;
	if (rt *r = mcast_group_route(fam, t, g)) {
		*out = r;
		return 0;
	}
	iff *local = iff_find(iflocal_find(t->rtb_index), fam->addr.af);
	if (local == nullptr)
		return ENOENT;
	bool in_request;
	uint32_t index;
	if (int error = request_index(fam, req, &in_request, &index); error != 0)
		return error;
	mcast_group *n = mcast_group_alloc(fam, t, local, local, g, index);
	if (n == nullptr)
		return ENOBUFS;
	rt *r = mcast_group_route_add(fam, t, n);
	if (r == nullptr) {
		rnh_free(&n->base);
		return ENOBUFS;
	}
	*out = r;
	fam->fn.report(1, fam->addr.af, r);
	return 0;
}

int
mcast_group_remove(const mcast_family *fam, rnh *nh)
{
	mcast_group *n = mcast_group_of(nh);
	if (n->mg_members != 0)
		return EADDRINUSE;
	mcast_group_unlink(fam, n);
	return 0;
}

int
mcast_group_request(const mcast_family *fam, const net_request *req, rtb *t, int op,
    uint16_t plen, const uint8_t *g, rt **out)
{
	*out = nullptr;
	const uint16_t host = uint16_t(fam->addr.len * 8);
	switch (op) {
	case 4:
		if (plen != host)
			return EINVAL;
		*out = mcast_group_route(fam, t, g);
		return *out != nullptr ? 0 : ENOENT;
	case 5:
		if (plen != 0 && plen != host)
			return EINVAL;
		return get_next(fam, t, plen, g, out);
	case 1:
		if (plen != host)
			return EINVAL;
		return mcast_group_add(fam, req, t, g, out);
	case 3:
		if (plen != host)
			return EINVAL;
		return remove_request(fam, req, t, g);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
