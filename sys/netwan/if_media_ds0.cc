// The DS0 block of an NxDS0 channel: its options (configuration TLVs 73
// and 74), the T1/E1 card's time-slot record (TLV 191) and the "DS0 get
// info" reply into its state.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

constexpr tdm_opt ds0_opts[] = {
	{201, 0, byte}, {101, 1, boolean}, {102, 2, boolean}, {103, 3, boolean},
	{104, 4, boolean}, {106, 5, boolean}, {105, 6, boolean}, {112, 7, boolean},
	{108, 8, boolean}, {202, 9, byte}, {203, 10, byte}, {204, 11, byte},
	{110, 16, boolean}, {111, 17, boolean}, {107, 0, ignored}, {109, 0, pass_bool},
};

const char *const CONFIG_FN = "if_pfe_mds0_ifdconfig_tlv";

} // namespace

const tdm_medium if_pfe_ds0_media = {"DS0", "DS0", "if_pfe_ds0", CONFIG_FN, CONFIG_FN,
	"if_pfe_mds0_ifdupdate_parm", "if_msg_mds0", ds0_opts, uint8_t(sizeof(ds0_opts) / sizeof(ds0_opts[0])), 73, 74,
	sizeof(ds0_parms), 105, 93, IF_MSG_DS0_SET_BOOLEAN, 0, true};

namespace {

const tdm_medium &ds0 = if_pfe_ds0_media;

constexpr uint16_t ds0_tlv_parms_types[14] = {201, 108, 103, 104, 105, 106, 112, 110, 111, 202,
	203, 204, 102, 101};

constexpr uint16_t TLV_TS_RECORD = 191;

void
store(media_ds0_block *b, const uint8_t *p)
{
	uint8_t *st = b->md_state.ds_bytes;
	for (uint32_t i = 0; i < 3; i++)
		st[i] = uint8_t(be32_get(p + 232 + 4 * i));
	for (uint32_t i = 0; i < 5; i++)
		tdm_store32(st + 4 + 4 * i, p + 244 + 4 * i);
	for (uint32_t i = 0; i < 2; i++)
		tdm_store64(st + 24 + 8 * i, p + 8 + 8 * i);
	memcpy(st + 40, p + 271, 3);
	for (uint32_t i = 0; i < 4; i++)
		tdm_store32(st + 44 + 4 * i, p + 216 + 4 * i);
	memcpy(st + 60, p + 274, 8);
}

// The reply's channel statistics: in it each group's two words come
// before its four counters and the lone words and counters last; the
// block has them first and each group's words after its counters.
void
store_chan(ds0_chan_stats *c, const uint8_t *p)
{
	uint8_t *b = c->dc_bytes;
	for (uint32_t i = 0; i < 2; i++) {
		tdm_store64(b + 8 * i, p + 192 + 8 * i);
		tdm_store32(b + 16 + 4 * i, p + 184 + 4 * i);
	}
	for (uint32_t g = 0; g < 4; g++) {
		const uint8_t *r = p + 24 + 40 * g;
		uint8_t *to = b + 24 + 40 * g;
		for (uint32_t i = 0; i < 4; i++)
			tdm_store64(to + 8 * i, r + 8 + 8 * i);
		for (uint32_t i = 0; i < 2; i++)
			tdm_store32(to + 32 + 4 * i, r + 4 * i);
	}
}

} // namespace

int
if_pfe_mds0_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv)
{
	media_ds0_block *b = rec->media_ds0;
	if (tlv->it_type == TLV_TS_RECORD)
		return tdm_record_tlv("if_pfe_ds0", d, b->md_timeslots, TIMESLOT_REC_LEN, tlv,
		    INPUT_IOCTL_DS0_TS);
	return tdm_opts_config_tlv(ds0, d, b->md_parms.dp_bytes, tlv);
}

uint8_t *
mds0_option_field(ds0_parms *p, uint32_t code)
{
	return tdm_opt_field(ds0, p->dp_bytes, code);
}

int
if_pfe_update_mds0_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	if (!tdm_update_due(d, peer, rec->media_ds0))
		return 0;
	return tdm_opts_send(ds0, d, rec->media_ds0->md_parms.dp_bytes, ds0_tlv_parms_types, 14,
	    peer);
}

int
if_pfe_mds0_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	// Alarms are the T1/E1 block's: only the reply concerns this one.
	if (msg->subtype != IF_MSG_DS0_GET_INFO)
		return 0;
	media_ds0_block *b = rec->media_ds0;
	if_tdm_info_reply(d, msg, uint32_t(index), IF_MSG_DS0_INFO_LEN, "if_pfe_mds0_ifdstat_ipc",
	    "if_msg_mds0_get_info", [b](const uint8_t *p) { store(b, p); });
	return 0;
}

int
if_pfe_ds0_ifdstat_ipc(ifd *d, media_ds0_block *b, ds0_chan_stats *chan, ipc_msg_hdr *msg,
    int index)
{
	if (b == nullptr || msg == nullptr || msg->subtype != IF_MSG_DS0_GET_INFO)
		return 0;
	if_tdm_info_reply(d, msg, uint32_t(index), IF_MSG_DS0_INFO_LEN, "if_pfe_ds0_ifdstat_ipc",
	    "if_msg_ds0_get_info", [b, chan](const uint8_t *p) {
		    store(b, p);
		    memcpy(b->md_state.ds_bytes + 68, p + 208, 8);
		    if (chan != nullptr)
			    store_chan(chan, p);
	    });
	return 0;
}

} // namespace kernel
