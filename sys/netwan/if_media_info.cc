// The get-info questions of a statistics round, one per medium block the
// device's media record holds (SONET also asks for its received path
// trace).

#include "netwan/if_ctlr_media.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_pfe_sonet.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
if_msg_ds1_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_DS1_GET_INFO, "if_msg_ds1_get_info", req);
}

int
if_msg_ds3_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_DS3_GET_INFO, "if_msg_ds3_get_info", req);
}

int
if_msg_ds0_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_DS0_GET_INFO, "if_msg_ds0_get_info", req);
}

int
if_msg_media_get_info(ifd *d, if_ctlr_media_rec *rec, pfestat_req *req)
{
	if (rec == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_media_get_info: %s #%d\n", d->ifd_name,
		    int(d->ifd_index));
	if (rec->media_sonet != nullptr) {
		if (int e = if_msg_sonet_get_info(d, req))
			return e;
		if (int e = if_msg_sonet_get_rx_j1msg(d, req))
			return e;
	}
	if (rec->media_ds3 != nullptr)
		if (int e = if_msg_ds3_get_info(d, req))
			return e;
	if (rec->media_ds1 != nullptr)
		if (int e = if_msg_ds1_get_info(d, req))
			return e;
	if (rec->media_ds0 != nullptr)
		if (int e = if_msg_ds0_get_info(d, req))
			return e;
	return 0;
}

} // namespace kernel
