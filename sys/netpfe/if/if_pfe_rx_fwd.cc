// Messages this routing engine does not apply itself go to the one that
// does: the master of a multichassis system, or the master during an
// in-service upgrade. Each goes as one record on the forwarding socket a
// daemon registered, behind a 16-byte prefix; bulk lists are re-encoded
// as TLV for an upgrade, whose two sides may lay out IDR differently.

#include "netpfe/if/if_pfe_rx.h"

#include "idl/bulk_idl.h"
#include "idl/idl_kernel.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "nettnp/rdp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

if_pfe_fwd_send_t if_pfe_fwd_send;

namespace {

constexpr uint32_t FWD_PREFIX = 16;
const char fwd_fn[] = "if_pfe_message_forward_to_master";

int
fail(int error)
{
	if_pfe_rx_stats.forward_failures++;
	return error;
}

int
send_frame(mbuf *m)
{
	if (if_pfe_fwd_send != nullptr)
		return if_pfe_fwd_send(m);
	return sosend(replication_sock, nullptr, nullptr, m, nullptr, MSG_EOR, nullptr);
}

// A bulk list re-encoded as TLV in a new message with the same header.
template <typename Rec, typename Dec, typename Enc, typename Rel>
int
reencode(pfe_peer *peer, ipc_msg_hdr *msg, const char *what, Dec dec, Enc enc, Rel rel)
{
	Rec rec = {};
	const auto *payload = reinterpret_cast<const uint8_t *>(msg + 1);
	if (dec(&rec, payload, msg->length, kernel_idl_alloc, nullptr) < 1) {
		kern_log(LOG_WARNING, "%s: %s decode failed\n", "if_pfe_message_issu_forward_to_master",
		    what);
		rel(&rec, kernel_idl_free, nullptr);
		return EINVAL;
	}
	int32_t len = enc(&rec, nullptr, nullptr, 0);
	if (len < 0 || uint32_t(len) > IF_PFE_MSG_MAX) {
		rel(&rec, kernel_idl_free, nullptr);
		return EMSGSIZE;
	}
	auto *out = static_cast<ipc_msg_hdr *>(malloc(sizeof(ipc_msg_hdr) + uint32_t(len), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (out == nullptr) {
		kern_log(LOG_WARNING, "%s: %s, out of memory\n", "if_pfe_message_issu_forward_to_master",
		    what);
		rel(&rec, kernel_idl_free, nullptr);
		return ENOMEM;
	}
	*out = *msg;
	out->length = uint16_t(len);
	(void)enc(&rec, nullptr, out + 1, uint32_t(len));
	rel(&rec, kernel_idl_free, nullptr);
	int error = if_pfe_message_forward_to_master(peer, out);
	free(out, M_TEMP);
	return error;
}

} // namespace

int
if_pfe_message_forward_to_master(pfe_peer *, ipc_msg_hdr *msg)
{
	if (if_pfe_fwd_send == nullptr && replication_sock == nullptr) {
		kern_log(LOG_ERR, "%s : No registered socket to forward packets to SCC\n", fwd_fn);
		return fail(EINVAL);
	}
	if (msg->length > IF_PFE_MSG_MAX)
		return fail(EMSGSIZE);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		kern_log(LOG_ERR, "%s: Could not allocate mbuf header\n", fwd_fn);
		return fail(ENOMEM);
	}
	uint16_t plen = msg->length;
	// The caller's header stays in network order, as on the wire.
	ipc_msg_hdr host = *msg;
	be16_put(&msg->type, host.type);
	be16_put(&msg->subtype, host.subtype);
	be16_put(&msg->length, host.length);
	uint8_t prefix[FWD_PREFIX] = {};
	be16_put(prefix, 1);
	be16_put(prefix + 4, uint16_t(plen + FWD_PREFIX));
	memcpy(prefix + 8, msg, sizeof(ipc_msg_hdr));
	if (m_append(m, FWD_PREFIX, prefix) == 0 ||
	    m_append(m, plen, reinterpret_cast<const uint8_t *>(msg + 1)) == 0) {
		m_freem(m);
		kern_log(LOG_ERR, "%s: failed to get buffers\n", fwd_fn);
		return fail(ENOENT);
	}
	if (int error = send_frame(m)) {
		kern_log(LOG_ERR, "%s: sosend failed %d\n", fwd_fn, error);
		return fail(error);
	}
	if_pfe_rx_stats.forwarded++;
	return 0;
}

int
if_pfe_message_forward_ipc_data_to_scc(pfe_peer *peer, uint8_t *payload)
{
	return if_pfe_message_forward_to_master(peer, reinterpret_cast<ipc_msg_hdr *>(payload) - 1);
}

int
if_pfe_message_issu_forward_to_master(pfe_peer *peer, ipc_msg_hdr *msg)
{
	switch (msg->subtype) {
	case IF_MSG_IFD_BULK_MUP_DOWN:
		return reencode<if_msg_ifd_bulk_mup_down>(peer, msg, "IF_MSG_IFD_BULK_MUP_DOWN",
		    idr_decode_if_msg_ifd_bulk_mup_down_0,
		    [](const if_msg_ifd_bulk_mup_down *r, const void *map, void *buf, uint32_t lim) {
			    return tlv_encode_if_msg_ifd_bulk_mup_down_0(r, map, buf, lim);
		    },
		    [](if_msg_ifd_bulk_mup_down *r, idl_free_t f, void *c) {
			    idr_release_if_msg_ifd_bulk_mup_down_0(r, f, c);
		    });
	case IF_MSG_IFD_BULK_ALARM_ASSERT:
	case IF_MSG_IFD_BULK_ALARM_CLEAR:
		return reencode<if_msg_ifd_bulk_alarm_cmd>(peer, msg,
		    "IF_MSG_IFD_BULK_ALARM_CLEAR/ASSERT", idr_decode_if_msg_ifd_bulk_alarm_cmd_0,
		    [](const if_msg_ifd_bulk_alarm_cmd *r, const void *map, void *buf, uint32_t lim) {
			    return tlv_encode_if_msg_ifd_bulk_alarm_cmd_0(r, map, buf, lim);
		    },
		    [](if_msg_ifd_bulk_alarm_cmd *r, idl_free_t f, void *c) {
			    idr_release_if_msg_ifd_bulk_alarm_cmd_0(r, f, c);
		    });
	default:
		return if_pfe_message_forward_to_master(peer, msg);
	}
}

} // namespace kernel
