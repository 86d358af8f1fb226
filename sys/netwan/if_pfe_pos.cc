// The engines' side of POS ports: their options and messages, the
// statistics round with its POS info reply, the statistics and device
// information TLVs, the full update, the down-link switch and the MTU
// rule.

#include "netwan/if_pfe_pos.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_module.h"
#include "netwan/if_media_set.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_tdm_reply.h"
#include "netwan/if_wan.h"

#include "net/if_gen.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_dlci.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// Statistics TLVs: the generic ones, then the SONET and POS records.
constexpr uint16_t TLV_ADDR = 5, TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7, TLV_QUEUES = 110;
// Written only for the port types queued_port lists; see put_counters_part.
constexpr uint16_t TLV_CHASSIS_Q = 119;
constexpr uint16_t TLV_SONET_INFO = 11, TLV_SONET_STATS = 12, TLV_SONET_BASE = 13;
constexpr uint16_t TLV_POS_INFO = 16, TLV_POS_COUNTERS = 17, TLV_POS_BASE = 18;
// Device information TLVs beside the POS record and bundle.
constexpr uint16_t TLV_GENERIC_OPTS = 4, TLV_SONET_OPTS = 10, TLV_APS_INFO = 177;
// Device flag that gates the option, class-of-service, trace and trigger messages in
// if_pfe_pos_ifdupdate.
constexpr uint32_t POS_OPTIONS_SENT = 0x4000;
// Seven counters of 8 bytes starting at offset 16 of the reply end at 72, which is where the
// request id sits.
constexpr uint32_t POS_COUNTERS_FROM_REPLY = 7;
// A new port: SONET media, its MTU, and down (point-to-point) until the
// configuration and the engine bring it up.
constexpr uint8_t POS_MEDIA_CLASS = 6;
constexpr uint32_t POS_MTU = 4474, POS_ADD_FLAGS = 0x13, POS_ADD_DOWN = 0x3;

// One row for each port type known here. The speed follows the row, not the digits in the name:
// OC48c has 2488320000, while OC48 has 155520000.
struct port_row {
	uint16_t type;
	uint64_t speed;
	const char *name;	// in the add trace
};
constexpr port_row pos_ports[] = {
	{1, 155520000, "OC3c"}, {2, 622080000, "OC12c"}, {3, 155520000, "OC12"},
	{4, 2488320000, "OC48c"}, {5, 155520000, "OC48"}, {15, 9953280000, "OC192c"},
	{16, 155520000, "OC192"}, {39, 622080000, "QSONET"}, {40, 155520000, "QSDH"},
	{69, 39813120000, "OC768c"}, {70, 155520000, "OC768"},
};
const char *const pos_prefixes[1] = {"so-"};

const port_row *
pos_port(uint16_t type)
{
	for (const port_row &r : pos_ports)
		if (r.type == type)
			return &r;
	return nullptr;
}

// Option code -> byte of the record.
constexpr uint8_t pos_bool_byte[8] = {0xff, 0, 2, 3, 5, 1, 4, 6};

// Wider than pos_queuing_port, which takes only 39 and 40 of these. This list decides on chassis
// queue statistics, the larger statistics buffer and the channel map; keep the two apart when
// adding a type.
bool
queued_port(uint16_t t)
{
	return pfe_type_in(t, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85});
}

// The two queuing port types this module serves.
bool
pos_queuing_port(uint16_t t)
{
	return t == 39 || t == 40;
}

// Null when the device has no POS record, which callers must check.
pos_state *
state_of(ifd *d)
{
	pos_device *p = if_pfe_pos_of(d);
	return p != nullptr ? &p->pd_state : nullptr;
}

// The option list of TLV 14: {u16 option, u16 value} pairs.
void
option_list(ifd *d, pos_options *o, const if_tlv *tlv)
{
	const auto *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof(*tlv);
	// Counts whole pairs: 10 bytes after the header give 2 pairs, and the last 2 bytes are
	// ignored. A length no greater than the header gives none, where the subtraction would
	// otherwise wrap.
	const uint32_t pairs = tlv->it_len > sizeof(*tlv) ? (tlv->it_len - sizeof(*tlv)) / 4 : 0;
	for (uint32_t i = 0; i < pairs; i++) {
		uint16_t option, value;
		memcpy(&option, v + 4 * i, 2);
		memcpy(&value, v + 4 * i + 2, 2);
		// Only the low byte of the 16-bit value is kept. An unknown option is logged and the loop
		// goes on with the next pair.
		if (uint8_t *b = pos_option_field(o, option))
			*b = uint8_t(value);
		else
			kern_log(LOG_WARNING, "if_pfe: Unknown POS TLV opcode %u (%s)\n",
			    unsigned(option), d->ifd_name);
	}
}

// The "POS get info" reply: two words and seven counters, id at 72.
void
info_reply(ifd *d, pos_state *s, ipc_msg_hdr *msg, uint32_t index)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_pos: POS Get Info Received (%s)\n", d->ifd_name);
	// The length is checked before anything is read, because the request id lies at offset 72,
	// behind the counters.
	if (!if_tdm_reply_long_enough(msg, POS_INFO_REPLY_LEN))
		return;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + 72, index, "if_pfe_pos_ifdstat_ipc");
	if (req == nullptr)
		return;
	// A relayed request leaves this device's stored info words and counters untouched; the request
	// is still completed below.
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		tdm_store32(reinterpret_cast<uint8_t *>(&s->ps_info[0]), p + 8);
		tdm_store32(reinterpret_cast<uint8_t *>(&s->ps_info[1]), p + 12);
		// Each 64-bit counter takes two elements of ps_cur, hence the index 2 * i.
		for (uint32_t i = 0; i < POS_COUNTERS_FROM_REPLY; i++)
			tdm_store64(reinterpret_cast<uint8_t *>(&s->ps_cur[2 * i]), p + 16 + 8 * i);
	}
	(void)pfestat_req_receive(req, 0, msg, index);
}

int
set_msg(ifd *d, uint16_t subtype, const char *fn, uint32_t option, uint8_t value,
    pfe_peer *peer)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d id %d, %d = %d\n", fn, d->ifd_name,
		    int(d->ifd_index), 0, int(option), int(value));
	int error;
	// The body is laid out by hand: device index at 0, a zero word at 4, the option at 8 and its
	// value in the single byte at 12. On a null return the builder has put the reason in error.
	uint8_t *p = if_msg_media_build(d, peer, subtype, POS_MSG_SET_LEN, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, 0);
	be32_put(p + 8, option);
	p[12] = value;
	return peer_send(peer, p);
}

int
aps_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change)
{
	pos_device *p = if_pfe_pos_of(d);
	// -1 tells the caller that this TLV was not taken here, either because it is no APS record or
	// because the device has no POS record.
	if (t->type != IFTLV_APS || p == nullptr)
		return -1;
	return if_pfe_sonet_aps_pointchange(d, t, &p->pd_media.pm_sonet, change);
}

// Writes the current values and then the ones saved at the last clear, so a reader can subtract.
// False means a queue record could not be written, and if_pfe_pos_ifdstat then gives up its reply.
bool
put_counters_part(tlv_writer &w, ifd *d, const if_pfe_context *c, const pos_state *s)
{
	w.put(TLV_SONET_STATS, &s->ps_stats, sizeof(s->ps_stats));
	w.put(TLV_POS_COUNTERS, s->ps_cur, sizeof(s->ps_cur));
	put_counters(w, TLV_COUNTERS, c->pc_cur);
	w.put(TLV_SONET_BASE, &s->ps_stats_base, sizeof(s->ps_stats_base));
	w.put(TLV_POS_BASE, s->ps_base, sizeof(s->ps_base));
	put_counters(w, TLV_COUNTERS_BASE, c->pc_saved);
	put_encap_stats(w, d);
	if (!put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress))
		return false;
	return !queued_port(d->ifd_type) ||
	    put_queue_pair(w, TLV_CHASSIS_Q, c->pc_cur.pc_chassis, c->pc_saved.pc_chassis);
}

int
ask(ifd *d, pfestat_req *req)
{
	using question = int (*)(ifd *, pfestat_req *);
	// The questions are sent in this order under one request. A null entry is a question that does
	// not apply to the port and is skipped; the first error ends the round.
	const question round[] = {
	    d->ifd_nqueues != 0 ? if_msg_ifd_quarn_stats : nullptr,
	    queued_port(d->ifd_type) ? if_msg_ifd_chassis_q_stats : nullptr,
	    if_msg_sonet_get_info, if_msg_sonet_get_rx_j1msg, if_msg_pos_get_info, if_msg_ifd_stats,
	    if_msg_ifd_lcc_stats,
	};
	for (question q : round)
		if (int e = q != nullptr ? q(d, req) : 0)
			return e;
	return 0;
}

} // namespace

ifd_creator ifd_add_if_pfe_pos;

// The entry with a null name ends the table, so new messages go above it.
const if_pfe_msg_entry if_pfe_pos_msg_block[] = {
	{IF_MSG_POS_SET_UINT8, 1, "POS set uint8"},
	{IF_MSG_POS_SET_BOOLEAN, 1, "POS set boolean"},
	{IF_MSG_POS_GET_INFO, 1, "POS get info"},
	{0, 0, nullptr},
};

// Unit-level replies carry nothing this driver stores; they are accepted and dropped.
int
if_pfe_pos_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_pos_driver = {if_pfe_pos_ifdconfig_tlv, if_pfe_pos_ifdstat_ipc,
    if_pfe_pos_iflstat_ipc};

uint8_t *
pos_option_field(pos_options *o, uint32_t option)
{
	// Codes 1 to 7 go through the table and are not in byte order: option 4 lands in byte 5. Codes
	// 102 and 103 are crossed as well, at bytes 9 and 8. An unknown code gives null.
	if (option >= 1 && option <= 7)
		return &o->po_bytes[pos_bool_byte[option]];
	switch (option) {
	case 101:
		return &o->po_bytes[7];
	case 103:
		return &o->po_bytes[8];
	case 102:
		return &o->po_bytes[9];
	case 104:
		return &o->po_bytes[10];
	}
	return nullptr;
}

uint64_t
if_pfe_pos_speed(uint16_t porttype)
{
	const port_row *r = pos_port(porttype);
	return r != nullptr ? r->speed : 0;
}

int
if_pfe_pos_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	if (name == nullptr || namelen <= 0 || rq == nullptr || out == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	uint32_t fpc = 0, pic = 0, port = 0;
	// A name that does not parse into a location is checked as slot 0, card 0 and not refused
	// outright.
	if (!if_pfe_name_location(namelen, name, &fpc, &pic, &port))
		fpc = pic = 0;
	// The location is checked before the generic add, so a refusal leaves no device behind.
	if (!if_pfe_add_location_ok("if_pfe_pos", fpc, pic))
		return EINVAL;
	if (int e = if_wan_ifd_add(parent, op, namelen, name, rq, out))
		return e;
	// The port type is looked up for the trace alone; an unknown type is added without a trace
	// line.
	const port_row *row = r.media != nullptr ? pos_port(r.media->pm_porttype) : nullptr;
	if (row != nullptr && if_pfe_traced(*out, 2))
		kern_log(LOG_DEBUG, "if_pfe_pos: Added nic %d, pic %dport %d, chan %d, type %d(%s)\n",
		    int(fpc), int(pic), int(port), if_pfe_ifd_ifc_channel(*out), int(row->type),
		    row->name);
	return 0;
}

// Fills the gaps in an add request. The defaults go into the caller's copy, not the record the
// request came with, and r->media is pointed at that copy, so the copy must live as long as r is
// used.
void
if_pfe_pos_add_defaults(ifd *d, if_pfe_ifd_config_req *r, if_pfe_media *copy)
{
	if (r->media != nullptr) {
		*copy = *r->media;
		if (copy->pm_class == 0)
			copy->pm_class = POS_MEDIA_CLASS;
		if (copy->pm_mtu == 0)
			copy->pm_mtu = POS_MTU;
		r->media = copy;
	}
	// The change applies the MTU; the media class is the device's own.
	if (auto *m = static_cast<if_pfe_media *>(d->ifd_media_rec); m != nullptr && m->pm_class == 0)
		m->pm_class = POS_MEDIA_CLASS;
	// A state replica keeps the flags it has; the initial down state below is set only where the
	// state originates.
	if (vlx_cap_p->is_state_replica)
		return;
	d->ifd_ifflags = POS_ADD_FLAGS;
	r->flags |= POS_ADD_DOWN;
}

namespace {

// A change is refused a media record whose MTU the port cannot carry.
int
pos_change(ifd *d, int op, const void *rq)
{
	if (d == nullptr || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	// Checked before the generic change runs, so a refused MTU alters nothing. The request is
	// decoded here for the check and handed on undecoded.
	if (r.media != nullptr && !if_pfe_pos_valid_mtu(d, r.media->pm_mtu)) {
		kern_log(LOG_CRIT, "%s: Illegal media change. MTU invalid: %d\n", d->ifd_name,
		    int(r.media->pm_mtu));
		return EOPNOTSUPP;
	}
	return if_wan_ifdconfig(d, op, rq);
}

} // namespace

int
if_pfe_pos_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, pos_change, nullptr);
}

int
if_pfe_pos_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

uint32_t
if_pfe_pos_stat_buffer_len(uint16_t porttype)
{
	// The larger size goes with the chassis queue records that put_counters_part adds for these
	// port types.
	return queued_port(porttype) ? 17388 : 10172;
}

int
if_pfe_pos_setup(ifd *d, uint32_t parent)
{
	// The speed and the method pointers are in place before the channel setup is called. A port
	// type missing from pos_ports gets speed 0 and the setup goes on.
	if_pfe_ifd_set_speed(d, if_pfe_pos_speed(d->ifd_type));
	d->ifd_m.stat = if_pfe_pos_stat;
	d->ifd_m.devinfo = if_pfe_pos_devinfo;
	d->ifd_m.ifdupdate = if_pfe_pos_ifdupdate;
	d->ifd_m.down_link = if_pfe_pos_down_link;
	d->ifd_m.ifdpointchange = if_pfe_pos_ifdpointchange;
	d->ifd_m.ifdconfig = if_pfe_pos_ifdconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_pos_iflconfig;
	// The linfo replacement goes to types 39 and 40 only, while the channel map below goes to
	// every type in queued_port.
	if (pos_queuing_port(d->ifd_type))
		d->ifd_m.linfo = if_pfe_dlci_chan_linfo;
	if (int e = if_pfe_ctlr_channel_setup(d, parent))
		return e;
	// The queuing ports give their frame-relay DLCIs channel indexes.
	return queued_port(d->ifd_type) ? if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl) : 0;
}

int
if_pfe_dlci_chan_linfo(ifl *l, void *buf, int priv)
{
	// The generic link info comes first and the DLCI channel info is placed after it, from offset
	// len. With a null buffer both parts are still asked, and the sum is the size needed.
	const int len = sppp_linfo(l, buf, priv);
	auto *p = static_cast<uint8_t *>(buf);
	if_info area = {p, uint16_t(len), IFINFO_TLVS};
	return len + if_pfe_dlci_chan_info(l, p != nullptr ? &area : nullptr, uint32_t(len));
}

void
if_pfe_pos_added(ifd *d)
{
	// Applies only to devices with a ':' in their name, and of those only where the check asks for
	// it.
	if (strchr(d->ifd_name, ':') == nullptr || !if_pfe_check_iff_aps_disable(d))
		return;
	const int off = 0;
	if_pfe_set_iff_aps_disable(&off, d);
}

int
if_pfe_pos_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	pos_device *p = if_pfe_pos_of(d);
	if (p == nullptr)
		return EINVAL;
	switch (tlv->it_type) {
	case POS_TLV_OPTIONS:
		option_list(d, &p->pd_media.pm_pos, tlv);
		return 0;
	case POS_TLV_RECORD:
		// The record is copied whole, so its length must match exactly. A mismatch is logged and
		// returns 0: the old options stay and the configuration goes on.
		if (tlv->it_len != sizeof(*tlv) + sizeof(pos_options)) {
			kern_log(LOG_WARNING,
			    "if_pfe_pos: tlv type %d: invalid len %d, expected %zu (%s)\n",
			    int(tlv->it_type), int(tlv->it_len) - int(sizeof(*tlv)),
			    sizeof(pos_options), d->ifd_name);
			return 0;
		}
		memcpy(&p->pd_media.pm_pos, reinterpret_cast<const uint8_t *>(tlv) + sizeof(*tlv),
		    sizeof(pos_options));
		return 0;
	case POS_TLV_BUNDLE:
		// Takes the first byte after the header; an empty TLV leaves the bundle as it was.
		if (tlv->it_len > sizeof(*tlv))
			p->pd_bundle = reinterpret_cast<const uint8_t *>(tlv)[sizeof(*tlv)];
		return 0;
	}
	return if_pfe_sonet_ifdconfig_tlv(d, &p->pd_media.pm_sonet, &p->pd_state.ps_sonet, tlv);
}

int
if_pfe_pos_ifdstat_ipc(ifd *d, void *reply, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	// A null reply and a device without a POS record both end as a null state, so one test covers
	// them.
	pos_state *s = msg != nullptr ? state_of(d) : nullptr;
	if (s == nullptr)
		return EINVAL;
	const uint16_t st = msg->subtype;
	if (st == IF_MSG_POS_GET_INFO)
		info_reply(d, s, msg, uint32_t(index));
	else if (st == IF_MSG_IFD_ALARM_ASSERT || st == IF_MSG_IFD_ALARM_CLEAR)
		if_pfe_agg_ports_sonet_adjust_alarms(d, &s->ps_sonet,
		    reinterpret_cast<const uint8_t *>(msg + 1), msg->length,
		    st == IF_MSG_IFD_ALARM_ASSERT, "if_pfe_pos");
	else
		return if_pfe_sonet_ifdstat_ipc(msg, &s->ps_sonet, &s->ps_stats, d, index);
	return 0;
}

bool
if_pfe_pos_valid_mtu(const ifd *d, uint32_t mtu)
{
	// The limit concerns product types 6 and 9 and MTUs above 4500; an MTU of 4500 passes
	// everywhere.
	if ((vlx_product_type != 6 && vlx_product_type != 9) || mtu <= 4500)
		return true;
	const uint16_t pic = d->ifd_pictype;
	// At an MTU of 9192, card type 513 passes on product type 9 and is refused on 6, while 537 is
	// refused on both.
	if (pfe_type_in(pic, {513, 537, 541, 625, 628}))
		return vlx_product_type == 9 && (pic == 513 || pic == 625);
	// For these card types the larger MTU is refused on channels, the devices with a ':' in their
	// name.
	if (pfe_type_in(pic, {514, 529, 536, 559, 632}))
		return strchr(d->ifd_name, ':') == nullptr;
	return true;
}

int
if_pfe_pos_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind > IFSTAT_KIND_BASE)
		return -1;
	// Base statistics go to the generic routine, except for types 39 and 40, which are answered by
	// the unit or device path below.
	if (kind == IFSTAT_KIND_BASE && !pos_queuing_port(d->ifd_type))
		return if_pfe_ifd_stat(d, op, l, kind, desc);
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return if_pfe_pos_ifdstat(d, op, kind, desc);
}

int
if_pfe_pos_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	pos_device *p = if_pfe_pos_of(d);
	if (c == nullptr || p == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	pos_state *s = &p->pd_state;
	// Kernel statistics and a clear do not ask the engine. A clear therefore takes the values of
	// the last refresh as its base.
	if (kind != IFSTAT_KIND_KERNEL && op != RTM_CLEAR) {
		if (int e = ifd_pfestat_refresh(d, &p->pd_stat_time, "if_pfe_pos_ifdstat: timed out\n",
		        [d](pfestat_req *req) { return ask(d, req); }))
			return e;
	}
	return stat_tlvs_op(d, "if_pfe_pos_ifdstat", c, op, desc,
	    [d, c, s] {
		    // Clearing moves the base and leaves the running counters alone: with a counter at 500
		    // the base becomes 500, and a later 520 means 20 since the clear.
		    s->ps_stats_base = s->ps_stats;
		    memcpy(s->ps_base, s->ps_cur, sizeof(s->ps_base));
		    if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, c, s](tlv_writer &w, uint32_t *stats) {
		    if (!put_counters_part(w, d, c, s))
			    return false;
		    *stats = w.len;
		    // These records come after the length has been taken, so *stats covers the counters
		    // and not the address and info records.
		    w.put(TLV_ADDR, c->pc_addr, sizeof(c->pc_addr));
		    w.put(TLV_SONET_INFO, &s->ps_sonet, sizeof(s->ps_sonet));
		    w.put(TLV_POS_INFO, s->ps_info, sizeof(s->ps_info));
		    return true;
	    });
}

int
if_pfe_pos_devinfo(ifd *d, void *buf)
{
	// The controller's part varies in size and is measured first, since the size query must
	// include it. A null buffer returns the total; a filled one returns 0.
	const uint32_t rep = uint32_t(if_pfe_cntlr_rep_info(d, nullptr, 0));
	if (buf == nullptr)
		return int(POS_DEVINFO_LEN + rep);
	if_pfe_context *c = if_pfe_ctx(d);
	pos_device *p = if_pfe_pos_of(d);
	if (c == nullptr || p == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), POS_DEVINFO_LEN};
	w.put(TLV_GENERIC_OPTS, &c->pc_opts, sizeof(c->pc_opts));
	w.put(TLV_SONET_OPTS, &p->pd_media.pm_sonet, sizeof(p->pd_media.pm_sonet));
	w.put(POS_TLV_RECORD, &p->pd_media.pm_pos, sizeof(p->pd_media.pm_pos));
	w.put(POS_TLV_BUNDLE, &p->pd_bundle, 1);
	// Zeroed first because the result of the lookup is ignored: if it fills nothing in, the record
	// goes out as zeros.
	aps_info aps{};
	(void)if_pfe_sonet_aps_info_get(&p->pd_state.ps_sonet, &aps);
	w.put(TLV_APS_INFO, &aps, sizeof(aps));
	// The fixed part must fill POS_DEVINFO_LEN exactly. Adding or resizing a record above means
	// changing that constant too, or this assertion fails.
	kassert(!w.full && w.len == POS_DEVINFO_LEN);
	if (rep != 0) {
		if_info area = {static_cast<uint8_t *>(buf), uint16_t(POS_DEVINFO_LEN), IFINFO_TLVS};
		(void)if_pfe_cntlr_rep_info(d, &area, POS_DEVINFO_LEN);
	}
	return 0;
}

int
if_pfe_pos_update_parm(ifd *d, const pos_options *o, uint32_t option, pfe_peer *peer)
{
	// The cast is there to share pos_option_field; the options are only read.
	const uint8_t *b = pos_option_field(const_cast<pos_options *>(o), option);
	if (b == nullptr) {
		kern_log(LOG_WARNING, "%s: Invalid POS TLV for ifd %s, ignored %d\n",
		    "if_pfe_pos_update_parm", d->ifd_name, int(option));
		return EINVAL;
	}
	// The code range picks the message: 1 to 7 go out as booleans, the codes above 100 as bytes.
	if (option <= 7)
		return set_msg(d, IF_MSG_POS_SET_BOOLEAN, "if_msg_pos_set_boolean_cmd", option, *b,
		    peer);
	return set_msg(d, IF_MSG_POS_SET_UINT8, "if_msg_pos_set_byte_cmd", option, *b, peer);
}

int
if_pfe_pos_ifdupdate(ifd *d, pfe_peer *peer, int flags)
{
	kassert(peer != nullptr && d != nullptr);
	pos_device *p = if_pfe_pos_of(d);
	if (p == nullptr)
		return ENOENT;
	if (d->ifd_ifflags & POS_OPTIONS_SENT) {
		pos_options *o = &p->pd_media.pm_pos;
		// Dereferenced without a check because 1 and 103 are codes pos_option_field knows.
		const bool opt1 = *pos_option_field(o, 1) != 0;
		const bool opt103 = *pos_option_field(o, 103) != 0;
		const struct {
			uint16_t option;
			// The order in which the options are sent. Options 101 and 102 go only when option 1
			// is set, 103 and 104 only when 103 is nonzero; with both at zero, the seven booleans
			// are all that is sent.
			bool when;
		} order[] = {{3, true}, {1, true}, {101, opt1}, {102, opt1}, {6, true}, {5, true},
		    {103, opt103}, {104, opt103}, {7, true}, {4, true}, {2, true}};
		// From here e carries the first error: once it is nonzero the remaining steps are skipped,
		// and the function returns before the DLCI map.
		int e = if_pfe_sonet_ifdupdate(d, &p->pd_media.pm_sonet, 0, peer);
		for (const auto &step : order)
			if (e == 0 && step.when)
				e = if_pfe_pos_update_parm(d, o, step.option, peer);
		if (e == 0)
			e = if_pfe_ifd_update_cos(d, peer);
		if (e == 0)
			e = if_msg_sonet_set_tx_j1msg(d, p->pd_media.pm_sonet.so_tx_trace, peer);
		if (e == 0)
			e = if_msg_sonet_set_trigger(d, p->pd_media.pm_sonet.so_triggers, peer);
		if (e != 0)
			return e;
	}
	// Sent whether or not the options were.
	return if_msg_dlci_map_ifdupdate(d, peer, flags);
}

int
if_pfe_pos_down_link(ifd *d, pfe_peer *peer, int down, int)
{
	pos_device *p = if_pfe_pos_of(d);
	// Refused unless the down-link option is enabled in the port's SONET options, so the
	// configuration must have set it beforehand.
	if (p == nullptr || *sonet_option_field(&p->pd_media.pm_sonet,
	    SONET_OPT_DOWN_LINK_ENABLE) == 0)
		return EINVAL;
	return if_pfe_sonet_down_link(d, peer, down, &p->pd_media.pm_sonet);
}

int
if_pfe_pos_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	if (if_pfe_pos_of(d) == nullptr)
		return EINVAL;
	// aps_tlv is handed over to take the APS records of the request.
	return if_pfe_ifdpointchange_media(d, rq, aps_tlv);
}

int
if_msg_pos_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_POS_GET_INFO, "if_msg_pos_get_info", req);
}

int
if_pfe_pos_attach()
{
	// The 1 is the number of entries in pos_prefixes; it has to grow with that array.
	return if_pfe_media_register(&ifd_add_if_pfe_pos, pos_prefixes, 1, if_pfe_pos_ifd_add,
	    if_pfe_pos_msg_block);
}

MEDIA_MODULE(if_pfe_pos, if_pfe_pos_attach);
constexpr modeventhand_t if_pfe_pos_modevent = media_modevent<if_pfe_pos_name, if_pfe_pos_attach>;

} // namespace kernel
