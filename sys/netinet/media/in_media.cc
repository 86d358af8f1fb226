// The IPv4 WAN bindings' shared steps (in_media.h).

#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_send.h"

#include "net/rnh/rnh_addi.h"
#include "net/if_famnh.h"
#include "net/if_stats.h"
#include "net/if_wan_media.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_request.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Carries the steps that the IPv4 WAN bindings share: address requests, family and labelled next
// hops, and the send paths. A binding describes itself through an in_media_ifa_member or passes
// its own send function, and the code here fixes the order of work. An address is built as local
// next hop, subnet next hop and route, then the broadcast pair, and dest_drop can take down any
// partly built state. On output the device is checked first, then forwarding and features get the
// packet, and only then is a link header added.
MALLOC_DEFINE(M_SOCKET, "socket", "next-hop destination addresses");
MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint8_t RT_IFROUTE = 7;
constexpr uint8_t RT_IFHOST = 9;
constexpr uint8_t MATCH_EXACT_IFL = 0xa7;
constexpr uint8_t RTS_MSG_IFA = 8;
constexpr uint32_t REP_IFA_DEST = 2;	// the destination next hop's item

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

// The index a next hop made for item `item` of routing-socket request req
// takes: on a mirrored kernel the one the request's additional data
// records for it (message type 8, address requests), else 0 (a new one).
uint32_t
addi_index(const net_request *req, uint8_t type, uint32_t item)
{
	uint32_t index;
	rnh_addi_get_nhindex(&index, req, type, item);
	return index;
}

// Deletes the route that owns the next hop, detaches it and frees its
// socket address.
void
route_drop(rtb *t, rnh *nh)
{
	if (auto *r = static_cast<rt *>(nh->rnh_link); r != nullptr && t != nullptr)
		rt_delete(t, r);
	nh->rnh_link = nullptr;
	in_media_nhdrop(nh);
}

// Also serves as the undo of a half-finished add, so each next hop, route and table may be
// missing. The slots are cleared as they are emptied, and the subnet goes last because other
// routes lie under it.
void
dest_drop(const in_media_ifa_member &m, rtb *t, ifa *a)
{
	rnh **hosts[2] = {&a->ifa_mcast_nh, &a->ifa_nd_nh};
	for (rnh **b : hosts)
		if (*b != nullptr) {
			route_drop(t, *b);
			*b = nullptr;
		}
	rnh *nh = a->ifa_remote_nh;
	if (nh == nullptr)
		return;
	auto *r = static_cast<rt *>(nh->rnh_link);
	// The hook starts its walk at the subnet's route, so it must run before that route is deleted.
	if (r != nullptr && t != nullptr && m.subnet_gone != nullptr)
		m.subnet_gone(a->ifa_iff, t, r);
	if (r != nullptr && t != nullptr)
		rt_delete(t, r);
	nh->rnh_link = nullptr;
	if (m.labelled)
		rnh_derived_detach(nh->rnh_index);
	(m.subnet_nh_drop != nullptr ? m.subnet_nh_drop : in_media_nhdrop)(nh);
	a->ifa_remote_nh = nullptr;
}

// The subnet's broadcast (type 11) and network (receive, the table's
// index recorded) host routes, next hops in that order from the request's
// items 3 and 4.
int
bcast_add(rtb *t, iff *f, const ifa_req *rq, ifa *a)
{
	const uint32_t net = be32_get(a->ifa_dest) & in_mask(a->ifa_plen);
	uint8_t addrs[2][4];
	be32_put(addrs[0], net | ~in_mask(a->ifa_plen));
	be32_put(addrs[1], net);
	rnh **slots[2] = {&a->ifa_mcast_nh, &a->ifa_nd_nh};
	for (int i = 0; i < 2; i++) {
		rnh *nh = in_media_nhalloc(i == 0 ? in_bmcast_output : in_recv_output,
		    i == 0 ? RNH_BCAST : RNH_RECEIVE, f, addrs[i],
		    addi_index(rq->req, RTS_MSG_IFA, REP_IFA_DEST + 1 + uint32_t(i)), a);
		if (nh == nullptr)
			return ENOMEM;
		if (i == 1)
			nh->rnh_table = t->rtb_index;
		rt *r = rt_add(t, 32, addrs[i], 0, RT_IFHOST, unit_index(f), 0, nh, nullptr);
		// This next hop is not in its slot yet and so must be dropped here; one from the first
		// round is in its slot and is left to the caller's undo.
		if (r == nullptr) {
			in_media_nhdrop(nh);
			return ENOMEM;
		}
		nh->rnh_link = r;
		rnh_attach(nh);
		*slots[i] = nh;
	}
	return 0;
}

int
add(const in_media_ifa_member &m, iff *f, const ifa_req *rq, ifa **out)
{
	const ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	const ifa_slot bcast = ifa_req_slot(rq, 2);
	const char *dev = f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr ?
	    f->iff_ifl->ifl_ifd->ifd_name : "";
	// Looked up again here although in_media_ifarequest has done so, because its add case does not
	// test the result.
	if (in_ifaget(f, dst.addr, dst.len, local.addr, local.len) != nullptr)
		return EEXIST;
	if (m.name != nullptr)
		kern_log(LOG_DEBUG, "%s: %s\n", m.name, dev);
	if (int e = in_chkaddrs(IN_CLASS_LOCAL, nullptr, rq->word, dst.len, dst.addr, local.len,
	    local.addr, bcast.len, bcast.addr, nullptr, nullptr)) {
		if (m.name != nullptr)
			kern_log(LOG_INFO, "%s: in_chkaddrs() err %d\n", m.name, e);
		return e;
	}
	rtb *t = in_iff_rtb(f);
	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	a->ia.ifa_flags = rq->flags & m.flag_mask;
	// Every failure from here on must leave through undo. It relies on next hops being stored in
	// the address as soon as they exist.
	auto undo = [&](int error) {
		dest_drop(m, t, &a->ia);
		if (a->ia.ifa_local_nh != nullptr)
			(void)in_nhfree(a->ia.ifa_local_nh, f);
		in_ifa_free(&a->ia);
		return error;
	};
	if (local.len != 0) {
		rnh *l = nullptr;
		if (int e = (m.nhlocal != nullptr ? m.nhlocal : in_nhlocal)(rq->req, local.addr, f, &l)) {
			if (m.name != nullptr)
				kern_log(LOG_DEBUG, "%s: in_rhlocal err\n", m.name);
			return undo(e);
		}
		a->ia.ifa_local_nh = l;
		memcpy(a->ia.ifa_addr, local.addr, 4);
		a->ia_plen = rq->word;
	}
	if (dst.len != 0) {
		// A routing table is needed only for a destination; a local address alone does without.
		if (t == nullptr)
			return undo(ENOENT);
		// The subnet's key: the destination under its prefix.
		uint8_t net[4];
		be32_put(net, be32_get(dst.addr) & in_mask(dst.len));
		// The same prefix on the same unit may have only one owner, so a route found here refuses
		// the address.
		if (t->rtb_ops->rn_find(t, dst.len, net, MATCH_EXACT_IFL, unit_index(f), 0, 0) !=
		    nullptr)
			return undo(EADDRINUSE);
		const uint32_t index = addi_index(rq->req, RTS_MSG_IFA, REP_IFA_DEST);
		rnh *nh = m.subnet_nh != nullptr ? m.subnet_nh(f, net, index, &a->ia) :
		    in_media_nhalloc(m.output, RNH_UNICAST, f, net, index, &a->ia);
		if (nh == nullptr)
			return undo(ENOMEM);
		// Stored before the route is added, so that undo finds the next hop if rt_add fails.
		a->ia.ifa_remote_nh = nh;
		memcpy(a->ia.ifa_dest, net, 4);
		a->ia.ifa_plen = uint8_t(dst.len);
		rt *r = rt_add(t, dst.len, net, 0, RT_IFROUTE, unit_index(f), m.rt_flags, nh,
		    nullptr);
		if (r == nullptr)
			return undo(ENOMEM);
		nh->rnh_link = r;
		rnh_attach(nh);
		// A /31 or /32 has no spare network and broadcast addresses: in a /31 the two would be the
		// subnet's only hosts.
		if (m.bcast_routes != nullptr && dst.len <= 30 && m.bcast_routes(f, rq))
			if (int e = bcast_add(t, f, rq, &a->ia))
				return undo(e);
	}
	// Joining the family's list can shift the subnet to another owner; the address in_ifaadd
	// returns decides that.
	in_media_owner_moved(m.rtchange, f, t, &a->ia, in_ifaadd(f, &a->ia));
	*out = &a->ia;
	return 0;
}

} // namespace

void
in_media_owner_moved(int (*rtchange)(void *, rt *), iff *f, rtb *t, ifa *a, ifa *p)
{
	rnh *s = a->ifa_remote_nh;
	// Nothing moves without a new owner or a subnet next hop, or if the owner is already right.
	if (p == nullptr || s == nullptr || s->rnh_ifa == p)
		return;
	auto *sub = static_cast<rt *>(s->rnh_link);
	if (rtchange != nullptr && t != nullptr && sub != nullptr && f->iff_ifl != nullptr)
		t->rtb_ops->rn_walk(t, sub, 3, f->iff_ifl->ifl_index, nullptr, 0, rtchange, p);
	// The walk may have met the subnet's own route.
	if (s->rnh_ifa != p) {
		s->rnh_ifa = p;
		rnh_change(s);
	}
}

bool
in_media_bcast_requested(iff *, const ifa_req *rq)
{
	return rq->a[2].addr != nullptr && rq->a[2].len != 0;
}

uint32_t
in_media_nhindex(const net_request *req, uint8_t type, uint32_t item)
{
	return addi_index(req, type, item);
}

namespace {

constexpr iff_nh_kind IN_FAMILY_NH = {AF_INET_RT, 0, nullptr, nullptr};

} // namespace

int
in_media_unnum_nexthop(iff *f, int op, int type, uint32_t index, rnh_output_t output, rnh **out)
{
	*out = nullptr;
	if (iff_nh_op_bad(op))
		return EINVAL;
	// Other types succeed with a null next hop, so callers must test out as well as the return
	// value.
	if (type != RNH_UNICAST)
		return 0;
	// The family record must begin with an in_iff, whose ii_nh holds the one next hop that family
	// requests share.
	return iff_nh_get(f, &reinterpret_cast<in_iff *>(f)->ii_nh, IN_FAMILY_NH, index, output, out);
}

int
in_media_labelled_nh(rnh *parent, const void *tag, const uint8_t *gw, uint32_t index,
    rnh **out)
{
	*out = nullptr;
	// The table of derived next hops may be absent or partly filled; labelled requests are then
	// unsupported.
	if (rnh_derived == nullptr || rnh_derived->p2p == nullptr)
		return EOPNOTSUPP;
	return rnh_derived->p2p(parent, static_cast<const uint8_t *>(tag), gw, index, out);
}

int
in_media_labelled_request(in_media_nhrequest_fn request, iff *f, int op, int type,
    uint32_t index, const uint8_t *gw, const void *tag, rnh **out, bool pe_ce)
{
	// The null tag keeps the binding from coming back here, so the recursion ends after one level.
	// The parent gets index 0 because the caller's index is meant for the labelled next hop.
	int e = request(f, op, type, 0, gw, nullptr, out);
	if (e != 0 || *out == nullptr)
		return e;
	rnh *parent = *out;
	if (!pe_ce)
		e = in_media_labelled_nh(parent, tag, nullptr, index, out);
	else if (rnh_derived == nullptr || rnh_derived->inet_pe_ce_request == nullptr)
		*out = nullptr, e = EOPNOTSUPP;
	else
		e = rnh_derived->inet_pe_ce_request(f, parent, out, tag);
	// Releases the reference the request returned, whether or not a labelled next hop came of it.
	rnh_unref(parent);
	return e;
}

namespace {

// No neighbour of ours: the table resolves as it would without us.
int
table_resolve(rtb *t, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out)
{
	const rt_procs *tp = t != nullptr ? t->rtb_rtprocs : nullptr;
	return tp != nullptr && tp->nh_resolve != nullptr ?
	    tp->nh_resolve(t, found, plen, addr, out, nullptr) : ENOENT;
}

} // namespace

int
in_media_labelled_resolve(rtb *t, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag)
{
	*out = nullptr;
	if (tag == nullptr)
		return table_resolve(t, found, plen, addr, out);
	// Only a full host address or none at all can be resolved; with length 0 the labelled next hop
	// is asked for without a gateway.
	if (plen != 0 && plen != 32)
		return EINVAL;
	return in_media_labelled_nh(found, tag, plen == 32 ? addr : nullptr, 0, out);
}

int
in_media_pe_ce_resolve(rtb *t, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag)
{
	*out = nullptr;
	if (tag == nullptr)
		return table_resolve(t, found, plen, addr, out);
	if (rnh_derived == nullptr || rnh_derived->inet_pe_ce_resolve == nullptr)
		return EOPNOTSUPP;
	return rnh_derived->inet_pe_ce_resolve(t, found, plen, addr, out, tag);
}

void
in_media_family_nh_drop(iff *f)
{
	iff_nh_drop(&reinterpret_cast<in_iff *>(f)->ii_nh, IN_FAMILY_NH);
}

int
in_media_family_delete(iff *f)
{
	// The shared next hop is reached through the family record, so it goes before the record is
	// detached and freed.
	in_media_family_nh_drop(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
	return 0;
}

int
in_media_ifarequest(const in_media_ifa_member &m, iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	// Where the member asks for it, a filled fifth address slot refuses the request before
	// anything is looked up.
	if (m.check_zero && ifa_req_slot(rq, 4).len != 0)
		return EINVAL;
	const ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	ifa *a = in_ifaget(f, dst.addr, dst.len, local.addr, local.len);
	switch (op) {
	case 1: {
		ifa *made = nullptr;
		int e = add(m, f, rq, &made);
		if (out != nullptr)
			*out = made;
		return e;
	}
	case 2: {
		if (!m.changes)
			return EOPNOTSUPP;
		if (local.len != 32)
			return EDESTADDRREQ;
		if (a == nullptr)
			return ENOENT;
		const uint16_t want = rq->flags & m.flag_mask;
		// Only bits within the member's mask can change: flags 0x31, mask 0x03 and a request of
		// 0x02 give 0x32. An unchanged value announces nothing.
		if ((a->ifa_flags & m.flag_mask) != want) {
			a->ifa_flags = uint16_t((a->ifa_flags & ~m.flag_mask) | want);
			in_media_owner_moved(m.rtchange, f, in_iff_rtb(f), a, in_ifachangef(f, a));
			ifa_changed(a);
		}
		break;
	}
	case 3:
		if (a == nullptr)
			return ENOENT;
		// The address comes off the family first and is freed last, since dest_drop still reads
		// its next hops and destination.
		in_ifa_unlink(f, a);
		dest_drop(m, in_iff_rtb(f), a);
		in_ifa_free(a);
		return 0;
	default:
		return in_ifa_get_op(f, op, dst, local, out);
	}
	if (out != nullptr)
		*out = a;
	return 0;
}

// Any error means the packet has been freed, so callers just return it. family_bit chooses between
// the family's hard-down flag and the unit's down bits. A blocked transmitter counts a drop on the
// device; a down interface does not.
int
in_media_down_check(iff *f, mbuf *m, bool family_bit)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	int error = 0;
	if (d == nullptr || (d->ifd_ifflags & 0x0b) ||
	    (family_bit ? (f->iff_flags & IFFF_HARDDOWN) != 0 : (l->ifl_flags & IFF_DOWN_BITS) != 0))
		error = ENETDOWN;
	else if (d->ifd_devflags & IFD_XMIT_BLOCKED) {
		uint32_t drops;
		// The counter is reached by byte offset, and copying it in and out avoids relying on its
		// alignment.
		memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
		drops++;
		memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, 4);
		error = ENOBUFS;
	}
	if (error != 0)
		m_freem(m);
	return error;
}

// True leaves the packet with the caller. False with a zero error means it was forwarded or
// consumed, which the caller reports as success.
bool
in_media_out_ready(iff *f, rnh *nh, mbuf *m, int flags, bool family_bit, int *error)
{
	*error = in_media_down_check(f, m, family_bit);
	if (*error != 0)
		return false;
	if (nh != nullptr && (flags & 1) && ip_forward(nh, m) == 0)
		return false;
	int consumed = 0;
	*error = ip_output_features(f, m, flags, &consumed);
	return *error == 0 && !consumed;
}

int
in_media_rnhoutput(rnh *nh, mbuf *m, int flags, in_media_send_fn send)
{
	iff *f = nh->rnh_iff;
	if (int e = in_media_down_check(f, m, false))
		return e;
	// Zero from ip_forward means it took the packet; any other value lets normal output go on.
	if ((flags & 1) && ip_forward(nh, m) == 0)
		return 0;
	return send(f, m, flags, flags);
}

int
in_media_moutput(iff *f, mbuf *m, in_media_send_fn send)
{
	// Multicast tests the family's own flag, unlike the unicast path, and has no next hop to
	// forward through.
	if (int e = in_media_down_check(f, m, true))
		return e;
	return send(f, m, 0, 2);
}

void
in_media_nhfree(rnh *nh)
{
	// Without this the family would go on handing out a next hop that is about to be freed.
	if (auto *in = reinterpret_cast<in_iff *>(nh->rnh_iff); in != nullptr && in->ii_nh == nh)
		in->ii_nh = nullptr;
	rnh_derived_detach(nh->rnh_index);
	rnh_free(nh);
}

void
in_media_count(ifl *l, uint32_t bytes, uint32_t packets)
{
	if (l == nullptr || l->ifl_counters == nullptr)
		return;
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	c->iftr_opackets += packets;
	c->iftr_obytes += bytes;
}

int
in_media_send(iff *f, mbuf *m, int fragflags, const uint8_t *hdr, int hdrlen, bool count)
{
	uint32_t bytes = 0, packets = 0;
	int e = in_wan_send(f, m, fragflags, {hdr, hdrlen, 0, -1}, &bytes, &packets);
	// Failed sends add nothing to the unit's counters, even if some fragments had been prepared.
	if (e == 0 && count)
		in_media_count(f->iff_ifl, bytes, packets);
	return e;
}

namespace {

int
ipv4_fragment(mbuf *m, int fragflags, uint32_t mtu, int hdrlen, const uint8_t *hdr,
    mbuf **chain)
{
	return ip_fragment(m, fragflags, int(mtu), hdrlen, hdr, chain);
}

} // namespace

int
in_media_cookie_send(iff *f, mbuf *m, int flags, int fragflags, wan_cookie_fn add,
    uint32_t rcvidx)
{
	int consumed = 0;
	// A consumed packet returns 0 here. The device state is not tested again, as
	// in_media_rnhoutput and in_media_moutput do that before calling a send function.
	if (int e = ip_output_features(f, m, flags, &consumed); e != 0 || consumed)
		return e;
	return in_media_cookie_out(f, m, AF_INET_RT, fragflags, add, rcvidx, false, ipv4_fragment);
}

int
in_media_cookie_out(iff *f, mbuf *m, int af, int fragflags, wan_cookie_fn add, uint32_t rcvidx,
    bool whole, in_media_frag_fn frag)
{
	ifl *l = f->iff_ifl;
	ifd *d = l->ifl_ifd;
	// A packet of exactly the MTU still goes in one piece: with 1500, length 1500 takes this path
	// and 1501 is fragmented, unless whole is set.
	if (whole || uint32_t(m_pkthdr(m).len) <= f->iff_mtu) {
		// The builder gets the packet's address and may replace it or leave it null, hence the
		// test before freeing.
		if (int e = add(&m, l, af, l->ifl_encaps, 1, nullptr, nullptr)) {
			if (m != nullptr)
				m_freem(m);
			return e;
		}
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		if (rcvidx != 0)
			m_pkthdr(m).rcv_ifl_index = rcvidx;
		// Read before output, because the packet belongs to the driver afterwards.
		const uint32_t bytes = uint32_t(m_pkthdr(m).len);
		int e = d->ifd_m.output(d, m);
		if (e == 0)
			in_media_count(l, bytes, 1);
		return e;
	}
	uint8_t hdr[WAN_COOKIE_MAX];
	int hdrlen = 0;
	// Here the header is built into a local buffer instead, so that the fragmenter can put it on
	// each fragment.
	if (int e = add(&m, l, af, l->ifl_encaps, 0, hdr, &hdrlen)) {
		m_freem(m);
		return e;
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	mbuf *chain = nullptr;
	if (int e = frag(m, fragflags, f->iff_mtu, hdrlen, hdr, &chain))
		return e;
	if (rcvidx != 0)
		mfr_set_rcvidx(chain, rcvidx);
	uint32_t bytes = 0, packets = 0;
	// Totals are taken before ip_flush gets the chain, and are counted only if the whole flush
	// succeeds.
	for (mbuf *x = chain; x != nullptr; x = x->nextpkt) {
		m_pkthdr(x).lookup_ifl_index = l->ifl_index;
		bytes += uint32_t(m_pkthdr(x).len);
		packets++;
	}
	int e = ip_flush(chain, 0, wan_device_output, d);
	if (e == 0)
		in_media_count(l, bytes, packets);
	return e;
}

rnh *
in_media_nhalloc(rnh_output_t output, uint8_t type, iff *f, const uint8_t *dst, uint32_t index,
    ifa *a)
{
	// The socket address is a separate M_SOCKET allocation, so these next hops must be released
	// with in_media_nhdrop. dst must point to four bytes. The result is unattached: callers attach
	// it once its route exists.
	auto *sin = static_cast<uint8_t *>(malloc(16, M_SOCKET, M_NOWAIT | M_ZERO));
	if (sin == nullptr)
		return nullptr;
	sin[0] = 16;
	sin[1] = AF_INET_RT;
	memcpy(sin + 4, dst, 4);
	rnh *nh = rnh_alloc2(sizeof(rnh), index, 0);
	if (nh == nullptr) {
		free(sin, M_SOCKET);
		return nullptr;
	}
	nh->rnh_output = output;
	nh->rnh_type = type;
	nh->rnh_af = AF_INET_RT;
	nh->rnh_iff = f;
	nh->rnh_addr = sin;
	nh->rnh_ifa = a;
	return nh;
}

void
in_media_nhdrop(rnh *nh)
{
	// The pointer is saved and cleared first, because the next hop may not be touched after the
	// detach and must not keep an address that is about to be freed.
	void *sin = nh->rnh_addr;
	nh->rnh_addr = nullptr;
	rnh_detach(nh);
	free(sin, M_SOCKET);
}

} // namespace kernel
