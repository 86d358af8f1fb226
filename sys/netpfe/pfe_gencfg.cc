// Generic-configuration blobs to the engines, PICs and the backup: each
// blob's record of type 39 as IPC type 27 messages whose subtype is the
// blob's major type.

#include "ifjournal/ifs_gencfg_records.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IPC_MSG_TYPE_GENCFG = 27;
constexpr uint32_t GENCFG_IPC_HEAD = 284, GENCFG_IPC_NAME_MAX = 250;
// With the 284-byte head a full piece makes a message of 64976 bytes.
constexpr uint32_t GENCFG_PIC_PIECE = 64692;
// Where gencfg_re_update writes the record's cookie into the encoded message.
constexpr size_t RTS_MSG_HANDLE_OFF = 32;

// What a configuration message says of a blob, live or deleted.
struct blob_view {
	uint16_t major, minor;
	uint32_t index, flags, len;
	// The data and key pointers are borrowed from the record or its delete identity, so a view is
	// good only while these exist.
	const uint8_t *data;
	const uint8_t *key;
	uint32_t key_len;
	uint16_t target_slot, ipc_param;
	uint8_t classes;
};

// Gives live and deleted blobs one shape, so that the code after it need not tell them apart.
// False means there is nothing to describe.
bool
view_of(int op, rts_ifstate *record, blob_view *v)
{
	*v = {};
	if (op == IFS_OP_DEL) {
		// A deletion is described from the identity kept in del, not from the live blob. The key
		// pointer skips the prefix stored in front of the key, as it does for a live one.
		const gencfg_del_ident *id = reinterpret_cast<rts_gencfg_ifstate *>(record)->del;
		if (id == nullptr)
			return false;
		*v = {id->major, id->minor, id->index, id->flags, id->blob_len, id->blob,
		    id->keybuf != nullptr ? id->keybuf + GENCFG_KEY_PREFIX : nullptr, id->key_len,
		    id->target_slot, id->ipc_param, id->target_classes};
		return true;
	}
	const gencfg_t *g = gencfg_of(record);
	if (g == nullptr)
		return false;
	*v = {g->gencfg_major_type, g->gencfg_minor_type, g->gencfg_index, g->gencfg_flags,
	    g->gencfg_blob_len, g->gencfg_blob,
	    g->gencfg_keybuf != nullptr ? g->gencfg_keybuf + GENCFG_KEY_PREFIX : nullptr,
	    g->gencfg_key_len, g->gencfg_target_slot, g->gencfg_ipc_param, g->gencfg_target_classes};
	return true;
}

// A negative major type travels as 19.
uint16_t
wire_major(uint16_t major)
{
	// The top bit is the sign of a 16-bit number: 0xffff (-1) becomes 19, and 5 stays 5.
	return (major & 0x8000) ? 19 : major;
}

// A blob without target classes is offered under the general slot value 255; one with classes is
// matched by the low byte of its target slot and by those classes.
bool
wanted(pfe_peer *peer, const blob_view &v)
{
	if (v.classes == 0)
		return peer_need_send(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major), 255, 0, 0);
	return peer_need_send(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major),
	    uint16_t(v.target_slot & 0xff), 1, v.classes);
}

// Writes the head and one piece of the blob. The total length and the offset go in each head, so
// the receiver can place a piece; the byte at 30 says that more follow.
void
fill(uint8_t *p, int op, const blob_view &v, uint32_t offset, uint32_t piece, bool more)
{
	// Clears the whole head first, so a blob without a key sends a zero key length and no leftover
	// bytes.
	memset(p, 0, GENCFG_IPC_HEAD);
	be16_put(p, wire_major(v.major));
	be16_put(p + 2, v.minor);
	be32_put(p + 4, uint32_t(op));
	be32_put(p + 8, v.index);
	be32_put(p + 12, piece);
	be32_put(p + 16, v.len);
	be32_put(p + 20, offset);
	be32_put(p + 24, v.flags);
	be16_put(p + 28, v.ipc_param);
	p[30] = more ? 1 : 0;
	if ((v.flags & GENCFG_F_KEY) && v.key != nullptr) {
		// The key is cut to 250 bytes; starting at 34 it then ends at 284, exactly where the blob
		// data begins.
		const uint32_t n = v.key_len < GENCFG_IPC_NAME_MAX ? v.key_len : GENCFG_IPC_NAME_MAX;
		be16_put(p + 32, uint16_t(n));
		memcpy(p + 34, v.key, n);
	}
	if (piece != 0 && v.data != nullptr)
		memcpy(p + GENCFG_IPC_HEAD, v.data + offset, piece);
}

const char *
op_name(int op)
{
	static const char *const names[] = {"unknown", "add", "change", "delete", "get",
	    "get-next", "clear", "delete-all", "add-and-get", "change-and-get"};
	return op >= 1 && op <= 9 ? names[op] : names[0];
}

} // namespace

// Returns 1 when the record is dealt with, also when the peer does not want it, and 0 when no
// message could be built or sent. An operation outside add to delete gets EOPNOTSUPP.
int
gencfg_pfe_update(pfe_peer *peer, int op, void *object, void *handle)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (op < IFS_OP_ADD || op > IFS_OP_DEL) {
		kern_log(LOG_ERR, "%s(): op (%s) is not supported\n", "gencfg_pfe_update", op_name(op));
		return EOPNOTSUPP;
	}
	blob_view v;
	// A deletion with no identity left has nothing to send and counts as done; any other operation
	// without a blob does not.
	if (record == nullptr || !view_of(op, record, &v))
		return op == IFS_OP_DEL ? 1 : 0;
	if (!wanted(peer, v))
		return 1;
	// The whole blob in one message; larger ones are refused at the
	// request, so this fails only for want of memory.
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_GENCFG,
	    wire_major(v.major), GENCFG_IPC_HEAD + v.len));
	if (p == nullptr) {
		kern_log(LOG_ERR, "%s:(0x%p,0x%x,0x%p) return %d\n", "gencfg_pfe_update",
		    static_cast<void *>(peer), unsigned(op), handle, ENOMEM);
		return 0;
	}
	fill(p, op, v, 0, v.len, false);
	if (int e = peer_send(peer, p)) {
		kern_log(LOG_ERR, "%s:(0x%p,0x%x,0x%p) return %d\n", "gencfg_pfe_update",
		    static_cast<void *>(peer), unsigned(op), handle, e);
		return 0;
	}
	return 1;
}

// Sends the blob in pieces of at most GENCFG_PIC_PIECE bytes. A blob of 150000 bytes goes as
// 64692, 64692 and 20616 bytes at offsets 0, 64692 and 129384, with the more byte set on the first
// two.
int
gencfg_pic_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	blob_view v;
	if (record == nullptr || !view_of(op, record, &v))
		return 1;
	uint32_t offset = 0;
	// The test comes last so that an empty blob still goes out, as one message with only the head.
	do {
		const uint32_t left = v.len - offset;
		const uint32_t piece = left > GENCFG_PIC_PIECE ? GENCFG_PIC_PIECE : left;
		uint8_t *p = nullptr;
		if (wanted(peer, v))
			p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_GENCFG,
			    wire_major(v.major), GENCFG_IPC_HEAD + piece));
		if (p == nullptr) {
			// An unwanted blob and a failed allocation both end here without a message; the first
			// number logged tells them apart, 0 or ENOMEM.
			kern_log(LOG_DEBUG, "\r\n %s %d %d %d\r\n", "gencfg_pic_update",
			    wanted(peer, v) ? ENOMEM : 0, int(v.major), int(v.minor));
			break;
		}
		fill(p, op, v, offset, piece, left > piece);
		(void)peer_send(peer, p);
		offset += piece;
	} while (offset < v.len);
	return 1;
}

// The backup gets the encoded message from the mput hook, not the flat head used for engines and
// PICs, with the record's cookie added to it.
int
gencfg_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	blob_view v;
	if (!view_of(op, record, &v)) {
		// No message will go out for the backup to answer, so the record is acknowledged here at
		// once.
		re_ack_at_once(peer, record);
		return 1;
	}
	mbuf *list = nullptr;
	if (rts_gencfg_re_hooks == nullptr || rts_gencfg_re_hooks->mput(op, record, &list) != 0 ||
	    list == nullptr) {
		// A hook that fails may still have left a chain behind, which is freed before returning 0.
		if (list != nullptr)
			m_freem(list);
		return 0;
	}
	// The backup names the record in its acknowledgement; the master
	// compares the cookie with the records it holds, never follows it.
	const uint32_t cookie = uint32_t(uintptr_t(record));
	// Has to be written before the send, which takes the chain. Only the low 32 bits of the
	// record's address are used.
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(list)) + RTS_MSG_HANDLE_OFF, &cookie, 4);
	const int sent = peer_send_idl(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major), list);
	// Logs the result under the peer's client id, or -1 for a peer without a client.
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id)
	    : -1, &record->ifs_ident, "%s: op %d sent=%d", "gencfg_re_update", op, sent);
	return sent;
}

} // namespace kernel
