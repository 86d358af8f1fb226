// The routing-engine class's update routines: the master's router state,
// as the routing-socket messages a daemon would read, wrapped in IPC
// messages for the backup routing engine and line-card chassis.
//
// Every routine follows one path, driven by a row of re_slots: find the
// object, decide whether the record is sent at all, build the message (the
// delete form from the record's deletion identity), store the record's
// address in the message's handle word as the acknowledgement cookie, and
// send it. A record that is not sent is acknowledged at once, or the
// backup's position in the queue would stop at it.

#include "netpfe/peer/pfe_update_slots.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "ifjournal/ifs_if_records.h"
#include "ifjournal/ifs_rt_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Byte offset of the handle word in every message record: just after the
// 32-byte routing-socket header.
constexpr size_t RTS_MSG_HANDLE_OFF = 32;

struct re_slot {
	const char *name;
	uint16_t type, subtype;
	// Builds the add or change form from the live object; null object
	// or a null builder: the record is not sent.
	int (*put)(pfe_peer *peer, int op, rts_ifstate *record, mbuf **list);
	// The routing socket's builder of the delete form (null: not sent).
	int (*rts_msg_builder_ops::*del)(rts_ifstate *record, mbuf **list);
	// The member's own rule for records that stay on the master.
	bool (*skip)(rts_ifstate *record, int op);
	bool log_build_failure;
	bool result_always_done;	// the send result is not the routine's result
};

} // namespace

void
re_free_list(mbuf *list)
{
	m_freem_list(list);
}

// A record the backup is never sent is one it has seen: with record-by-
// record acknowledgements its position moves on, and the record itself is
// marked, or the engines, which take only what the backup has seen, would
// wait on it for ever (no acknowledgement can name a record never sent).
void
re_ack_at_once(pfe_peer *peer, rts_ifstate *record)
{
	if (!peer_is_slave(peer) || record == nullptr)
		return;
	if (rts_slave_plain_ack() && is_slave_next_ack_ptr(record))
		record->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	rts_advance_slave_ack_ptr(record);
}

int
re_client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

int
re_send_stamped(pfe_peer *peer, uint16_t type, uint16_t subtype, rts_ifstate *record, mbuf *list)
{
	int sent = 1;
	while (list != nullptr) {
		mbuf *msg = list;
		list = msg->nextpkt;
		msg->nextpkt = nullptr;
		if (record != nullptr) {
			uint32_t cookie = rts_ifstate_cookie(record);
			memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(msg)) + RTS_MSG_HANDLE_OFF,
			    &cookie, 4);
		}
		if (peer_send_idl(peer, type, subtype, msg) == 0)
			sent = 0;
	}
	return sent;
}

namespace {

uint32_t
pending_flags(pfe_peer *peer, rts_ifstate *record)
{
	return peer->pfe_ifs_client != nullptr
	    ? rts_ifstate_flags_get(record, peer->pfe_ifs_client) : 0;
}

int
re_slot_update(const re_slot &s, pfe_peer *peer, int op, void *object)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	bool del = op == IFS_OP_DEL;
	if (rts_ifstate_is_private(&record->ifs_ident) || (del ? s.del == nullptr : s.put == nullptr) ||
	    (s.skip != nullptr && s.skip(record, op))) {
		re_ack_at_once(peer, record);
		return 1;
	}
	mbuf *list = nullptr;
	int error = del ? (rts_msg_builders->*s.del)(record, &list) : s.put(peer, op, record, &list);
	if (error == 0 && list == nullptr) {
		// The object is gone: nothing to say about it.
		re_ack_at_once(peer, record);
		return 1;
	}
	if (error != 0) {
		re_free_list(list);
		if (s.log_build_failure)
			kern_log(LOG_ERR, "%s Could'nt build message!\n", s.name);
		return 0;
	}
	int sent = re_send_stamped(peer, s.type, s.subtype, record, list);
	rts_ifstate_log_consumer(re_client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
	    s.name, op, sent);
	if (del && peer->pfe_type == PEER_TYPE_LCC)
		peer_set_ack_required(peer);
	return s.result_always_done ? 1 : sent;
}

// ----- builders of the live forms

int
put_ifd(pfe_peer *peer, int op, rts_ifstate *record, mbuf **list)
{
	ifd *d = rts_ifd_of(record);
	return d == nullptr ? 0
	    : rts_msg_builders->ifd_put(op, 0, d, pending_flags(peer, record), list);
}

int
put_ifl(pfe_peer *, int op, rts_ifstate *record, mbuf **list)
{
	ifl *l = rts_ifl_of(record);
	uint32_t chg = reinterpret_cast<rts_ifl_ifstate *>(record)->chgword | 0x10;
	return l == nullptr ? 0 : rts_msg_builders->ifl_put(op, 0, l, chg, list);
}

int
put_iff(pfe_peer *, int op, rts_ifstate *record, mbuf **list)
{
	iff *f = rts_iff_of(record);
	return f == nullptr ? 0 : rts_msg_builders->iff_put(op, 0, f, 1, 1, list);
}

int
put_ifa(pfe_peer *, int op, rts_ifstate *record, mbuf **list)
{
	ifa *a = rts_ifa_of(record);
	return a == nullptr ? 0 : rts_msg_builders->ifa_put(op, 0, a, 1, list);
}

int
put_rtb(pfe_peer *, int op, rts_ifstate *record, mbuf **list)
{
	rtb *t = rts_rtb_of(record);
	return t == nullptr ? 0 : rts_msg_builders->rtb_put(op, 0, t, 1, list);
}

int
put_rnh(pfe_peer *, int op, rts_ifstate *record, mbuf **list)
{
	rnh *nh = rts_rnh_of(record);
	return nh == nullptr ? 0 : rts_msg_builders->rnh_put(op, 0, nh, 1, list);
}

// ----- the members' own rules

bool
skip_ifd(rts_ifstate *record, int op)
{
	// Device index 4 is the routing engine's own internal port.
	ifd *d = rts_ifd_of(record);
	auto *del = reinterpret_cast<rts_ifd_ifstate *>(record)->del;
	if (op == IFS_OP_DEL)
		return del != nullptr && del->index == 4;
	return d != nullptr && d->ifd_index == 4;
}

bool
skip_ifl(rts_ifstate *record, int op)
{
	ifl *l = rts_ifl_of(record);
	auto *del = reinterpret_cast<rts_ifl_ifstate *>(record)->del;
	if (op == IFS_OP_DEL)
		return del == nullptr || del->devindex == 0;
	return l != nullptr && (l->ifl_ifd == nullptr || l->ifl_ifd->ifd_index == 0);
}

bool
skip_iff(rts_ifstate *record, int op)
{
	iff *f = rts_iff_of(record);
	auto *del = reinterpret_cast<rts_iff_ifstate *>(record)->del;
	if (op == IFS_OP_DEL)
		return del == nullptr || del->devindex == ifd_local.ifd_index;
	return f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd == &ifd_local;
}

bool
skip_ifa(rts_ifstate *record, int op)
{
	ifa *a = rts_ifa_of(record);
	auto *rec = reinterpret_cast<rts_ifa_ifstate *>(record);
	if (op == IFS_OP_DEL)
		return rec->del == nullptr || rec->del->devindex == ifd_local.ifd_index;
	if (a != nullptr && a->ifa_iff != nullptr && a->ifa_iff->iff_ifl != nullptr &&
	    a->ifa_iff->iff_ifl->ifl_ifd == &ifd_local)
		return true;
	// A change goes out only when the address itself changed and the
	// change is not limited to the other engines.
	return op == IFS_OP_CHG &&
	    !((rec->flags & RTS_IFA_CHG_ALL) && !(rec->flags & RTS_IFA_CHG_NOBACKUP));
}

constexpr re_slot slot_ifd{"ifd_re_update", 3, 109, put_ifd,
    &rts_msg_builder_ops::ifd_del, skip_ifd, true, false};
constexpr re_slot slot_ifl{"ifl_re_update", 3, 110, put_ifl,
    &rts_msg_builder_ops::ifl_del, skip_ifl, true, false};
constexpr re_slot slot_iff{"iff_re_update", 3, 111, put_iff,
    &rts_msg_builder_ops::iff_del, skip_iff, false, true};
constexpr re_slot slot_ifa{"ifa_re_update", 3, 112, put_ifa,
    &rts_msg_builder_ops::ifa_del, skip_ifa, true, false};
constexpr re_slot slot_rtb{"rtb_re_update", 9, 14, put_rtb,
    &rts_msg_builder_ops::rtb_del, nullptr, true, false};
// A table's delete; one that could not go out stays pending.
constexpr re_slot slot_rtb_del{"rtb_re_delete", 9, 14, put_rtb,
    &rts_msg_builder_ops::rtb_del, nullptr, true, false};
constexpr re_slot slot_rnh{"rnh_re_update", 6, 32, put_rnh,
    &rts_msg_builder_ops::rnh_del, nullptr, true, false};
// Kinds of state this kernel keeps no objects for: no record of these
// types is published, and one that arrives is acknowledged at once.
constexpr re_slot slot_none{"re_update", 0, 0, nullptr, nullptr, nullptr, false, true};

} // namespace

int ifd_re_update(pfe_peer *p, int op, void *o, void *) { return re_slot_update(slot_ifd, p, op, o); }
int ifl_re_update(pfe_peer *p, int op, void *o, void *) { return re_slot_update(slot_ifl, p, op, o); }
int iff_re_update(pfe_peer *p, int op, void *o, void *) { return re_slot_update(slot_iff, p, op, o); }
int ifa_re_update(pfe_peer *p, int op, void *o, void *) { return re_slot_update(slot_ifa, p, op, o); }

int
rtb_re_delete(pfe_peer *p, rts_ifstate *record)
{
	return re_slot_update(slot_rtb_del, p, IFS_OP_DEL, record);
}

int
rtb_re_update(pfe_peer *p, int op, void *o, void *)
{
	return op == IFS_OP_DEL ? rtb_re_delete(p, static_cast<rts_ifstate *>(o))
	    : re_slot_update(slot_rtb, p, op, o);
}

#define RE_UPDATE_UNSENT(name) \
	int name(pfe_peer *p, int op, void *o, void *) { return re_slot_update(slot_none, p, op, o); }
RE_UPDATE_UNSENT(ntbl_re_update)
RE_UPDATE_UNSENT(ifvp_re_update)
RE_UPDATE_UNSENT(ifvc_re_update)
#undef RE_UPDATE_UNSENT

// A next hop marked not to be propagated (the engines' derived next hops,
// which the backup derives for itself) is neither sent nor acknowledged.
// A composite next hop goes with its composite body.
int
rnh_re_update(pfe_peer *p, int op, void *o, void *)
{
	auto *record = static_cast<rts_rnh_ifstate *>(o);
	if (record == nullptr)
		return 1;
	rnh *nh = rts_rnh_of(&record->ifs);
	const bool is_private = rts_ifstate_is_private(&record->ifs.ifs_ident);
	const uint16_t kflags = nh != nullptr ? nh->rnh_kflags
	    : record->deleted ? record->del.rnh_kflags : 0;
	const uint8_t type = nh != nullptr ? nh->rnh_type : record->del.rnh_type;
	const uint32_t index = nh != nullptr ? nh->rnh_index : record->del.rnh_index;
	if ((kflags & RNHKF_DERIVED) && !is_private) {
		if (type == RNH_COMPOSITE && debug_rnh_comp)
			kern_log(LOG_DEBUG,
			    "%s(): op %u:  NH %u, type %u: don't-propagate set [kflags 0x%x]\n",
			    "rnh_re_update", unsigned(op), index, unsigned(RNH_COMPOSITE),
			    unsigned(kflags));
		return 1;
	}
	if (type == RNH_COMPOSITE && !is_private && (nh != nullptr || op == IFS_OP_DEL))
		return rnh_comp_re_update(p, op, &record->ifs, nh);
	return re_slot_update(slot_rnh, p, op, o);
}

// The router-wide settings go whole, with the record as the cookie; the
// record is never deleted, so a delete only moves the backup's position.
int
sysconf_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	if (op != IFS_OP_ADD && op != IFS_OP_CHG) {
		re_ack_at_once(peer, record);
		return 1;
	}
	mbuf *list = nullptr;
	if (rts_msg_builders == nullptr || rts_msg_builders->sysconf_put == nullptr ||
	    rts_msg_builders->sysconf_put(uint8_t(op), 0, &list) != 0 || list == nullptr) {
		re_free_list(list);
		return 0;
	}
	uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(list)) + RTS_MSG_HANDLE_OFF, &cookie, 4);
	int sent = peer_send_idl(peer, IPC_MSG_TYPE_RE, RE_MSG_SYSCONF, list);
	rts_ifstate_log_consumer(re_client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
	    "sysconf_re_update", op, sent);
	return sent;
}

// The synchronisation point, without the connection gate, which is this
// routing engine's own. The message has no cookie to be acknowledged by,
// so the backup has seen the record once it is sent.
int
ksync_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	mbuf *list = nullptr;
	if (rts_msg_builders == nullptr || rts_msg_builders->ksync_put == nullptr ||
	    rts_msg_builders->ksync_put(uint8_t(op), 0, 1, &list) != 0 || list == nullptr) {
		re_free_list(list);
		return 0;
	}
	int sent = peer_send_idl(peer, IPC_MSG_TYPE_RE, RE_MSG_KSYNC, list);
	if (sent && record != nullptr && peer_is_slave(peer)) {
		record->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
		rts_advance_slave_ack_ptr(record);
	}
	return sent;
}

// No aggregate devices exist here, so a backup has nothing to record for
// the logical interfaces and families it sees.
int ifl_slave_re_update(pfe_peer *, int, void *, void *) { return 1; }
int iff_slave_re_update(pfe_peer *, int, void *, void *) { return 1; }

// ----- forwarding-engine class

// An engine takes the synchronisation point and must acknowledge the
// record: the point is done only when every engine did.
int
ksync_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr || op == IFS_OP_DEL)
		return 1;
	(void)peer_ifs_substruct_update(peer, record, IFS_SUBTYPE_KSYNC_POINT,
	    peer_callback_set_ack_required);
	rts_ifstate_log_consumer(re_client_id(peer), &record->ifs_ident, "%s: op %d",
	    "ksync_pfe_update", op);
	return 1;
}


} // namespace kernel
