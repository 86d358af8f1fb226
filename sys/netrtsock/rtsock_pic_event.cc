// A PIC's events to the listening daemons: each built once as its
// routing-socket message and handed to the reporters of its kind.

#include "ifjournal/ifs_pic_event.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct event_kind {
	uint32_t *listeners;
	rts_reporter_slot *slots;
	void (*report)(mbuf *msg, int family);
};

void
pic_event_report(uint8_t type, uint16_t subtype, const uint8_t *data, uint32_t len)
{
	event_kind k;
	uint32_t mlen;
	switch (type) {
	case RTS_KELVAD_IPSEC_TYPE:
		k = {&rts_kelvad_ipseclisteners, rts_kelvad_ipsecreporters, rts_kelvad_ipsecreport};
		mlen = rts_kelvad_ipsecmlen(1, len);
		break;
	case RTS_L2TP_ASYNC_TYPE:
		k = {&rts_l2tp_listeners, rts_l2tp_reporters, rts_l2tp_report};
		mlen = rts_l2tp_async_mlen(1, len);
		break;
	case RTS_ASYNC_OPAQUE_TYPE:
		k = {&rts_async_opaque_listeners, rts_async_opaque_reporters, rts_async_opaque_report};
		mlen = rts_async_opaque_mlen(1, len);
		break;
	default:
		return;
	}
	if (*k.listeners == 0)
		return;
	auto *flat = static_cast<uint8_t *>(malloc(mlen, M_TEMP, M_NOWAIT));
	mbuf *m = nullptr;
	if (flat != nullptr) {
		uint32_t put = type == RTS_KELVAD_IPSEC_TYPE ? rts_kelvad_ipsecmput(1, 0, data, len, flat) :
		    type == RTS_L2TP_ASYNC_TYPE ? rts_l2tp_async_mput(1, 0, data, len, flat) :
		    rts_async_opaque_mput(1, 0, subtype, data, len, flat);
		if (put != mlen)
			rts_plain_mismatch("rts_pic_event_report");
		m = rts_plain_chain_of(flat, mlen);
	}
	if (m == nullptr) {
		for (uint32_t i = 0; i < *k.listeners; i++)
			if (k.slots[i].fn != nullptr)
				rts_bumpseq(static_cast<rts_list *>(k.slots[i].arg), 0, type);
		return;
	}
	k.report(m, 0);
}

} // namespace

void
rts_pic_event_init()
{
	rts_pic_event_report = pic_event_report;
}

} // namespace kernel
