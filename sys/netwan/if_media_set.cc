// The media layers' one-option messages to a device's PIC.

#include "netwan/if_media_set.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {
constexpr uint32_t GET_INFO_LEN = 12;
}

uint8_t *
if_msg_media_build(ifd *d, pfe_peer *peer, uint16_t subtype, uint32_t size, int *error)
{
	*error = 0;
	if (if_pfe_msg_ifd_present(d) != 0)
		return nullptr;
	return ifm::build(peer, subtype, size, get_peer_index_by_pic_type(d),
	    get_peer_class_mask(d, peer), error);
}

int
if_msg_media_set(ifd *d, uint16_t subtype, uint32_t option, uint16_t value, uint32_t width,
    pfe_peer *peer)
{
	int error;
	uint8_t *p = if_msg_media_build(d, peer, subtype, IF_MSG_MEDIA_SET_LEN, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, option);
	if (width == 2)
		be16_put(p + 8, value);
	else
		p[8] = uint8_t(value);
	return peer_send(peer, p);
}

} // namespace kernel
