// Fuzz target for the engines' answers to a dialer unit's "Dialer get
// info" question: a question made for dl0's unit waits for listeners 0
// and 1; the first byte picks the subtype (160 or another), the sending
// listener and whether the reply names the question's id; the next two
// the reply's stated length; the rest is its payload. However the reply
// comes, only an answer of the question, for its unit and from a listener
// still expected, sets the unit's seconds, and the question is released.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/netwan/dialer_world.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/dialer/dialer_msg.h"
#include "sys/endian.h"

using namespace dialerworld;

namespace {

struct target {
	world w;
	ifl *unit = w.unit(lladdr());
};
target *t;

void
build()
{
	malloc_init(M_PFESTAT);
	pfestat_init();
	t = new target;
	if (t->unit == nullptr)
		abort();
}

} // namespace

FUZZ_TARGET(build, 3, 3 + 64)
{
	ifl *l = t->unit;
	dialer_ifl *u = dialer_ifl_of(l);
	pfestat_req *req = nullptr;
	if (ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l) != 0)
		abort();
	if (pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_DIALER_GET_INFO, l->ifl_index, 0b11))
		abort();
	u->dl_pfe_time_to_disconnect = 0;
	const uint8_t how = data[0];
	uint8_t m[sizeof(ipc_msg_hdr) + 64] = {};
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m);
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = (how & 1) ? IF_MSG_DIALER_GET_INFO : uint16_t(how >> 1);
	h->marker = IPC_MSG_MARKER;
	const size_t plen = size - 3;
	// The stated length never runs past what the receive path delivered.
	h->length = uint16_t(be16_get(data + 1) % (plen + 1));
	memcpy(m + sizeof(ipc_msg_hdr), data + 3, plen);
	if (how & 2)
		be16_put(m + sizeof(ipc_msg_hdr) + 4, req->id);
	const int listener = (how >> 2) & 1;
	(void)if_pfe_driver_iflstat_ipc(t->w.dl, l, m, listener);
	const uint8_t *p = m + sizeof(ipc_msg_hdr);
	const bool answer = h->subtype == IF_MSG_DIALER_GET_INFO &&
	    h->length >= IF_MSG_DIALER_GET_INFO_REPLY_LEN && be16_get(p + 4) == req->id &&
	    be32_get(p) == l->ifl_index;
	if (u->dl_pfe_time_to_disconnect != 0 && (!answer || u->dl_pfe_time_to_disconnect !=
	    be32_get(p + 8)))
		abort();
	ifl_pfestat_req_free(req);
}
