// The class-of-service records to the routing-engine peers (the backup
// routing engine, line-card chassis): each record as the plain routing-
// socket message the routing socket itself would report, inside IPC type
// 15, the record's address in the message's first body word as its
// acknowledgement cookie. A record that is not sent is acknowledged at
// once for the backup.

#include "ifjournal/ifs_cos_records.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "netpfe/cos/pfe_cos_msg.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The cookie's place: the first word after the 24-byte header.
constexpr uint32_t COS_RE_COOKIE_OFF = 24;

// What distinguishes one record type from another in cos_re_update: the name that starts its log
// lines, the IPC subtype, and the text for a vanished object.
struct cos_re_row {
	const char *name;
	uint16_t subtype;
	const char *missing;	// the not-found line; null: bindings, never missing
};

// A record that is skipped never reaches the backup, so no acknowledgement for it can come back.
// The pointer is advanced here instead; for other peers nothing happens.
void
ack_at_once(pfe_peer *peer, rts_ifstate *record)
{
	if (peer_is_slave(peer))
		rts_advance_slave_ack_ptr(record);
}

// Returns 1 when the record is finished with, whether sent or skipped, and 0 when building the
// message or getting IPC space failed. The 0 paths do not acknowledge, as the record has not been
// dealt with.
int
cos_re_update(const cos_re_row &row, pfe_peer *peer, int op, void *object)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	// The builder table and its entry are tested before use, since either may be null. Private
	// records and records with no builder are skipped in the same way.
	if (rts_ifstate_is_private(&record->ifs_ident) || rts_msg_builders == nullptr ||
	    rts_msg_builders->cos_message == nullptr) {
		ack_at_once(peer, record);
		return 1;
	}
	uint8_t *flat = nullptr;
	uint32_t len = 0;
	// On success flat is an M_TEMP buffer that this function owns and must free on each path from
	// here on. After an error nothing is freed, so the builder must not leave a buffer behind.
	int error = rts_msg_builders->cos_message(record, op, &flat, &len);
	// EINVAL means that the object behind the record is gone, which no retry would change, so the
	// record is acknowledged and finished. Other errors return 0 below.
	if (error == EINVAL) {
		if (row.missing != nullptr)
			kern_log(LOG_ERR, row.missing, row.name, static_cast<void *>(record),
			    static_cast<void *>(&record->ifs_ident), op);
		ack_at_once(peer, record);
		return 1;
	}
	if (error != 0) {
		kern_log(LOG_ERR, "%s Could'nt build message!\n", row.name);
		return 0;
	}
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_COS, row.subtype, len));
	if (p == nullptr) {
		// The flat message must be released here too, or each failed attempt would leak one.
		free(flat, M_TEMP);
		kern_log(LOG_ERR, "%s Could'nt allocate ipc space!\n", row.name);
		return 0;
	}
	memcpy(p, flat, len);
	free(flat, M_TEMP);
	// The cookie is written into the IPC copy after the memcpy, which would otherwise overwrite
	// it. It covers bytes 24 to 27 in host order, so the message has to be at least 28 bytes long.
	uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(p + COS_RE_COOKIE_OFF, &cookie, 4);
	(void)peer_send(peer, p);
	// A peer without an ifstate client is logged with id -1.
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1,
	    &record->ifs_ident, "%s: op %d", row.name, op);
	return 1;
}

// Each missing text is used as a format with four arguments in fixed order: name, record pointer,
// identity pointer, operation. A new row must keep those conversions in that order.
constexpr cos_re_row re_fabric{"cos_fabric_re_update", 15,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) fabric table not found\n"};
constexpr cos_re_row re_policy{"cos_policy_re_update", 17,
    "%s (&ifsp 0x%p, ident 0x%p op %d) policy not found\n"};
constexpr cos_re_row re_red{"cos_red_re_update", 18,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) red table not found\n"};
constexpr cos_re_row re_rewrt_table{"cos_rewrt_table_re_update", 19,
    "%s (&ifsp 0x%p, ident 0x%p op %d) rewrt table not found\n"};
// Shares subtype 19 with the rewrite tables, so the subtype alone does not tell a binding from a
// table. Class tables and their bindings share 16 likewise, while the fragmentation maps use 25
// and 26.
constexpr cos_re_row re_rewrt_iflmap{"cos_rewrt_iflmap_re_update", 19, nullptr};
constexpr cos_re_row re_class_table{"cos_class_table_re_update", 16,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) class table not found\n"};
constexpr cos_re_row re_class_iflmap{"cos_class_iflmap_re_update", 16, nullptr};
constexpr cos_re_row re_policer{"cos_policer_re_update", 20,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) policer not found\n"};
constexpr cos_re_row re_shaper{"cos_shaper_re_update", 21,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) shaper not found\n"};
constexpr cos_re_row re_global{"cos_global_re_update", 23,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) fwding class to queue table not found\n"};
constexpr cos_re_row re_fragmap_table{"cos_fragmap_table_re_update", 25,
    "%s (&ifsp 0x%p, ident 0x%p, op %d) fragmap table not found\n"};
constexpr cos_re_row re_fragmap_iflmap{"cos_fragmap_iflmap_re_update", 26, nullptr};

} // namespace

// The entry points differ only in the row they pass; their last parameter is ignored.
int cos_fabric_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_fabric, p, op, o); }
int cos_policy_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_policy, p, op, o); }
int cos_red_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_red, p, op, o); }
int cos_rewrt_table_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_rewrt_table, p, op, o); }
int cos_rewrt_iflmap_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_rewrt_iflmap, p, op, o); }
int cos_class_table_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_class_table, p, op, o); }
int cos_class_iflmap_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_class_iflmap, p, op, o); }
int cos_policer_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_policer, p, op, o); }
int cos_shaper_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_shaper, p, op, o); }
int cos_global_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_global, p, op, o); }
int cos_fragmap_table_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_fragmap_table, p, op, o); }
int cos_fragmap_iflmap_re_update(pfe_peer *p, int op, void *o, void *) { return cos_re_update(re_fragmap_iflmap, p, op, o); }

} // namespace kernel
