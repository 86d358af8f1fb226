// The T1/E1 block of a channelised port or channel: its options
// (configuration TLVs 51 and 52), its time-slot map (TLV 58, applied to
// the device's speed) and the T1/E1 card's time-slot record (TLV 192),
// sent to the engines in the E1 or T1 order.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_set.h"
#include "netwan/if_tdm_opts.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_type_set.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

constexpr tdm_opt ds1_opts[] = {
	{201, 0, byte}, {202, 1, byte}, {203, 2, byte}, {204, 3, byte}, {205, 4, byte},
	{210, 5, byte}, {211, 6, byte}, {101, 7, boolean}, {102, 8, boolean}, {103, 9, boolean},
	{104, 10, boolean}, {106, 11, boolean}, {105, 12, boolean}, {113, 13, boolean},
	{108, 14, boolean}, {110, 15, boolean}, {206, 16, byte}, {207, 17, byte},
	{208, 18, byte}, {111, 28, boolean}, {112, 29, boolean},
	{107, 0, ignored}, {109, 0, pass_bool}, {209, 0, pass_byte},
};

} // namespace

const tdm_medium if_pfe_ds1_media = {"DS1", "DS1", "if_pfe_ds1", "if_pfe_ds1", "if_pfe_ds1",
	"if_pfe_mds1_ifdupdate_ds1_parm", "if_msg_mds1", ds1_opts,
	uint8_t(sizeof(ds1_opts) / sizeof(ds1_opts[0])), 51, 52, sizeof(ds1_parms), 105,
	IF_MSG_DS1_SET_UINT8, IF_MSG_DS1_SET_BOOLEAN, 0, false};
// The T1/E1 module keeps the same record under its own names.
const tdm_medium if_ds1_module = {"DS1", "E1", "if_pfe_ds1", "if_pfe_ds1ct3", "if_pfe_ds1",
	"if_pfe_ds1_ifdupdate_ds1_parm", "if_msg_ds1", ds1_opts,
	uint8_t(sizeof(ds1_opts) / sizeof(ds1_opts[0])), 51, 52, sizeof(ds1_parms), 105,
	IF_MSG_DS1_SET_UINT8, IF_MSG_DS1_SET_BOOLEAN, 0, false};

namespace {

const tdm_medium &ds1 = if_pfe_ds1_media;

constexpr uint16_t e1_tlv_types[10] = {201, 202, 105, 106, 113, 111, 112, 207, 208, 206};
constexpr uint16_t e1_leaf_tlv_types[15] = {103, 201, 202, 108, 104, 105, 106, 113, 111, 112,
	207, 208, 206, 102, 101};
constexpr uint16_t t1_tlv_parms_types[15] = {205, 203, 110, 201, 202, 105, 106, 113, 111, 112,
	207, 208, 206, 210, 211};
constexpr uint16_t t1_leaf_tlv_types[21] = {205, 204, 203, 110, 103, 201, 202, 108, 104, 105,
	106, 113, 111, 112, 207, 208, 206, 102, 101, 210, 211};

constexpr uint32_t TS_CONTROL_AT = 20, TS_MASK_AT = 24;
constexpr uint16_t TLV_TIMESLOTS = 58, TLV_TS_RECORD = 192;
constexpr uint16_t IF_MSG_DS1_SET_TIMESLOT = 83;
constexpr uint32_t TS_RECORD_TLV_LEN = TIMESLOT_REC_LEN;

bool
e1_port(uint16_t t)
{
	return pfe_type_in(t, {45, 48, 92, 95});
}

bool
root(const ifd *d)
{
	return d->ifd_controller == nullptr || d->ifd_encaps == IFD_ENCAPS_CONTROLLER;
}

constexpr uint16_t media_speed_fixed[] = {17, 18, 19, 25, 32, 34, 43, 45, 48, 74, 92, 95};

int
timeslots(ifd *d, uint8_t *rec, const uint8_t *v, uint32_t len,
    int (*apply)(ifd *, uint32_t, uint32_t))
{
	uint32_t control = host32_get(rec + TS_CONTROL_AT), mask = host32_get(rec + TS_MASK_AT);
	bool seen = false;
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t code, value;
		memcpy(&code, v + i, 2);
		memcpy(&value, v + i + 2, 2);
		switch (code) {
		case 0: control = value; break;
		case 1: mask = (mask & 0xffff) | uint32_t(value) << 16; break;
		case 2: mask = (mask & 0xffff0000u) | value; break;
		default:
			kern_log(LOG_WARNING, "if_pfe_ds1: Unknown Timeslot TLV opcode %u (%s)\n",
			    unsigned(code), d->ifd_name);
			continue;
		}
		seen = true;
	}
	if (!seen)
		return 0;
	// A map refused leaves the one before.
	if (int e = apply(d, control, mask))
		return e;
	memcpy(rec + TS_CONTROL_AT, &control, 4);
	memcpy(rec + TS_MASK_AT, &mask, 4);
	return 0;
}

} // namespace

int
if_ds1_send_ts(ifd *d, const uint8_t *rec, const char *fn, pfe_peer *peer)
{
	const uint32_t control = host32_get(rec + TS_CONTROL_AT), mask = host32_get(rec + TS_MASK_AT);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d control %u mask 0x%x\n", fn, d->ifd_name,
		    int(d->ifd_index), unsigned(control), unsigned(mask));
	int error;
	uint8_t *p = if_msg_media_build(d, peer, IF_MSG_DS1_SET_TIMESLOT, IF_MSG_MEDIA_SET_LEN,
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, control);
	be32_put(p + 8, mask);
	return peer_send(peer, p);
}

namespace {

int
send_codes(const tdm_medium &m, ifd *d, const uint8_t *rec, const uint16_t *codes, size_t n,
    pfe_peer *peer)
{
	for (size_t i = 0; i < n; i++) {
		if (!if_pfe_ds1_send_tlv(d, codes[i]))
			continue;
		if (int e = tdm_opt_send(m, d, rec, codes[i], peer))
			return e;
	}
	return 0;
}

// Where the speed is the line's whatever the map, per caller.
bool
in(uint16_t t, const uint16_t *l, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (l[i] == t)
			return true;
	return false;
}

} // namespace

int
if_ds1_channel_opts(const tdm_medium &m, ifd *d, const uint8_t *rec, bool e1, pfe_peer *peer)
{
	if (int e = e1 ? tdm_opts_send(m, d, rec, e1_leaf_tlv_types, 15, peer) :
			 send_codes(m, d, rec, t1_leaf_tlv_types, 21, peer))
		return e;
	return 0;
}

int
if_ds1_apply_ts(ifd *d, uint32_t control, uint32_t mask, const uint16_t *fixed, size_t nfixed,
    const char *fn)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d control %u mask 0x%x\n", fn, d->ifd_name,
		    int(d->ifd_index), unsigned(control), unsigned(mask));
	// A T1 has 24 time slots, an E1 31.
	const bool e1 = pfe_type_in(d->ifd_type, {18, 25, 34, 35, 45, 48, 92, 95});
	const uint32_t slots_max = e1 ? 31 : 24;
	if (mask >> slots_max) {
		kern_log(LOG_ERR, "%s: %s time-slot mask 0x%x past %u slots\n", fn, d->ifd_name,
		    unsigned(mask), unsigned(slots_max));
		return EINVAL;
	}
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (!in(d->ifd_type, fixed, nfixed)) {
		const uint32_t slots = uint32_t(__builtin_popcount(mask));
		if (slots == 0) {
			kern_log(LOG_ERR, "%s: %s invalid port type %u\n", fn, d->ifd_name,
			    unsigned(d->ifd_type));
			return EINVAL;
		}
		if_pfe_ifd_set_speed(d, 64000ull * slots);
	}
	ifd_change(d, 4);
	return 0;
}

int
if_ds1_ts_tlv(ifd *d, uint8_t *rec, const if_tlv *tlv, int (*apply)(ifd *, uint32_t, uint32_t))
{
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	return timeslots(d, rec, reinterpret_cast<const uint8_t *>(tlv + 1), len, apply);
}

bool
if_pfe_ds1_send_tlv(const ifd *d, uint32_t code)
{
	if (code != 210 && code != 211)
		return true;
	// Only a channel T1 of a channelised DS1 port outside a QCDS1 port.
	const ifd *p = d->ifd_controller;
	return d->ifd_type == 43 && p != nullptr && d->ifd_encaps != IFD_ENCAPS_CONTROLLER &&
	    p->ifd_type != 74;
}

int
if_msg_mds1_set_ts(ifd *d, uint32_t control, uint32_t mask)
{
	return if_ds1_apply_ts(d, control, mask, media_speed_fixed,
	    sizeof(media_speed_fixed) / sizeof(media_speed_fixed[0]), "if_msg_mds1_set_ts");
}

int
if_pfe_mds1_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv)
{
	media_ds1_block *b = rec->media_ds1;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	switch (tlv->it_type) {
	case TLV_TIMESLOTS:
		return timeslots(d, b->md_parms.dp_bytes, v, len, if_msg_mds1_set_ts);
	case TLV_TS_RECORD:
		return tdm_record_tlv("if_pfe_ds1", d, b->md_timeslots, TS_RECORD_TLV_LEN, tlv,
		    INPUT_IOCTL_DS1_TS);
	default:
		return tdm_opts_config_tlv(ds1, d, b->md_parms.dp_bytes, tlv);
	}
}

uint8_t *
mds1_option_field(ds1_parms *p, uint32_t code)
{
	return tdm_opt_field(ds1, p->dp_bytes, code);
}

int
if_pfe_update_mds1_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	if (!tdm_update_due(d, peer, rec->media_ds1))
		return 0;
	const uint8_t *parms = rec->media_ds1->md_parms.dp_bytes;
	const bool e1 = e1_port(d->ifd_type), is_root = root(d);
	if (is_root)
		return e1 ? tdm_opts_send(ds1, d, parms, e1_tlv_types, 10, peer) :
			    send_codes(ds1, d, parms, t1_tlv_parms_types, 15, peer);
	if (int e = if_ds1_channel_opts(ds1, d, parms, e1, peer))
		return e;
	return if_ds1_send_ts(d, parms, "if_msg_mds1_update_ts", peer);
}

} // namespace kernel
