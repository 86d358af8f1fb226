// Fuzz target for an encryption-services card's answers to the device's
// "Get ES ifd info" and a unit's "Get ES SA info" questions: each input
// asks one question of listeners 0 and 1 (the device's or the unit's),
// then hands one answer to the device's driver hook. The first byte
// picks: bit 0 the unit's question, bit 1 the question's id written into
// the answer, bit 2 the sending listener, bit 3 another subtype (the
// byte's high bits); the next two the answer's stated length; the rest
// is its payload. Only an answer of the device's question, long enough
// and from a listener still expected, sets the card's counters; every
// question is released.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netpfe/families/if_pfe_es.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "pfe_device_world.h"
#include "sys/endian.h"

using namespace kernel;

namespace {

ifd *dev;
ifl unit;

void
build()
{
	pfeworld::boot_interfaces();
	dev = pfeworld::make_device(if_pfe_es_ifd_add, "es-1/0/0", 31, 40);
	if (ifl_attach(dev, &unit, 0) != 0)
		abort();
}

} // namespace

FUZZ_TARGET(build, 3, 3 + 64)
{
	const uint8_t how = data[0];
	const bool of_unit = how & 1;
	pfestat_req *req = nullptr;
	const uint16_t subtype = of_unit ? IF_MSG_ES_GET_SA_INFO : IF_MSG_ES_GET_INFO;
	if (of_unit ? ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 68, nullptr, &unit) :
	    ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 68, nullptr, dev))
		abort();
	if (pfestat_req_expect(req, IPC_MSG_TYPE_IFM, subtype, of_unit ? unit.ifl_index : 0, 0b11))
		abort();
	if_pfe_es_stats *s = if_pfe_es_stats_of(dev);
	s->cur = {};
	uint8_t m[sizeof(ipc_msg_hdr) + 64] = {};
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m);
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = (how & 8) ? uint16_t(how >> 4) + 99 : subtype;
	h->marker = IPC_MSG_MARKER;
	const size_t plen = size - 3;
	// The stated length never runs past what the receive path delivered.
	h->length = uint16_t(be16_get(data + 1) % (plen + 1));
	memcpy(m + sizeof(ipc_msg_hdr), data + 3, plen);
	uint8_t *p = m + sizeof(ipc_msg_hdr);
	if (how & 2)
		be16_put(p + (of_unit ? 24 : 12), req->id);
	const int listener = (how >> 2) & 1;
	if (of_unit)
		(void)if_pfe_es_iflstat_ipc(dev, &unit, m, listener);
	else
		(void)if_pfe_es_ifdstat_ipc(dev, m, listener);
	const bool answer = !of_unit && h->subtype == IF_MSG_ES_GET_INFO &&
	    h->length >= IF_MSG_ES_GET_INFO_REPLY_LEN && be16_get(p + 12) == req->id;
	if ((s->cur.re_cnt != 0 || s->cur.auth_fail_cnt != 0) &&
	    (!answer || s->cur.re_cnt != be32_get(p + 4) || s->cur.auth_fail_cnt != be32_get(p + 8)))
		abort();
	if (of_unit)
		ifl_pfestat_req_free(req);
	else
		ifd_pfestat_req_free(req);
}
