// net.routetable: the routing socket's dumps of routes, interfaces, route
// tables and next hops as runs of IDR-encoded messages.

#include "netrtsock/rtsock_sysctl.h"

#include "idl/rt_idl.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_idl.h"
#include "net/if_vc.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_rtb.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_SYSCTL);

namespace {

constexpr int RTS_TMEM_FIRST = 256;
// Encoded records are copied out in chunks of about this size.
constexpr int RTS_DUMP_CHUNK = 16384;
constexpr uint32_t RTS_MAX_ADDER = 54;

// Interface-dump flags.
enum : uint32_t {
	IFD_DEV = 0x1,
	IFD_IFL = 0x2,
	IFD_IFF = 0x4,
	IFD_IFA = 0x8,
	IFD_IFF0 = 0x10,
	IFD_IFA0 = 0x20,
	IFD_IFVC = 0x40000,
};

// Called as rts_walk_built(w, builder(..., &msg), &msg): the list is read
// only after the builder ran.
int
rts_walk_built(rts_walkarg *w, int error, mbuf **listp)
{
	mbuf *list = *listp;
	if (error != 0) {
		rts_free_mbuf_pktlist(list);
		if (w->w_error == 0)
			w->w_error = error == ENOMEM ? ENOBUFS : error;
		return w->w_error;
	}
	return rts_walk_emit(w, list);
}

// A circuit in its plain form, built flat in the walk's buffer after the
// records gathered so far (copied out first when it does not fit).
void
sysctl_dumpifvc(void *arg, ifvc *vc)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0 || !(w->w_flags & IFD_IFVC))
		return;
	uint32_t len = rts_ifvcmlen(vc, 1);
	if (w->w_tmemused + int(len) > w->w_tmemsize && rts_walk_flush(w) != 0)
		return;
	if (sysctl_grow_tmem(w, w->w_tmemused + int(len)) != 0)
		return;
	if (rts_ifvcmput(RTM_GET, w->w_count + 1, 1, vc, w->w_tmem + w->w_tmemused) != len)
		panic("sysctl_dumpifvc length mismatch");
	if (w->w_req->oldptr == nullptr)
		w->w_req->oldidx += len;
	else
		w->w_tmemused += int(len);
	w->w_count++;
}

void
sysctl_dumpifl(void *arg, ifl *l)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0)
		return;
	bool indexed = l->ifl_index != 0;
	if ((w->w_flags & IFD_IFL) && (indexed || (w->w_flags & (IFD_IFF0 | IFD_IFA0)))) {
		mbuf *msg = nullptr;
		if (rts_walk_built(w, rts_iflmput(RTM_GET, w->w_count + 1, l, 0x7b, &msg), &msg))
			return;
	}
	bool fams = indexed ? (w->w_flags & IFD_IFF) : (w->w_flags & IFD_IFF0);
	bool addrs = indexed ? (w->w_flags & IFD_IFA) : (w->w_flags & IFD_IFA0);
	for (iff *f = l->ifl_families; f != nullptr && w->w_error == 0; f = f->iff_next) {
		mbuf *msg = nullptr;
		if (fams && rts_walk_built(w, rts_iffmput(RTM_GET, w->w_count + 1, f, 1, 0, &msg),
		    &msg))
			return;
		for (ifa *a = f->iff_addrs; addrs && a != nullptr; a = a->ifa_next) {
			msg = nullptr;
			if (rts_walk_built(w, rts_ifamput(RTM_GET, w->w_count + 1, a, 0, &msg), &msg))
				return;
		}
	}
	if (indexed && (w->w_flags & IFD_IFVC) && w->w_error == 0)
		ifvc_walk(l, sysctl_dumpifvc, w);
}

void
sysctl_dumpifd_cb(void *arg, ifd *d)
{
	sysctl_dumpifd(arg, d);
}

int
sysctl_dumprtb_cb(void *arg, int af, rtb *t)
{
	return sysctl_dumprtb(arg, af, t);
}

int
sysctl_dumpnh_cb(void *arg, rnh *nh)
{
	return sysctl_dumpnh_by_adder(arg, nh);
}

// The name's length each request needs (request 1 takes 4 or 5).
bool
rts_dump_namelen_ok(int request, int namelen)
{
	switch (request) {
	case RTS_DUMP_ROUTES: return namelen == 4 || namelen == 5;
	case RTS_DUMP_IFLIST: return namelen == 4;
	case RTS_DUMP_TABLES: return namelen == 4;
	case RTS_DUMP_NEXTHOPS: return namelen == 6;
	default: return true;
	}
}

} // namespace

int
sysctl_grow_tmem(rts_walkarg *w, int len)
{
	if (len <= w->w_tmemsize)
		return 0;
	if (rts_walk_flush(w) != 0)
		return w->w_error;
	int size = w->w_tmemsize ? w->w_tmemsize : RTS_TMEM_FIRST;
	while (size < len)
		size *= 2;
	auto *p = static_cast<uint8_t *>(malloc(size_t(size), M_SYSCTL, M_NOWAIT));
	if (p == nullptr) {
		w->w_error = ENOBUFS;
		return ENOBUFS;
	}
	if (w->w_tmem != nullptr)
		free(w->w_tmem, M_SYSCTL);
	w->w_tmem = p;
	w->w_tmemsize = size;
	return 0;
}

// Encodes one message after the records gathered so far, copying them
// out first when it does not fit: the encoded length, or 0 with the walk's
// error set.
static int32_t
rts_walk_put(rts_walkarg *w, rts_hdr *hdr)
{
	if (w->w_tmem == nullptr && sysctl_grow_tmem(w, RTS_DUMP_CHUNK) != 0)
		return 0;
	int room = w->w_tmemsize - w->w_tmemused;
	int32_t len = rts_hdr_idr_encode_once(hdr, w->w_tmem + w->w_tmemused, uint32_t(room));
	if (len > room) {
		if (rts_walk_flush(w) != 0 || sysctl_grow_tmem(w, len) != 0)
			return 0;
		room = w->w_tmemsize;
		len = rts_hdr_idr_encode_once(hdr, w->w_tmem, uint32_t(room));
	}
	if (len <= 0 || len > room) {
		w->w_error = EINVAL;
		return 0;
	}
	w->w_tmemused += len;
	return len;
}

// A plain route's record into the walk's buffer, as rts_walk_put would
// put its built message: its length, or 0 when the route is not plain (or
// the walk's error is set).
static int32_t
rts_walk_put_route(rts_walkarg *w, rtb *t, rt *r)
{
	if (w->w_tmem == nullptr && sysctl_grow_tmem(w, RTS_DUMP_CHUNK) != 0)
		return 0;
	uint32_t seq = w->w_count + 1;
	int room = w->w_tmemsize - w->w_tmemused;
	int32_t len = rts_rtm_dump_record(seq, t->rtb_af, t->rtb_index, r,
	    w->w_tmem + w->w_tmemused, uint32_t(room));
	if (len > room) {
		if (rts_walk_flush(w) != 0 || sysctl_grow_tmem(w, len) != 0)
			return 0;
		room = w->w_tmemsize;
		len = rts_rtm_dump_record(seq, t->rtb_af, t->rtb_index, r, w->w_tmem, uint32_t(room));
	}
	if (len <= 0 || len > room)
		return 0;
	w->w_tmemused += len;
	w->w_count++;
	return len;
}

// One message, built in an mbuf or outside any, into the walk.
static int32_t
rts_walk_encode(rts_hdr *hdr, rts_walkarg *w)
{
	if (w->w_req->oldptr != nullptr)
		return rts_walk_put(w, hdr);
	// A size probe: count what the copy would need.
	int32_t len = rts_hdr_idr_len(hdr);
	if (len <= 0) {
		w->w_error = EINVAL;
		return 0;
	}
	w->w_req->oldidx += size_t(len);
	return len;
}

int
sysctl_rts_msg_encode_idl(mbuf *msg, rts_walkarg *w)
{
	return rts_walk_encode(rtsm_hdr(msg), w);
}

int
rts_walk_emit(rts_walkarg *w, mbuf *list)
{
	while (list != nullptr && w->w_error == 0) {
		mbuf *next = list->nextpkt;
		list->nextpkt = nullptr;
		if (sysctl_rts_msg_encode_idl(list, w) > 0)
			w->w_count++;
		rts_free_mbuf_pktlist(list);
		list = next;
	}
	rts_free_mbuf_pktlist(list);
	return w->w_error;
}

int
rts_walk_flush(rts_walkarg *w)
{
	if (w->w_tmemused == 0 || w->w_error != 0)
		return w->w_error;
	int error = SYSCTL_OUT(w->w_req, w->w_tmem, size_t(w->w_tmemused));
	w->w_tmemused = 0;
	if (error != 0)
		w->w_error = error;
	return w->w_error;
}

int
sysctl_dumpentry(void *arg, rt *r)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0)
		return w->w_error;
	uint32_t cls = r->rt_type == 9 ? RTS_DUMP_RT_T9
	    : (r->rt_nh != nullptr && r->rt_nh->rnh_type == 13) ? RTS_DUMP_RT_NH13
	    : r->rt_type >= 13 ? RTS_DUMP_RT_CLONE : RTS_DUMP_RT_PLAIN;
	if (!(w->w_flags & cls))
		return 0;
	// The size probe: a route of a shape met before is counted unbuilt.
	if (w->w_req->oldptr == nullptr) {
		if (int32_t len = rts_rtm_built_len(r, w->w_lens)) {
			w->w_req->oldidx += size_t(len);
			w->w_count++;
			return 0;
		}
	}
	rtb *t = w->w_table;
	// The copy: most routes are written straight into the walk's buffer.
	if (w->w_req->oldptr != nullptr && (rts_walk_put_route(w, t, r) != 0 || w->w_error != 0))
		return w->w_error;
	// Most routes are built on the stack and encoded straight into the
	// walk's buffer: no message chain to build and free per route.
	rt_msg m;
	rts_rtm_space sp;
	if (rts_rtm_build(RTM_GET, w->w_count + 1, t->rtb_af, t->rtb_index, r, &m, sp)) {
		if (rts_walk_encode(&m.rtm_hdr, w) > 0)
			w->w_count++;
		return w->w_error;
	}
	mbuf *msg = nullptr;
	return rts_walk_built(w, rts_rtmputgeneric(RTM_GET, w->w_count + 1, t->rtb_af,
	    t->rtb_index, r, nullptr, 0, &msg), &msg);
}

int
sysctl_dumprtb(void *arg, int, rtb *t)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0)
		return w->w_error;
	if (w->w_flags & RTS_DUMP_RTB) {
		mbuf *msg = nullptr;
		if (rts_walk_built(w, rts_rtbmput(RTM_GET, w->w_count + 1, t, 0, &msg), &msg))
			return w->w_error;
	}
	w->w_table = t;
	if ((w->w_flags & RTS_DUMP_RT_PLAIN) && !(t->rtb_flags & RTBF_DELETED))
		t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 1, sysctl_dumpentry, w);
	return w->w_error;
}

int
sysctl_dumpnh_by_adder(void *arg, rnh *nh)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0)
		return w->w_error;
	if (w->w_adder != 0 && !is_nh_adder(nh, w->w_adder))
		return 0;
	if ((w->w_flags & 0x1) && nh->rnh_af != w->w_nhfamily)
		return 0;
	mbuf *msg = nullptr;
	return rts_walk_built(w, rts_rnhmputgeneric(RTM_GET, w->w_count + 1, nh, 0, &msg), &msg);
}

void
sysctl_dumpifd(void *arg, ifd *d)
{
	auto *w = static_cast<rts_walkarg *>(arg);
	if (w->w_error != 0)
		return;
	bool indexed = d->ifd_index != 0;
	if ((w->w_flags & IFD_DEV) && (indexed || (w->w_flags & (IFD_IFF0 | IFD_IFA0)))) {
		mbuf *msg = nullptr;
		if (rts_walk_built(w, rts_ifdmput(RTM_GET, w->w_count + 1, d, 0x618e, &msg), &msg))
			return;
	}
	uint32_t want = indexed ? (IFD_IFL | IFD_IFF | IFD_IFA | IFD_IFVC) : (IFD_IFF0 | IFD_IFA0);
	if (w->w_flags & want)
		ifl_walk(d, sysctl_dumpifl, w);
}

int
sysctl_rtsock(sysctl_oid *, void *arg1, int namelen, sysctl_req *req)
{
	if (req->newptr != nullptr)
		return EPERM;
	if (namelen <= 3)
		return EINVAL;
	const int *name = static_cast<const int *>(arg1);
	int af = name[1] & 0xff;
	int request = name[2];
	if (!rts_dump_namelen_ok(request, namelen))
		return EINVAL;
	rts_walkarg w = {};
	w.w_op = request;
	w.w_family = af;
	w.w_req = req;
	uint32_t flags = uint32_t(name[3]);
	switch (request) {
	case RTS_DUMP_ROUTES: {
		if (af < 1 || af > AF_MAX_RT)
			return EPFNOSUPPORT;
		w.w_flags = (flags & 0xf80) ? (flags & 0xf80) : 0xf80;
		uint32_t table = namelen == 5 ? uint32_t(name[4]) : 0;
		if (table > 0xfffe)
			return EINVAL;
		rtb *t = rt_table_find(af, uint16_t(table));
		if (t == nullptr)
			return ENOENT;
		w.w_flags &= ~RTS_DUMP_RTB;
		(void)sysctl_dumprtb(&w, af, t);
		break;
	}
	case RTS_DUMP_IFLIST:
		w.w_flags = (flags & 0x4003f) ? (flags & 0x4003f) : 0xf;
		ifd_walk(sysctl_dumpifd_cb, &w);
		break;
	case RTS_DUMP_TABLES:
		if (af < 1 || af > AF_MAX_RT)
			return EPFNOSUPPORT;
		w.w_flags = (flags & 0x6f80) ? (flags & 0x6f80) : 0x6000;
		(void)route_table_walk(sysctl_dumprtb_cb, af, &w);
		break;
	case RTS_DUMP_NEXTHOPS:
		if (uint32_t(name[4]) > RTS_MAX_ADDER)
			return EINVAL;
		w.w_flags = flags;
		w.w_adder = uint32_t(name[4]);
		w.w_nhfamily = uint8_t(name[5]);
		(void)rnh_walk(sysctl_dumpnh_cb, NHID_ANY, &w);
		break;
	default:
		return EOPNOTSUPP;
	}
	(void)rts_walk_flush(&w);
	if (w.w_tmem != nullptr)
		free(w.w_tmem, M_SYSCTL);
	return w.w_error;
}

SYSCTL_NODE(_net, OID_AUTO, routetable, CTLFLAG_RD, sysctl_rtsock, "");

} // namespace kernel
