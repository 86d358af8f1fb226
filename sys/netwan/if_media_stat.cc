// What readers get of a device's media-level blocks: the statistics TLVs
// (counters, then state) with their clear, and the device information
// TLVs (the options of each block), each block in record order.

#include "netwan/if_ctlr_media.h"

#include "net/if_gen.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint16_t {
	TLV_ADDR = 5, TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7, TLV_SONET_INFO = 11,
	TLV_SONET = 12, TLV_SONET_BASE = 13, TLV_DS3_STATE = 28, TLV_DS3 = 29, TLV_DS3_BASE = 30,
	TLV_DS1_STATE = 53, TLV_DS1 = 54, TLV_DS1_BASE = 55, TLV_DS0_STATE = 75, TLV_DS0 = 76,
	TLV_DS0_BASE = 77, TLV_QUEUES = 110, TLV_CHASSIS_Q = 119, TLV_INGRESS_Q = 171,
	TLV_APSG_STATS = 178,
};
enum : uint16_t {
	INFO_OPTS = 4, INFO_SONET = 10, INFO_APS = 177, INFO_APSG = 170, INFO_DS3 = 27,
	INFO_DS1 = 52, INFO_DS1_TS = 192, INFO_DS0 = 74, INFO_DS0_TS = 191, INFO_BR = 126,
};

bool
is_controller(const ifd *d)
{
	return d->ifd_encaps == IFD_ENCAPS_CONTROLLER;
}

// The group of a root channelised OC-12, OC-3 or STM-1 controller.
bool
aps_root(const ifd *d)
{
	return d->ifd_level == 0 && is_controller(d) && pfe_type_in(d->ifd_type, {46, 66, 47});
}

apsg_info *
aps_group(ifd *d, const if_ctlr_media_rec *rec)
{
	if (!aps_root(d) || rec->media_sonet == nullptr || rec->media_sonet->ms_apsg == nullptr)
		return nullptr;
	int working = 0;
	return if_pfe_sonet_apsg_lookup_by_ifd(d, &working);
}

bool
queue_items_port(uint16_t t)
{
	return pfe_type_in(t, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 77, 85, 88,
	    89, 91, 92, 93, 94, 95});
}

// The channel statistics TLV of a T1/E1 channel (its cleared copy the
// next type), or 0.
uint16_t
chan_tlv(const ifd *d)
{
	switch (if_pfe_ds1_variant(d->ifd_type)) {
	case ds1_variant::ce1: return 80;
	case ds1_variant::ct3: return 56;
	case ds1_variant::coc3: return 59;
	case ds1_variant::plain: return 0;
	}
	return 0;
}

// A DS0 bundle of a T3's T1 or of an E1 keeps channel statistics.
bool
ds0_bundle(const ifd *d)
{
	return d->ifd_type == 33 || d->ifd_type == 35;
}

bool
put_counters_part(tlv_writer &w, ifd *d, if_pfe_context *c, if_ctlr_media_rec *rec)
{
	if (!is_controller(d)) {
		put_counters(w, TLV_COUNTERS, c->pc_cur);
		put_counters(w, TLV_COUNTERS_BASE, c->pc_saved);
		if (!put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress))
			return false;
		if (queue_items_port(d->ifd_type) &&
		    !put_queue_pair(w, TLV_CHASSIS_Q, c->pc_cur.pc_chassis, c->pc_saved.pc_chassis))
			return false;
		if (!put_queue_pair(w, TLV_INGRESS_Q, c->pc_cur.pc_ingress, c->pc_saved.pc_ingress))
			return false;
	}
	if (media_sonet_block *b = rec->media_sonet) {
		w.put(TLV_SONET, &b->ms_cur, sizeof(b->ms_cur));
		w.put(TLV_SONET_BASE, &b->ms_base, sizeof(b->ms_base));
		if (apsg_info *g = aps_group(d, rec))
			w.put(TLV_APSG_STATS, &g->ag_stats, sizeof(g->ag_stats));
	}
	if (media_ds3_block *b = rec->media_ds3) {
		w.put(TLV_DS3, &b->md_cur, sizeof(b->md_cur));
		w.put(TLV_DS3_BASE, &b->md_base, sizeof(b->md_base));
	}
	if (media_ds1_block *b = rec->media_ds1) {
		w.put(TLV_DS1, &b->md_rec.dr_cur, sizeof(b->md_rec.dr_cur));
		w.put(TLV_DS1_BASE, &b->md_rec.dr_base, sizeof(b->md_rec.dr_base));
		if (uint16_t t = chan_tlv(d)) {
			w.put(t, &b->md_chan, sizeof(b->md_chan));
			w.put(uint16_t(t + 1), &b->md_chan_base, sizeof(b->md_chan_base));
		}
	}
	if (media_ds0_block *b = rec->media_ds0) {
		w.put(TLV_DS0, &b->md_cur, sizeof(b->md_cur));
		w.put(TLV_DS0_BASE, &b->md_base, sizeof(b->md_base));
		if (ds0_bundle(d)) {
			w.put(78, &b->md_chan, sizeof(b->md_chan));
			w.put(79, &b->md_chan_base, sizeof(b->md_chan_base));
		}
	}
	put_encap_stats(w, d);
	return true;
}

void
put_state_part(tlv_writer &w, const if_pfe_context *c, const if_ctlr_media_rec *rec)
{
	w.put(TLV_ADDR, c->pc_addr, sizeof(c->pc_addr));
	if (const media_sonet_block *b = rec->media_sonet)
		w.put(TLV_SONET_INFO, &b->ms_info, sizeof(b->ms_info));
	if (const media_ds3_block *b = rec->media_ds3)
		w.put(TLV_DS3_STATE, &b->md_state, sizeof(b->md_state));
	if (const media_ds1_block *b = rec->media_ds1)
		w.put(TLV_DS1_STATE, &b->md_rec.dr_state, sizeof(b->md_rec.dr_state));
	if (const media_ds0_block *b = rec->media_ds0)
		w.put(TLV_DS0_STATE, &b->md_state, sizeof(b->md_state));
}

void
clear(ifd *d, if_pfe_context *c, if_ctlr_media_rec *rec)
{
	if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
	if (media_sonet_block *b = rec->media_sonet)
		b->ms_base = b->ms_cur;
	if (media_ds3_block *b = rec->media_ds3)
		b->md_base = b->md_cur;
	if (media_ds1_block *b = rec->media_ds1) {
		b->md_rec.dr_base = b->md_rec.dr_cur;
		b->md_chan_base = b->md_chan;
	}
	if (media_ds0_block *b = rec->media_ds0) {
		b->md_base = b->md_cur;
		b->md_chan_base = b->md_chan;
	}
	if (apsg_info *g = aps_group(d, rec))
		memset(&g->ag_stats, 0, sizeof(g->ag_stats));
	if_pfe_clear_encap_stats(d);
}

} // namespace

int
if_pfe_media_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	if (rec == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_media_ifdstat: %s #%d\n", d->ifd_name, int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if_pfe_context *c = if_pfe_ctx(d);
	if (c->pc_stat_tlv == nullptr)
		return -1;
	return stat_tlvs_op(d, "if_pfe_media_ifdstat", c, op, desc, [d, c, rec] { clear(d, c, rec); },
	    [d, c, rec](tlv_writer &w, uint32_t *stats) {
		    if (!put_counters_part(w, d, c, rec))
			    return false;
		    *stats = w.len;
		    put_state_part(w, c, rec);
		    return true;
	    });
}

int
if_pfe_cntlr_rep_info(ifd *d, if_info *info, uint32_t offset)
{
	// The backup learns a channel's scheduler group from the master.
	if (!peer_re_process() || d == nullptr || is_controller(d))
		return 0;
	const ifc *chans = if_pfe_ifc_of(d);
	if (chans == nullptr || chans->ifc_unit_bitstr == nullptr)
		return 0;
	const if_obj_entry e = {IF_OBJ_SCHED_IFD, 0, uint32_t(int32_t(int8_t(chans->ifc_groups[0].grp)))};
	return int(if_info_obj_index(info, 1, &e, offset));
}

int
if_pfe_media_devinfo(ifd *d, void *buf)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return buf == nullptr ? 0 : EINVAL;
	const if_ctlr_media_rec *rec = c->pc_media;
	if (rec == nullptr)
		return 0;
	const bool group = rec->media_sonet != nullptr && aps_root(d);
	const uint32_t len = 44 + (rec->media_sonet != nullptr ? (group ? 288 : 244) : 0) +
	    (rec->media_ds3 != nullptr ? 32 : 0) + (rec->media_ds1 != nullptr ? 104 : 0) +
	    (rec->media_ds0 != nullptr ? 92 : 0) + (rec->media_br != nullptr ? 8 : 0);
	const uint32_t rep = uint32_t(if_pfe_cntlr_rep_info(d, nullptr, 0));
	if (buf == nullptr)
		return int(len + rep);
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	w.put(INFO_OPTS, &c->pc_opts, sizeof(c->pc_opts));
	if (const media_sonet_block *b = rec->media_sonet) {
		w.put(INFO_SONET, &b->ms_opts, sizeof(b->ms_opts));
		aps_info aps{};
		(void)if_pfe_sonet_aps_info_get(&b->ms_info, &aps);
		w.put(INFO_APS, &aps, sizeof(aps));
		if (group) {
			apsg_conf conf{};
			if (b->ms_apsg != nullptr)
				conf = *b->ms_apsg;
			w.put(INFO_APSG, &conf, sizeof(conf));
		}
	}
	if (const media_ds3_block *b = rec->media_ds3)
		w.put(INFO_DS3, &b->md_parms, sizeof(b->md_parms));
	if (const media_ds1_block *b = rec->media_ds1) {
		w.put(INFO_DS1, &b->md_parms, sizeof(b->md_parms));
		w.put(INFO_DS1_TS, b->md_timeslots, sizeof(b->md_timeslots));
	}
	if (const media_ds0_block *b = rec->media_ds0) {
		w.put(INFO_DS0, &b->md_parms, sizeof(b->md_parms));
		w.put(INFO_DS0_TS, b->md_timeslots, sizeof(b->md_timeslots));
	}
	if (const media_br_block *b = rec->media_br)
		w.put(INFO_BR, b->mb_opts, sizeof(b->mb_opts));
	kassert(!w.full && w.len == len);
	if (rep != 0) {
		if_info area = {static_cast<uint8_t *>(buf), uint16_t(len), IFINFO_TLVS};
		(void)if_pfe_cntlr_rep_info(d, &area, len);
	}
	return 1;
}

} // namespace kernel
