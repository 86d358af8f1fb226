// Fuzz target for what reaches the ISDN channels from outside: option
// TLVs of a B channel, a D channel and the port (the routing socket's
// requests), the engine's alarm and "ISDN get info" messages about a D
// channel, and D-channel frames from the engine drained to the raw
// interface sockets. The first byte picks the path; then two bytes of
// type (or subtype) and two of stated length, which never runs past the
// bytes held, and the body. A refused dialer or CHAP TLV leaves the
// stored block as it was; status changes only by a well-formed reply to
// the waiting question, and alarms keep to their two bits.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/netwan/fr_world.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "net/netisr.h"
#include "netwan/dialer/dialer.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/isdn/if_isdn.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

struct target {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	ifd *bc = nullptr, *dc = nullptr;
	ifl *unit = nullptr;
	media_br_block br = {};
	if_ctlr_media_rec rec = {};
};
target *t;

ifd *
make(const char *name, uint16_t porttype)
{
	auto *m = reinterpret_cast<if_pfe_media *>(t->media);
	m->pm_porttype = porttype;
	t->msg.ifdm_media = t->media;
	t->msg.ifdm_media_len = sizeof t->media;
	ifd *d = nullptr;
	if (if_pfe_isdn_ifd_add(nullptr, 1, int(strlen(name)), name, &t->msg, &d) != 0)
		abort();
	return d;
}

void
build()
{
	frworld::boot();
	isdn_if_init();
	malloc_init(M_PFESTAT);
	pfestat_init();
	t = new target;
	t->bc = make("bc-0/0/0", ISDN_BC_PORTTYPE);
	t->dc = make("dc-0/0/1", ISDN_DC_PORTTYPE);
	ifl_msg um = {};
	if (t->dc->ifd_m.iflconfig(t->dc, nullptr, 1, &um, &t->unit) != 0)
		abort();
	t->rec.media_br = &t->br;
}

// A TLV of the type, its stated length cut to what is held.
void
tlv_path(int which, uint16_t type, uint16_t stated, const uint8_t *body, size_t n)
{
	static uint8_t buf[4 + 1024];
	const uint16_t len = uint16_t(4 + stated % (n + 1));
	memcpy(buf, &type, 2);
	memcpy(buf + 2, &len, 2);
	memcpy(buf + 4, body, n);
	const auto *tlv = reinterpret_cast<const if_tlv *>(buf);
	isdn_channel *c = isdn_channel_of(t->bc);
	isdn_dialer_options was;
	uint8_t chap_was[ISDN_CHAP_OPTIONS_LEN];
	memcpy(&was, &c->ic_dialer, sizeof was);
	memcpy(chap_was, c->ic_chap, sizeof chap_was);
	switch (which) {
	case 0: {
		const int e = if_pfe_ctx(t->bc)->pc_driver->ifdconfig_tlv(t->bc, tlv);
		const bool dialer = type == IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T;
		const bool chap = type == IFTLV_TYPE_PPP_CHAP_OPTIONS_T;
		if (dialer && (len == 4 + sizeof was) != (e == 0))
			abort();
		if ((e != 0 || !dialer) && memcmp(&was, &c->ic_dialer, sizeof was) != 0)
			abort();
		if ((e != 0 || !chap) && memcmp(chap_was, c->ic_chap, sizeof chap_was) != 0)
			abort();
		break;
	}
	case 1:
		if (if_pfe_ctx(t->dc)->pc_driver->ifdconfig_tlv(t->dc, tlv) != 0)
			abort();
		break;
	default:
		if (if_pfe_misdn_ifdconfig_tlv(t->dc, &t->rec, tlv) != 0)
			abort();
		break;
	}
}

// An engine message about the D channel with a question waiting.
void
ipc_path(uint8_t how, uint16_t subtype, uint16_t stated, const uint8_t *body, size_t n)
{
	isdn_dc_status &s = isdn_channel_of(t->dc)->ic_status;
	const isdn_dc_status was = s;
	pfestat_req *req = nullptr;
	if (ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, t->dc) != 0)
		abort();
	if (pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ISDN_GET_INFO, 0, 1) != 0)
		abort();
	static uint8_t m[sizeof(ipc_msg_hdr) + 1024];
	memset(m, 0, sizeof m);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m);
	h->type = IPC_MSG_TYPE_IFM;
	h->marker = IPC_MSG_MARKER;
	switch (how & 3) {
	case 0: h->subtype = IF_MSG_ISDN_GET_INFO; break;
	case 1: h->subtype = IF_MSG_IFD_ALARM_ASSERT; break;
	case 2: h->subtype = IF_MSG_IFD_ALARM_CLEAR; break;
	default: h->subtype = subtype; break;
	}
	h->length = uint16_t(stated % (n + 1));
	uint8_t *p = m + sizeof(ipc_msg_hdr);
	memcpy(p, body, n);
	if ((how & 4) && n >= 6)
		be16_put(p + 4, req->id);
	const bool answer = h->subtype == IF_MSG_ISDN_GET_INFO && h->length >= 50 &&
	    be16_get(p + 4) == req->id;
	(void)if_pfe_ctx(t->dc)->pc_driver->ifdstat_ipc(t->dc, m, 0);
	if (s.ids_alarms & ~0x3u)
		abort();
	if (!answer && memcmp(s.ids_values, was.ids_values, sizeof was.ids_values) != 0)
		abort();
	pfestat_req_destroy(req);
}

// Frames of the D channel's unit, then the drain.
void
input_path(uint8_t how, const uint8_t *body, size_t n)
{
	const int frames = 1 + how % 8;
	for (int i = 0; i < frames; i++) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			abort();
		const int len = int(n < MHLEN ? n : MHLEN);
		memcpy(m->data, body, size_t(len));
		m->len = len;
		m_pkthdr(m).len = len;
		(void)isdn_dc_input(t->dc, m);
	}
	while (isdn_intrq.ifq_count != 0)
		isdn_softintr(nullptr);
	if (isdn_intrq.ifq_len != 0)
		abort();
}

} // namespace

FUZZ_TARGET(build, 5, 5 + 1024)
{
	const uint8_t path = data[0];
	const uint16_t type = be16_get(data + 1), stated = be16_get(data + 3);
	const uint8_t *body = data + 5;
	const size_t n = size - 5;
	switch (path % 5) {
	case 0:
	case 1:
	case 2:
		tlv_path(path % 5, type, stated, body, n);
		break;
	case 3:
		ipc_path(uint8_t(path >> 3), type, stated, body, n);
		break;
	default:
		input_path(uint8_t(path >> 3), body, n);
		break;
	}
}
