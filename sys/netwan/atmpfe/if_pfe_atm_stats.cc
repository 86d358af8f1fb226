// Statistics of "at-" devices: a round asks every engine holding the
// device for its line layer's info, the ATM counters and the traffic
// counters; the replies (and line alarms) land in the device's statistics
// context, and a get writes its blocks into the statistics TLVs.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/atm/atm_var.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t ALARM_SONET = 0, ALARM_ADSL = 11, ALARM_SHDSL = 13;
constexpr uint32_t INFO_REPLY_LEN = 255;
enum : uint16_t {
	TLV_SONET = 12, TLV_ADSL = 130, TLV_SHDSL = 151, TLV_T3E3 = 29, TLV_ATM = 24,
	TLV_COUNTERS = 6, TLV_QUEUES = 110, TLV_ADDR = 5, TLV_SONET_STATE = 11, TLV_STATUS = 23,
	TLV_T3E3_ALARM = 28, TLV_ADSL_ALARM = 129, TLV_SHDSL_ALARM = 150,
};

atm_pfe_device *
dev_of(const ifd *d)
{
	return if_pfe_atm_area(d) != nullptr ? reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))
	    : nullptr;
}

// The ATM counters block: the 64-bit counters 0-23, then the 32-bit 0-11.
struct atm_counters {
	uint64_t c64[24];
	uint32_t c32[12];
};
static_assert(sizeof(atm_counters) == ATM_COUNTERS_LEN);

void
info_reply(ifd *d, atm_pfe_device *a, ipc_msg_hdr *msg, int index)
{
	static const char fn[] = "if_pfe_atm_ifdstat_ipc";
	if (!if_tdm_reply_long_enough(msg, INFO_REPLY_LEN))
		return;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + 4, uint32_t(index), fn);
	if (req == nullptr)
		return;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_msg_atm_get_info(%s #%d) - reply\n", d->ifd_name,
		    int(d->ifd_index));
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		atm_pfe_stats &s = a->stats;
		s.as_pic_status[0] = p[251];
		s.as_pic_status[1] = p[252];
		const bool t3e3 = atm_t3e3_port(d->ifd_type);
		if (t3e3) {
			s.as_pic_status[2] = p[253];
			s.as_pic_status[3] = p[254];
		}
		a->area.aa_bool2 = p[248];
		a->area.aa_bool1 = p[249];
		atm_counters c;
		memcpy(&c, s.as_counters, sizeof(c));
		for (uint32_t i = t3e3 ? 0 : 4; i < 24; i++)
			c.c64[i] = be64_get(p + 8 + 8 * i);
		for (uint32_t i = 0; i < (t3e3 ? 12u : 4u); i++)
			c.c32[i] = be32_get(p + 200 + 4 * i);
		memcpy(s.as_counters, &c, sizeof(c));
	}
	(void)pfestat_req_receive(req, 0, msg, index);
}

void
alarm(ifd *d, atm_pfe_device *a, const ipc_msg_hdr *msg)
{
	if (msg->length < IF_PFE_ALARM_ENTRY_LEN)
		return;
	const auto *entry = reinterpret_cast<const uint8_t *>(msg + 1);
	const int assert = msg->subtype == IF_MSG_IFD_ALARM_ASSERT;
	atm_pfe_stats &s = a->stats;
	const uint16_t pt = d->ifd_type;
	if (pt == ATM_PT_ADSL) {
		if (uint32_t bits = if_pfe_alarm_word(entry, ALARM_ADSL); bits && s.as_dsl)
			if_pfe_dsl_adjust_alarms(d, s.as_dsl, bits, assert, "if_pfe_dsl");
	} else if (atm_shdsl_port(pt)) {
		if (uint32_t bits = if_pfe_alarm_word(entry, ALARM_SHDSL); bits && s.as_shdsl)
			if_pfe_shdsl_adjust_alarms(d, s.as_shdsl, bits, assert, "if_pfe_shdsl");
	} else if (!atm_t3e3_port(pt)) {
		if (uint32_t bits = if_pfe_alarm_word(entry, ALARM_SONET))
			if_pfe_sonet_adjust_alarms(d, &s.as_sonet, bits, assert, "if_pfe_atm");
	}
}

// The medium's current and baseline blocks, with their TLV type and size.
struct medium_blocks {
	uint16_t type;
	void *cur, *base;
	uint32_t len;
};

medium_blocks
medium_of(const ifd *d, atm_pfe_stats &s)
{
	const uint16_t pt = d->ifd_type;
	if (atm_sonet_port(pt))
		return {TLV_SONET, s.as_sonet_cur, s.as_sonet_base, sizeof(sonet_stats)};
	if (atm_t3e3_port(pt))
		return {TLV_T3E3, s.as_t3e3_cur, s.as_t3e3_base, ATM_T3E3_STATS_LEN};
	if (pt == ATM_PT_ADSL)
		return {TLV_ADSL, s.as_dsl_cur, s.as_dsl_base, sizeof(dsl_stats)};
	return {TLV_SHDSL, s.as_shdsl_cur, s.as_shdsl_base, sizeof(shdsl_stats)};
}

int
ifd_tlvs(ifd *d, atm_pfe_device *a, if_stats_desc *desc)
{
	if_pfe_context *c = &a->ctx;
	atm_pfe_stats &s = a->stats;
	tlv_writer w{static_cast<uint8_t *>(c->pc_stat_tlv), c->pc_stat_tlv_len};
	const medium_blocks m = medium_of(d, s);
	if (m.cur != nullptr)
		w.put(m.type, m.cur, m.len);
	if (m.base != nullptr)
		w.put(uint16_t(m.type + 1), m.base, m.len);
	w.put(TLV_ATM, s.as_counters, sizeof(s.as_counters));
	w.put(TLV_ATM + 1, s.as_counters_base, sizeof(s.as_counters_base));
	put_counters(w, TLV_COUNTERS, c->pc_cur);
	put_counters(w, TLV_COUNTERS + 1, c->pc_saved);
	if (!put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress))
		return -1;
	const uint32_t stats = w.len;
	uint8_t loc[6] = {};
	be16_put(loc, d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0);
	w.put(TLV_ADDR, loc, sizeof(loc));
	w.put(TLV_SONET_STATE, &s.as_sonet, sizeof(s.as_sonet));
	w.put(TLV_STATUS, s.as_pic_status, sizeof(s.as_pic_status));
	if (s.as_t3e3_alarm != nullptr)
		w.put(TLV_T3E3_ALARM, s.as_t3e3_alarm, ATM_T3E3_ALARM_LEN);
	if (s.as_dsl != nullptr)
		w.put(TLV_ADSL_ALARM, s.as_dsl, sizeof(dsl_info));
	if (s.as_shdsl != nullptr)
		w.put(TLV_SHDSL_ALARM, s.as_shdsl, sizeof(shdsl_info));
	if (w.full) {
		kern_log(LOG_ERR, "%s: statistics block larger than its buffer (%u bytes)\n",
		    d->ifd_name, unsigned(w.room));
		return -1;
	}
	if_pfe_check_tlv_buffer_overflow("if_pfe_atm_ifdstat", c, w.len);
	auto *buf = static_cast<const uint8_t *>(c->pc_stat_tlv);
	desc->a = buf;
	desc->a_len = uint16_t(stats);
	desc->b = buf + stats;
	desc->b_len = uint16_t(w.len - stats);
	desc->tlv = buf;
	desc->tlv_len = uint16_t(w.len);
	return 0;
}

// The medium's questions of a round (between the queues' and the
// device's), in order.
int
media_questions(ifd *d, pfestat_req *req)
{
	int e = 0;
	const uint16_t pt = d->ifd_type;
	if (atm_sonet_port(pt)) {
		e = if_msg_sonet_get_rx_j1msg(d, req);
		if (e == 0)
			e = if_msg_sonet_get_info(d, req);
	} else if (pt == ATM_PT_ADSL) {
		e = if_msg_dsl_get_info(d, req);
	} else if (atm_shdsl_port(pt)) {
		e = if_msg_shdsl_get_info(d, req);
	}
	return e != 0 ? e : if_msg_atm_get_info(d, req);
}

} // namespace

int
if_msg_atm_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_ATM_GET_INFO, "if_msg_atm_get_info", req);
}

int
if_pfe_atm_ifdstat_ipc(ifd *d, void *reply, int index)
{
	atm_pfe_device *a = dev_of(d);
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if (a == nullptr || msg == nullptr)
		return EINVAL;
	atm_pfe_stats &s = a->stats;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		alarm(d, a, msg);
		return 0;
	case IF_MSG_ATM_GET_INFO:
		info_reply(d, a, msg, index);
		return 0;
	case IF_MSG_ATM_OPEN_VC_REPLY:
		return if_pfe_atm_open_vc_reply(d, msg);
	default:
		break;
	}
	const uint16_t pt = d->ifd_type;
	if (atm_sonet_port(pt))
		return if_pfe_sonet_ifdstat_ipc(msg, &s.as_sonet, s.as_sonet_cur, d, index);
	if (pt == ATM_PT_ADSL)
		return if_pfe_dsl_ifdstat_ipc(d, s.as_dsl_cur, s.as_dsl, msg, index);
	if (atm_shdsl_port(pt))
		return if_pfe_shdsl_ifdstat_ipc(d, s.as_shdsl_cur, s.as_shdsl, msg, index);
	return 0;
}

int
if_pfe_atm_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	atm_pfe_device *a = dev_of(d);
	if (a == nullptr || a->ctx.pc_stat_tlv == nullptr)
		return -1;
	if (op != RTM_CLEAR && kind != IFSTAT_KIND_KERNEL &&
	    stats_need_refresh(net_serving, a->ad_stat_time)) {
		pfestat_step step;
		const int error = ifd_pfestat_round(d, 0, "ifdstat", &step,
		    [d](pfestat_req *req) { return ifd_pfestat_ask_device(d, req, media_questions); });
		if (step == pfestat_step::waited && (error == 0 || error == ETIMEDOUT))
			a->ad_stat_time = stats_uptime_tenths();
		if (error == ENOENT || error == EWOULDBLOCK)
			return error;
		if (error != 0 && if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_DEBUG, "%s: timed out\n", "if_pfe_atm_ifdstat");
	}
	if (op == RTM_GET || op == RTM_GETNEXT)
		return ifd_tlvs(d, a, desc);
	if (op == RTM_CLEAR) {
		atm_pfe_stats &s = a->stats;
		const medium_blocks m = medium_of(d, s);
		if (m.cur != nullptr && m.base != nullptr)
			memcpy(m.base, m.cur, m.len);
		memcpy(s.as_counters_base, s.as_counters, sizeof(s.as_counters));
		if_pfe_copy_counters(d, &a->ctx.pc_cur, &a->ctx.pc_saved);
	}
	return 0;
}

int
if_pfe_atm_stats_correction(ifd *d)
{
	atm_pfe_device *a = dev_of(d);
	if (a == nullptr)
		return EINVAL;
	atm_counters c;
	memcpy(&c, a->stats.as_counters, sizeof(c));
	// The device's traffic counters as the card counts them.
	uint8_t *t = d->ifd_counters;
	host64_put(t + 0, c.c64[16]);
	host64_put(t + 8, c.c64[12]);
	host64_put(t + 16, c.c64[15]);
	host64_put(t + 24, c.c64[11]);
	host64_put(t + 64, c.c32[3]);
	host64_put(t + 72, c.c32[1]);
	host32_put(t + 104, c.c32[2]);
	host32_put(t + 108, c.c32[0]);
	return 0;
}

int
if_pfe_atm_misc_handler(ifd *d, int flag)
{
	if (flag != 0)
		return EINVAL;
	if (!if_pfe_atm_gen2(d) || d->ifd_type == ATM_PT_ADSL || atm_shdsl_port(d->ifd_type))
		return 0;
	return if_pfe_atm_stats_correction(d);
}

int
if_pfe_atm_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind > IFSTAT_KIND_BASE)
		return -1;
	if (kind == IFSTAT_KIND_BASE && !if_pfe_atm_gen2(d))
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	if (l != nullptr)
		return if_pfe_atm_iflstat(d, op, l, kind, desc);
	return if_pfe_atm_ifdstat(d, op, kind, desc);
}

namespace {

enum : uint16_t { TLV_UNIT_PAIR = 39, TLV_UNIT_PAIR_BASE = 40 };
constexpr uint32_t UNIT_PAIR_TLV_LEN = 4 + 16;

// A second-generation cell-mode unit's two counters of the per-circuit
// reply, current and at the last clear, put in front of the TLVs the
// generic get gave, in the device's statistics buffer.
void
unit_pair_tlvs(ifd *d, atm_pfe_device *a, ifl *l, const aifl *u, if_stats_desc *desc)
{
	uint8_t *buf = static_cast<uint8_t *>(a->ctx.pc_stat_tlv);
	const uint32_t room = a->ctx.pc_stat_tlv_len;
	const uint32_t rest = desc->tlv != nullptr ? desc->tlv_len : 0;
	const uint32_t len = 2 * UNIT_PAIR_TLV_LEN + rest;
	if (buf == nullptr || len > room || len > 0xffff)
		return;
	// The generic TLVs may already sit in the buffer: move them first.
	if (rest != 0)	// no generic TLVs: desc->tlv may be null
		memmove(buf + 2 * UNIT_PAIR_TLV_LEN, desc->tlv, rest);
	const uint16_t types[2] = {TLV_UNIT_PAIR, TLV_UNIT_PAIR_BASE};
	const uint32_t at[2] = {ATM_UB_PAIR, ATM_UB_PAIR_BASE};
	for (int i = 0; i < 2; i++) {
		uint8_t *t = buf + i * UNIT_PAIR_TLV_LEN;
		const uint16_t type = types[i], tlen = UNIT_PAIR_TLV_LEN;
		memcpy(t, &type, 2);
		memcpy(t + 2, &tlen, 2);
		memcpy(t + 4, u->al_pfestats + at[i], 16);
	}
	if_pfe_check_tlv_buffer_overflow("if_pfe_atm_iflstat", &a->ctx, len);
	// The TLVs are the unit message's A block, as a device's are.
	desc->tlv = desc->a = buf;
	desc->tlv_len = desc->a_len = uint16_t(len);
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s: ifl index %d cookie 0x%08x len %d error %d\n",
		    "if_pfe_atm_iflstat", int(l->ifl_index), unsigned(u->al_txcookie), int(len), 0);
}

// A cell-mode unit's counter pair comes with its circuit's reply, so a
// read asks the card for the unit's first circuit once the card has
// confirmed it: 0, or 2 and 35 from the wait; other failures are logged
// and the read goes on with the pair as the last reply left it.
int
unit_circuit_stats(ifd *d, ifl *l, const aifl *u)
{
	auto *n = reinterpret_cast<vpci_node *>(ifvc_findnext(l, nullptr));
	if (n == nullptr || !(n->vn_flags & VN_COOKIE_OK))
		return 0;
	const int e = if_pfe_atm_vcstats(l, RTM_GET, &n->vn_vc, 0);
	if (e == ENOENT || e == EWOULDBLOCK)
		return e;
	if (e != 0 && if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s: ifl index %d cookie 0x%08x error %d\n", "if_pfe_atm_iflstat",
		    int(l->ifl_index), unsigned(u->al_txcookie), e);
	return 0;
}

} // namespace

int
if_pfe_atm_iflstat(ifd *d, int op, ifl *l, int, if_stats_desc *desc)
{
	const aifl *u = atm_ifl(l);
	// The ILMI/F4 unit carries control circuits only: its counters are
	// the kernel's.
	if (l->ifl_unit == ATM_ILMI_UNIT || u == nullptr || u->al_pfestats == nullptr)
		return -1;
	// Units with their own queue arrays ask for those first, so that the
	// reply below carries them.
	if ((op == RTM_GET || op == RTM_GETNEXT) && if_pfe_driver_handles_ifd_q_stats(d))
		if (int q = if_pfe_atm_ifl_queues_get(l))
			return q;
	atm_pfe_device *a = dev_of(d);
	if ((op == RTM_GET || op == RTM_GETNEXT) && a != nullptr && a->ad_gen &&
	    (u->al_cellmode & 0x7))
		if (int c = unit_circuit_stats(d, l, u))
			return c;
	const int e = if_pfe_iflstat(d, op, l, nullptr, desc);
	if (e == 0 && (op == RTM_GET || op == RTM_GETNEXT) && a != nullptr && a->ad_gen &&
	    (u = atm_ifl(l)) != nullptr && u->al_pfestats != nullptr && (u->al_cellmode & 0x7))
		unit_pair_tlvs(d, a, l, u, desc);
	if (op == RTM_CLEAR && (u = atm_ifl(l)) != nullptr && u->al_pfestats != nullptr)
		memcpy(u->al_pfestats + ATM_UB_PAIR_BASE, u->al_pfestats + ATM_UB_PAIR, 16);
	return e;
}

} // namespace kernel
