// Statistics of the encryption-services devices: the card's own counters
// of the device (replays and authentication failures) and of each unit's
// SA pair, asked with the engines' counters and answered beside them; and
// the device's information and engine-level methods.

#include "netpfe/families/if_pfe_es.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/route/route_families.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netkey/ipsec_pkcs.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Card counters are fetched by request and reply: a pfestat_req's id travels in the message, and
// the IPC handlers use the id in the reply to find the request, store the values and pass the
// reply to pfestat_req_receive. if_pfe_es_stat chooses between the device path, whose counters
// stay in if_pfe_es_stats and are written out as TLVs, and the unit path, whose counters go to
// ipsec_update_iff_sa_info. A clear sends no request on either path.
constexpr uint16_t TLV_DEVOPTS = 4, TLV_ADDR = 5, TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7,
    TLV_ES = 89, TLV_ES_BASE = 90, TLV_QUEUES = 110;
constexpr uint32_t PFESTAT_WORD = 68;

// A null device counts as not traced, so log lines behind this test can use d->ifd_name directly.
bool
traced(const ifd *d)
{
	return d != nullptr && if_pfe_traced(d);
}

iff *
inet_family(ifl *l)
{
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_af == AF_INET_RT)
			return f;
	return nullptr;
}

} // namespace

int
if_pfe_es_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	switch (kind) {
	case IFSTAT_KIND_ALL:
	case IFSTAT_KIND_MEDIA:
		if (l != nullptr)
			return if_pfe_es_iflstat(d, op, l, kind, desc);
		return if_pfe_es_ifdstat(d, op, kind, desc);
	// The basic kind is answered for the device even when a unit is given.
	case IFSTAT_KIND_BASE:
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	default:
		return -1;
	}
}

int
if_pfe_es_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if_pfe_es_stats *s = if_pfe_es_stats_of(d);
	if (c == nullptr || s == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	// A clear works on the values already held, so it skips the refresh.
	if (op != RTM_CLEAR) {
		if (int err = ifd_pfestat_refresh(d, &s->stat_time, "if_pfe_es_ifdstat: timed out\n",
		        [d](pfestat_req *req) {
			        // The requests share one req and go out in this order; the first error ends
			        // the chain and the later ones are not sent.
			        int e = if_msg_ifd_quarn_stats(d, req);
			        if (e == 0)
				        e = if_pfe_es_get_info(d, req);
			        if (e == 0)
				        e = if_msg_ifd_stats(d, req);
			        if (e == 0)
				        e = if_msg_ifd_lcc_stats(d, req);
			        return e;
		        }, PFESTAT_WORD))
			return err;
	}
	return stat_tlvs_op(d, "if_pfe_es_ifdstat", c, op, desc,
	    [d, c, s] {
		    if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
		    // The current values become the base and are not zeroed. If re_cnt is 12 at the clear
		    // and 15 at the next read, the reply carries 15 under TLV_ES and 12 under TLV_ES_BASE,
		    // a difference of 3 since the clear.
		    s->saved = s->cur;
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, c, s](tlv_writer &w, uint32_t *stats) {
		    put_counters(w, TLV_COUNTERS, c->pc_cur);
		    w.put(TLV_ES, &s->cur, sizeof s->cur);
		    put_counters(w, TLV_COUNTERS_BASE, c->pc_saved);
		    w.put(TLV_ES_BASE, &s->saved, sizeof s->saved);
		    put_encap_stats(w, d);
		    if (!put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress))
			    return false;
		    *stats = w.len;
		    // Put after *stats is set, so the address TLV is not part of the statistics length.
		    w.put(TLV_ADDR, c->pc_addr, sizeof c->pc_addr);
		    return true;
	    });
}

int
if_pfe_es_get_info(ifd *d, pfestat_req *req)
{
	if (d == nullptr) {
		kern_log(LOG_ERR, "CRYPTO:%s: ifd is null.\n", "if_pfe_es_get_info");
		return EINVAL;
	}
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d\n", "if_pfe_es_get_info", d->ifd_name,
		    int(d->ifd_index));
	// Returning 0 lets the chain in if_pfe_es_ifdstat go on to its next request.
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t devindex = d->ifd_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_ES_GET_INFO, IF_MSG_ES_GET_INFO_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), d->ifd_ifstate, nullptr,
	    0, req, [&](uint8_t *p) {
		    // In network order, the device index takes bytes 0 to 3 and the request id bytes 4 and
		    // 5. The id is copied out of req beforehand, and the reply brings an id back at offset
		    // 12.
		    be32_put(p, devindex);
		    be16_put(p + 4, id);
	    });
}

int
if_pfe_es_ifdstat_ipc(ifd *d, void *message, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(message);
	if (msg == nullptr)
		return EINVAL;
	// PKCS answers come in through the same device handler and leave it here, ahead of the length
	// and request checks, which are for statistics replies.
	if (msg->subtype >= PKCS_CARD_CODE_FIRST && msg->subtype <= PKCS_CARD_CODE_LAST)
		return if_pfe_es_pkcs_answer(d, msg);
	if (msg->subtype != IF_MSG_ES_GET_INFO)
		return -1;
	if_pfe_es_stats *s = if_pfe_es_stats_of(d);
	if (s == nullptr)
		return EINVAL;
	// The answer comes from the card: it must hold what is read of it.
	if (msg->length < IF_MSG_ES_GET_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + 12, p + 14, uint32_t(index), msg, &req);
	if (error != 0 || req == nullptr) {
		// A reply that matches no request is counted and dropped with 0, not reported as an error.
		if_pfestat_drops.no_request++;
		if (traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s ifd_index=%d\n",
			    "if_pfe_es_ifdstat_ipc", int(be16_get(p + 12)), d->ifd_name,
			    int(d->ifd_index));
		return 0;
	}
	// The device reply passes 0 where the unit handler passes the unit's index.
	if (!if_pfestat_expected(req, msg, 0, uint32_t(index)))
		return 0;
	if (traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", "if_pfe_es_ifdstat_ipc", d->ifd_name,
		    int(d->ifd_index));
	// A relayed request was not made for the counters held here, so they stay as they are, but its
	// reply still goes to pfestat_req_receive below.
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		if (reinterpret_cast<const ifd_pfestat_req_t *>(req)->ifd_index != d->ifd_index)
			return EINVAL;
		// The values replace the earlier ones, nothing is added up, and s->saved keeps the base of
		// the last clear.
		s->cur.re_cnt = be32_get(p + 4);
		s->cur.auth_fail_cnt = be32_get(p + 8);
		kern_log(LOG_DEBUG, "%s(CRYPTO) - re_cnt: %u, auth_fail_cnt:%u\n",
		    "if_pfe_es_ifdstat_ipc", unsigned(s->cur.re_cnt), unsigned(s->cur.auth_fail_cnt));
	}
	(void)pfestat_req_receive(req, 0, msg, uint32_t(index));
	return 0;
}

int
if_msg_es_get_sa_info(ifd *d, ifl *l, pfestat_req *req)
{
	if (d == nullptr || l == nullptr)
		return EINVAL;
	if (traced(d))
		kern_log(LOG_DEBUG, "if_msg_es_get_sa_info: %s #%u\n", d->ifd_name,
		    unsigned(l->ifl_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	// The SA pair belongs to the unit's IPv4 family; without one there is nothing to ask the card,
	// and that is no error.
	iff *f = inet_family(l);
	if (f == nullptr)
		return 0;
	// An index that the call below does not fill in goes to the card as 0xffff.
	uint16_t enc = 0xffff, dec = 0xffff;
	ipsec_get_sa_index_from_iff(f, &enc, &dec);
	const uint32_t devindex = d->ifd_index, iflindex = l->ifl_index;
	const uint16_t id = req->id;
	const int error = if_pfestat_send(IF_MSG_ES_GET_SA_INFO, IF_MSG_ES_GET_SA_INFO_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), l->ifl_ifstate, d,
	    iflindex, req, [&](uint8_t *p) {
		    // The fields are packed without gaps up to byte 14, so IF_MSG_ES_GET_SA_INFO_LEN must
		    // cover at least 14 bytes.
		    be32_put(p, devindex);
		    be32_put(p + 4, iflindex);
		    be16_put(p + 8, id);
		    be16_put(p + 10, enc);
		    be16_put(p + 12, dec);
	    });
	kern_log(LOG_DEBUG, "%s(CRYPTO) - sent msg for %d,%d, error:%d\n", "if_msg_es_get_sa_info",
	    int(enc), int(dec), error);
	return error;
}

int
if_pfe_es_iflstat_ipc(ifd *d, ifl *l, void *message, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(message);
	if (msg == nullptr)
		return EINVAL;
	if (msg->subtype != IF_MSG_ES_GET_SA_INFO)
		return 0;
	if (traced(d))
		kern_log(LOG_DEBUG, "if_pfe_es_get_info:(%s #%d) - reply\n", d->ifd_name,
		    l != nullptr ? int(l->ifl_index) : 0);
	// The length test must come before the reads below, which go as far as the id at offset 24 and
	// the field at 26.
	if (l == nullptr || msg->length < IF_MSG_ES_GET_SA_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + 24, p + 26, uint32_t(index), msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s ifd_index=%d\n",
			    "if_pfe_es_iflstat_ipc", int(be16_get(p + 24)), d->ifd_name,
			    int(d->ifd_index));
		return 0;
	}
	if (!if_pfestat_expected(req, msg, l->ifl_index, uint32_t(index)))
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		// Only the unit the request was made for takes the counters.
		if (reinterpret_cast<const ifl_pfestat_req_t *>(req)->ifl_index != l->ifl_index)
			return EINVAL;
		// Failures are at offset 8, received at 12 and transmitted at 16, 32 bits each; the two
		// 16-bit values at 20 and 22 are passed on beside them.
		const ipsec_sa_counters c = {be32_get(p + 8), be32_get(p + 12), be32_get(p + 16)};
		kern_log(LOG_DEBUG, "%s(CRYPTO) - fail_cnt: %u, rcv_num:%u, xmt_num:%u\n",
		    "if_pfe_es_iflstat_ipc", unsigned(c.fail_count), unsigned(c.rx_count),
		    unsigned(c.tx_count));
		ipsec_update_iff_sa_info(l, &c, be16_get(p + 20), be16_get(p + 22), IPSEC_STATS_GET);
	}
	(void)pfestat_req_receive(req, l->ifl_index, msg, uint32_t(index));
	return 0;
}

int
if_pfe_es_iflstat(ifd *d, int op, ifl *l, int, if_stats_desc *desc)
{
	if (op == RTM_CLEAR) {
		ipsec_update_iff_sa_info(l, nullptr, 0, 0, IPSEC_STATS_CLEAR);
		return 0;
	}
	pfestat_req *req = nullptr;
	int error = 0;
	// Readers of the same unit share one request: a later one joins the pending request instead of
	// sending its own.
	if (ifl_pfestat_req_pending(l, &req)) {
		error = pfestat_req_join(req);
	} else {
		if ((error = ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), PFESTAT_WORD,
		    nullptr, l)))
			return error;
		if ((error = if_msg_es_get_sa_info(d, l, req))) {
			// Nobody will wait for a request that failed to go out, so it is freed here.
			ifl_pfestat_req_free(req);
			return error;
		}
		error = ifl_pfestat_req_wait(l, "ifl_es_sa_info", req);
	}
	// Just these two errors end the read; after another one the answer is built from the counters
	// already held.
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	// Other operations refresh the counters and write nothing to desc.
	if (op != RTM_GET && op != RTM_GETNEXT)
		return 0;
	return if_pfe_iflstat(d, op, l, nullptr, desc);
}

int
if_pfe_es_devinfo(ifd *d, void *buf)
{
	// A null buffer asks for the size. A real one must have at least that many bytes, because the
	// writer below is bounded by the constant and not by the caller's buffer.
	if (buf == nullptr)
		return int(IF_PFE_ES_DEVINFO_LEN);
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), IF_PFE_ES_DEVINFO_LEN};
	w.put(TLV_DEVOPTS, &c->pc_opts, sizeof c->pc_opts);
	// Ties the constant to the one TLV written: if pc_opts changes size, IF_PFE_ES_DEVINFO_LEN has
	// to change with it.
	kassert(!w.full && w.len == IF_PFE_ES_DEVINFO_LEN);
	// The area holds TLVs.
	return 1;
}

int
if_pfe_es_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_es_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	// Both pointers are preconditions; beyond this check an update sends the peer nothing.
	if (peer == nullptr || d == nullptr)
		__assert_fail_kernel("ptr != NULL && ifd != NULL", __FILE__, __LINE__);
	return 0;
}

} // namespace kernel
