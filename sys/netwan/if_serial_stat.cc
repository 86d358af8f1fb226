// The state of an EIA-530 serial port: its alarm word from the engines'
// alarm messages, the fields of "EIA530 get info" replies, and its device
// information. Replies are checked for length before they are read.

#include "netwan/if_serial.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/if_tdm_reply.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t QUESTION_LEN = 12;

void
info_reply(ifd *d, eia530_state *s, ipc_msg_hdr *msg, uint32_t index)
{
	if (!if_tdm_reply_long_enough(msg, IF_MSG_EIA530_INFO_LEN))
		return;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + 4, index,
	    "if_pfe_eia530common_ifdstat_ipc");
	if (req == nullptr)
		return;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_eia530_get_info:(%s #%d) - reply\n", d->ifd_name,
		    int(d->ifd_index));
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		for (uint32_t i = 0; i < 4; i++)
			s->es_words[i] = be32_get(p + 200 + 4 * i);
		memcpy(s->es_bytes, p + 234, sizeof(s->es_bytes));
		memcpy(s->es_bytes2, p + 224, sizeof(s->es_bytes2));
		s->es_word16 = be16_get(p + 232);
		memcpy(s->es_bytes3, p + 192, sizeof(s->es_bytes3));
	}
	(void)pfestat_req_receive(req, 0, msg, index);
}

uint8_t *
put_tlv(uint8_t *p, uint16_t type, const void *value, uint16_t len)
{
	const uint16_t tlen = uint16_t(4 + len);
	memcpy(p, &type, 2);
	memcpy(p + 2, &tlen, 2);
	memcpy(p + 4, value, len);
	return p + tlen;
}

} // namespace

void
if_pfe_eia530_adjust_alarms(ifd *d, eia530_state *s, uint32_t bits, int assert, const char *tag)
{
	const uint32_t old = s->es_alarms, m = bits & 0xff;
	const uint32_t now = assert ? old | m : old & ~m;
	const char *what = assert ? "Assert" : "Clear";
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", tag, what, d->ifd_name,
		    int(d->ifd_index), unsigned(m), unsigned(old), unsigned(now));
	kern_log(LOG_DEBUG, "EIA530 %s: Alarm %s %s #%d:%x (%x => %x)\n", tag, what, d->ifd_name,
	    int(d->ifd_index), unsigned(m), unsigned(old), unsigned(now));
	s->es_alarms = now;
	if (now != old)
		ifdalarm_change(d, IFD_ALARM_EIA530, now, old ^ now);
}

int
if_pfe_eia530common_ifdstat_ipc(ifd *d, eia530_state *s, ipc_msg_hdr *msg, int index)
{
	if (d == nullptr || s == nullptr || msg == nullptr)
		return 0;
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR:
		if (uint32_t bits = if_pfe_alarm_msg_word(msg, ALARM_KIND_EIA530))
			if_pfe_eia530_adjust_alarms(d, s, bits, if_pfe_alarm_asserts(msg), "if_pfe_eia530");
		return 0;
	case IF_MSG_EIA530_GET_INFO:
		info_reply(d, s, msg, uint32_t(index));
		return 0;
	default:
		return 0;
	}
}

int
if_msg_eia530_get_info(ifd *d, pfestat_req *req)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_eia530_get_info: %s #%d\n", d->ifd_name,
		    int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t devindex = d->ifd_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_EIA530_GET_INFO, QUESTION_LEN, d->ifd_fpc, 1, d->ifd_ifstate,
	    nullptr, 0, req, [&](uint8_t *p) {
		    be32_put(p, devindex);
		    be16_put(p + 4, id);
	    });
}

int
if_pfe_eia530_devinfo_tlvs(ifd *d, const eia530_options *o, uint8_t *buf, uint32_t room)
{
	if (buf == nullptr)
		return int(EIA530_DEVINFO_LEN);
	if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	if (c == nullptr || o == nullptr || room < EIA530_DEVINFO_LEN)
		return EINVAL;
	uint8_t *p = put_tlv(buf, 4, &c->pc_opts, sizeof(c->pc_opts));
	p = put_tlv(p, EIA530_TLV_RECORD, o, sizeof(*o));
	static_assert(4 + sizeof(if_pfe_ifd_opts) + 4 + sizeof(eia530_options) ==
	    EIA530_DEVINFO_LEN);
	return 0;
}

} // namespace kernel
