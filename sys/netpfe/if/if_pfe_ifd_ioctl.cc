// The IFD ioctl message's byte order (see if_pfe_ifd_ioctl.h).

#include "netpfe/if/if_pfe_ifd_ioctl.h"

#include <initializer_list>

#include "netpfe/if/if_pfe_msg_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
swap16_at(uint8_t *p, uint32_t off)
{
	uint16_t v;
	memcpy(&v, p + off, 2);
	be16_put(p + off, v);
}

void
swap32_at(uint8_t *p, uint32_t off)
{
	uint32_t v;
	memcpy(&v, p + off, 4);
	be32_put(p + off, v);
}

} // namespace

void
if_msg_ifd_ioctl_convert(uint8_t *p)
{
	swap32_at(p, 0);
	switch (p[4]) {
	case 3:
	case 4:
		for (uint32_t off : {8u, 10u, 12u, 14u, 28u, 30u, 32u})
			swap16_at(p, off);
		for (uint32_t off : {16u, 20u, 24u})
			swap32_at(p, off);
		break;
	case 6:
		for (uint32_t off : {8u, 10u, 14u, 16u, 22u, 24u, 26u})
			swap16_at(p, off);
		swap32_at(p, 28);
		swap32_at(p, 32);
		break;
	case 7:
		for (uint32_t off = 8; off < 40; off += 2)
			swap16_at(p, off);
		break;
	case 1:
	case 2:
	case 5:
		for (uint32_t off : {8u, 10u, 12u, 14u})
			swap16_at(p, off);
		swap32_at(p, 16);
		break;
	default:
		break;	// sent as it is
	}
}

int
if_msg_ifd_ioctl_send(pfe_peer *peer, uint16_t key, const uint8_t *payload, bool *sent)
{
	*sent = false;
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_IFD_IOCTL_BYTES, key,
	    ifm::peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	memcpy(p, payload, IF_MSG_IFD_IOCTL_BYTES);
	if (int e = peer_send(peer, p))
		return e;
	*sent = true;
	return 0;
}

} // namespace kernel
