// Per-route statistics for the routing socket, the families' statistics
// functions that ask the forwarding engines, and the layer-3 protocol of a
// packet.

#include "net/net_request.h"
#include "net/route/route.h"
#include "net/route/route_stats.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

rt_table_stats_fn rt_table_stats[RT_NAF];

void
rt_table_register_stats(int af, rt_table_stats_fn fn)
{
	if (af < 1 || af > AF_MAX_RT)
		panic("rt_table_register_stats bad AF");
	rt_table_stats[af] = fn;
}

// A board without a descriptor has no forwarding engines to ask.
static bool
rt_platform_typed()
{
	return this_re != nullptr;
}

static void
rt_stats_copy_local(rt *r, rt_stats_reply *rec)
{
	// A VPLS route may be asked without carrying the block: it has
	// counted nothing, and nothing lies after its key to read.
	if (r->rt_flags & RTF_STATS) {
		const rt_stats *s = rt_statsp(r);
		rec->rsr_bytes = s->bytes;
		rec->rsr_packets = s->packets;
	}
	rec->rsr_valid = 1;
	rec->rsr_kind = 3;
	rec->rsr_pad = 0;
}

// The family's answer: 0 means the engines reply later, so the request
// has no reply of its own yet (-1).
static int
rt_stats_ask_family(const net_request *req, const rts_asker *asker, rtb *t, rt *r, int dkind,
    int dsubtype, rt_stats_reply *rec)
{
	rt_table_stats_fn fn = rt_table_stats[t->rtb_af];
	if (fn == nullptr)
		return EPROTONOSUPPORT;
	int error = fn(req, asker, t, r, dkind, dsubtype, rec);
	return error != 0 ? error : -1;
}

int
rt_getstats(const net_request *req, const rts_asker *asker, rtb *t, int op, int kind,
    uint16_t plen, const uint8_t *prefix, uint8_t type, uint32_t ifindex, uint16_t dkind,
    uint16_t dsubtype, rt **out, rt_stats_reply *rec)
{
	rt *r;
	if (op == 4)
		r = t->rtb_ops->rn_find(t, plen, prefix, type, ifindex, dkind, dsubtype);
	else if (op == 5)
		r = rt_rtcb_getnext_rt(req, t, plen, prefix, type, ifindex, dkind, dsubtype);
	else
		return EOPNOTSUPP;
	if (r == nullptr)
		return ENOENT;
	if (!(r->rt_flags & RTF_STATS) && t->rtb_af != AF_VPLS)
		return EPROTONOSUPPORT;
	// Every route is one the socket may act on until routing sockets
	// carry permissions (as in rt_rtcb_getnext_rt).
	memset(rec, 0, sizeof(*rec));
	int result = 0;
	switch (kind) {
	case 1:
		rt_stats_copy_local(r, rec);
		break;
	case 2:
		if (!rt_platform_typed())
			return EOPNOTSUPP;
		result = rt_stats_ask_family(req, asker, t, r, dkind, dsubtype, rec);
		break;
	case 3:
		rt_stats_copy_local(r, rec);
		if (rt_platform_typed())
			result = rt_stats_ask_family(req, asker, t, r, dkind, dsubtype, rec);
		break;
	default:
		break;
	}
	if (result > 0)
		return result;
	*out = r;
	return result;
}

int
get_l3_proto(const mbuf *m, int off, int len, int *proto)
{
	if (len > 1)
		return EINVAL;
	int have = 0;
	for (const mbuf *n = m; n != nullptr; n = n->next)
		have += n->len;
	if (have < off + len)
		return ENOBUFS;
	uint8_t b = 0;
	// Read through the chain: an empty first buffer leaves the caller's
	// chain as it is.
	m_copydata(m, off, 1, &b);
	if (b == 0x81)
		*proto = 7;
	else if ((b >> 4) == 4)
		*proto = 2;
	else if ((b >> 4) == 6)
		*proto = 28;
	else
		*proto = 0;
	return 0;
}

rt_first_nh_counters rt_first_nh_stats;

void
rt_update_used_first_nh_stats(int proto)
{
	switch (proto) {
	case 2:
		rt_first_nh_stats.ipv4++;
		break;
	case 6:
		rt_first_nh_stats.ipv6++;
		break;
	case 5:
		rt_first_nh_stats.mpls++;
		break;
	default:
		break;
	}
}

} // namespace kernel
