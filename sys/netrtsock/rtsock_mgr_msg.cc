// Multicast-group messages: the request through the family's group
// procedure, the reply and report builder, and the deletion message built
// from a group route's ifstate identity.

#include "netrtsock/rtsock_mgr_msg.h"

#include "net/if_gen.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int RTS_MGR_MAX_FAMILY = 58;
constexpr uint16_t RTS_MGR_MAX_PLEN = 128;
constexpr uint32_t RTS_MGR_OBJ_SLOTS = 41, RTS_MGR_OBJ_KIND = 9;

mgr_msg *
mgr_alloc(int op, uint32_t seq, mbuf **m)
{
	auto *msg = rtsm_msg_alloc<mgr_msg>(m);
	if (msg == nullptr)
		return nullptr;
	rtsm_hdr_init(&msg->mgrm_hdr, RTS_MGR_VERSION, RTS_MGR_TYPE, op, seq, sizeof(mgr_msg));
	return msg;
}

int
mgr_finish(mgr_msg *msg, uint16_t plen, const uint8_t *key, mbuf *m, mbuf **chain)
{
	prefix p = {};
	if (!rts_put_prefix(&p, plen, key, &m)) {
		m_freem(m);
		return ENOBUFS;
	}
	msg->mgrm_plen = p.pfx_plen;
	msg->mgrm_prefix = p.pfx_addr;
	msg->mgrm_prefix_len = p.pfx_addrlen;
	msg->mgrm_hdr.rtm_msglen = sizeof(mgr_msg) + msg->mgrm_prefix_len;
	rtsm_list_append(chain, m);
	return 0;
}

} // namespace

int
rts_mgrmput(int op, uint32_t seq, int family, const rt *r, mbuf **chain)
{
	mbuf *m = nullptr;
	mgr_msg *msg = mgr_alloc(op, seq, &m);
	if (msg == nullptr)
		return ENOBUFS;
	msg->mgrm_family = uint8_t(family);
	msg->mgrm_tableid = r->rt_tableid;
	msg->mgrm_nh_index.nhx_index = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
	return mgr_finish(msg, r->rt_plen, r->rt_key, m, chain);
}

int
rts_mgrdelmput(rts_ifstate *record, mbuf **chain)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	const rts_rt_del_ident *id = rec->del;
	if (id == nullptr)
		return EINVAL;
	mbuf *m = nullptr;
	mgr_msg *msg = mgr_alloc(RTM_DELETE, 0, &m);
	if (msg == nullptr)
		return ENOBUFS;
	msg->mgrm_family = rec->family;
	msg->mgrm_tableid = id->rt_tableid;
	msg->mgrm_nh_index.nhx_index = id->nhidx;
	return mgr_finish(msg, id->rt_plen, id->prefix, m, chain);
}

int
rts_mgrmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<mgr_msg *>(message);
	int op = msg->mgrm_hdr.rtm_op;
	if (msg->mgrm_family == 0 || msg->mgrm_family > RTS_MGR_MAX_FAMILY)
		return ENOPROTOOPT;
	rtb *t = rt_table_find(msg->mgrm_family, msg->mgrm_tableid);
	if (t == nullptr || t->rtb_rtprocs == nullptr || t->rtb_rtprocs->mgroup == nullptr)
		return ENOPROTOOPT;
	if (op < RTM_ADD || op > RTM_GETNEXT)
		return EOPNOTSUPP;
	// The prefix must hold the words its length names.
	const prefix p = {msg->mgrm_plen, msg->mgrm_prefix, msg->mgrm_prefix_len};
	if (!rts_msg_prefix_ok(p, RTS_MGR_MAX_PLEN))
		return EINVAL;
	uint8_t key[RTS_MGR_MAX_PLEN / 8] = {};
	if (p.pfx_addrlen != 0)
		memcpy(key, p.pfx_addr, p.pfx_addrlen < sizeof(key) ? p.pfx_addrlen : sizeof(key));
	rts_request_scope scope(cb, RTS_MGR_TYPE, op, false);
	// A replicating engine's group procedure takes the master's next-hop
	// index from the request's object array; none may be pending.
	if (cb != nullptr && cb->rtcb_addi != nullptr)
		__assert_fail_kernel("current_rtcb->rtcb_addi == NULL", __FILE__, __LINE__);
	if_obj_entry addi[RTS_MGR_OBJ_SLOTS] = {};
	addi[0] = {RTS_MGR_OBJ_KIND, 0, msg->mgrm_nh_index.nhx_index};
	const net_request *req = rts_request_of(current_rtcb);
	if_addi_scope published(req, addi);
	published.install();
	rt *r = nullptr;
	int error = t->rtb_rtprocs->mgroup(req, t, op, p.pfx_plen, key, &r);
	if (error != 0 || (op != RTM_GET && op != RTM_GETNEXT))
		return error;
	if (r == nullptr)
		return ENOENT;
	error = rts_mgrmput(op, msg->mgrm_hdr.rtm_seq, t->rtb_af, r, reply);
	return error != 0 ? error : -1;
}

void
rts_mgrreporter(void *arg, int op, uint8_t family, rt *r)
{
	auto *list = static_cast<rts_list *>(arg);
	mbuf *msg = nullptr;
	if (rts_mgrmput(op, 0, family, r, &msg) != 0) {
		rts_bumpseq(list, family, RTS_MGR_TYPE);
		return;
	}
	rts_input_idl(msg, family, list, LR_ID_UNSPEC, RTS_MGR_BIT, r);
}

} // namespace kernel
