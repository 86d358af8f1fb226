// What an "at-" device tells: its device information TLVs, and the full
// state a forwarding engine or PIC is sent when it walks the device's or
// a unit's ifstate record.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_set.h"
#include "netwan/if_tdm_opts.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Reports an "at-" device's state in two forms. if_pfe_atm_devinfo packs options and tables into
// TLVs for a caller that can first ask for the size with a null buffer. if_pfe_atm_ifdupdate sends
// a peer the line options in a fixed order, the two ATM booleans and the class-of-service words,
// then walks the sub-records on the device's ifstate. if_pfe_atm_ifl_update walks those of a unit
// and asks for acknowledgement of queued VC index clears, on which the return of the indexes
// depends. Both flush the peer at the end.
enum : uint16_t {
	INFO_TRACE = 4, INFO_SONET = 10, INFO_T3 = 27, INFO_E3 = 48, INFO_VPIS = 21,
	INFO_RED = 101, INFO_BOOLS = 22, INFO_APS = 177, INFO_DSL = 122, INFO_SHDSL = 149,
};
constexpr uint32_t E3_INFO_LEN = 23;
constexpr uint32_t IFD_OPTIONS_SENT = 0x4000;
// SONET options sent again after the class-of-service words.
const uint32_t sonet_late_options[] = {3, 4};

// The line options an ATM port's engine takes, in the order they go. The
// framing and checksum options of the packet media stay out: cells carry
// neither. SONET options 3 and 4 follow the class-of-service words, 32 is
// never sent and 34 asks for the link to go down. T3 options 101 and 103
// and E3 options 11 and 13 travel as the two ATM booleans instead.
const uint16_t sonet_atm_tlv_types[26] = {109, 1, 2, 105, 106, 101, 103, 104, 102, 107, 108,
	110, 7, 8, 9, 11, 14, 16, 15, 10, 12, 13, 114, 115, 20, 23};
// The sizes of these arrays are written out and the senders go through the full size, so a size
// larger than its list would send the zero-filled rest as option 0.
const uint16_t e3_atm_tlv_types[16] = {51, 21, 15, 16, 52, 54, 55, 53, 17, 18, 57, 58, 56, 59,
	60, 27};
const uint16_t t3_atm_tlv_types[21] = {110, 112, 111, 201, 105, 106, 202, 204, 205, 203, 107,
	108, 118, 116, 117, 207, 208, 206, 209, 301, 115};
const uint32_t dsl_atm_tlv_types[] = {DSL_OPT_51, DSL_OPT_MODE};
const uint32_t shdsl_atm_tlv_types[] = {101, 102, 103, 104, 105, 201, 202, 203, 204, 205};

atm_pfe_device *
dev_of(const ifd *d)
{
	return if_pfe_atm_area(d) != nullptr ? reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))
	    : nullptr;
}

// Size of a TLV: a 4-byte header plus the value, padded to a multiple of four. The 23-byte E3
// block takes (4 + 23 + 3) & ~3 = 28 bytes, and a 24-byte value takes 28 as well.
constexpr uint32_t
tlv_step(uint32_t vlen)
{
	return (4 + vlen + 3) & ~3u;
}

uint32_t
red_len(const atm_pfe_device *a)
{
	return a->ad_red != nullptr ? tlv_step(atm_red_table_len(a->ad_red->rt_count)) : 0;
}

// Sends the options of the port's own medium and stops at the first error, by which time the peer
// may have been given some of them.
int
media_options(ifd *d, atm_pfe_area *a, pfe_peer *peer)
{
	const uint16_t pt = d->ifd_type;
	if (atm_sonet_port(pt)) {
		for (uint16_t o : sonet_atm_tlv_types)
			if (int e = if_pfe_sonet_update_parm(d, &a->aa_sonet, o, peer))
				return e;
		return if_msg_sonet_set_trigger(d, a->aa_sonet.so_triggers, peer);
	}
	if (pt == ATM_PT_E3)
		return tdm_opts_send(if_e3_module, d, a->aa_e3.eo_bytes, e3_atm_tlv_types,
		    sizeof(e3_atm_tlv_types) / sizeof(e3_atm_tlv_types[0]), peer);
	if (pt == ATM_PT_T3)
		return tdm_opts_send(if_ds3_module, d, a->aa_t3.to_bytes, t3_atm_tlv_types,
		    sizeof(t3_atm_tlv_types) / sizeof(t3_atm_tlv_types[0]), peer);
	if (pt == ATM_PT_ADSL) {
		for (uint32_t o : dsl_atm_tlv_types)
			if (int e = if_pfe_dsl_update_parm(d, &a->aa_dsl, o, peer))
				return e;
	} else if (atm_shdsl_port(pt)) {
		for (uint32_t o : shdsl_atm_tlv_types)
			if (int e = if_pfe_shdsl_update_parm(d, &a->aa_shdsl, o, peer))
				return e;
	}
	return 0;
}

} // namespace

int
if_msg_atm_set_boolean_cmd(ifd *d, uint32_t id, uint32_t option, uint8_t value, pfe_peer *peer)
{
	int error;
	uint8_t *p = if_msg_media_build(d, peer, IF_MSG_ATM_SET_BOOLEAN,
	    IF_MSG_ATM_SET_BOOLEAN_LEN, &error);
	if (p == nullptr)
		return error;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s:(%s) #%d id %d, %d = %d\n", "if_msg_atm_set_boolean_cmd",
		    d->ifd_name, int(d->ifd_index), int(id), int(option), int(value));
	// The body is three big-endian words at 0, 4 and 8 and the value at 12, so
	// IF_MSG_ATM_SET_BOOLEAN_LEN has to cover at least 13 bytes.
	be32_put(p, d->ifd_index);
	be32_put(p + 4, id);
	be32_put(p + 8, option);
	p[12] = value;
	return peer_send(peer, p);
}

int
if_pfe_atm_devinfo(ifd *d, void *buf)
{
	atm_pfe_device *a = dev_of(d);
	if (a == nullptr)
		return EINVAL;
	const bool sonet = atm_sonet_port(d->ifd_type);
	// Worked out apart from the writes below, so a TLV added, dropped or resized there needs a
	// change here too; the assertion at the end compares the two. The generation, the RED table
	// and the SONET test match the three conditional writes.
	const uint32_t len = (a->ad_gen ? ATM_DEVINFO_GEN2 : ATM_DEVINFO_GEN1) + red_len(a) +
	    (sonet ? 44 : 24);
	// A null buffer asks for the size only. A filled buffer returns 1, not the length.
	if (buf == nullptr)
		return int(len);
	atm_pfe_area *ar = &a->area;
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	w.put(INFO_TRACE, &a->ctx.pc_opts, sizeof(a->ctx.pc_opts));
	w.put(INFO_SONET, &ar->aa_sonet, sizeof(ar->aa_sonet));
	w.put(INFO_T3, &ar->aa_t3, sizeof(ar->aa_t3));
	w.put(INFO_E3, &ar->aa_e3, E3_INFO_LEN);
	if (a->ad_gen == 0) {
		// First-generation cards only. The count is copied with memcpy and so stays in host byte
		// order.
		if (uint8_t *p = w.open(INFO_VPIS, sizeof(atm_vpi_table))) {
			p[0] = ar->aa_vpi_mode;
			p[1] = 0;
			memcpy(p + 2, &ar->aa_vpi_count, 2);
			memcpy(p + 4, ar->aa_vpis, sizeof(ar->aa_vpis));
		}
	}
	if (a->ad_red != nullptr)
		w.put(INFO_RED, a->ad_red, atm_red_table_len(a->ad_red->rt_count));
	// The pair goes out in reverse, with aa_bool2 in byte 0.
	const uint8_t bools[2] = {ar->aa_bool2, ar->aa_bool1};
	w.put(INFO_BOOLS, bools, sizeof(bools));
	if (sonet) {
		aps_info aps{};
		(void)if_pfe_sonet_aps_info_get(&a->stats.as_sonet, &aps);
		w.put(INFO_APS, &aps, sizeof(aps));
	}
	w.put(INFO_DSL, &ar->aa_dsl, sizeof(ar->aa_dsl));
	w.put(INFO_SHDSL, &ar->aa_shdsl, sizeof(ar->aa_shdsl));
	kassert(!w.full && w.len == len);
	return 1;
}

// Not fatal: the update is refused and the first such one told.
int
if_pfe_atm_no_peer(const char *what)
{
	// One flag serves the device and unit updates, so only the first refusal of either is logged.
	static bool told;
	if (!told) {
		told = true;
		kern_log(LOG_ERR, "if_pfe_atm: update without %s\n", what);
	}
	return EINVAL;
}

int
if_pfe_atm_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr || d == nullptr)
		return if_pfe_atm_no_peer(peer == nullptr ? "peer" : "device");
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr)
		return ENOENT;
	// Without this flag the options, booleans and class-of-service words are skipped, and only the
	// ifstate sub-records are walked.
	if (d->ifd_ifflags & IFD_OPTIONS_SENT) {
		if (int e = media_options(d, a, peer))
			return e;
		if (int e = if_msg_atm_set_boolean_cmd(d, 0, 1, a->aa_bool1, peer))
			return e;
		if (int e = if_msg_atm_set_boolean_cmd(d, 0, 2, a->aa_bool2, peer))
			return e;
		if (int e = if_pfe_ifd_update_cos(d, peer))
			return e;
		if (atm_sonet_port(d->ifd_type)) {
			for (uint32_t o : sonet_late_options)
				if (int e = if_pfe_sonet_update_parm(d, &a->aa_sonet, o, peer))
					return e;
		}
	}
	if (d->ifd_ifstate != nullptr) {
		if (int e = peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate,
		    IF_PFE_SUBS_PASS_THRU, d, if_msg_send_sonet_pass_thru))
			return e;
		if (int e = peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate,
		    ATM_SUBS_IOCTL, d, if_msg_atm_ioctl_update))
			return e;
	}
	// Reached only when each step before it succeeded; an error returns without this flush.
	return peer_flush(peer);
}

// Called for the records queued by atm_delayed_clear_vcindex. It sends nothing itself; the
// acknowledgement it asks for holds back if_msg_ifl_atm_ioctl_alldone, which frees the index.
int
if_msg_ifl_atm_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *r = reinterpret_cast<const atm_vcindex_clear *>(node);
	// The index goes back only once every peer has taken the close before it.
	if (a != nullptr && r != nullptr && r->vc_op == 1)
		peer_set_ack_required(a->peer);
	return 0;
}

int
if_pfe_atm_ifl_update(ifl *l, int, pfe_peer *peer)
{
	if (peer == nullptr || l == nullptr)
		return if_pfe_atm_no_peer(peer == nullptr ? "peer" : "unit");
	if (l->ifl_ifstate != nullptr) {
		if (int e = peer_ifs_substruct_update_with_args(peer, l->ifl_ifstate,
		    ATM_SUBS_VCINDEX, l, if_msg_ifl_atm_ioctl_update))
			return e;
	}
	return peer_flush(peer);
}

int
if_pfe_atm_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	if (if_pfe_atm_area(d) == nullptr)
		return EINVAL;
	// Ports other than SONET accept the request and do nothing.
	return atm_sonet_port(d->ifd_type) ? if_pfe_ifdpointchange(d, rq) : 0;
}

} // namespace kernel
