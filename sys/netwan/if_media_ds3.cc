// The T3/E3 block of a channelised port: its options (configuration
// TLVs 26 and 27, sent to the engines in a fixed order), its alarm word
// and the "DS3 get info" reply into its state and statistics.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

constexpr tdm_opt ds3_opts[] = {
	{201, 0, byte}, {101, 1, boolean}, {102, 2, boolean}, {103, 3, boolean},
	{104, 4, boolean}, {105, 5, boolean}, {106, 6, boolean}, {110, 7, boolean},
	{111, 8, boolean}, {202, 9, byte}, {112, 10, boolean}, {115, 11, boolean},
	{108, 12, boolean}, {107, 13, boolean}, {118, 14, boolean}, {207, 15, byte},
	{203, 16, byte}, {204, 17, byte}, {205, 18, byte}, {208, 19, byte}, {206, 20, byte},
	{209, 21, byte}, {116, 22, boolean}, {117, 23, boolean}, {301, 26, u16},
	{109, 0, ignored}, {113, 0, pass_bool}, {114, 0, pass_bool},
};

} // namespace

const tdm_medium if_pfe_ds3_media = {"DS3", "DS3", "if_pfe_ds3", "if_pfe_ds3", "if_pfe_ds3",
	"if_pfe_mds3_update_parm", "if_msg_mds3", ds3_opts,
	uint8_t(sizeof(ds3_opts) / sizeof(ds3_opts[0])), 26, 27, sizeof(ds3_parms), 107, 49,
	IF_MSG_DS3_SET_BOOLEAN, 122, false};
// The T3/E3 module keeps the same record under its own names; of the T1
// channels of a channelised T3 (port type 17) only the first takes the
// options.
const tdm_medium if_ds3_module = {"DS3", "DS3", "if_pfe_t3coc12", "if_pfe_t3coc12",
	"if_pfe_t3coc12",
	"if_pfe_ds3_update_parm", "if_msg_ds3", ds3_opts,
	uint8_t(sizeof(ds3_opts) / sizeof(ds3_opts[0])), 26, 27, sizeof(ds3_parms), 107, 49,
	IF_MSG_DS3_SET_BOOLEAN, 122, false, nullptr,
	[](const ifd *d) { return d->ifd_type != 17 || if_pfe_ifd_ifc_channel(d) <= 0; }};

namespace {

const tdm_medium &ds3 = if_pfe_ds3_media;

// A root T3 sends its line options; a channel its own, then its framing
// and checksum options.
constexpr uint16_t ds3_tlv_types[13] = {107, 108, 118, 116, 117, 204, 205, 203, 110, 115, 202,
	112, 111};
constexpr uint16_t ds3_leaf_tlv_types[24] = {110, 112, 111, 201, 105, 106, 202, 204, 205, 203,
	107, 108, 118, 116, 117, 207, 208, 206, 209, 301, 103, 101, 104, 102};

constexpr uint32_t DS3_ALARM_MASK = 0x1ff;
constexpr uint8_t ALARM_KIND_DS3 = 4, IFD_ALARM_DS3 = 2;

void
store(media_ds3_block *b, const uint8_t *p)
{
	uint8_t *s = b->md_cur.ds_bytes;
	for (uint32_t i = 0; i < 11; i++)
		tdm_store64(s + 8 * i, p + 8 + 8 * i);
	for (uint32_t i = 0; i < 32; i++)
		tdm_store32(s + 88 + 4 * i, p + 112 + 4 * i);
	uint8_t *st = b->md_state.ds_bytes;
	st[4] = p[325];
	st[13] = p[313];
	st[14] = p[312];
	memcpy(st + 15, p + 314, 8);
	st[31] = p[326];
	for (uint32_t i = 0; i < 3; i++)
		st[32 + i] = uint8_t(be32_get(p + 256 + 4 * i));
	for (uint32_t i = 0; i < 5; i++)
		tdm_store32(st + 36 + 4 * i, p + 268 + 4 * i);
	tdm_store64(st + 56, p + 96);
	tdm_store64(st + 64, p + 104);
	memcpy(st + 72, p + 302, 3);
	for (uint32_t i = 0; i < 4; i++)
		tdm_store32(st + 76 + 4 * i, p + 240 + 4 * i);
	memcpy(st + 92, p + 322, 3);
	st[95] = p[343];
	st[96] = p[344];
}

} // namespace

int
if_pfe_mds3_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv)
{
	return tdm_opts_config_tlv(ds3, d, rec->media_ds3->md_parms.dp_bytes, tlv);
}

uint8_t *
mds3_option_field(ds3_parms *p, uint32_t code)
{
	return tdm_opt_field(ds3, p->dp_bytes, code);
}

int
if_ds3_channel_opts(const tdm_medium &m, ifd *d, const uint8_t *parms, pfe_peer *peer)
{
	return tdm_opts_send(m, d, parms, ds3_leaf_tlv_types, 24, peer);
}

int
if_pfe_mds3_ifdupdate_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	if (!tdm_update_due(d, peer, rec->media_ds3))
		return 0;
	const uint8_t *parms = rec->media_ds3->md_parms.dp_bytes;
	if (d->ifd_controller == nullptr || d->ifd_encaps == IFD_ENCAPS_CONTROLLER)
		return tdm_opts_send(ds3, d, parms, ds3_tlv_types, 13, peer);
	return if_ds3_channel_opts(ds3, d, parms, peer);
}

void
if_pfe_mds3_adjust_alarms(ifd *d, ds3_state *state, uint32_t bits, int assert, const char *module)
{
	uint32_t word;
	memcpy(&word, state->ds_bytes, 4);
	tdm_adjust_alarms(d, &word, bits, DS3_ALARM_MASK, assert != 0, module, IFD_ALARM_DS3);
	memcpy(state->ds_bytes, &word, 4);
}

int
if_pfe_t3common_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	if (rec == nullptr || rec->media_ds3 == nullptr || msg == nullptr)
		return 0;
	return if_pfe_mds3_ifdstat_ipc(d, rec, msg, index);
}

int
if_pfe_mds3_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index)
{
	media_ds3_block *b = rec->media_ds3;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		if (uint32_t bits = if_pfe_alarm_msg_word(msg, ALARM_KIND_DS3))
			if_pfe_mds3_adjust_alarms(d, &b->md_state, bits, if_pfe_alarm_asserts(msg),
			    "if_pfe_ds3");
		return 0;
	case IF_MSG_DS3_GET_INFO:
		if_tdm_info_reply(d, msg, uint32_t(index), IF_MSG_DS3_INFO_LEN, "if_pfe_mds3_ifdstat_ipc",
		    "if_msg_ds3_get_info", [b](const uint8_t *p) { store(b, p); });
		return 0;
	default:
		return 0;
	}
}

} // namespace kernel
