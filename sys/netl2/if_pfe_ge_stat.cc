// Statistics and alarms of Ethernet ports: the engines' alarm messages
// into the port's alarm word, the "Ether get info" round of a device's
// statistics into the port's state, the statistics method, and the MAC
// statistics and MAC database questions of a port's units, one at a time
// per port, with their clears.

#include "netl2/if_pfe_ge.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netpfe/peer/pfe_type_set.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint8_t ALARM_KIND_ETHER = 5;	// the entry's Ethernet word
constexpr uint8_t ALARM_KIND_SONET = 0;	// a WAN-PHY port's SONET word
constexpr uint8_t IFD_ALARM_ETHER = 3;	// the alarm kind reported
// Where the get-info reply puts what the port keeps (payload offsets).
constexpr uint32_t GI_LINK_COUNTERS = 8, GI_SLOTS = 24, GI_LINK_WORD12 = 496, GI_LINK_WORD3 = 512;
constexpr uint32_t GI_OPTICS = 536, GI_ID = 756, GI_UNIQ = 758, GI_LINK_BYTES = 769;
constexpr uint32_t GI_FIRST_SLOTS = 50;
// Single u64 slots after the first fifty: {payload offset, slot}.
constexpr struct {
	uint16_t at;
	uint8_t slot;
} gi_u64_slots[] = {{424, 53}, {432, 54}, {440, 50}, {448, 51}, {472, 56}, {488, 57}};
// Slots sent as a low and a high u32: {offset of the low half, slot}.
constexpr struct {
	uint16_t at;
	uint8_t slot;
} gi_split_slots[] = {{504, 55}, {516, 52}};
static_assert(GI_SLOTS + 8 * GI_FIRST_SLOTS == 424);
static_assert(GI_OPTICS + IF_PFE_OPTICS_REPLY_LEN == GI_ID);
static_assert(GI_LINK_BYTES + 12 == IF_MSG_GE_GET_INFO_REPLY_LEN);

bool
kind_served(int kind)
{
	return kind == 0 || kind == 2 || kind == 3;
}

const char *const GET_INFO = "if_msg_ge_get_info";

// A get-info reply: the request its id names, when it still waits for this
// engine, is told; a request of this chassis' readers stores the reply.
int
get_info_reply(ifd *d, ge_state *st, ipc_msg_hdr *msg, uint32_t index)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", GET_INFO, d->ifd_name,
		    int(d->ifd_index));
	if (msg->length < IF_MSG_GE_GET_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		kern_log(LOG_WARNING, "if_pfe_msg: %s reply of %u bytes, %u expected\n",
		    if_pfe_msg_name(msg->subtype), unsigned(msg->length),
		    unsigned(IF_MSG_GE_GET_INFO_REPLY_LEN));
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + GI_ID, p + GI_UNIQ, index, msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s "
			    "ifd_index=%d\n", GET_INFO, int(be16_get(p + GI_ID)), d->ifd_name,
			    int(d->ifd_index));
		return 0;
	}
	if (!if_pfestat_expected(req, msg, 0, index))
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		// Only this module's device requests ask for it.
		if (reinterpret_cast<const ifd_pfestat_req_t *>(req)->ifd_index != d->ifd_index)
			return EINVAL;
		if_pfe_ge_get_info_store(st, p);
	}
	(void)pfestat_req_receive(req, 0, msg, index);
	return 0;
}

// The channel bits of a question's word: the low 13.
constexpr uint16_t CHAN_BITS = 0x1fff;

uint16_t
with_channel(uint16_t word, uint16_t chan)
{
	return uint16_t((word & ~CHAN_BITS) | (chan & CHAN_BITS));
}

constexpr uint16_t MACDB_MORE = 0x8000, MACDB_UNIT_CHAN = 0x4000;
constexpr uint16_t NO_REPLY = 0xffff;	// above any page's count

} // namespace

void
if_pfe_ge_adjust_alarms(ifd *d, uint32_t *word, uint32_t value, bool assert, const char *name)
{
	const uint32_t old = *word;
	const uint32_t now = assert ? old | (value & 1) : old & ~(value & 1);
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", name,
		    assert ? "Assert" : "Clear", d->ifd_name, int(d->ifd_index), unsigned(value & 1),
		    unsigned(old), unsigned(now));
	if (now == old)
		return;
	*word = now;
	ifdalarm_change(d, IFD_ALARM_ETHER, now, now ^ old);
}

void
if_pfe_ge_get_info_store(ge_state *st, const uint8_t *p)
{
	for (uint32_t i = 0; i < 2; i++)
		st->gs_link_counter[i] = be64_get(p + GI_LINK_COUNTERS + 8 * i);
	for (uint32_t i = 0; i < GI_FIRST_SLOTS; i++)
		st->gs_mac_cur.mc_slot[i] = be64_get(p + GI_SLOTS + 8 * i);
	for (const auto &s : gi_u64_slots)
		st->gs_mac_cur.mc_slot[s.slot] = be64_get(p + s.at);
	for (const auto &s : gi_split_slots)
		st->gs_mac_cur.mc_slot[s.slot] = uint64_t(be32_get(p + s.at + 4)) << 32 |
		    be32_get(p + s.at);
	st->gs_link_word[0] = be32_get(p + GI_LINK_WORD12);
	st->gs_link_word[1] = be32_get(p + GI_LINK_WORD12 + 4);
	st->gs_link_word[2] = be32_get(p + GI_LINK_WORD3);
	memcpy(st->gs_link_bytes, p + GI_LINK_BYTES, sizeof(st->gs_link_bytes));
	uint8_t optics[IF_PFE_OPTICS_REPLY_LEN];
	if_pfe_optics_ntoh(p + GI_OPTICS, optics);
	(void)if_pfe_optics_link_info_ipc(optics, &st->gs_optics);
}

int
if_pfe_ge_ifdstat_ipc(ifd *d, void *reply, int index)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR: {
		// The entry comes from an engine: it must hold every kind and word.
		if (msg->length < IF_PFE_ALARM_ENTRY_LEN)
			return EINVAL;
		const auto *entry = reinterpret_cast<const uint8_t *>(msg + 1);
		const bool assert = msg->subtype == IF_MSG_IFD_ALARM_ASSERT;
		if_pfe_ge_adjust_alarms(d, &st->gs_alarms, if_pfe_alarm_word(entry, ALARM_KIND_ETHER),
		    assert, "if_pfe_ge");
		if (st->gs_sonet != nullptr)
			if_pfe_sonet_adjust_alarms(d, &st->gs_sonet->ss_info,
			    if_pfe_alarm_word(entry, ALARM_KIND_SONET), assert, "if_pfe_xge");
		return 0;
	}
	case IF_MSG_GE_GET_INFO:
		return get_info_reply(d, st, msg, uint32_t(index));
	case IF_MSG_SONET_GET_INFO:
	case IF_MSG_SONET_GET_RX_J1MSG:
		if (st->gs_sonet == nullptr)
			return 0;
		return if_pfe_sonet_ifdstat_ipc(msg, &st->gs_sonet->ss_info, &st->gs_sonet->ss_cur, d,
		    index);
	case IF_MSG_IFD_MAC_STATS:
	case IF_MSG_IFD_MACDB_STATS: {
		const uint16_t subtype = msg->subtype;
		int error = if_pfe_msg_ifd_mac_reply(d, msg, uint32_t(index));
		// The port keeps the last answer of its own question.
		if (error == 0 && st->gs_mac_pending != nullptr) {
			const auto *rq = reinterpret_cast<const ifd_macstat_req_t *>(st->gs_mac_pending);
			if (rq->replies != 0 && subtype == IF_MSG_IFD_MAC_STATS)
				memcpy(st->gs_mac_stats, rq->rec, IF_MACSTATS_REC_LEN);
			else if (rq->replies != 0)
				st->gs_macdb = rq->page;
		}
		return error;
	}
	default:
		return 0;
	}
}

int
if_pfe_ge_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_msg_ge_get_info(ifd *d, pfestat_req *req)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d\n", GET_INFO, d->ifd_name, int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t devindex = d->ifd_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_GE_GET_INFO, IF_MSG_GE_GET_INFO_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), d->ifd_ifstate, nullptr,
	    0, req, [&](uint8_t *p) {
		    be32_put(p, devindex);
		    be16_put(p + 4, id);
	    });
}

// ----- the statistics method

bool
ge_stat_block_port(uint16_t t)
{
	return pfe_type_in(t, {50, 57, 77, 81, 82, 83, 84, 88, 89, 90, 99, 100, 101});
}

int
if_pfe_ge_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind == IFSTAT_KIND_BASE && !ge_stat_block_port(d->ifd_type))
		return if_pfe_ifd_stat(d, op, l, kind, desc);
	if (kind != IFSTAT_KIND_ALL && kind != IFSTAT_KIND_MEDIA && kind != IFSTAT_KIND_BASE)
		return -1;
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return if_pfe_ge_ifdstat(d, op, kind, desc);
}

namespace {

constexpr uint16_t PORTS_CHASSIS_Q[] = {50, 77, 82, 84, 88, 89, 99};

bool
chassis_q_port(uint16_t t)
{
	for (uint16_t p : PORTS_CHASSIS_Q)
		if (p == t)
			return true;
	return false;
}

// The port's questions of a round, between its queues' and the device's.
int
port_questions(ifd *d, pfestat_req *req)
{
	const ge_state *st = ge_state_of(d);
	int e = 0;
	if (chassis_q_port(d->ifd_type))
		e = if_msg_ifd_chassis_q_stats(d, req);
	if (e == 0 && st->gs_sonet != nullptr)
		e = if_msg_sonet_get_rx_j1msg(d, req);
	if (e == 0 && st->gs_sonet != nullptr)
		e = if_msg_sonet_get_info(d, req);
	return e != 0 ? e : if_msg_ge_get_info(d, req);
}

// One round of questions for the device; the wait's result (60 for a
// time-out, after which what arrived is kept).
int
ge_refresh(ifd *d, ge_state *st)
{
	pfestat_step step;
	int error = ifd_pfestat_round(d, 0, "ifdstat", &step,
	    [d](pfestat_req *req) { return ifd_pfestat_ask_device(d, req, port_questions); });
	if (step == pfestat_step::waited && (error == 0 || error == ETIMEDOUT))
		st->gs_stat_time = stats_uptime_tenths();
	return error;
}

} // namespace

int
if_pfe_ge_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	ge_state *st = ge_state_of(d);
	if (c == nullptr || st == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	if (op != RTM_CLEAR && stats_need_refresh(net_serving, st->gs_stat_time)) {
		int error = ge_refresh(d, st);
		if (error == ENOENT || error == EWOULDBLOCK)
			return error;
		if (error == ETIMEDOUT) {
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "if_pfe_ge_ifdstat: timed out\n");
		} else if (error != 0) {
			return error;
		}
	}
	if (op < RTM_GET)
		return 0;
	if (op == RTM_GET || op == RTM_GETNEXT) {
		uint32_t stat_len = 0, info_len = 0;
		if (int e = if_pfe_ge_stat_tlvs(d, &stat_len, &info_len))
			return e;
		stat_desc_publish(desc, c->pc_stat_tlv, stat_len, stat_len + info_len);
		return 0;
	}
	if (op == RTM_CLEAR) {
		st->gs_mac_base = st->gs_mac_cur;
		if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
		if (st->gs_sonet != nullptr)
			st->gs_sonet->ss_base = st->gs_sonet->ss_cur;
		return 0;
	}
	return -1;
}

// ----- MAC questions

uint16_t
ge_mac_channel(ifd *d, ifl *l)
{
	if (const ether_vlan_part *v = ether_ifl_vlan(l))
		return ether_vid_find(d, v);
	const int own = if_pfe_ifd_ifc_channel(d);
	return uint16_t(own < 0 ? 0 : own);
}

int
if_pfe_ge_mac_stats(ifd *d, int op, ifl *l, int kind, void *rec)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr || !kind_served(kind))
		return -1;
	pfestat_req *pending = nullptr;
	if (ifd_macstat_req_pending(d, &pending, &st->gs_mac_pending))
		return EBUSY;
	if (l != nullptr) {
		const uint16_t chan = ge_mac_channel(d, l);
		if (chan == 0xffff)
			return -1;
		auto *r = static_cast<uint8_t *>(rec);
		uint16_t word;
		memcpy(&word, r + 10, 2);
		word = with_channel(word, chan);
		memcpy(r + 10, &word, 2);
	}
	return if_pfe_ifd_macstats(d, op, l, kind, rec, &st->gs_mac_pending);
}

int
if_pfe_ge_mac_db(ifd *d, int op, ifl *l, int kind, void *page)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr || !kind_served(kind))
		return -1;
	pfestat_req *pending = nullptr;
	if (ifd_macstat_req_pending(d, &pending, &st->gs_mac_pending))
		return EBUSY;
	auto *pg = static_cast<if_macdb_page *>(page);
	if (l != nullptr && (pg->word & MACDB_UNIT_CHAN)) {
		const uint16_t chan = ge_mac_channel(d, l);
		if (chan == 0xffff)
			return -1;
		pg->word = with_channel(pg->word, chan);
	}
	// The page's count tells whether a reply came: a question that timed
	// out leaves the caller's page as it was.
	const uint16_t count = pg->count;
	pg->count = NO_REPLY;
	int error = if_pfe_ifd_macdb(d, op, l, kind, page, &st->gs_mac_pending);
	if (pg->count == NO_REPLY) {
		pg->count = count;
		return error;
	}
	// The end of the database: a short page without the more-entries bit.
	if (pg->count < IF_MACDB_ENTRIES && !(pg->word & MACDB_MORE))
		return EINVAL;
	return 0;
}

int
if_pfe_ge_clear_mac_db(ifd *d, ifl *l, const uint32_t words[3], int devonly)
{
	int error = if_pfe_ifd_clear_macdb(d, l, words, devonly);
	if (error != 0 && if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s error (%d)\n", "if_pfe_ge_clear_mac_db",
		    "if_msg_clear_ifdmacdb", error);
	return error;
}

int
if_pfe_ge_clear_mac_stats(ifd *d, ifl *l, int devonly)
{
	// A failed clear is only logged: the counters stay as they were.
	if (int e = if_pfe_ifd_clear_macstats(d, l, devonly); e != 0 && if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s error (%d)\n", "if_pfe_ge_clear_mac_stats",
		    "if_msg_clear_ifdmacstats", e);
	return 0;
}

} // namespace kernel
