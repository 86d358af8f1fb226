// The routing socket's multicast group routes: read, add and delete
// groups of a table. A group added here has no members until sockets
// join it; one with members cannot be deleted from here.

#include "netinet/in_mcast.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/radix.h"
#include "netinet/in_caps.h"
#include "netinet/in_request.h"
#include "netinet/in_rtable.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

uint32_t in_mgroup_nh_duplicate_delete;

namespace {

constexpr uint8_t RTS_MSG_MGR = 13;
constexpr uint8_t allhosts[4] = {224, 0, 0, 1};

// On a replica inside a routing-socket request, the master's next-hop
// index the request brings (*index); 22 for a request of another type,
// which a replica's group procedure is never given.
int
request_index(const net_request *req, bool *in_request, uint32_t *index)
{
	*in_request = false;
	*index = 0;
	uint8_t type = 0;
	const uint32_t *entries = nullptr;
	if (!in_is_state_replica() || !in_request_addi(req, &type, &entries))
		return 0;
	if (type != RTS_MSG_MGR) {
		kern_log(LOG_ERR, "in_mgroup: request of type %u on a replica\n", type);
		return EINVAL;
	}
	*in_request = true;
	if (entries != nullptr)
		*index = entries[2];
	return 0;
}

bool
is_group_chain(rt *c)
{
	if (c->rt_plen != 32)
		return false;
	for (rt *r = c; r != nullptr; r = r->rt_next)
		if (r->rt_type == RT_MGROUP && r->rt_data != nullptr &&
		    r->rt_data->rtd_kind == MGROUP_RTD_KIND)
			return true;
	return false;
}

rt *
group_of_chain(rt *c)
{
	for (rt *r = c; r != nullptr; r = r->rt_next)
		if (r->rt_type == RT_MGROUP && r->rt_data != nullptr &&
		    r->rt_data->rtd_kind == MGROUP_RTD_KIND)
			return r;
	return nullptr;
}

} // namespace

int
in_add_mgroup(const net_request *req, rtb *t, const uint8_t *g, rt **out)
{
	*out = nullptr;
	if (!in_classd(g))
		return EADDRNOTAVAIL;
	if (memcmp(g, allhosts, 4) == 0)
		return EADDRINUSE;
	if (t == nullptr)
		return ENOENT;
	if (rt *r = in_mgroup_route(t, g)) {
		*out = r;
		return 0;
	}
	iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET_RT);
	if (local == nullptr)
		return ENOENT;
	bool in_request;
	uint32_t index;
	if (int error = request_index(req, &in_request, &index); error != 0)
		return error;
	mcast_group *n = mcast_group_alloc(&in_mcast_family, t, local, local, g, index);
	if (n == nullptr)
		return ENOBUFS;
	rt *r = mcast_group_route_add(&in_mcast_family, t, n);
	if (r == nullptr) {
		rnh_free(&n->base);
		return ENOBUFS;
	}
	*out = r;
	in_mgrreport(1, AF_INET_RT, r);
	return 0;
}

int
in_rem_mgroup(rnh *nh)
{
	mcast_group *n = mcast_group_of(nh);
	if (n->mg_members != 0)
		return EADDRINUSE;
	mcast_group_unlink(&in_mcast_family, n);
	return 0;
}

int
in_mgroup(const net_request *req, rtb *t, int op, uint16_t plen, const uint8_t *g, rt **out)
{
	*out = nullptr;
	switch (op) {
	case 4:
		if (plen != 32)
			return EINVAL;
		*out = in_mgroup_route(t, g);
		return *out != nullptr ? 0 : ENOENT;
	case 5: {
		if (plen != 0 && plen != 32)
			return EINVAL;
		if (t == nullptr || t->rtb_ops == nullptr)
			return ENOENT;
		const uint8_t *start = plen == 0 ? classd_prefix : g;
		uint16_t slen = plen == 0 ? 4 : 32;
		for (rt *c = t->rtb_ops->rn_findnext(t, slen, start, 0xff, 0, 0, 0); c != nullptr;
		     c = t->rtb_ops->rn_getnext(t, c, 1)) {
			// Nothing past the class-D space can be a group.
			if (c->rt_plen >= 4 && c->rt_key[0] >= 0xf0)
				break;
			if (is_group_chain(c)) {
				*out = group_of_chain(c);
				return 0;
			}
		}
		return ENOENT;
	}
	case 1:
		if (plen != 32)
			return EINVAL;
		return in_add_mgroup(req, t, g, out);
	case 3: {
		if (plen != 32)
			return EINVAL;
		rt *r = in_mgroup_route(t, g);
		if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_MGROUP)
			return EADDRNOTAVAIL;
		bool in_request;
		uint32_t index;
		if (int error = request_index(req, &in_request, &index); error != 0)
			return error;
		if (in_request && index != r->rt_nh->rnh_index) {
			in_mgroup_nh_duplicate_delete++;
			return 0;
		}
		return in_rem_mgroup(r->rt_nh);
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
