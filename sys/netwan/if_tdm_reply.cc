// The shared steps of the time-division media's statistics replies.

#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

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

} // namespace kernel
