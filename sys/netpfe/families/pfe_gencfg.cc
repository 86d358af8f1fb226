// Generic-configuration blobs to the engines, PICs and the backup: each
// blob's record of type 39 as IPC type 27 messages whose subtype is the
// blob's major type.

#include "ifjournal/ifs_gencfg_records.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "rtsmsg/rtsock_msg.h"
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
constexpr uint32_t GENCFG_PIC_PIECE = 64692;
constexpr size_t RTS_MSG_HANDLE_OFF = 32;

// What a configuration message says of a blob, live or deleted.
struct blob_view {
	uint16_t major, minor;
	uint32_t index, flags, len;
	const uint8_t *data;
	const uint8_t *key;
	uint32_t key_len;
	uint16_t target_slot, ipc_param;
	uint8_t classes;
};

bool
view_of(int op, rts_ifstate *record, blob_view *v)
{
	*v = {};
	if (op == IFS_OP_DEL) {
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
	return (major & 0x8000) ? 19 : major;
}

bool
wanted(pfe_peer *peer, const blob_view &v)
{
	if (v.classes == 0)
		return peer_need_send(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major), 255, 0, 0);
	return peer_need_send(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major),
	    uint16_t(v.target_slot & 0xff), 1, v.classes);
}

void
fill(uint8_t *p, int op, const blob_view &v, uint32_t offset, uint32_t piece, bool more)
{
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
		const uint32_t n = v.key_len < GENCFG_IPC_NAME_MAX ? v.key_len : GENCFG_IPC_NAME_MAX;
		be16_put(p + 32, uint16_t(n));
		memcpy(p + 34, v.key, n);
	}
	if (piece != 0 && v.data != nullptr)
		memcpy(p + GENCFG_IPC_HEAD, v.data + offset, piece);
}

} // namespace

int
gencfg_pfe_update(pfe_peer *peer, int op, void *object, void *handle)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (op < IFS_OP_ADD || op > IFS_OP_DEL) {
		kern_log(LOG_ERR, "%s(): op (%s) is not supported\n", "gencfg_pfe_update",
		    rtm_op_str(op));
		return EOPNOTSUPP;
	}
	blob_view v;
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

int
gencfg_pic_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	blob_view v;
	if (record == nullptr || !view_of(op, record, &v))
		return 1;
	uint32_t offset = 0;
	do {
		const uint32_t left = v.len - offset;
		const uint32_t piece = left > GENCFG_PIC_PIECE ? GENCFG_PIC_PIECE : left;
		uint8_t *p = nullptr;
		if (wanted(peer, v))
			p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_GENCFG,
			    wire_major(v.major), GENCFG_IPC_HEAD + piece));
		if (p == nullptr) {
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

int
gencfg_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	blob_view v;
	if (!view_of(op, record, &v)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	mbuf *list = nullptr;
	if (rts_gencfg_re_hooks == nullptr || rts_gencfg_re_hooks->mput(op, record, &list) != 0 ||
	    list == nullptr) {
		if (list != nullptr)
			m_freem(list);
		return 0;
	}
	// The backup names the record in its acknowledgement by its opaque
	// cookie, never by its address.
	const uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(list)) + RTS_MSG_HANDLE_OFF, &cookie, 4);
	const int sent = peer_send_idl(peer, IPC_MSG_TYPE_GENCFG, wire_major(v.major), list);
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id)
	    : -1, &record->ifs_ident, "%s: op %d sent=%d", "gencfg_re_update", op, sent);
	return sent;
}

// ----- statistics

namespace {

constexpr uint16_t GENCFG_STATS_SUBTYPE = 17;
constexpr uint32_t GENCFG_STATS_REQ_LEN = 272, GENCFG_STATS_REPLY_HEAD = 280;
constexpr uint16_t GENCFG_STATS_MAJOR = 10;

// A statistics question: the table's record, then this relay's two words.
struct gencfg_stats_req {
	pfestat_req r;
	uint32_t received;	// bytes of the current peer's answer
	uint32_t source;	// the listener index answering
};

int
find(const gencfg_stats_key &k, gencfg_t **g)
{
	*g = nullptr;
	return rts_gencfg_find != nullptr ? rts_gencfg_find->find(&k, g) : ENOENT;
}

void
stats_release(gencfg_stats_block *s)
{
	if (s->cur != nullptr)
		free(s->cur, M_GENCFG);
	if (s->base != nullptr)
		free(s->base, M_GENCFG);
	s->cur = s->base = nullptr;
	s->cur_len = s->base_len = 0;
}

void
stats_free(gencfg_t *g)
{
	if (gencfg_stats_block *s = g->gencfg_stats) {
		stats_release(s);
		free(s, M_GENCFG);
		g->gencfg_stats = nullptr;
	}
}

// A clear keeps the current counters as the baseline.
int
stats_take_baseline(gencfg_stats_block *s)
{
	if (s->base_len != s->cur_len) {
		if (s->base != nullptr)
			free(s->base, M_GENCFG);
		s->base = nullptr;
		s->base_len = 0;
		if (s->cur_len == 0)
			return 0;
		s->base = static_cast<uint8_t *>(malloc(s->cur_len, M_GENCFG, M_NOWAIT));
		if (s->base == nullptr) {
			kern_log(LOG_INFO, "%s: no memory\n", "gencfg_stats_request");
			return ENOMEM;
		}
	}
	if (s->cur_len != 0)
		memcpy(s->base, s->cur, s->cur_len);
	s->base_len = s->cur_len;
	return 0;
}

int
gencfg_stats_request(int op, uint8_t option, uint16_t cflags, uint16_t relay_id,
    const gencfg_stats_key *k, gencfg_t **out)
{
	if (k == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	gencfg_t *g = nullptr;
	if (int e = find(*k, &g))
		return e == EOPNOTSUPP ? ENOENT : e;
	if (op == 3) {
		stats_free(g);
		*out = g;
		return 0;
	}
	if (k->major != GENCFG_STATS_MAJOR)
		return EOPNOTSUPP;
	const pfestat_info info = {cflags, relay_id, IPC_MSG_TYPE_GENCFG, GENCFG_STATS_SUBTYPE};
	static const pfestat_hooks hooks = {nullptr, gencfg_pfestat_postprocess, nullptr, nullptr};
	pfestat_req *req = pfestat_req_create(sizeof(gencfg_stats_req), &info, &hooks);
	if (req == nullptr) {
		kern_log(LOG_INFO, "%s: no memory\n", "gencfg_stats_request");
		return ENOMEM;
	}
	if (int e = gencfg_stats_send_msg(op, option, req, g)) {
		pfestat_req_destroy(req);
		kern_log(LOG_ERR, "%s: msg to PFE failed for profile, error (%d)\n",
		    "gencfg_stats_request", e);
		return e;
	}
	// The blob may go while the question is out: it is found again by
	// the request's names, which outlive it.
	const gencfg_stats_key key = *k;
	const int error = pfestat_req_wait(req);
	if (error == EWOULDBLOCK)
		return error;	// the request is no longer the asker's
	if (error != 0) {
		pfestat_req_destroy(req);
		kern_log(LOG_ERR, "%s: after wait error 0x%x, major_type %d, minor_type %d\n",
		    "gencfg_stats_request", unsigned(error), int(key.major), int(key.minor));
		return error;
	}
	const uint32_t received = reinterpret_cast<gencfg_stats_req *>(req)->received;
	pfestat_req_destroy(req);
	if (find(key, &g) != 0)
		return ENOENT;
	gencfg_stats_block *s = g->gencfg_stats;
	if (received == 0 && s != nullptr)
		stats_release(s);
	if (op == 6 && s != nullptr)
		if (int e = stats_take_baseline(s))
			return e;
	*out = g;
	return 0;
}

const pfe_gencfg_stats_ops stats_ops = {gencfg_stats_request};

// The reply's names of the blob, in host order; a negative major type
// comes back as 19.
gencfg_stats_key
reply_key(const uint8_t *p)
{
	const uint16_t name_len = be16_get(p + 28);
	uint16_t major = be16_get(p);
	if (major == 19)
		major = 0x8000 | 19;
	return {major, be16_get(p + 2), be32_get(p + 4), be32_get(p + 8), p + 30,
	    name_len < GENCFG_IPC_NAME_MAX ? name_len : GENCFG_IPC_NAME_MAX};
}

} // namespace

const char *
gencfg_ipc_get_majortype_string(int major)
{
	static const char *const names[18] = {"Unknown", "Address Pool", "Generic Blob",
	    "KELVAD Confg Blob", "Generic Blob2", "L2 forwarding blob", "Wendal IPSEC SA blob",
	    "L2TP CoS info", "Class of Service blob", "RPM Cfg Blog", "IFLSET Cfg Blog",
	    "L2TP Policer", "Unknown", "L2 Token", "Sorvik-V9 Cfg Blob", "Firewall blob",
	    "Gencfg ISSU", "Gencfg stats"};
	return major >= 0 && major <= 17 ? names[major] : names[0];
}

void
gencfg_pfestat_postprocess(pfestat_req *, void *)
{
}

int
gencfg_stats_send_msg(int op, uint8_t option, pfestat_req *req, const gencfg_t *g)
{
	if (op != 4 && op != 6) {
		kern_log(LOG_ERR, "%s(): op (%s) is not supported\n", "gencfg_stats_send_msg",
		    rtm_op_str(op));
		return EOPNOTSUPP;
	}
	uint64_t mask = 0;
	if (int e = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_GENCFG, GENCFG_STATS_SUBTYPE, 255, 0,
	    &mask, g->gencfg_ifstate))
		return e;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_GENCFG,
	    GENCFG_STATS_SUBTYPE, GENCFG_STATS_REQ_LEN, 255, &mask));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, GENCFG_STATS_REQ_LEN);
	be16_put(p, wire_major(g->gencfg_major_type));
	be16_put(p + 2, g->gencfg_minor_type);
	be32_put(p + 4, g->gencfg_flags);
	be32_put(p + 8, g->gencfg_index);
	be16_put(p + 12, g->gencfg_ipc_param);
	be16_put(p + 14, req->id);
	p[18] = option;
	if ((g->gencfg_flags & GENCFG_F_KEY) && g->gencfg_keybuf != nullptr) {
		const uint32_t n = g->gencfg_key_len < GENCFG_IPC_NAME_MAX ? g->gencfg_key_len
		    : GENCFG_IPC_NAME_MAX;
		be16_put(p + 20, uint16_t(n));
		memcpy(p + 22, g->gencfg_keybuf + GENCFG_KEY_PREFIX, n);
	}
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	// The answers are expected before the question leaves, so that none
	// can arrive unexpected.
	if (int e = pfestat_req_expect(req, IPC_MSG_TYPE_GENCFG, GENCFG_STATS_SUBTYPE, 1, mask))
		return e;
	return peer_flush_multi(lo, hi);
}

int
gencfg_pfe_stats_reply_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p,
    uint32_t plen)
{
	const char *who = "gencfg_pfe_stats_reply_msg_handler";
	if (h->error != 0) {
		kern_log(LOG_ALERT, "%s: msg type %u subtype %u opcode %u failed (err %u)\n", who,
		    unsigned(h->type), unsigned(h->subtype), unsigned(h->marker), unsigned(h->error));
		return 0;
	}
	if (plen < GENCFG_STATS_REPLY_HEAD)
		return EINVAL;
	const uint32_t listener = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? uint32_t(peer->pfe_listener_slot - pfe_listeners) : uint32_t(PFE_LISTENERS);
	// A line-card chassis hands the answer to a relayed question on to
	// the master; the fields are put back as they came.
	(void)pfestat_msg_relay(const_cast<uint8_t *>(p) + 14, const_cast<uint8_t *>(p) + 16,
	    listener, const_cast<ipc_msg_hdr *>(h));
	pfestat_req *req = nullptr;
	if (pfestat_req_get(be16_get(p + 14), &req) != 0 || req == nullptr)
		return ENOENT;
	if (req->cflags & PFESTAT_CF_RELAY)
		return 0;
	auto *gr = reinterpret_cast<gencfg_stats_req *>(req);
	const uint16_t total = be16_get(p + 22), off = be16_get(p + 24), piece = be16_get(p + 26);
	auto answer = [&](bool complete) {
		(void)pfestat_req_receive(req, complete ? 1 : 0, h, listener);
	};
	gencfg_t *g = nullptr;
	if (int e = find(reply_key(p), &g)) {
		answer(true);
		return e;
	}
	if (total == 0) {
		answer(true);
		return 0;
	}
	if (uint32_t(off) + piece > total || uint32_t(piece) > plen - GENCFG_STATS_REPLY_HEAD) {
		kern_log(LOG_ALERT, "%s: major type (%d) minor type (%d) stats mismatch recvd len (%d) "
		    "expected (%d)\n", who, int(g->gencfg_major_type), int(g->gencfg_minor_type),
		    int(off + piece), int(total));
		answer(true);
		return EINVAL;
	}
	if (g->gencfg_stats == nullptr) {
		g->gencfg_stats = static_cast<gencfg_stats_block *>(malloc(sizeof(gencfg_stats_block),
		    M_GENCFG, M_NOWAIT | M_ZERO));
		if (g->gencfg_stats == nullptr) {
			answer(true);
			return ENOMEM;
		}
	}
	gencfg_stats_block *s = g->gencfg_stats;
	if (s->cur_len != total) {
		if (s->cur != nullptr)
			free(s->cur, M_GENCFG);
		s->cur = static_cast<uint8_t *>(malloc(total, M_GENCFG, M_NOWAIT | M_ZERO));
		s->cur_len = s->cur != nullptr ? total : 0;
		if (s->cur == nullptr) {
			answer(true);
			return ENOMEM;
		}
	}
	if (off == 0) {
		gr->received = 0;
		gr->source = listener;
	} else if (gr->source != listener || gr->received != off) {
		kern_log(LOG_ALERT, "%s: major type (%d) minor type (%d) stats reply peer mismatch "
		    "stored peer (%d) recvd peer (%d), expected off (%d) rcvd off (%d)\n", who,
		    int(g->gencfg_major_type), int(g->gencfg_minor_type), int(gr->source),
		    int(listener), int(gr->received), int(off));
		answer(true);
		return EINVAL;
	}
	memcpy(s->cur + off, p + GENCFG_STATS_REPLY_HEAD, piece);
	gr->received += piece;
	answer(uint32_t(off) + piece == total);
	return 0;
}

void
pfe_gencfg_init()
{
	pfe_gencfg_stats = &stats_ops;
}

} // namespace kernel
