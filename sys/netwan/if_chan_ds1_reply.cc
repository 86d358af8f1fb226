// The engines' DS1 messages to a T1/E1 device: alarm asserts and clears
// into the DS1 alarm word, and the "DS1 get info" reply into the state
// record, the counters and the channel block. The reply's length is
// checked before any byte of it is read.

#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_pfe_sonet.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_tdm_reply.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const char *const FN = "if_pfe_ds1common_ifdstat_ipc";

void
put32(uint32_t *to, const uint8_t *from)
{
	*to = be32_get(from);
}

void
store_chan(ds1_chan_stats *c, const uint8_t *p)
{
	uint8_t *b = c->dc_bytes;
	// In the reply each group's two words come before its four counters.
	for (uint32_t g = 0; g < 4; g++) {
		// Groups are 40 bytes on both sides, only their inner order differs. Group 1 starts at 104
		// in the reply: its words at 104 and 108 go to block offsets 72 and 76, its counters from
		// 112 on to 40 through 71.
		const uint8_t *r = p + 64 + 40 * g;
		for (uint32_t i = 0; i < 4; i++)
			tdm_store64(b + 40 * g + 8 * i, r + 8 + 8 * i);
		for (uint32_t i = 0; i < 2; i++) {
			const uint32_t v = be32_get(r + 4 * i);
			memcpy(b + 40 * g + 32 + 4 * i, &v, 4);
		}
	}
	// The four groups end at reply offset 224 and block offset 160, where these pairs follow. The
	// statistics correction reads the block by fixed offsets such as 164 and 176, so this layout
	// must not move.
	for (uint32_t i = 0; i < 2; i++) {
		const uint32_t v = be32_get(p + 224 + 4 * i);
		memcpy(b + 160 + 4 * i, &v, 4);
		tdm_store64(b + 168 + 8 * i, p + 232 + 8 * i);
	}
}

void
store(ds1_rec *rec, ds1_chan_stats *chan, const uint8_t *p)
{
	// Only the current counters are replaced. dr_base and the alarm word are left alone, the
	// latter being kept by the alarm messages.
	ds1_stats &s = rec->dr_cur;
	for (uint32_t i = 0; i < 7; i++)
		tdm_store64(s.ds_wide + 8 * i, p + 8 + 8 * i);
	for (uint32_t i = 0; i < 33; i++)
		put32(&s.ds_counters[i], p + 272 + 4 * i);
	ds1_state &st = rec->dr_state;
	memcpy(st.ds_bytes, p + 463, sizeof(st.ds_bytes));
	// Only the low byte of each word is kept: 0x00000105 is stored as 5.
	for (uint32_t i = 0; i < 3; i++)
		st.ds_low[i] = uint8_t(be32_get(p + 420 + 4 * i));
	for (uint32_t i = 0; i < 5; i++)
		put32(&st.ds_words[i], p + 432 + 4 * i);
	tdm_store64(st.ds_wide, p + 256);
	tdm_store64(st.ds_wide + 8, p + 264);
	memcpy(st.ds_bytes2, p + 460, sizeof(st.ds_bytes2));
	for (uint32_t i = 0; i < 4; i++)
		put32(&st.ds_words2[i], p + 404 + 4 * i);
	// These eight bytes end at offset 480, the last one of a reply of IF_MSG_DS1_INFO_LEN (481).
	// Reading any further field means raising that length too.
	memcpy(st.ds_bytes3, p + 473, sizeof(st.ds_bytes3));
	// Copied without byte swapping, unlike the words and counters around it.
	memcpy(st.ds_raw, p + 248, sizeof(st.ds_raw));
	if (chan != nullptr)
		store_chan(chan, p);
}

} // namespace

void
if_pfe_ds1_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, int assert, const char *module)
{
	tdm_adjust_alarms(d, word, bits, DS1_ALARM_MASK, assert != 0, module, IFD_ALARM_DS1);
}

int
if_pfe_ds1common_ifdstat_ipc(ifd *d, ds1_rec *rec, ds1_chan_stats *chan, ipc_msg_hdr *msg,
    int index)
{
	if (d == nullptr || rec == nullptr || msg == nullptr)
		return 0;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		// A message without a usable entry gives null here and leaves the alarm word unchanged.
		if (const uint8_t *entry = if_pfe_alarm_entry(msg))
			if_pfe_ds1_adjust_alarms(d, &rec->dr_state.ds_alarms,
			    if_pfe_alarm_word(entry, ALARM_KIND_DS1), if_pfe_alarm_asserts(msg),
			    "if_pfe_ds1");
		return 0;
	case IF_MSG_DS1_GET_INFO:
		// The records are written only from this callback, so a reply that the helper rejects
		// leaves them as they were.
		if_tdm_info_reply(d, msg, uint32_t(index), IF_MSG_DS1_INFO_LEN, FN,
		    "if_msg_ds1_get_info", [rec, chan](const uint8_t *p) { store(rec, chan, p); });
		return 0;
	default:
		return 0;
	}
}

namespace {

media_ds1_block *
ds1_block(ifd *d)
{
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	return rec != nullptr ? rec->media_ds1 : nullptr;
}

bool
alarm(const ipc_msg_hdr *m)
{
	return m->subtype == IF_MSG_IFD_ALARM_ASSERT || m->subtype == IF_MSG_IFD_ALARM_CLEAR;
}

} // namespace

ds1_chan_stats *
if_pfe_ds1_chan_block(ifd *d)
{
	// A plain port's DS1 block has an md_chan member as well, but null is returned for it, so
	// store() skips the channel part and the traffic correction answers EINVAL.
	media_ds1_block *b = d != nullptr && if_pfe_ds1_variant(d->ifd_type) != ds1_variant::plain ?
	    ds1_block(d) : nullptr;
	return b != nullptr ? &b->md_chan : nullptr;
}

int
if_pfe_ds1_ifdstat_ipc(ifd *d, void *reply, int index)
{
	media_ds1_block *b = ds1_block(d);
	if (b == nullptr)
		return EINVAL;
	return if_pfe_ds1common_ifdstat_ipc(d, &b->md_rec, if_pfe_ds1_chan_block(d),
	    static_cast<ipc_msg_hdr *>(reply), index);
}

int
if_pfe_ct3_ifdstat_ipc(ifd *d, void *reply, int index)
{
	media_ds1_block *b = ds1_block(d);
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	// The order of the tests matters: a non-null b proves that rec is set, which makes reading
	// rec->media_ds3 valid.
	if (b == nullptr || rec->media_ds3 == nullptr || reply == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	// The line's alarms and "DS3 get info" go to the T3 block.
	if (alarm(msg) || msg->subtype == IF_MSG_DS3_GET_INFO)
		(void)if_pfe_mds3_ifdstat_ipc(d, rec, msg, index);
	// Reached for every message: an alarm has then been offered to the T3 block and is now applied
	// to the channel's DS1 word, while a DS3 reply is ignored by the common handler.
	return if_pfe_ds1common_ifdstat_ipc(d, &b->md_rec, &b->md_chan, msg, index);
}

int
if_pfe_coc3_ifdstat_ipc(ifd *d, void *reply, int index)
{
	media_ds1_block *b = ds1_block(d);
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	if (b == nullptr || rec->media_sonet == nullptr || reply == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	media_sonet_block *s = rec->media_sonet;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		// The same entry carries a word for each kind. Word 0 updates the SONET line here, and the
		// break lets the common handler take the DS1 word from the same message.
		if (const uint8_t *entry = if_pfe_alarm_entry(msg))
			if_pfe_sonet_adjust_alarms(d, &s->ms_info, if_pfe_alarm_word(entry, 0),
			    if_pfe_alarm_asserts(msg), "if_pfe_ds1");
		break;
	case 20: case 22: case 59:	// SONET get info, get rx j1msg, IFD aps change
		// SONET replies end here, as they hold nothing for the DS1 record.
		return if_pfe_sonet_ifdstat_ipc(msg, &s->ms_info, &s->ms_cur, d, index);
	default:
		break;
	}
	return if_pfe_ds1common_ifdstat_ipc(d, &b->md_rec, &b->md_chan, msg, index);
}

int
if_pfe_ds1_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_pfe_ct3_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_pfe_coc3_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

} // namespace kernel
