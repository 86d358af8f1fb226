// The services PICs' configuration blobs (ifstate type 28) to a PIC peer,
// in pieces, as kelvad configuration messages (IPC type 22).

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peertype_mods.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t KELVAD_PIECE_MAX = 65244;

// The largest piece one message to the peer carries: the type's message
// bound less the headers, never above the format's 65244 bytes. A piece
// larger than the peer takes could never be built, and the record would
// be offered again for ever.
uint32_t
piece_max(const pfe_peer *peer)
{
	uint32_t room = MAX_IPC_SEND(peer) - uint32_t(sizeof(ipc_msg_hdr)) - KELVAD_CFG_HDR_LEN;
	return room < KELVAD_PIECE_MAX ? room & ~3u : KELVAD_PIECE_MAX;
}

// One message of the blob: 0 sent, -1 not wanted, 1 not built, or the
// send's error.
int
send_piece(pfe_peer *peer, int op, const kelvad_cfg_node *n, uint32_t piece, uint32_t offset,
    uint8_t more)
{
	uint32_t msglen = 0;
	uint16_t subtype = 0;
	kelvad_cfg_get_msglen_and_subtype(op, n->kc_kind, &msglen, &subtype, piece);
	if (!peer_need_send(peer, IPC_TYPE_KELVAD_CFG, subtype, n->kc_slot & 0xff, 0,
	    uint8_t(1u << peer->pfe_class)))
		return -1;
	auto *msg = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_TYPE_KELVAD_CFG, subtype,
	    msglen));
	if (msg == nullptr)
		return 1;
	memset(msg, 0, msglen);
	kelvad_cfg_fill_msg(op, n->kc_kind, n->kc_value, msg, n->kc_data, n->kc_len, piece, offset,
	    more);
	return peer_send(peer, msg);
}

} // namespace

int
kelvad_cfg_pic_update(pfe_peer *peer, int op, void *object, void *)
{
	kelvad_cfg_node n;
	if (!kelvad_cfg_view(static_cast<rts_ifstate *>(object), op, &n))
		return 1;
	return kelvad_cfg_pic_send(peer, op, n);
}

int
kelvad_cfg_pic_send(pfe_peer *peer, int op, const kelvad_cfg_node &node)
{
	const kelvad_cfg_node *n = &node;
	if (op < 1 || op > 3)
		return 1;
	uint32_t max = piece_max(peer);
	if (n->kc_kind == KELVAD_KIND_RAW) {
		// A raw piece carries no offset: the card could not place a
		// second one, so a raw blob goes in one message or not at all.
		max += KELVAD_CFG_HDR_LEN;
		if (n->kc_len > max) {
			kern_log(LOG_ERR, "%s: raw blob of %u bytes does not fit one message\n",
			    "kelvad_cfg_pic_update", unsigned(n->kc_len));
			return 1;
		}
	}
	if (op == 3) {
		// The identity's data, for a raw blob its bytes.
		int r = send_piece(peer, op, n, n->kc_len, 0, 0);
		return r <= 0 ? 1 : 0;
	}
	int last = 0;
	for (uint32_t offset = 0, remaining = n->kc_len; remaining != 0;) {
		uint32_t piece = remaining > max ? max : remaining;
		int r = send_piece(peer, op, n, piece, offset, remaining > max ? 1 : 0);
		if (r < 0)
			return 1;
		if (r == 1)
			return 0;
		last = r;	// a failed piece does not stop the rest
		offset += piece;
		remaining -= piece;
	}
	return last == 0 ? 1 : 0;
}

} // namespace kernel
