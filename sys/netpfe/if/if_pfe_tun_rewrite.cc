// What a host frame to a device of a tunnel PIC carries in front for the
// PIC: a logical-tunnel port's two rewrite bytes on the PIC types that
// read them.

#include "netpfe/if/if_pfe_tun_dev.h"

#include "net/if_var.h"
#include "net/pic.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr uint8_t IFD_ATTR_LOGICAL_TUNNEL = 24;
constexpr uint16_t PIC_TYPE_TUNNEL_REWRITE_FIRST = 689, PIC_TYPE_TUNNEL_REWRITE_LAST = 692;

} // namespace

int
ifd_pic_prepend_tunnel_rewrite(mbuf **mp, ifd *d)
{
	const pic *p = pic_find(d->ifd_fpc, d->ifd_picslot);
	if (p == nullptr || p->pic_type < PIC_TYPE_TUNNEL_REWRITE_FIRST ||
	    p->pic_type > PIC_TYPE_TUNNEL_REWRITE_LAST)
		return 0;
	if ((*mp = if_pfe_ttp_prepend(*mp, 2)) == nullptr)
		return ENOBUFS;
	uint8_t *b = mtod<uint8_t *>(*mp);
	b[0] = 0x80;
	b[1] = uint8_t((d->ifd_port << 3) | 0x80);
	return 0;
}

int
if_pfe_tun_append_rewrite_info(mbuf **mp, ifd *d)
{
	if (d == nullptr) {
		m_freem(*mp);
		*mp = nullptr;
		return ENETDOWN;
	}
	if (d->ifd_media[0] == IFD_ATTR_LOGICAL_TUNNEL)
		return ifd_pic_prepend_tunnel_rewrite(mp, d);
	return 0;
}

} // namespace kernel
