// A medium's opaque records carried to the engines as input ioctls (see
// if_pfe_subs.h).

#include "netpfe/if/if_pfe_subs.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

static_assert(8 + IF_INPUT_IOCTL_DATA == IF_MSG_IFD_IOCTL_BYTES);

int
if_msg_input_if_ioctl_request(ifd *d, uint8_t op, const uint8_t *data, uint32_t len)
{
	if (if_pfe_subs_record(d) == nullptr)
		return 0;
	auto *s = if_pfe_subs_alloc<if_pfe_input_ioctl_subs>(IF_PFE_SUBS_INPUT_IOCTL);
	if (s == nullptr)
		return ENOMEM;
	s->fpc = uint8_t(d->ifd_fpc);
	s->devindex = uint16_t(d->ifd_index);
	s->op = op;
	if (data != nullptr)
		memcpy(s->data, data, len < IF_INPUT_IOCTL_DATA ? len : IF_INPUT_IOCTL_DATA);
	if_pfe_subs_queue(d, &s->head);
	return 0;
}

int
if_msg_input_if_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	const auto *s = reinterpret_cast<const if_pfe_input_ioctl_subs *>(node);
	uint8_t p[IF_MSG_IFD_IOCTL_BYTES] = {};
	host32_put(p, s->devindex);
	p[4] = s->op;
	p[5] = 4;
	memcpy(p + 8, s->data, IF_INPUT_IOCTL_DATA);
	if_msg_ifd_ioctl_convert(p);
	bool sent;
	if (int e = if_msg_ifd_ioctl_send(peer, ifm::slot_key(s->fpc, 0, peer), p, &sent))
		return e;
	return sent ? peer_flush(peer) : 0;
}

} // namespace kernel
