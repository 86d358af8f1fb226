// The T3/E3 module: "t3-" and "e3-" devices, plain T3 and E3 ports,
// their queuing-PIC forms and the DS3 channels of a channelised OC-12,
// made by the time-division device core with a DS3 block each (an E3
// keeps its smaller record in the block's option bytes). This module
// gives their port types, speeds, channel indexes, option names and
// update orders.

#include "netwan/if_chan_ds3.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_set.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_media_module.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_pfe_sonet.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netwan/if_tdm_msg.h"
#include "sys/libkern.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

// The E3 record (23 bytes) and its messages.
constexpr uint32_t E3_PARMS_LEN = 23;
static_assert(E3_PARMS_LEN <= sizeof(ds3_parms));
constexpr tdm_opt e3_opts[] = {
	{60, 0, byte}, {51, 1, byte}, {21, 2, boolean}, {11, 3, boolean}, {12, 4, boolean},
	{13, 5, boolean}, {14, 6, boolean}, {15, 7, boolean}, {16, 8, boolean}, {52, 9, byte},
	{27, 10, boolean}, {18, 11, boolean}, {17, 12, boolean}, {57, 13, byte}, {53, 14, byte},
	{54, 15, byte}, {55, 16, byte}, {58, 17, byte}, {56, 18, byte}, {59, 19, byte},
	{25, 20, boolean}, {26, 21, boolean}, {19, 0, ignored}, {20, 0, pass_bool},
	{22, 0, pass_bool}, {23, 0, pass_bool}, {24, 0, pass_bool},
};
constexpr uint16_t IF_MSG_E3_SET_UINT8 = 74, IF_MSG_E3_SET_BOOLEAN = 75;

// ATM over E3: options 58 and 59 (bytes 17 and 19) shape its circuits.
constexpr uint16_t PORT_ATM_E3 = 21;
constexpr uint8_t E3_SHAPING_BYTES[] = {17, 19};

void
e3_changed(ifd *d, const uint8_t *was, const uint8_t *now)
{
	if (d->ifd_type != PORT_ATM_E3 || if_e3_shaping_changed == nullptr)
		return;
	for (uint8_t at : E3_SHAPING_BYTES)
		if (was[at] != now[at]) {
			if_e3_shaping_changed(d);
			return;
		}
}

} // namespace

void (*if_e3_shaping_changed)(ifd *d);

const tdm_medium if_e3_module = {"E3", "E3", "if_pfe_e3", "if_pfe_e3", "if_pfe_e3",
	"if_pfe_e3_update_parm", "if_msg_e3", e3_opts,
	uint8_t(sizeof(e3_opts) / sizeof(e3_opts[0])), 47, 48, E3_PARMS_LEN, 17, IF_MSG_E3_SET_UINT8,
	IF_MSG_E3_SET_BOOLEAN, 0, false, e3_changed};

namespace {

enum : uint8_t { T3 = 0, E3 = 1, COC12 = 2 };

constexpr tdm_dev_port ports[] = {
	{8, "T3", T3}, {41, "T3", T3}, {9, "E3", E3}, {42, "E3", E3}, {14, "COC12", COC12},
};
constexpr uint16_t dlci_ports[] = {41, 42};
constexpr uint16_t PORT_QE3 = 42;

const tdm_medium &e3 = if_e3_module;
constexpr uint16_t e3_tlv_types[22] = {51, 21, 15, 16, 52, 54, 55, 53, 17, 18, 25, 26, 57, 58,
	56, 59, 60, 27, 13, 11, 14, 12};

media_ds3_block *
ds3_block(const ifd *d)
{
	if_ctlr_media_rec *rec = tdm_dev_port_of(d) != nullptr ? if_pfe_get_media(d) : nullptr;
	return rec != nullptr ? rec->media_ds3 : nullptr;
}

e3_parms *
e3_of(media_ds3_block *b)
{
	return reinterpret_cast<e3_parms *>(b->md_parms.dp_bytes);
}

media_sonet_block *
line_of(const ifd *d)
{
	if_ctlr_media_rec *rec = ds3_block(d) != nullptr ? if_pfe_get_media(d) : nullptr;
	return rec != nullptr ? rec->media_sonet : nullptr;
}

} // namespace

int
if_pfe_t3coc12_ifdconfig_tlv(ifd *d, ds3_parms *p, const if_tlv *tlv)
{
	// A queuing T3 takes the SONET path options too, silently.
	if (d->ifd_type == 41 && (tlv->it_type == 8 || tlv->it_type == 9))
		return 0;
	return tdm_opts_config_tlv(if_ds3_module, d, p->dp_bytes, tlv);
}

int
if_pfe_e3common_ifdconfig_tlv(ifd *d, e3_parms *p, const if_tlv *tlv)
{
	return tdm_opts_config_tlv(e3, d, p->ep_bytes, tlv);
}

int
if_pfe_ds3_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds3_block *b = ds3_block(d);
	return b != nullptr ? if_pfe_t3coc12_ifdconfig_tlv(d, &b->md_parms, tlv) : EINVAL;
}

int
if_pfe_e3_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds3_block *b = ds3_block(d);
	return b != nullptr ? if_pfe_e3common_ifdconfig_tlv(d, e3_of(b), tlv) : EINVAL;
}

int
if_pfe_coc12_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds3_block *b = ds3_block(d);
	media_sonet_block *line = line_of(d);
	if (b == nullptr || line == nullptr)
		return EINVAL;
	switch (tlv->it_type) {
	case 8: case 9: case 10: case 177:
		return if_pfe_sonet_ifdconfig_tlv(d, &line->ms_opts, &line->ms_info, tlv);
	case 26: case 27:
		return if_pfe_t3coc12_ifdconfig_tlv(d, &b->md_parms, tlv);
	case 43: case 44: case 45: case 46:
		return 0;
	default:
		kern_log(LOG_WARNING, "if_pfe_coc12: Unknown TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
		return 0;
	}
}

int
if_pfe_ds3_ifdstat_ipc(ifd *d, void *reply, int index)
{
	if (ds3_block(d) == nullptr)
		return EINVAL;
	return if_pfe_t3common_ifdstat_ipc(d, if_pfe_get_media(d), static_cast<ipc_msg_hdr *>(reply),
	    index);
}

int
if_pfe_coc12_ifdstat_ipc(ifd *d, void *reply, int index)
{
	media_sonet_block *line = line_of(d);
	if (line == nullptr || reply == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR: {
		const uint8_t *p = if_pfe_alarm_entry(msg);
		if (p == nullptr)
			return 0;
		const int assert = if_pfe_alarm_asserts(msg);
		if_pfe_sonet_adjust_alarms(d, &line->ms_info, if_pfe_alarm_word(p, 0), assert,
		    "if_pfe_coc12");
		if (const uint32_t bits = if_pfe_alarm_word(p, 4))
			if_pfe_ds3_adjust_alarms(d, &rec->media_ds3->md_state, bits, assert,
			    "if_pfe_coc12");
		return 0;
	}
	case IF_MSG_DS3_GET_INFO:
		return if_pfe_t3common_ifdstat_ipc(d, rec, msg, index);
	default:
		return if_pfe_sonet_ifdstat_ipc(msg, &line->ms_info, &line->ms_cur, d, index);
	}
}

int
if_pfe_ds3_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_pfe_coc12_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_ds3_driver = {if_pfe_ds3_ifdconfig_tlv, if_pfe_ds3_ifdstat_ipc,
    if_pfe_ds3_iflstat_ipc};
const if_pfe_driver if_pfe_e3_driver = {if_pfe_e3_ifdconfig_tlv, if_pfe_ds3_ifdstat_ipc,
    if_pfe_ds3_iflstat_ipc};
const if_pfe_driver if_pfe_coc12_driver = {if_pfe_coc12_ifdconfig_tlv, if_pfe_coc12_ifdstat_ipc,
    if_pfe_coc12_iflstat_ipc};

int
if_pfe_ds3_devinfo(ifd *d, void *buf)
{
	media_ds3_block *b = ds3_block(d);
	return tdm_dev_devinfo(d, buf, 27, b != nullptr ? &b->md_parms : nullptr, sizeof(ds3_parms));
}

int
if_pfe_e3_devinfo(ifd *d, void *buf)
{
	media_ds3_block *b = ds3_block(d);
	return tdm_dev_devinfo(d, buf, 48, b != nullptr ? e3_of(b) : nullptr, sizeof(e3_parms));
}

int
if_pfe_coc12_devinfo(ifd *d, void *buf)
{
	constexpr uint32_t len = 320;
	if (buf == nullptr)
		return int(len);
	if_pfe_context *c = if_pfe_ctx(d);
	media_ds3_block *b = ds3_block(d);
	const media_sonet_block *line = line_of(d);
	if (c == nullptr || b == nullptr || line == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	w.put(10, &line->ms_opts, sizeof(line->ms_opts));
	w.put(4, &c->pc_opts, sizeof(c->pc_opts));
	w.put(27, &b->md_parms, sizeof(b->md_parms));
	aps_info aps{};
	(void)if_pfe_sonet_aps_info_get(&line->ms_info, &aps);
	w.put(177, &aps, sizeof(aps));
	kassert(!w.full && w.len == len);
	return 1;
}

int
if_pfe_ds3_ifdupdate_tlvs(ifd *d, const ds3_parms *p, pfe_peer *peer)
{
	kassert(d != nullptr && peer != nullptr && p != nullptr);
	return if_ds3_channel_opts(if_ds3_module, d, p->dp_bytes, peer);
}

int
if_pfe_e3_ifdupdate_tlvs(ifd *d, const e3_parms *p, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr || p == nullptr)
		return 0;
	return tdm_opts_send(e3, d, p->ep_bytes, e3_tlv_types, 22, peer);
}

namespace {

int
if_pfe_ds3_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	media_ds3_block *b = ds3_block(d);
	if (b == nullptr)
		return 0;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT)
		if (int e = if_pfe_ds3_ifdupdate_tlvs(d, &b->md_parms, peer))
			return e;
	return tdm_dev_update_tail(d, peer, op);
}

} // namespace

int
if_pfe_e3_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	media_ds3_block *b = ds3_block(d);
	if (b == nullptr)
		return 0;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT)
		if (int e = if_pfe_e3_ifdupdate_tlvs(d, e3_of(b), peer))
			return e;
	return tdm_dev_update_tail(d, peer, op);
}

int
if_pfe_coc12_update(ifd *d, pfe_peer *peer, int)
{
	kassert(peer != nullptr && d != nullptr);
	media_ds3_block *b = ds3_block(d);
	const media_sonet_block *line = line_of(d);
	if (b == nullptr || line == nullptr)
		return 0;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) {
		const sonet_options &o = line->ms_opts;
		if (int e = if_pfe_sonet_ifdupdate(d, &o, 0, peer))
			return e;
		char msg[sizeof(o.so_tx_trace) + 1];
		memcpy(msg, o.so_tx_trace, sizeof(o.so_tx_trace));
		msg[sizeof(msg) - 1] = 0;
		if (int e = if_msg_sonet_set_tx_j1msg(d, msg, peer))
			return e;
		for (uint32_t code : {3u, 4u})
			if (int e = if_pfe_sonet_update_parm(d, &o, code, peer))
				return e;
		if (int e = if_pfe_ds3_ifdupdate_tlvs(d, &b->md_parms, peer))
			return e;
		(void)if_pfe_ifd_update_cos(d, peer);
	}
	if (d->ifd_ifstate == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate, IF_PFE_SUBS_PASS_THRU, d,
	    if_msg_send_dsx_pass_thru);
}

int
if_pfe_coc12ds3_stats_correction(ifd *d)
{
	return if_pfe_queue_stats_correction(d, true);
}

int
if_pfe_coc12ds3_misc_handler(ifd *d, int flag)
{
	if (flag != 0 || if_pfe_ctx(d) == nullptr)
		return EINVAL;
	return if_pfe_coc12ds3_stats_correction(d);
}

namespace {

int
ds3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return tdm_dev_ifdstat(d, op, kind, desc, ds3_block(d) != nullptr);
}

} // namespace

int
if_pfe_ds3e3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return ds3_ifdstat(d, op, kind, desc);
}

int
if_pfe_coc12_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return line_of(d) != nullptr ? ds3_ifdstat(d, op, kind, desc) : -1;
}

int
if_pfe_ds3e3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	const bool base = d != nullptr && (d->ifd_type == 41 || d->ifd_type == 42);
	return tdm_dev_stat(d, op, l, kind, desc, {false, base}, if_pfe_ds3e3_ifdstat);
}

int
if_pfe_coc12_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	return tdm_dev_stat(d, op, l, kind, desc, {true, true}, if_pfe_coc12_ifdstat);
}

namespace {

int
if_pfe_ds3_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Only the first channel of an OC-12 speaks for its APS.
	return tdm_dev_pointchange(d, rq, 14);
}

uint64_t
speed(const tdm_dev_port &p)
{
	return p.kind == E3 ? 34368000 : 44736000;
}

uint32_t
channel_index(const ifd *d, uint32_t port)
{
	if (d->ifd_type == PORT_QE3)
		return port;	// a queuing E3 port is its own channel
	const int ch = if_pfe_ifd_channel_number(d);
	return d->ifd_type == 14 && ch > 0 ? uint32_t(ch) % 3 : 0;
}

void
address(ifd *d, if_pfe_context *c, uint32_t chan)
{
	tdm_dev_address(c, d, chan, 1);
	if (d->ifd_type == PORT_QE3)
		if_pfe_non_channelized_ifd_setup(d, c, chan);
}

// An OC-12's DS3 channel carries its line's SONET block too.
int
line_blocks(ifd *d, if_pfe_context *c)
{
	return d->ifd_type == 14 ? if_pfe_ctlr_mop(&c->pc_media, 39, CTLR_MOP_ALLOC) : 0;
}

void
variant(ifd *d, if_pfe_context *c, bool below_parent)
{
	d->ifd_m.pfe_iflconfig = if_pfe_ds3_iflconfig;
	switch (tdm_dev_port_of(d)->kind) {
	case COC12:
		c->pc_driver = &if_pfe_coc12_driver;
		d->ifd_m.devinfo = if_pfe_coc12_devinfo;
		d->ifd_m.stat = if_pfe_coc12_stat;
		d->ifd_m.ifdupdate = if_pfe_coc12_update;
		if (!below_parent)
			c->pc_misc = if_pfe_coc12ds3_misc_handler;
		break;
	case E3:
		c->pc_driver = &if_pfe_e3_driver;
		d->ifd_m.devinfo = if_pfe_e3_devinfo;
		d->ifd_m.stat = if_pfe_ds3e3_stat;
		d->ifd_m.ifdupdate = if_pfe_e3_ifdupdate;
		break;
	default:
		c->pc_driver = &if_pfe_ds3_driver;
		d->ifd_m.devinfo = if_pfe_ds3_devinfo;
		d->ifd_m.stat = if_pfe_ds3e3_stat;
		break;
	}
}

const tdm_dev_kind ds3_kind = {"if_pfe_ds3", ports, sizeof(ports) / sizeof(ports[0]), 41, 4474,
	speed, channel_index, address, dlci_ports, sizeof(dlci_ports) / sizeof(dlci_ports[0]),
	&if_pfe_ds3_driver, if_pfe_ds3_devinfo, if_pfe_ds3_ifdupdate, if_pfe_ds3_ifdpointchange,
	line_blocks, if_pfe_ds3_ifdconfig, variant, nullptr};

ifd_creator ds3_creators[2];
const char *const ds3_prefixes[2] = {"t3-", "e3-"};

const if_pfe_msg_entry if_pfe_ds3_msg_block[] = {
	{49, 1, "DS3 set uint8"},
	{122, 1, "DS3 set uint16"},
	{IF_MSG_DS3_SET_BOOLEAN, 1, "DS3 set boolean"},
	{IF_MSG_DS3_GET_INFO, 1, "DS3 get info"},
	{52, 1, "DS3 bert config"},
	{IF_MSG_E3_SET_UINT8, 1, "E3 set uint8"},
	{IF_MSG_E3_SET_BOOLEAN, 1, "E3 set boolean"},
	{0, 0, nullptr},
};

} // namespace

ifd_creator &ifd_add_if_pfe_ds3 = ds3_creators[0], &ifd_add_if_pfe_e3 = ds3_creators[1];

void
if_pfe_non_channelized_ifd_setup(ifd *d, if_pfe_context *c, uint32_t port)
{
	// As the engines' header carries a channel.
	c->pc_addr[2] = uint8_t(port >> 2);
	c->pc_addr[3] = uint8_t((port % 4) << 6);
	c->pc_addr[4] = 4;
	c->pc_misc = if_pfe_ctlr_misc_handler;
	(void)d;
}

int
if_pfe_ds3_ifdconfig(ifd *d, int op, const void *rq)
{
	return tdm_dev_ifdconfig(d, op, rq);
}

int
if_pfe_ds3_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

constexpr ifd_create_fn if_pfe_ds3_ifd_add = tdm_dev_creator<ds3_kind>;

int
if_pfe_ds3_attach()
{
	return if_pfe_media_register(ds3_creators, ds3_prefixes, 2, if_pfe_ds3_ifd_add,
	    if_pfe_ds3_msg_block);
}

MEDIA_MODULE(if_pfe_ds3, if_pfe_ds3_attach);

} // namespace kernel

MODULE_VERSION(if_pfe_ds3, 1);
