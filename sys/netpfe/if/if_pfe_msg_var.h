#pragma once
// What the IF-management builders share: the peer key and class of a
// device's messages, and the zero-filled payload.

#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_ipc.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {
namespace ifm {

inline uint16_t
slot_key(uint16_t fpc, uint16_t pic, const pfe_peer *peer)
{
	if (peer != nullptr && peer->pfe_class == PFE_PEER_CLASS_PIC)
		return uint16_t(fpc * 4 | pic);
	return fpc;
}

// The peer key of a device's messages for this peer.
inline uint16_t
device_key(const ifd *d, const pfe_peer *peer)
{
	return slot_key(d->ifd_fpc, d->ifd_picslot, peer);
}

inline uint8_t
peer_class_bit(const pfe_peer *peer)
{
	return peer != nullptr ? uint8_t(1u << (peer->pfe_class & 31)) : 0;
}

// A zero-filled payload for the peer when its send rule takes the
// message (mode 1 for channel and multipoint messages); *error is 0 when
// the rule refused, ENOMEM without memory.
inline uint8_t *
build(pfe_peer *peer, uint16_t subtype, uint32_t size, uint16_t key, uint8_t class_mask,
    int *error, uint32_t mode = 0)
{
	*error = 0;
	if (peer == nullptr ||
	    !peer_need_send(peer, IPC_MSG_TYPE_IFM, subtype, key, mode, class_mask))
		return nullptr;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_IFM, subtype, size));
	if (p == nullptr) {
		*error = ENOMEM;
		return nullptr;
	}
	memset(p, 0, ipc_round4(size));
	return p;
}

} // namespace ifm
} // namespace kernel
