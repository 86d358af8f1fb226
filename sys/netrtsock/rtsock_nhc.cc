// Composite next-hop messages: their own message type, since the body is
// the composite data the composite next-hop code lays out.

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_nh.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
nhc_hdr_fill(rts_hdr *h, int op, uint32_t seq, uint32_t hdr16, uint32_t msglen, bool priv)
{
	rtsm_hdr_init(h, RTS_NHC_VERSION, RTS_NHC_TYPE, op, seq, sizeof(rnhc_msg));
	h->rtm_format = 0;
	h->rtm_flags = priv ? 1 : 0;
	h->rtm_msglen = msglen;
	h->rtm_origin = hdr16;
}

} // namespace

int
rts_nhc_mput(int op, uint32_t seq, uint32_t hdr16, rnh *nh, int, mbuf **list)
{
	if (nh == nullptr || nh->rnh_type != RNH_COMPOSITE)
		return EINVAL;
	// The composite code lays the body out: sized first, then written.
	uint32_t body = 0;
	if (rnh_comp_buf_prep(op, nh, nullptr, &body, 0) != 0)
		panic("!error");
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rnhc_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	nhc_hdr_fill(&msg->rnhcm_hdr, op, seq, hdr16, body, rnh_is_private(nh));
	msg->rnhcm_flags = nh->rnh_flags;
	msg->rnhcm_kflags = nh->rnh_kflags;
	msg->rnhcm_refcount = nh->rnh_refcnt;
	msg->rnhcm_nh_idx.nhx_index = nh->rnh_index;
	msg->rnhcm_family = nh->rnh_af;
	msg->rnhcm_table = nh->rnh_table;
	uint32_t tlvs = body - RNH_COMP_RTS_HDRLEN;
	bool ok = true;
	if (tlvs != 0) {
		auto *flat = static_cast<uint8_t *>(malloc(body, M_TEMP, M_NOWAIT));
		auto *info = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(&chain,
		    int(sizeof(rts_msg_info)), 0));
		auto *data = static_cast<uint8_t *>(rtsm_mbuf_alloc(&chain, int(tlvs), 0));
		ok = flat != nullptr && info != nullptr && data != nullptr;
		if (ok) {
			uint32_t len = body;
			if (rnh_comp_buf_prep(op, nh, flat, &len, 0) != 0 || len != body)
				panic("!error");
			memcpy(data, flat + RNH_COMP_RTS_HDRLEN, tlvs);
			memset(info, 0, sizeof(*info));
			info->rmi_kind = 255;
			info->rmi_u.rmi_generic.itg_data = data;
			info->rmi_u.rmi_generic.itg_len = tlvs;
			ok = !rtsm_info_add(&msg->rnhcm_hdr, info, &chain);
		}
		if (flat != nullptr)
			free(flat, M_TEMP);
	}
	return rtsm_list_finish(list, chain, ok);
}

int
rts_rnh_comp_delmput(rts_ifstate *record, mbuf **list)
{
	const rts_rnh_del_ident *id = &reinterpret_cast<rts_rnh_ifstate *>(record)->del;
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rnhc_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	nhc_hdr_fill(&msg->rnhcm_hdr, 3, 0, 0, sizeof(rnhc_msg), false);
	msg->rnhcm_flags = id->rnh_flags;
	msg->rnhcm_table = id->listidx;
	msg->rnhcm_nh_idx.nhx_index = id->rnh_index;
	msg->rnhcm_family = id->rnh_af;
	rtsm_list_append(list, chain);
	return 0;
}

int
rts_nh_composite_mproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rnhc_msg *>(message);
	int op_written = msg->rnhcm_hdr.rtm_op;
	int op = op_written == 8 ? 1 : op_written == 9 ? 2 : op_written;
	if (op < 1 || op > 5)
		return EOPNOTSUPP;
	uint32_t index = msg->rnhcm_nh_idx.nhx_index;
	if (op >= 2 && index == 0)
		return EINVAL;
	rts_request_scope scope(cb, RTS_NHC_TYPE, op, false);
	uint8_t opts[4] = {0, 0, uint8_t(msg->rnhcm_kflags), uint8_t(msg->rnhcm_kflags >> 8)};
	rnh *res = nullptr;
	rnh_req rq = {};
	rq.rnh_req_op = uint32_t(op);
	rq.index = index;
	rq.af = msg->rnhcm_family;
	rq.type = RNH_COMPOSITE;
	rq.fwdtype = RNH_COMPOSITE;
	rq.table = msg->rnhcm_table;
	rq.result = &res;
	rq.header = opts;
	rq.adder = rts_rtcb_rtmid(cb);
	rq.include_composite = 1;
	// Add and change carry their parameters in the generic info item.
	if (op == 1 || op == 2) {
		if (const rts_msg_info *gi = rts_msg_info_find(&msg->rnhcm_hdr, 255)) {
			rq.options = gi->rmi_u.rmi_generic.itg_data;
			rq.optlen = uint16_t(gi->rmi_u.rmi_generic.itg_len);
		}
	}
	int error = rnh_request(&rq, rts_request_of(current_rtcb));
	if (error != 0)
		return error;
	if (res != nullptr && (op == 4 || op == 5 || op_written == 8 || op_written == 9)) {
		if (res->rnh_type != RNH_COMPOSITE)
			return ENOENT;
		return rts_nhc_mput(op_written, msg->rnhcm_hdr.rtm_seq, msg->rnhcm_hdr.rtm_origin,
		    res, 0, reply);
	}
	return 0;
}

} // namespace kernel
