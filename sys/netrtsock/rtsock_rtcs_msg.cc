// Route-class statistics: the request's checks, the class and interface
// lookups, the question to the forwarding engines and the reply built
// from their records.

#include "netrtsock/rtsock_rtcs_msg.h"

#include "net/dfw/dfw_store.h"
#include "net/if_stats.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_plain.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

struct rtcs_kind_row {
	uint64_t family_flag;
	int tableid;	// 0: none
	int pfe_kind;
};

rtcs_kind_row
rtcs_kind_of(int kind)
{
	switch (kind) {
	case RTCS_CLASS_SOURCE:
		return {IFFF_CLASS_A, 1, RTCS_PFE_SOURCE};
	case RTCS_CLASS_DEST:
		return {IFFF_CLASS_B, 2, RTCS_PFE_DEST};
	default:
		return {IFFF_RPF, 0, RTCS_PFE_TOTAL};
	}
}

// The logical interface by index, or by device name and unit.
ifl *
rtcs_find_ifl(uint32_t ifl_index, uint32_t ifname_len, const char *ifname, uint32_t unit)
{
	if (ifl_index != 0)
		return ifl_by_index(ifl_index);
	ifd *d = ifstats_find_ifd(0, int(ifname_len), ifname);
	return d != nullptr ? ifl_find(d, unit) : nullptr;
}

bool
rtcs_ifl_visible(const ifl *l, int op)
{
	return current_rtcb == nullptr ||
	    rts_rtcb_op_ok(current_rtcb, (l->ifl_kflags & IFLKF_PRIVATE) != 0, op);
}

// The engines' record at index i of the chain, copied out; false past the
// end.
bool
rtcs_pfe_rec_at(mbuf *stats, uint32_t i, rtcs_pfe_rec *out)
{
	uint32_t off = i * sizeof(rtcs_pfe_rec);
	if (stats == nullptr || off + sizeof(rtcs_pfe_rec) > uint32_t(m_pkthdr(stats).len))
		return false;
	m_copydata(stats, int(off), sizeof(rtcs_pfe_rec), out);
	return true;
}

// The class's name in table tableid, or null when the table no longer
// has it.
const char *
rtcs_class_name(int tableid, uint16_t index)
{
	uint32_t namelen = 0, datalen = 0;
	const char *name = nullptr;
	const void *data = nullptr;
	if (ntbl_request(RTM_GET, tableid, &index, &namelen, &name, &datalen, &data) != 0)
		return nullptr;
	return name;
}

} // namespace

rts_ifstate *
rtcs_get_ifs_for_stats_request(int kind, uint16_t class_index)
{
	if (kind == RTCS_PFE_SOURCE)
		return ntbl_get_ifstate(1, class_index);
	if (kind == RTCS_PFE_DEST)
		return ntbl_get_ifstate(2, class_index);
	return nullptr;
}

int
rtcs_request(int op, int kind, int family, uint16_t *class_index, uint32_t class_len,
    const char *class_name, uint32_t ifl_index, uint32_t ifname_len, const char *ifname,
    uint32_t unit, uint16_t flags, uint32_t *out_ifl, mbuf **stats)
{
	if (op != RTM_GET && op != RTM_CLEAR)
		return EOPNOTSUPP;
	rtcs_kind_row row = rtcs_kind_of(kind);
	if (row.tableid != 0 && (*class_index != 0 || class_len != 0)) {
		uint32_t namelen = class_len, datalen = 0;
		const char *name = class_name;
		const void *data = nullptr;
		if (int error = ntbl_request(RTM_GET, row.tableid, class_index, &namelen, &name,
		    &datalen, &data))
			return error;
	}
	if (ifl_index == 0 && ifname_len == 0)
		return EINVAL;
	ifl *l = rtcs_find_ifl(ifl_index, ifname_len, ifname, unit);
	if (l == nullptr || !rtcs_ifl_visible(l, op))
		return ENOENT;
	iff *f = iff_find(l, family);
	if (f == nullptr || !(f->iff_flags & row.family_flag))
		return ENOENT;
	*out_ifl = l->ifl_index;
	uint16_t cls = row.tableid != 0 ? *class_index : 0;
	if (op == RTM_CLEAR)
		return dfw_pfe_rt_stats_clear(row.pfe_kind, cls, l->ifl_index, family, f);
	return dfw_pfe_rt_stats_get(row.pfe_kind, cls, l->ifl_index, family, flags, stats, f);
}

uint32_t
rtcs_build_rtclass_stats_block(mbuf *stats, rts_plain_writer *w, int tableid)
{
	uint32_t len = 0;
	rtcs_pfe_rec rec;
	for (uint32_t i = 0; rtcs_pfe_rec_at(stats, i, &rec); i++) {
		const char *name = rtcs_class_name(tableid, rec.rpr_class);
		if (name == nullptr)
			continue;	// the class went while the engines counted
		uint32_t n = uint32_t(strlen(name));
		rtcs_class_rec cr = {};
		cr.rcr_len = uint8_t(32 + rts_pad4(n));
		cr.rcr_class = rec.rpr_class;
		memcpy(cr.rcr_counters, rec.rpr_counters, RTCS_COUNTERS_LEN);
		if (w != nullptr) {
			w->put(&cr, sizeof(cr));
			w->put(name, n);
			w->zero(cr.rcr_len - sizeof(cr) - n);
		}
		len += cr.rcr_len;
	}
	return len;
}

int
rts_rtcsmbuild(int op, int kind, uint32_t seq, uint16_t class_index, uint32_t ifl_index,
    int family, mbuf **reply, mbuf *stats)
{
	uint8_t skind;
	switch (kind) {
	case RTCS_CLASS_SOURCE:
		skind = class_index != 0 ? RTCS_STATS_SOURCE : RTCS_STATS_SOURCE_ALL;
		break;
	case RTCS_CLASS_DEST:
		skind = class_index != 0 ? RTCS_STATS_DEST : RTCS_STATS_DEST_ALL;
		break;
	case RTCS_CLASS_TOTAL:
		skind = RTCS_STATS_TOTAL;
		break;
	default:
		return EINVAL;
	}
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr)
		return ENOENT;
	rtcs_kind_row row = rtcs_kind_of(kind);
	bool all = skind == RTCS_STATS_SOURCE_ALL || skind == RTCS_STATS_DEST_ALL;
	rtcs_pfe_rec first;
	if (!all && !rtcs_pfe_rec_at(stats, 0, &first))
		return EINVAL;	// no whole record
	const char *cname = nullptr;
	if (skind == RTCS_STATS_SOURCE || skind == RTCS_STATS_DEST) {
		cname = rtcs_class_name(row.tableid, class_index);
		if (cname == nullptr)
			return ENOENT;
	}
	const char *dname = l->ifl_ifd->ifd_name;
	uint32_t clen = cname ? uint32_t(strnlen(cname, RTCS_CLASS_NAME_MAX - 1)) + 1 : 0;
	uint32_t dlen = rts_name_len(dname);
	uint32_t slen = all ? rtcs_build_rtclass_stats_block(stats, nullptr, row.tableid)
	    : RTCS_COUNTERS_LEN;
	uint32_t total = sizeof(rts_rtcsm) + rts_pad4(clen) + rts_pad4(dlen) + slen;
	const rts_pfestat_ctx *ctx = rts_current_pfestat();
	return rts_plain_reply(total, reply, [&](rts_plain_writer &w) {
		rts_rtcsm msg;
		memset(&msg, 0, sizeof(msg));
		rts_plain_hdr(&msg.hdr, RTS_RTCS_VERSION, RTS_RTCS_TYPE, op, seq,
		    (l->ifl_kflags & IFLKF_PRIVATE) != 0, total, sizeof(rts_rtcsm));
		msg.ifl_index = l->ifl_index;
		msg.class_index = class_index;
		msg.unit = l->ifl_unit;
		msg.family = uint8_t(family);
		msg.class_len = uint8_t(clen);
		msg.ifname_len = uint8_t(dlen);
		msg.kind = skind;
		msg.stats_len = uint16_t(slen);
		if (ctx != nullptr) {
			msg.counter_mask = ctx->count;
			msg.rq_flags = ctx->flags;
		}
		w.put(&msg, sizeof(msg));
		if (clen != 0) {
			w.put(cname, clen - 1);
			w.zero(rts_pad4(clen) - (clen - 1));
		}
		w.name(dname);
		if (all) {
			(void)rtcs_build_rtclass_stats_block(stats, &w, row.tableid);
		} else if (skind == RTCS_STATS_TOTAL) {
			w.put(first.rpr_counters, 16);	// the two 64-bit counters
			w.zero(8);
		} else {
			w.put(first.rpr_counters, RTCS_COUNTERS_LEN);
		}
		return w.written();
	}, "rts_rtcsmbuild length mismatch");
}

int
rts_rtcsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_rtcsm rq;
	if (int error = rts_plain_copy(m, &rq, sizeof(rq)))
		return error;
	const rts_msghdr &h = rq.hdr;
	if ((h.rtm_version >= RTS_RTCS_VERSION && h.rtm_msglen < sizeof(rts_rtcsm)) ||
	    h.rtm_msglen < h.rtm_fixlen || uint32_t(m_pkthdr(m).len) < h.rtm_msglen)
		return EMSGSIZE;
	if (h.rtm_fixlen < RTS_PLAIN_MIN)
		return EINVAL;
	uint32_t need = uint32_t(h.rtm_fixlen) + rts_pad4(rq.class_len) + rts_pad4(rq.ifname_len) +
	    rts_pad4(rq.stats_len);
	if (h.rtm_msglen < need || h.rtm_msglen > RTS_ONE_BUFFER)
		return EMSGSIZE;
	if (rq.class_len > RTCS_CLASS_NAME_MAX)
		return EINVAL;
	char cname[RTCS_CLASS_NAME_MAX + 1] = {};
	char dname[IFNAMSIZ_IFD + 1];
	if (rq.class_len != 0)
		m_copydata(m, h.rtm_fixlen, rq.class_len, cname);
	if (int error = rts_plain_name(m, h.rtm_fixlen + rts_pad4(rq.class_len), rq.ifname_len,
	    dname))
		return error;
	// The lengths count the NUL; the requests take them without it.
	uint32_t clen = uint32_t(strnlen(cname, rq.class_len));
	uint32_t dlen = uint32_t(strnlen(dname, rq.ifname_len));
	int op = h.rtm_op;
	rts_pfestat_ctx ctx = {rq.rq_flags, rq.counter_mask, RTS_RTCS_TYPE};
	rts_request_scope scope(cb, RTS_RTCS_TYPE, op, false);
	rts_pfestat_scope stat(cb, &ctx);
	uint16_t cls = rq.class_index;
	uint32_t ifl_index = 0;
	mbuf *stats = nullptr;
	int error = rtcs_request(op, rq.kind, rq.family, &cls, clen, clen ? cname : nullptr,
	    rq.ifl_index, dlen, dname, rq.unit, rq.rq_flags, &ifl_index, &stats);
	if (error == 0 && op == RTM_GET)
		error = rts_rtcsmbuild(op, rq.kind, h.rtm_seq, cls, ifl_index, rq.family, reply,
		    stats);
	else if (error == EAGAIN)
		error = 0;	// the engines answer later
	if (stats != nullptr)
		m_freem(stats);
	return error;
}

} // namespace kernel
