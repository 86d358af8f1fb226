// Routing-socket messages as IPC payloads: the state the backup routing
// engine and the line-card chassis take travels in the routing socket's own
// encoded form. During an in-service upgrade the two engines may run
// different layouts, so the self-describing TLV form is used; otherwise
// the compact IDR form.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "idl/envelope_idl.h"
#include "idl/idl_kernel.h"
#include "rtsmsg/rtsock_decoded.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
idl_use_tlv()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

rts_msg
envelope_of(rts_hdr *hdr)
{
	uint32_t t = hdr->rtm_type == RTM_TYPE_RT_DATA ? uint32_t(RTM_TYPE_RT) : hdr->rtm_type;
	return rts_msg{t, hdr};
}

// The encoded size of a message record, or a negative value.
int32_t
idl_size(rts_hdr *hdr)
{
	rts_msg env = envelope_of(hdr);
	if (idl_use_tlv())
		return tlv_encode_rts_msg_0(&env, nullptr, nullptr, 0, 0);
	return idr_encode_rts_msg_0(&env, nullptr, 0);
}

// Encodes the record into out (exactly len bytes): 0 or ENOMEM.
int
idl_encode(rts_hdr *hdr, uint8_t *out, int32_t len)
{
	hdr->rtm_format = 0;
	hdr->rtm_msglen = uint32_t(len);
	rts_msg env = envelope_of(hdr);
	if (!idl_use_tlv())
		return idr_encode_rts_msg_0(&env, out, uint32_t(len)) == len ? 0 : ENOMEM;
	mbuf *chain = m_getm(nullptr, len, M_DONTWAIT, MT_DATA);
	if (chain == nullptr)
		return ENOMEM;
	int error = tlv_encode_rts_msg_0(&env, nullptr, chain, 0, len) == len ? 0 : ENOMEM;
	if (error == 0)
		error = m_copydata_nopanic(chain, 0, len, out) == 0 ? 0 : ENOMEM;
	m_freem(chain);
	return error;
}

} // namespace

int
peer_send_idl(pfe_peer *peer, uint16_t type, uint16_t subtype, mbuf *rtmsg)
{
	if (rtmsg == nullptr)
		return 0;
	rts_hdr *hdr = rtsm_hdr(rtmsg);
	int32_t len = idl_size(hdr);
	void *payload = len > 0 ? peer_build_ipc(peer, type, subtype, uint32_t(len)) : nullptr;
	if (payload == nullptr || idl_encode(hdr, static_cast<uint8_t *>(payload), len) != 0) {
		peer_free_ipc(payload);
		m_freem(rtmsg);
		return 0;
	}
	m_freem(rtmsg);
	return peer_send(peer, payload) == 0 ? 1 : 0;
}

int
peer_send_multi_stats_idl(rts_hdr *msg, uint16_t type, uint16_t subtype, uint16_t slot,
    uint8_t class_mask, uint64_t *mask_ptr, void *ifstate)
{
	if (msg == nullptr)
		return EINVAL;
	uint64_t mask = 0;
	if (int e = peer_get_multi_stats_ifs_mask(type, subtype, slot, class_mask, &mask, ifstate))
		return e;
	if (mask_ptr != nullptr)
		*mask_ptr = mask;
	int32_t len = idl_size(msg);
	if (len <= 0)
		return ENOMEM;
	void *payload = peer_build_ipc_stats_msg(type, subtype, uint32_t(len), slot, mask_ptr);
	if (payload == nullptr)
		return ENOMEM;
	if (idl_encode(msg, static_cast<uint8_t *>(payload), len) != 0) {
		peer_free_ipc(payload);
		return ENOMEM;
	}
	if (int e = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), payload))
		return e;
	(void)peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32));
	return 0;
}

} // namespace kernel
