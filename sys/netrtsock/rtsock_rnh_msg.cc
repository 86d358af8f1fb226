// Next-hop messages in their least form: the builder of type-10 messages
// (identity, interface, type, flags and gateway) and the deletion message,
// as reports and ifstate records carry them.

#include "idl/rnh_idl.h"
#include "net/rnh.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Builds next-hop messages onto a caller's mbuf chain: a shared allocator fills the header, then
// one builder takes the body from a live next hop and another from the identity kept in a deleted
// one's record. A message joins the chain only as the last step, so a failure leaves the chain as
// it was. Both builders answer ENOBUFS when no buffer can be had.
constexpr uint16_t RNH_MSG_LEN = 268;

static rnh_msg *
rts_rnh_msg_alloc(mbuf **m, int op, uint32_t seq)
{
	auto *msg = static_cast<rnh_msg *>(rtsm_mbuf_alloc(m, sizeof(rnh_msg), RTSM_PKTHDR));
	if (msg == nullptr)
		return nullptr;
	// The version table is shifted by one, so a type's entry sits at the type plus one.
	msg->rnhm_hdr.rtm_version = rts_versions[1 + RTM_TYPE_RNH];
	msg->rnhm_hdr.rtm_type = RTM_TYPE_RNH;
	msg->rnhm_hdr.rtm_op = uint8_t(op);
	msg->rnhm_hdr.rtm_seq = seq;
	msg->rnhm_hdr.rtm_fixlen = RNH_MSG_LEN;
	return msg;
}

static int
rts_rnhmput(int op, uint32_t seq, rnh *nh, int, mbuf **chain)
{
	mbuf *m = nullptr;
	rnh_msg *msg = rts_rnh_msg_alloc(&m, op, seq);
	if (msg == nullptr)
		return ENOBUFS;
	msg->rnhm_hdr.rtm_flags = rnh_is_private(nh) ? RTM_F_PRIVATE : 0;
	msg->rnhm_nh_idx.nhx_index = nh->rnh_index;
	msg->rnhm_ifl_idx.iflx_index = rts_iff_ifl_index(nh->rnh_iff);
	msg->rnhm_refcount = nh->rnh_refcnt;
	msg->rnhm_family = rts_iff_af(nh->rnh_iff);
	msg->rnhm_type = nh->rnh_type;
	msg->rnhm_flags = nh->rnh_flags;
	msg->rnhm_cookie = nh->rnh_owner_byte;
	msg->rnhm_table = nh->rnh_table;
	msg->rnhm_aux_index = nh->rnh_token;
	msg->rnhm_kflags = nh->rnh_kflags;
	if (nh->rnh_addr != nullptr) {
		auto *gw = static_cast<const uint8_t *>(nh->rnh_addr);
		// The gateway's first byte is its whole length, itself included: with gw[0] = 7, seven
		// bytes are reserved and copied.
		auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(&m, gw[0], 0));
		if (p == nullptr) {
			// The chain does not hold m yet, so this exit has to free it.
			m_freem(m);
			return ENOBUFS;
		}
		__builtin_memcpy(p, gw, gw[0]);
		msg->rnhm_gateway = p;
		msg->rnhm_gateway_len = gw[0];
	}
	rtsm_list_append(chain, m);
	return 0;
}

int
rts_rnhmputgeneric(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **chain)
{
	int error = rts_rnhmput(op, seq, nh, for_backup, chain);
	if (error != 0)
		kern_log(LOG_ERR, "%s : rts_rnhmput returned error code %d\n", "rts_rnhmputgeneric",
		    error);
	return error;
}

int
rts_rnhdelmput(rts_ifstate *record, mbuf **chain)
{
	// The next hop may be gone by now, so the fields come from the identity that
	// rts_rnh_ifstate_detach stored in the record.
	rts_rnh_del_ident *id = &reinterpret_cast<rts_rnh_ifstate *>(record)->del;
	mbuf *m = nullptr;
	rnh_msg *msg = rts_rnh_msg_alloc(&m, RTM_DELETE, 0);
	if (msg == nullptr)
		return ENOBUFS;
	msg->rnhm_nh_idx.nhx_index = id->rnh_index;
	msg->rnhm_type = id->rnh_type;
	msg->rnhm_family = id->rnh_af;
	msg->rnhm_flood_group = id->flood_count;
	msg->rnhm_cookie = id->rnh_owner_byte;
	msg->rnhm_flags = id->rnh_flags;
	msg->rnhm_kflags = id->rnh_kflags;
	rtsm_list_append(chain, m);
	return 0;
}

} // namespace kernel
