// Next-hop statistics requests.

#include "netrtsock/rtsock_rnhs.h"

#include "ifjournal/ifs_peer_report.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_rts.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

// Serves a statistics request: the message is checked, the next hops it names are gathered as
// indexes, sorted and stripped of duplicates, and their kernel counters summed. If the engines are
// asked too and hold some of them, the sums so far go to the peer hook, whose result is returned;
// otherwise a reply is appended at once and the handler returns -1. The sort reports equal pairs
// through a file-wide flag that has to be read before another sort runs.
constexpr uint8_t RNHS_SRC_KERNEL = 0x1;
constexpr uint8_t RNHS_SRC_PFE = 0x2;
constexpr uint8_t RNHS_SRC_NOEXPAND = 0x10;
constexpr uint16_t RNHS_RQ_KERNEL = 0x1;
constexpr uint16_t RNHS_RQ_MASKED = 0x2;
constexpr uint16_t RNHS_MASK_BITS = 0x3ff;

uint32_t
pad4(uint32_t n)
{
	// Rounds up to a multiple of 4: 5 gives 8, while 8 and 0 stay as they are.
	return (n + 3) & ~3u;
}

bool
rts_rnhs_engines()
{
	return vlx_re_type != 0 || tnp_chassis_id != 0;
}

} // namespace

mbuf *
rts_rnhsmput(rnh *nh, uint64_t packets, uint64_t bytes, uint32_t seq)
{
	// The allocation does not wait, so null is an ordinary outcome; rts_rnhsmproc turns it into
	// ENOBUFS.
	mbuf *m = rts_getbuf(int(sizeof(rts_rnhsm)), nullptr, M_NOWAIT);
	if (m == nullptr)
		return nullptr;
	auto *r = mtod<rts_rnhsm *>(m);
	memset(r, 0, sizeof(*r));
	rts_plain_hdr(&r->hdr, RTS_RNHS_VERSION, RTS_RNHS_TYPE, RTM_GET, seq, rnh_is_private(nh),
	    sizeof(*r), sizeof(*r));
	r->nh_index = nh->rnh_index;
	r->bytes = bytes;
	r->packets = packets;
	// This echoes the request's source bits, which rts_rnhsmproc stores in the next hop before it
	// builds the reply.
	r->source = nh->rnh_afbyte;
	r->af = nh->rnh_af;
	r->nh_type = nh->rnh_type;
	r->lookup = nh->rnh_flags;
	m->len = int32_t(sizeof(*r));
	m_pkthdr(m).len = int32_t(sizeof(*r));
	return m;
}

// Equal pairs seen by the last sort.
static bool rnh_idx_dups;

int
rnh_idx_cmp(const void *a, const void *b)
{
	uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
	if (x == y)
		rnh_idx_dups = true;
	return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// Ascending; the arrays are a request's members, a few hundred at most.
void
rnh_idx_sort(uint32_t *v, int n)
{
	rnh_idx_dups = false;
	for (int i = 1; i < n; i++) {
		uint32_t x = v[i];
		int j = i;
		// An insertion sort compares a value with its equal, if one is already placed, before it
		// stops, so no duplicate escapes the flag. For 7, 3, 7 the 3 moves to the front, then the
		// second 7 meets the first and sets it.
		while (j > 0 && rnh_idx_cmp(&v[j - 1], &x) > 0) {
			v[j] = v[j - 1];
			j--;
		}
		v[j] = x;
	}
}

// The next hop a member entry names: by index, or by its gateway's
// covering route. Nothing is made for a statistics request.
int
rnhs_member_find(rtb *t, uint32_t iflidx, const uint8_t *rewrite, uint32_t index, rnh **out)
{
	*out = nullptr;
	// An index wins over the gateway; the table and interface are used only when the index is 0.
	if (index != 0) {
		*out = rnh_lookup(index);
		return *out != nullptr ? 0 : ENOENT;
	}
	if (rewrite == nullptr || rewrite[0] < 3)
		return ENOENT;
	int error = rt_nhfind(t, iflidx, rewrite, 0, 0, 0, 0, out, nullptr, t->rtb_af);
	// A search that succeeds without giving a next hop counts as not found, so a result of 0 means
	// *out is set.
	return error != 0 ? error : *out != nullptr ? 0 : ENOENT;
}

} // namespace

int
rts_rnh_num_alloc(rtb *t, uint8_t, const uint8_t *info, uint32_t len, uint32_t **out,
    int limit, int *error, uint8_t)
{
	*out = nullptr;
	*error = 0;
	// First pass: count the members. A tag's aggregate statistics next hops
	// are the label layer's, which this kernel does not have: each member
	// counts once.
	int count = 0;
	const uint8_t *cur = info;
	int left = int(len);
	// The parser moves cur and left forward itself. The loop ends when the bytes run out or, with
	// a nonzero limit, after that many entries; entries of other types use up the limit too.
	for (int n = 0; left > 0 && (limit == 0 || n < limit); n++) {
		uint32_t iflidx, index;
		const uint8_t *rewrite;
		uint8_t kind, type;
		uint16_t token;
		if (rnhlist_get_info_entry(&iflidx, &rewrite, &kind, &index, &token, nullptr, &type,
		    &left, &cur) != 0) {
			*error = EINVAL;
			return -1;
		}
		if (type == 0 || type == RNH_UNICAST)
			count++;
	}
	if (count == 0) {
		*error = ENOENT;
		return -1;
	}
	auto *v = static_cast<uint32_t *>(malloc(4 * size_t(count), M_TEMP, M_NOWAIT));
	if (v == nullptr) {
		*error = ENOMEM;
		return -1;
	}
	int got = 0;
	cur = info;
	left = int(len);
	// This pass must keep the same bounds and type test as the first, because v has room for
	// exactly the entries counted there.
	for (int n = 0; left > 0 && (limit == 0 || n < limit); n++) {
		uint32_t iflidx, index;
		const uint8_t *rewrite;
		uint8_t kind, type;
		uint16_t token;
		(void)rnhlist_get_info_entry(&iflidx, &rewrite, &kind, &index, &token, nullptr, &type,
		    &left, &cur);
		if (type != 0 && type != RNH_UNICAST)
			continue;
		rnh *nh = nullptr;
		if (int e = rnhs_member_find(t, iflidx, rewrite, index, &nh)) {
			// The array has not been handed out yet, so it is freed here and *out stays null.
			free(v, M_TEMP);
			*error = e;
			return -1;
		}
		if (got == count)
			break;
		v[got++] = nh->rnh_index;
	}
	if (got != count) {
		free(v, M_TEMP);
		*error = EAGAIN;
		return -1;
	}
	*out = v;
	return count;
}

int
rnh_getstats(rtb *t, const rts_rnhsm *rq, const uint8_t *addr, rnh **out)
{
	*out = nullptr;
	if (rq->nh_index != 0) {
		*out = rnh_lookup(rq->nh_index);
		return *out != nullptr ? 0 : ENOENT;
	}
	switch (rq->nh_type) {
	case RNH_UNICAST:
		// By the address's covering route in the table.
		return rnhs_member_find(t, 0, rq->addr_len != 0 ? addr : nullptr, 0, out);
	case RNH_UNILIST:
		// A list by its members is the list kind's to find.
		return EOPNOTSUPP;
	default:
		return EINVAL;
	}
}

int
rts_rnhsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	int len = m_pkthdr(m).len;
	if (len < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	rts_rnhsm rq;
	memset(&rq, 0, sizeof(rq));
	// At most the structure's size is copied; for a shorter message the fields that did not arrive
	// stay zero from the memset.
	m_copydata(m, 0, len < int(sizeof(rq)) ? len : int(sizeof(rq)), &rq);
	const rts_msghdr &h = rq.hdr;
	uint32_t minlen = h.rtm_version >= 93 ? sizeof(rq) : sizeof(rts_msghdr);
	// The stated length must cover the minimum and the fixed part, and must not exceed the bytes
	// received.
	if (h.rtm_msglen < minlen || h.rtm_msglen < h.rtm_fixlen || uint32_t(len) < h.rtm_msglen)
		return EMSGSIZE;
	if (h.rtm_fixlen < minlen || h.rtm_fixlen < sizeof(rq))
		return EINVAL;
	// With a fixed part of 68, a 5-byte address, no tag and 10 bytes of info, the message needs 68
	// + 8 + 0 + 12 = 88 bytes.
	uint32_t need = h.rtm_fixlen + pad4(rq.addr_len) + pad4(rq.tag_len) + pad4(rq.info_len);
	if (h.rtm_msglen < need)
		return EMSGSIZE;
	if (rq.af < 1 || rq.af > 58)
		return EPFNOSUPPORT;
	rtb *t = rt_table_find(rq.af, 0);
	if (t == nullptr)
		return EPFNOSUPPORT;
	if (h.rtm_op != RTM_GET)
		return EOPNOTSUPP;
	// The variable part: address, tag block, info, each padded to 4.
	uint32_t at = h.rtm_fixlen;
	uint8_t addr[256] = {};
	if (rq.addr_len != 0) {
		if (rq.addr_len > sizeof addr)
			return EMSGSIZE;
		m_copydata(m, int(at), rq.addr_len, addr);
		// The address starts with its own length, which must be nonzero and lie within addr_len.
		if (addr[0] == 0)
			return EDESTADDRREQ;
		if (addr[0] > rq.addr_len)
			return EMSGSIZE;
	}
	// The info block starts after the padded address and tag: 68 + 8 + 8 = 84 for lengths 5 and 6.
	at += pad4(rq.addr_len) + pad4(rq.tag_len);
	switch (rq.info_kind) {
	case 0:
		break;
	case 3:
	case 4:
		if (rq.info_len == 0 || (rq.info_kind == 4 && rq.nh_type != RNH_INDEXED))
			return EINVAL;
		break;
	default:
		return EINVAL;
	}
	// Accepts bits 0x13 with at least one of the low two: 0x11 passes, 0x10 names no source and
	// 0x4 is unknown.
	if (rq.source & ~(RNHS_SRC_KERNEL | RNHS_SRC_PFE | RNHS_SRC_NOEXPAND) ||
	    (rq.source & 0x3) == 0)
		return EINVAL;
	// Without a routing-engine type or a chassis there are no forwarding
	// engines: their counters alone cannot be had.
	bool engines = rts_rnhs_engines();
	if (!engines && (rq.source & 0x3) == RNHS_SRC_PFE)
		return EOPNOTSUPP;
	if (rq.info_kind != 0 && cb != nullptr && !rts_rtcb_op_ok(cb, 0, RTM_GET))
		return ENOENT;
	rq.req_flags |= RNHS_RQ_KERNEL;
	if ((rq.req_flags & RNHS_RQ_MASKED) && (rq.mask & RNHS_MASK_BITS) == 0)
		return EINVAL;
	rts_request_scope scope(cb, RTM_TYPE_RT, h.rtm_op, false);

	// The next hops counted, lowest index first, each once.
	uint32_t one = 0;
	// A single next hop uses the stack slot and a member list replaces v with a heap array;
	// release tells them apart by address.
	uint32_t *v = &one;
	int count = 0;
	if (rq.info_kind == 3) {
		auto *info = static_cast<uint8_t *>(malloc(rq.info_len, M_TEMP, M_NOWAIT));
		if (info == nullptr)
			return ENOMEM;
		m_copydata(m, int(at), rq.info_len, info);
		int error = 0;
		int limit = rq.nh_type == RNH_UNILIST || rq.nh_type == RNH_SAMPLE ? RNHLIST_MAX : 0;
		count = rts_rnh_num_alloc(t, rq.nh_type, info, rq.info_len, &v, limit, &error,
		    rq.source);
		free(info, M_TEMP);
		// On failure rts_rnh_num_alloc has freed its array and left v null, so nothing is released
		// here.
		if (count < 0)
			return error;
	} else if (rq.info_kind == 0) {
		rnh *nh = nullptr;
		if (int error = rnh_getstats(t, &rq, addr, &nh))
			return error;
		// A refused requester gets the same answer as for an index that does not exist.
		if (cb != nullptr && !rts_rtcb_op_ok(cb, rnh_is_private(nh), RTM_GET))
			return ENOENT;
		one = nh->rnh_index;
		count = 1;
	}
	auto release = [&] {
		if (v != &one)
			free(v, M_TEMP);
	};
	// Info kind 4 passes the checks above but gathers no indexes, so it ends here.
	if (count == 0) {
		release();
		return ENOENT;
	}
	rnh_idx_sort(v, count);
	if (rnh_idx_dups) {
		// The sort put equals side by side, so comparing with the last kept value is enough: 3, 7,
		// 7, 9 becomes 3, 7, 9 and count drops to 3. Without this a member listed twice would be
		// summed twice.
		int w = 1;
		for (int i = 1; i < count; i++)
			if (v[i] != v[w - 1])
				v[w++] = v[i];
		count = w;
	}
	rnh *first = rnh_lookup(v[0]);
	if (first == nullptr) {
		release();
		return ENOENT;
	}
	// Has to come before the reply is built, since rts_rnhsmput reads the source from here.
	first->rnh_afbyte = rq.source;
	uint64_t packets = 0, bytes = 0;
	if (rq.source & RNHS_SRC_KERNEL)
		for (int i = 0; i < count; i++) {
			rnh *nh = rnh_lookup(v[i]);
			if (nh == nullptr) {
				release();
				return ENOENT;
			}
			packets += nh->rnh_packets;
			bytes += nh->rnh_bytes;
		}
	// The engines' counters are summed on by the forwarding layer, which
	// replies once they are in; only next hops the engines hold are asked.
	if (engines && (rq.source & RNHS_SRC_PFE) && peer_route_hooks != nullptr) {
		// The list is filtered in place, which overwrites earlier slots, so the kernel sums have
		// to be taken first. If nothing is kept, the reply below goes out with the kernel's sums.
		int kept = 0;
		for (int i = 0; i < count; i++) {
			rnh *nh = rnh_lookup(v[i]);
			if (nh != nullptr && nh->rnh_pfe && !rnh_is_private(nh))
				v[kept++] = v[i];
		}
		if (kept != 0) {
			// The request scope made cb the request being served.
			rts_asker asker = {cb != nullptr ? cb->rtcb_socket : nullptr, h.rtm_seq,
			    cb != nullptr ? cb->rtcb_curmsg : nullptr, rts_rnhsm_reply};
			int error = peer_route_hooks->nh_get_stats(cb != nullptr ? &asker : nullptr,
			    uint16_t(kept), first, v, packets, bytes);
			// The index list lives only until the hook returns; whatever a later answer needs from
			// it has to be copied by then.
			release();
			return error;
		}
	}
	release();
	mbuf *r = rts_rnhsmput(first, packets, bytes, h.rtm_seq);
	if (r == nullptr)
		return ENOBUFS;
	rtsm_list_append(reply, r);
	return -1;
}

} // namespace kernel
