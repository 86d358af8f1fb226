// The parts of a device change request that Ethernet port drivers read:
// the routing socket's device message decoded into a request, and the
// check of its link-level address record.

#include "net/ether/if_ether.h"
#include "idl/ifdev_idl.h"
#include "sys/errno.h"

namespace kernel {

int
ether_lladdr_check(const uint8_t *rec, uint32_t len, const uint8_t **addr)
{
	if (rec == nullptr || len < sizeof(sockaddr_dl))
		return EINVAL;
	auto *sdl = reinterpret_cast<const sockaddr_dl *>(rec);
	// The record's own length may not claim more than the request holds,
	// and the name and the address must both lie inside it.
	uint32_t reclen = sdl->sdl_len;
	if (reclen < sizeof(sockaddr_dl) || reclen > len)
		return EINVAL;
	if (sdl->sdl_family != AF_LINK_SDL || sdl->sdl_alen != ETHER_ADDR_LEN)
		return EINVAL;
	if (reclen != uint32_t(sdl->sdl_nlen) + SDL_HEAD_LEN + ETHER_ADDR_LEN)
		return EINVAL;
	*addr = rec + SDL_HEAD_LEN + sdl->sdl_nlen;
	return 0;
}

int
ifd_config_req_decode(const void *msg, ifd_config_req *rq)
{
	*rq = {};
	if (msg == nullptr)
		return EINVAL;
	auto *m = static_cast<const ifdev_msg *>(msg);
	if (m->ifdm_media_len != 0) {
		if (m->ifdm_media == nullptr || m->ifdm_media_len < sizeof(ifd_media_req))
			return EINVAL;
		rq->media = reinterpret_cast<const ifd_media_req *>(m->ifdm_media);
	}
	if (m->ifdm_lladdr_len != 0) {
		rq->lladdr = m->ifdm_lladdr;
		rq->lladdr_len = m->ifdm_lladdr_len;
	}
	rq->down_reason = m->ifdm_state;
	rq->snmp = m->ifdm_snmp_index.iflx_index;
	return 0;
}

} // namespace kernel
