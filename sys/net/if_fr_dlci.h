#pragma once
// What the frame-relay layer hands a device for each of its DLCIs: the
// DLCI node it keeps in the device's DLCI tree, and the request with
// which it calls the device's channel ioctl (add, delete, update). The
// tree itself, and the answers below, are the frame-relay layer's; it
// installs fr_dlci_service when it is built, and without it a device has
// no DLCIs.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ifvc;
struct pfe_peer;
struct rts_ifstate_substruct;

struct dlci_node {
	uint32_t dn_dlci;		// Q.922 address word, most significant byte = octet 1
	ifl *dn_ifl;			// the unit the DLCI belongs to
	uint32_t dn_chan;		// the channel index the device gave it
	rts_ifstate_substruct *dn_subs;	// the last ioctl queued for the engines
};

struct dlci_request {
	uint32_t addr;			// the Q.922 address word
	uint32_t *chan;			// the node's channel cell
	dlci_node *node;
};

// The channel ioctl ops.
enum : int { DLCI_IOCTL_ADD = 1, DLCI_IOCTL_DELETE = 2, DLCI_IOCTL_GET_CHAN = 3,
	DLCI_IOCTL_UPDATE = 4 };

using fr_dlci_sender = int (*)(ifd *d, pfe_peer *peer, dlci_node *node, int command);
struct fr_dlci_ops {
	// The channel index kept for the DLCI (address word in host order),
	// 0xFFFF for none.
	uint32_t (*get_chan)(ifd *d, uint32_t addr);
	// sender(d, peer, node, 1) for every DLCI of the device; the first
	// error.
	int (*resync)(ifd *d, pfe_peer *peer, fr_dlci_sender sender);
	// The unit's own DLCI (its address word in host order): false for a
	// unit that is not frame relay or has no DLCI of its own.
	bool (*unit_dlci)(const ifl *l, uint32_t *addr);
	// The unit's circuit whose DLCI number (type 0) or channel (type 1,
	// its low 16 bits) is value; null for none.
	ifvc *(*ifvc_get_from_channel)(ifl *l, uint32_t value, int type);
	// The low 16 bits of the channel a frame-relay circuit was given.
	uint32_t (*ifvc_chan)(const ifvc *vc);
};
extern const fr_dlci_ops *fr_dlci_service;

} // namespace kernel
