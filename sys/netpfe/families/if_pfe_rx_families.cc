// The other IPC families the engines and PICs send: firewall (11), class
// of service (15), monitoring (19), PIC control (21), L2TP (24),
// collector (25), generic configuration (27), aggregation (28),
// asynchronous opaque (30) and spanning tree (31). Each handler checks
// what its family's message must be (type, error byte, subtype, length)
// and logs failures as the family does; a well-formed message whose
// service this kernel does not hold is counted, logged and dropped, so
// that the rest of the stream is applied.

#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_async_opaque.h"

#include "ifjournal/ifs_pic_event.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "net/if_stp.h"
#include "net/rts_log_limit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// if_pfe_families_init ties message types to handlers, and each handler here tests the header and
// payload before passing the data to a service. Services reached through pointers, namely
// rts_pic_event_report and the spanning-tree hooks, may be null, and their messages are then
// counted and dropped. A return of 0 means the message is done with, even if it was dropped, while
// an errno reports it as unsupported or malformed. The counters and log limits are shared globals,
// so one noisy service can use up the log lines of another but not its counts.
if_pfe_family_stats_t if_pfe_family_stats;
// A null entry means that no spanning-tree service has taken that event; the users below test a
// hook before each call.
if_pfe_stp_hooks_t if_pfe_stp_hooks;
// An engine sends as many messages of a service this kernel lacks as it
// likes: their lines share one limit (the counters keep the total).
rts_log_limit if_pfe_family_drop_limit;
// So with spanning-tree messages of no peer or of a wrong length.
rts_log_limit if_pfe_stp_refused_limit;
// Counts refused PIC control and L2TP messages, and goes on counting while the limit below holds
// back their log lines.
if_pfe_pic_drops_t if_pfe_pic_drops;
rts_log_limit if_pfe_pic_refused_limit;

namespace {

const char *
err_name(const ipc_msg_hdr *h)
{
	return pfe_ipc_get_error_string(h->error);
}

const char *
stp_name(uint16_t subtype)
{
	static const char *const names[] = {"", "ForwardingState", "EpochClear", "SyncComplete",
		"LastEpochClear", "BlockComplete", "PfeState"};
	// The bound must follow the size of the table. A larger subtype gets an empty name, so log
	// lines can print whatever arrives.
	return subtype < 7 ? names[subtype] : "";
}

int
stp_no_peer(uint16_t st, uint32_t li)
{
	if (rts_log_allowed(&if_pfe_stp_refused_limit))
		kern_log(LOG_ERR, "STP: STP IPC op %u (%s) no peer with index %d\n", unsigned(st),
		    stp_name(st), int(li));
	return 0;
}

// The index is the distance of the peer's slot pointer from the start of pfe_listeners, so a peer
// in &pfe_listeners[3] gives 3. A null or unlisted peer gives PFE_LISTENERS, which stands for no
// slot and must not be used as an index.
uint32_t
listener_of(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? uint32_t(peer->pfe_listener_slot - pfe_listeners) : uint32_t(PFE_LISTENERS);
}

// To the listening daemons unchanged, when the routing socket can reach
// them; otherwise counted as dropped.
int
pic_event(const char *who, const char *service, const ipc_msg_hdr *h, uint8_t type,
    const uint8_t *data, uint32_t len)
{
	if (rts_pic_event_report == nullptr)
		return if_pfe_family_dropped(who, service, h);
	rts_pic_event_report(type, h->subtype, data, len);
	return 0;
}

} // namespace

// The result is 0 in each case, so a handler can return it directly and the dropped message counts
// as handled.
int
if_pfe_family_dropped(const char *who, const char *service, const ipc_msg_hdr *h)
{
	// Types from IPC_NTYPES up are counted in slot 0, which keeps the index below IPC_NTYPES.
	if_pfe_family_stats.dropped[h->type < IPC_NTYPES ? h->type : 0]++;
	if (rts_log_allowed(&if_pfe_family_drop_limit))
		kern_log(LOG_INFO, "%s: subtype %u dropped: no %s service\n", who,
		    unsigned(h->subtype), service);
	return 0;
}

int
pic_ipsec_msg_handler(const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	return pic_event("pic_ipsec_msg_handler", "services-PIC IPsec", h, RTS_KELVAD_IPSEC_TYPE,
	    payload, plen);
}

// dfw_pfe_msg_handler: netpfe/pfe_dfw_stats.cc.

// mon_pfe_msg_handler: netpfe/pfe_monitor.cc.

int
pic_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	if (h->type != 21)
		return EOPNOTSUPP;
	// An error reply is refused before its subtype is looked at, so its payload is not read.
	if (h->error != 0) {
		if_pfe_pic_drops.error_replies++;
		if (rts_log_allowed(&if_pfe_pic_refused_limit))
			kern_log(LOG_ALERT, "PIC returns err %u\n", unsigned(h->error));
		return EINVAL;
	}
	switch (h->subtype) {
	case 1:
		return pfe_msg_peer_info(payload, plen, listener_of(peer));
	case 9:
		return pfe_resync_msg_handler(peer, h, payload, plen);
	case 19:
		return pic_ipsec_msg_handler(h, payload, plen);
	default:
		return EOPNOTSUPP;
	}
}

int
l2tp_pic_msg_handler(pfe_peer *, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	if (h->type != 24 || h->subtype != 5)
		return EOPNOTSUPP;
	// {u8 major, u8 minor, u16 data length, data}.
	auto bad_length = [] {
		if_pfe_pic_drops.l2tp_bad_length++;
		if (rts_log_allowed(&if_pfe_pic_refused_limit))
			kern_log(LOG_ERR, "Invalid length in the async message from l2tp KELVAD\n");
		return EINVAL;
	};
	// The four header bytes must be present before the two 16-bit reads below.
	if (plen < 4)
		return bad_length();
	// The bytes 00 01 00 0a give version 1 and a data length of 10, so plen has to be 14. The
	// version is tested before the length, so a message of another version is reported as a
	// mismatch and not as a bad length.
	uint16_t version = be16_get(payload), dlen = be16_get(payload + 2);
	if (version != 0x0001) {
		if_pfe_pic_drops.l2tp_bad_version++;
		if (rts_log_allowed(&if_pfe_pic_refused_limit))
			kern_log(LOG_ERR, "Version mismatch in the for async message fron KELVAD "
			    "expected: %d:%d, received %d:%d\n", 0, 1, int(version >> 8),
			    int(version & 0xff));
		return EINVAL;
	}
	// Missing and surplus bytes are both refused. The sum is made in 32 bits, so a dlen of 65535
	// gives 65539 and does not wrap.
	if (plen != uint32_t(dlen) + 4)
		return bad_length();
	return pic_event("l2tp_pic_msg_handler", "L2TP", h, RTS_L2TP_ASYNC_TYPE, payload + 4, dlen);
}

// cp_pfe_msg_handler: netpfe/families/pfe_flow_cp_query.cc.

int
gencfg_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t plen)
{
	// Tested before the type, so a failed operation is logged as such whatever type it carries.
	if (h->error != 0) {
		kern_log(LOG_ALERT, "GENCFG: op %u (%s) failed; err %u (%s)\n", unsigned(h->subtype),
		    gencfg_ipc_get_majortype_string(h->subtype), unsigned(h->error), err_name(h));
		return 0;
	}
	if (h->type != 27) {
		kern_log(LOG_ALERT, "GENCFG: Got unexpected message type %u\n", unsigned(h->type));
		return 0;
	}
	// These replies need no action beyond the log line, which shows the first payload word as the
	// index, or -1 when fewer than 4 bytes came.
	if (pfe_type_in(h->subtype, {2, 4, 6, 10})) {
		kern_log(LOG_DEBUG, "Gencfg: %s(): got reply for reply subtype %d idx %d\n",
		    "gencfg_pfe_msg_handler", int(h->subtype),
		    plen >= 4 ? int(be32_get(payload)) : -1);
		return 0;
	}
	if (h->subtype == 17)
		return gencfg_pfe_stats_reply_msg_handler(peer, h, payload, plen);
	return EOPNOTSUPP;
}

// aggr_pfe_msg_handler: netpfe/families/pfe_flow_aggr_query.cc.

int
async_opaque_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t plen)
{
	if (h == nullptr) {
		kern_log(LOG_ERR, "async_opaque_msg_handler: msg is NULL\n");
		return EINVAL;
	}
	if (h->type != 30) {
		kern_log(LOG_ERR, "async_opaque_msg_handler: bad msg type %d\n", int(h->type));
		return EOPNOTSUPP;
	}
	// Answers to the routing socket's opaque queries.
	if (h->subtype == 5 || h->subtype == 8)
		return async_opaque_pfe_msg_reply_handler(peer, h, payload, plen);
	// Subtypes 5 and 8 have left by now, so 2 and 3 are the ones that reach pic_event on every
	// system; the rest get there only where is_lcc_master_mc is not set.
	if (h->subtype != 2 && h->subtype != 3 && vlx_cap_p->is_lcc_master_mc) {
		// The switch-card chassis answers the opaque queries.
		(void)if_pfe_message_forward_to_master(nullptr, const_cast<ipc_msg_hdr *>(h));
		return 0;
	}
	return pic_event("async_opaque_msg_handler", "asynchronous opaque", h, RTS_ASYNC_OPAQUE_TYPE,
	    payload, plen);
}

int
stp_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *p, uint32_t plen)
{
	if (h->type != 31)
		return EOPNOTSUPP;
	uint16_t st = h->subtype;
	if (h->error != 0) {
		kern_log(LOG_ALERT, "STP: STP IPC op %u (%s) failed, err %u (%s)\n", unsigned(st),
		    stp_name(st), unsigned(h->error), err_name(h));
		return 0;
	}
	// The index is used in log lines only; the hooks are given the client.
	uint32_t li = listener_of(peer);
	rts_ifstate_client *client = peer != nullptr ? peer->pfe_ifs_client : nullptr;
	const if_pfe_stp_hooks_t &k = if_pfe_stp_hooks;
	switch (st) {
	case 2: case 4: case 5: {
		if (peer == nullptr)
			return stp_no_peer(st, li);
		if (plen < 4) {
			if_pfe_rx_stats.short_payloads++;
			return 0;
		}
		// Bytes 0 and 1 are the STP index. For subtype 5 byte 2 is the acknowledged sequence; for
		// 2 and 4 bytes 2 and 3 are the old and new epoch. With subtype 2, the bytes 00 05 03 04
		// move index 5 from epoch 3 to epoch 4.
		uint16_t index = be16_get(p);
		if (st == 5) {
			if (stp_kernel_debug)
				kern_log(LOG_DEBUG, "STP: STP IPC op %u (%s) STP index %d : Ack seq %d\n",
				    unsigned(st), stp_name(st), int(index), int(p[2]));
			if (k.block_complete != nullptr)
				k.block_complete(client, index, p[2]);
			else
				return if_pfe_family_dropped("stp_pfe_msg_handler", "spanning-tree", h);
			return 0;
		}
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "STP: STP IPC op %u (%s) STP index %d from epoch %d to epoch "
			    "%d peer index %d \n", unsigned(st), stp_name(st), int(index), int(p[2]),
			    int(p[3]), int(li));
		// Subtype and hook are tested together, so a missing hook ends in the counted drop.
		// latest_clear takes the new epoch alone.
		if (st == 2 && k.epoch_clear != nullptr)
			k.epoch_clear(client, index, p[2], p[3]);
		else if (st == 4 && k.latest_clear != nullptr)
			k.latest_clear(client, index, p[3]);
		else
			return if_pfe_family_dropped("stp_pfe_msg_handler", "spanning-tree", h);
		return 0;
	}
	case 6: {
		uint32_t n = plen >= 2 ? be16_get(p) : 0;
		// A 2-byte count and then 8 bytes for each instance: 3 instances need 26 bytes. The
		// largest count, 65535, gives 524282, which fits easily in 32 bits.
		uint32_t expect = 8 * n + 2;
		if (plen < 2 || h->length != expect) {
			if (rts_log_allowed(&if_pfe_stp_refused_limit))
				kern_log(LOG_ERR, "STP: STP IPC op %u (%s) peer with index %d inst %d "
				    "expect %d got %d\n", unsigned(st), stp_name(st), int(li), int(n),
				    int(expect), int(h->length));
			return 0;
		}
		if (peer == nullptr)
			return stp_no_peer(st, li);
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "STP: STP IPC op %u (%s) %d instances\n", unsigned(st),
			    stp_name(st), int(n));
		return stp_handle_pfe_state_msg(peer, p + 2, n);
	}
	default:
		kern_log(LOG_ERR, "stp_pfe_msg_handler: Unexpected message %d\n", int(st));
		return 0;
	}
}

// Neither argument is tested here: peer must not be null and entries must hold 8 * count bytes.
// stp_pfe_msg_handler checks the length and the peer before it calls, and passes the payload from
// just after the count.
int
stp_handle_pfe_state_msg(pfe_peer *peer, const uint8_t *entries, uint32_t count)
{
	const if_pfe_stp_hooks_t &k = if_pfe_stp_hooks;
	rts_ifstate_client *client = peer->pfe_ifs_client;
	uint32_t li = listener_of(peer);
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t *e = entries + 8 * i;
		// An entry is the index at 0, the flags at 2, the old epoch at 4, the new epoch at 5 and
		// the sequence at 6; byte 7 is not read.
		uint16_t index = be16_get(e), flags = be16_get(e + 2);
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "STP: STP IPC PFE STATE STP index %d flags 0x%x from epoch "
			    "%d to epoch %d seq %d peer index %d \n", int(index), unsigned(flags),
			    int(e[4]), int(e[5]), int(e[6]), int(li));
		// With no hook at all, each entry is counted under type 31 but the log line waits until
		// after the loop: 3 entries add 3 to the counter and make at most one line.
		if (k.epoch_clear == nullptr && k.latest_clear == nullptr && k.block_complete == nullptr) {
			if_pfe_family_stats.dropped[31]++;
			continue;
		}
		// The flags are independent and are served in this order, so 0x000d calls epoch_clear,
		// latest_clear and block_complete in turn. A flag whose hook is null is passed over while
		// the others still run.
		if ((flags & 0x0001) && k.epoch_clear != nullptr)
			k.epoch_clear(client, index, e[4], e[5]);
		if ((flags & 0x0004) && k.latest_clear != nullptr)
			k.latest_clear(client, index, e[5]);
		if ((flags & 0x0008) && k.block_complete != nullptr)
			k.block_complete(client, index, e[6]);
	}
	if (k.epoch_clear == nullptr && k.latest_clear == nullptr && k.block_complete == nullptr &&
	    rts_log_allowed(&if_pfe_family_drop_limit))
		kern_log(LOG_INFO, "%s: %u entries dropped: no %s service\n", "stp_handle_pfe_state_msg",
		    unsigned(count), "spanning-tree");
	return 0;
}

// The numbers must match the types that the handlers test for themselves: pic_msg_handler, for
// one, answers EOPNOTSUPP to anything but 21, so registering it under another number would turn
// its messages away.
void
if_pfe_families_init()
{
	pfe_ipc_handler_register(11, dfw_pfe_msg_handler);
	pfe_ipc_handler_register(15, rt_pfe_cos_msg_handler);
	pfe_ipc_handler_register(19, mon_pfe_msg_handler);
	pfe_ipc_handler_register(21, pic_msg_handler);
	pfe_ipc_handler_register(24, l2tp_pic_msg_handler);
	pfe_ipc_handler_register(25, cp_pfe_msg_handler);
	pfe_ipc_handler_register(27, gencfg_pfe_msg_handler);
	pfe_ipc_handler_register(28, aggr_pfe_msg_handler);
	pfe_ipc_handler_register(30, async_opaque_msg_handler);
	pfe_ipc_handler_register(31, stp_pfe_msg_handler);
}

} // namespace kernel
