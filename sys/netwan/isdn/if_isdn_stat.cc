// What ISDN channels report: a D channel's alarms and its "ISDN get
// info" status, the channels' statistics TLVs and device information.
// Engine replies are checked for length before any byte is read.

#include "netwan/isdn/if_isdn.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/dialer/dialer.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_tdm_reply.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns what the engine says about an ISDN channel into stored state, and that state into TLVs. A
// statistics request goes from if_pfe_isdn_stat to if_pfe_isdn_ifdstat, which has ask send the
// questions and then builds the answer in stat_tlvs; replies and alarm messages come in through
// if_pfe_isdn_ifdstat_ipc. The two sides meet in the D channel's ic_status: replies and alarms
// write it, the TLVs read it, and a clear copies its values to the saved set. The devinfo calls
// stand apart and report the configured options.
constexpr uint8_t ALARM_KIND_ISDN = 12;	// the entry's ISDN word
constexpr uint8_t IFD_ALARM_ISDN = 8;	// the alarm class reported
constexpr uint32_t ISDN_ALARM_BITS = 0x3;
// The reply: device index, request id, u16, two u64, six u32, two
// status bytes.
constexpr uint32_t IF_MSG_ISDN_INFO_LEN = 50;
enum : uint16_t {
	TLV_MEDIA_INFO = 4, TLV_ADDR = 5, TLV_CTLR_INFO = 74, TLV_BC_OPTS = 127,
	TLV_DC_OPTS = 128, TLV_DC_ALARMS = 135, TLV_DC_VALUES = 136, TLV_DC_SAVED = 137,
};

// Null for a device without a channel and for a B channel, so callers use it as the test for a D
// channel. The result points into the channel itself.
isdn_dc_status *
dc_status(const ifd *d)
{
	isdn_channel *c = isdn_channel_of(d);
	return c != nullptr && c->ic_kind == isdn_kind::dc ? &c->ic_status : nullptr;
}

void
info_reply(ifd *d, isdn_dc_status *s, ipc_msg_hdr *msg, uint32_t index)
{
	if_tdm_info_reply(d, msg, index, IF_MSG_ISDN_INFO_LEN, "if_pfe_isdn_ifdstat_ipc",
	    "if_msg_isdn_get_info", [s](const uint8_t *p) {
		    // The third to sixth u32 (at 32) in the order 4th, 3rd, 6th, 5th.
		    static constexpr uint32_t at[4] = {36, 32, 44, 40};
		    // The six u32 start at 24 and end at 48, where the two status bytes complete the 50.
		    // Value 0 thus comes from offset 36 and value 1 from 32; a reader of ids_values must
		    // keep to this swapped order.
		    for (uint32_t i = 0; i < 4; i++)
			    s->ids_values[i] = be32_get(p + at[i]);
		    memcpy(s->ids_status, p + 48, sizeof s->ids_status);
	    });
}

bool
stat_tlvs(ifd *d, if_pfe_context *c, isdn_dc_status *s, tlv_writer &w, uint32_t *stats)
{
	if (!put_device_counters(w, d, c))
		return false;
	// A B channel has no status block, so its answer leaves out the D-channel TLVs here and below.
	if (s != nullptr) {
		w.put(TLV_DC_VALUES, s->ids_values, sizeof s->ids_values);
		w.put(TLV_DC_SAVED, s->ids_saved, sizeof s->ids_saved);
	}
	*stats = w.len;
	// The length was stored just before this, so the address and the alarms lie behind the
	// statistics part and are not counted in it.
	w.put(TLV_ADDR, c->pc_addr, sizeof c->pc_addr);
	// The value is the front of the status block up to ids_values. A field added before ids_values
	// changes the length of this TLV.
	if (s != nullptr)
		w.put(TLV_DC_ALARMS, s, offsetof(isdn_dc_status, ids_values));
	// The puts are not checked one by one; a writer that ran out of room shows it here.
	return !w.full;
}

// The questions of a statistics round, in order; the first error ends it.
int
ask(ifd *d, pfestat_req *req)
{
	if (int e = if_msg_ifd_quarn_stats(d, req))
		return e;
	if (int e = if_msg_ifd_stats(d, req))
		return e;
	// For a B channel this returns 0 without sending, so the round needs no test of the channel's
	// kind.
	if (int e = if_msg_isdn_get_info(d, req)) {
		kern_log(LOG_WARNING, "%s : Error in IF_MSG_ISDN_GET_INFO, ifdname=%s ifdindex=%d\n",
		    "if_pfe_isdn_ifdstat", d->ifd_name, int(d->ifd_index));
		return e;
	}
	if (d->ifd_type == ISDN_CHAN_PORTTYPE)
		return if_msg_media_get_info(d, if_pfe_get_media(d), req);
	return 0;
}

// A TLV {type, length with header, value} at the 4-byte boundary after p.
uint8_t *
put_tlv(uint8_t *p, uint16_t type, const void *value, uint16_t len)
{
	const uint16_t tlen = uint16_t(4 + len);
	// Rounds up to a multiple of 4: a 2-byte value gives length 6 and a step of 8 with two zero
	// bytes, a 20-byte value gives 24 and no padding. The length field holds the unpadded 6, so a
	// reader has to round it up itself. The buffer needs room for the padding too.
	const uint32_t step = (tlen + 3u) & ~3u;
	memcpy(p, &type, 2);
	memcpy(p + 2, &tlen, 2);
	memcpy(p + 4, value, len);
	memset(p + tlen, 0, step - tlen);
	return p + step;
}

// A controller channel's 20 bytes of DS0 options, null for another.
const uint8_t *
ctlr_info(const ifd *d)
{
	const isdn_channel *c = isdn_channel_of(d);
	const if_ctlr_media_rec *rec = if_pfe_get_media(d);
	// The media record can lack its DS0 part even on a controller channel, and then the channel is
	// reported like a plain one.
	if (c == nullptr || !c->ic_ctlr || rec == nullptr || rec->media_ds0 == nullptr)
		return nullptr;
	return rec->media_ds0->md_parms.dp_bytes;
}

} // namespace

void
if_pfe_isdn_adjust_alarms(ifd *d, isdn_dc_status *s, uint32_t bits, int assert,
    const char *name)
{
	tdm_adjust_alarms(d, &s->ids_alarms, bits, ISDN_ALARM_BITS, assert != 0, name,
	    IFD_ALARM_ISDN);
}

int
if_pfe_isdn_ifdstat_ipc(ifd *d, void *reply, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr || msg == nullptr)
		return 0;
	// Tested before the kind, so a controller's channel goes to the controller code whether it is
	// a B or a D channel.
	if (c->ic_ctlr)
		return if_pfe_ctlr_ifdstat_ipc(d, reply, index);
	if (c->ic_kind != isdn_kind::dc)
		return 0;
	isdn_dc_status *s = &c->ic_status;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		// A message whose ISDN word is zero changes nothing.
		if (uint32_t bits = if_pfe_alarm_msg_word(msg, ALARM_KIND_ISDN))
			if_pfe_isdn_adjust_alarms(d, s, bits, if_pfe_alarm_asserts(msg), "if_pfe_isdn");
		return 0;
	case IF_MSG_ISDN_GET_INFO:
		info_reply(d, s, msg, uint32_t(index));
		return 0;
	default:
		// An unknown subtype is dropped with result 0 and leaves a log line only for a traced
		// device.
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG,
			    " %s : invalid message type receivedifd_name=%s ifd_index=%d \n",
			    "if_pfe_isdn_ifdstat_ipc", d->ifd_name, int(d->ifd_index));
		return 0;
	}
}

int
if_msg_isdn_get_info(ifd *d, pfestat_req *req)
{
	if (dc_status(d) == nullptr || req == nullptr)
		return 0;
	return if_tdm_get_info(d, IF_MSG_ISDN_GET_INFO, "if_msg_isdn_get_info", req);
}

int
if_pfe_isdn_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	isdn_channel *ch = isdn_channel_of(d);
	if (c == nullptr || ch == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	// Stays null for a B channel; both callbacks below test it before they touch D-channel values.
	isdn_dc_status *s = ch->ic_kind == isdn_kind::dc ? &ch->ic_status : nullptr;
	// A clear does not ask the engine again, so the saved set becomes the values last received.
	if (op != RTM_CLEAR) {
		if (int e = ifd_pfestat_refresh(d, &ch->ic_stat_time, "if_pfe_pos_ifdstat: timed out\n",
		        [d](pfestat_req *req) { return ask(d, req); }))
			return e;
	}
	return stat_tlvs_op(d, "if_pfe_isdn_ifdstat", c, op, desc,
	    [d, c, s] {
		    // Clearing zeroes no D-channel value; it moves the base. With a value of 100 at the
		    // clear and 130 later, the TLVs carry 130 and the saved 100, and the difference is the
		    // count since the clear.
		    if (s != nullptr)
			    memcpy(s->ids_saved, s->ids_values, sizeof s->ids_saved);
		    if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, c, s](tlv_writer &w, uint32_t *stats) { return stat_tlvs(d, c, s, w, stats); });
}

int
if_pfe_isdn_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	switch (kind) {
	case IFSTAT_KIND_ALL:
	case IFSTAT_KIND_KERNEL:
	case IFSTAT_KIND_MEDIA:
		// A unit has its own statistics path; only a request without one reaches the channel's
		// TLVs.
		if (l != nullptr)
			return if_pfe_iflstat(d, op, l, nullptr, desc);
		return if_pfe_isdn_ifdstat(d, op, kind, desc);
	case IFSTAT_KIND_BASE:
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	default:
		return -1;
	}
}

int
if_pfe_isdn_devinfo_index_check(int index)
{
	// Index 1 gives 0 and goes on, 2 and 254 give EOPNOTSUPP, and 255 gives 0 again.
	return index >= 2 && index <= 254 ? EOPNOTSUPP : 0;
}

int
if_pfe_isdn_bc_devinfo(ifd *d, void *buf)
{
	return if_pfe_isdn_bc_devinfo_index(d, buf, 1);
}

int
if_pfe_isdn_dc_devinfo(ifd *d, void *buf)
{
	return if_pfe_isdn_dc_devinfo_index(d, buf, 1);
}

int
if_pfe_isdn_bc_devinfo_index(ifd *d, void *buf, int index)
{
	const uint8_t *ctlr = ctlr_info(d);
	// A null buffer asks for the length and is answered before the index and the kind are checked.
	// The length depends on the same ctlr pointer that decides on the last TLV below, so the two
	// have to change together.
	if (buf == nullptr)
		return int(ctlr != nullptr ? ISDN_BC_CTLR_DEVINFO_LEN : ISDN_BC_DEVINFO_LEN);
	if (int e = if_pfe_isdn_devinfo_index_check(index))
		return e;
	if_pfe_context *c = if_pfe_ctx(d);
	isdn_channel *ch = isdn_channel_of(d);
	if (c == nullptr || ch == nullptr || ch->ic_kind != isdn_kind::bc)
		return EINVAL;
	// put_tlv knows no end of the buffer: the caller must provide the full length that the null
	// call returns.
	auto *p = static_cast<uint8_t *>(buf);
	p = put_tlv(p, TLV_MEDIA_INFO, &c->pc_opts, sizeof c->pc_opts);
	p = put_tlv(p, TLV_BC_OPTS, ch->ic_opts, sizeof ch->ic_opts);
	p = put_tlv(p, IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, &ch->ic_dialer, sizeof ch->ic_dialer);
	p = put_tlv(p, IFTLV_TYPE_PPP_CHAP_OPTIONS_T, ch->ic_chap, sizeof ch->ic_chap);
	if (ctlr != nullptr)
		(void)put_tlv(p, TLV_CTLR_INFO, ctlr, 20);
	return 1;
}

int
if_pfe_isdn_dc_devinfo_index(ifd *d, void *buf, int index)
{
	if (buf == nullptr)
		return int(ISDN_DC_DEVINFO_LEN);
	if (int e = if_pfe_isdn_devinfo_index_check(index))
		return e;
	if_pfe_context *c = if_pfe_ctx(d);
	isdn_channel *ch = isdn_channel_of(d);
	if (c == nullptr || ch == nullptr || ch->ic_kind != isdn_kind::dc)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(buf);
	p = put_tlv(p, TLV_MEDIA_INFO, &c->pc_opts, sizeof c->pc_opts);
	(void)put_tlv(p, TLV_DC_OPTS, ch->ic_opts, sizeof ch->ic_opts);
	return 1;
}

} // namespace kernel
