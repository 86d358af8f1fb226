// The shared steps of the time-division media's statistics replies.

#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/if/if_pfe.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Puts the shared 12-byte statistics question to the engines serving a device, and on a reply's
// return checks its length and finds the request it names. The length check has to come before the
// lookup, which reads the id out of the payload. Short replies and replies without a request are
// counted in if_pfestat_drops and go no further.
int
if_tdm_get_info(ifd *d, uint16_t subtype, const char *fn, pfestat_req *req)
{
	constexpr uint32_t QUESTION_LEN = 12;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d\n", fn, d->ifd_name, int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t devindex = d->ifd_index;
	const uint16_t id = req->id;
	return if_pfestat_send(subtype, QUESTION_LEN, get_peer_index_by_pic_type(d),
	    get_peer_class_mask(d, nullptr), d->ifd_ifstate, nullptr, 0, req, [&](uint8_t *p) {
		    // The index takes bytes 0 to 3 and the id bytes 4 and 5; the last six bytes of the
		    // question are not written here.
		    be32_put(p, devindex);
		    be16_put(p + 4, id);
	    });
}

pfestat_req *
if_tdm_reply_request(ifd *d, ipc_msg_hdr *msg, uint8_t *id, uint32_t index, const char *fn)
{
	pfestat_req *req = nullptr;
	if (if_pfestat_ntoh_get_and_relay(id, id + 2, index, msg, &req) != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s ifd_index=%d\n",
			    fn, int(be16_get(id)), d->ifd_name, int(d->ifd_index));
		return nullptr;
	}
	// A request that was found can still be turned down here, so a null result does not imply a
	// counted drop.
	return if_pfestat_expected(req, msg, 0, index) ? req : nullptr;
}

bool
if_tdm_reply_long_enough(const ipc_msg_hdr *msg, uint32_t need)
{
	if (msg->length >= need)
		return true;
	if_pfestat_drops.bad_length++;
	kern_log(LOG_WARNING, "if_pfe_msg: %s reply of %u bytes, %u expected\n",
	    if_pfe_msg_name(msg->subtype), unsigned(msg->length), unsigned(need));
	return false;
}

void
if_tdm_reply_trace(const ifd *d, const char *what)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", what, d->ifd_name, int(d->ifd_index));
}

} // namespace kernel
