// The statistics block of an Ethernet port as the readers get it: the
// statistics TLVs (MAC counters, traffic counters, queue counters, the
// SONET counters of a WAN-PHY port, the spanning-tree counters) followed
// by the information TLVs (location, the port's state, the SONET state),
// written into the port's statistics buffer; and the counter correction of
// port type 50, whose traffic counters are rebuilt from its queues.

#include "netl2/if_pfe_ge.h"
#include "net/if_stats.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
put_chassis_pair(tlv_writer &w, const if_pfe_qarray *cur, const if_pfe_qarray *base)
{
	if (cur == nullptr || base == nullptr)
		return true;	// a port without chassis queues
	return put_queue_pair(w, GE_TLV_CHASSIS_Q, cur, base);
}

// The location record: the FPC slot's bit (big-endian), the port's offset
// and kind (port type 24: eight channels a port, kind 2).
void
put_location(tlv_writer &w, const ifd *d)
{
	uint8_t loc[6];
	be16_put(loc, d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0);
	const uint16_t offset = uint16_t(ge_port_offset(d)), kind = d->ifd_type == 24 ? 2 : 0;
	memcpy(loc + 2, &offset, 2);
	memcpy(loc + 4, &kind, 2);
	w.put(GE_TLV_ADDR, loc, sizeof(loc));
}

} // namespace

uint32_t
if_pfe_ge_stat_buffer_len(uint16_t t)
{
	uint32_t len = 10172;
	if (pfe_type_in(t, {50, 77, 81, 82, 83, 84, 88, 90, 99}))
		len = 17388;
	else if (pfe_type_in(t, {86, 89, 101}))
		len = 22148;
	if (pfe_type_in(t, {82, 84, 99}))
		len += 3608;
	return len;
}

int
if_pfe_ge_stat_tlvs(ifd *d, uint32_t *stat_len, uint32_t *info_len)
{
	if_pfe_context *c = if_pfe_ctx(d);
	ge_state *st = ge_state_of(d);
	if (c == nullptr || st == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	tlv_writer w{static_cast<uint8_t *>(c->pc_stat_tlv), c->pc_stat_tlv_len};
	const if_pfe_counters &cur = c->pc_cur, &base = c->pc_saved;
	w.put(GE_TLV_MAC, &st->gs_mac_cur, sizeof(st->gs_mac_cur));
	put_counters(w, GE_TLV_COUNTERS, cur);
	w.put(GE_TLV_MAC_BASE, &st->gs_mac_base, sizeof(st->gs_mac_base));
	put_counters(w, GE_TLV_COUNTERS_BASE, base);
	if (!put_queue_pair(w, GE_TLV_QUEUES, cur.pc_egress, base.pc_egress) ||
	    !put_queue_pair(w, GE_TLV_REMAINING_Q, cur.pc_remaining, base.pc_remaining) ||
	    !put_queue_pair(w, GE_TLV_INGRESS_Q, cur.pc_ingress, base.pc_ingress))
		return -1;
	put_lsi_pair(w, cur, base);
	if (pfe_type_in(d->ifd_type, {50, 77, 82, 84, 88, 89, 99}) &&
	    !put_chassis_pair(w, cur.pc_chassis, base.pc_chassis))
		return -1;
	if (st->gs_sonet != nullptr) {
		w.put(GE_TLV_SONET, &st->gs_sonet->ss_cur, sizeof(st->gs_sonet->ss_cur));
		w.put(GE_TLV_SONET_BASE, &st->gs_sonet->ss_base, sizeof(st->gs_sonet->ss_base));
	}
	put_stp_traffic_stats(w, st->gs_stp_index);
	const uint32_t stats = w.len;
	put_location(w, d);
	w.put(GE_TLV_STATE, st, GE_STATE_HEAD_LEN);
	if (st->gs_sonet != nullptr)
		w.put(GE_TLV_SONET_INFO, &st->gs_sonet->ss_info, sizeof(st->gs_sonet->ss_info));
	if (w.full) {
		// The buffer is sized by port type for its queues: a block that
		// outgrows it is refused, never written past its end.
		kern_log(LOG_ERR, "%s: statistics block larger than its buffer (%u bytes)\n",
		    d->ifd_name, unsigned(w.room));
		return -1;
	}
	if_pfe_check_tlv_buffer_overflow("if_pfe_ge_ifdstat", c, w.len);
	*stat_len = stats;
	*info_len = w.len - stats;
	return 0;
}

// ----- port type 50

int
if_pfe_hge_stats_correction(ifd *d)
{
	return if_pfe_queue_stats_correction(d, true);
}

int
if_pfe_hge_misc_handler(ifd *d, int flag)
{
	if (flag != 0)
		return EINVAL;
	return if_pfe_hge_stats_correction(d);
}

} // namespace kernel
