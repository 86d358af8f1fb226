// What routing-socket replies, the ifstate queue and the interface
// messages ask of a peer record: its stored statistics blocks; its class,
// type and upgrade mark from the ifstate client it owns; whether it takes
// a device's messages.

#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Copies at most the block's own size: a longer request gets the block
// and no bytes from past it.
void
fill(uint8_t *dst, const uint8_t *block, size_t block_len, size_t len)
{
	if (dst == nullptr)
		return;
	memcpy(dst, block, len < block_len ? len : block_len);
}

pfe_peer *
client_peer(rts_ifstate_client *client)
{
	return client != nullptr ? peer_from_ifs_client(client->owner) : nullptr;
}

} // namespace

void
pfe_peer_fill_traffic_stats(const pfe_peer *peer, void *dst, size_t len)
{
	fill(static_cast<uint8_t *>(dst), peer->pfe_traffic_stats, sizeof(peer->pfe_traffic_stats),
	    len);
}

void
pfe_peer_fill_option_stats(const pfe_peer *peer, void *dst, size_t len)
{
	fill(static_cast<uint8_t *>(dst), peer->pfe_option_stats, sizeof(peer->pfe_option_stats),
	    len);
}

void
pfe_peer_fill_icmp_stats(const pfe_peer *peer, void *dst, size_t len)
{
	fill(static_cast<uint8_t *>(dst), peer->pfe_icmp_stats, sizeof(peer->pfe_icmp_stats), len);
}

void
pfe_peer_fill_icmp6_stats(const pfe_peer *peer, void *dst, size_t len)
{
	fill(static_cast<uint8_t *>(dst), peer->pfe_icmp6_stats, sizeof(peer->pfe_icmp6_stats),
	    len);
}

uint32_t
pfe_get_peer_class_from_ifstate_client(rts_ifstate_client *client)
{
	pfe_peer *peer = client_peer(client);
	return peer != nullptr ? peer->pfe_class : PFE_PEER_CLASS_INVALID;
}

uint32_t
pfe_get_peer_type_from_ifstate_client(rts_ifstate_client *client)
{
	pfe_peer *peer = client_peer(client);
	return peer != nullptr ? peer->pfe_type : 0;
}

uint32_t
pfe_get_is_issu_peer_from_ifstate_client(rts_ifstate_client *client)
{
	pfe_peer *peer = client_peer(client);
	return peer != nullptr ? peer->pfe_issu_peer : 0;
}

bool
peer_split_send_ok(ifd *d, pfe_peer *peer, uint32_t type, uint32_t index)
{
	bool lcc_master = pfe_multi_chassis && pfe_re_is_master &&
	    pfestat_chassis_is_lcc != nullptr && pfestat_chassis_is_lcc();
	if (!lcc_master)
		return peer != nullptr && type != 0 &&
		    (type != peer->pfe_type || index != peer->pfe_index);
	if (peer == nullptr || peer->pfe_peertype == nullptr ||
	    peer->pfe_peertype->split_send_ok == nullptr)
		return false;
	return peer->pfe_peertype->split_send_ok(peer, d);
}

bool
pfe_peer_holds_ifd(pfe_peer *peer, ifd *d)
{
	if (peer == nullptr || d == nullptr)
		return false;
	if (peer->pfe_peertype != nullptr && peer->pfe_peertype->holds_ifd != nullptr)
		return peer->pfe_peertype->holds_ifd(peer, d);
	if (peer->pfe_type == PEER_TYPE_LCC)
		return peer_type_slot_to_peer(PEER_TYPE_LCC, d->ifd_fpc) == peer;
	// A plane holds every slot it carries, whatever slot it declared.
	if (int plane = if_pfe_ttp_plane_holds_slot(peer, d->ifd_fpc); plane >= 0)
		return plane != 0;
	switch (peer->pfe_class) {
	case PFE_PEER_CLASS_PFE:
		return peer->pfe_slot == d->ifd_fpc;
	case PFE_PEER_CLASS_PIC:
		return peer->pfe_index == d->ifd_fpc;
	default:
		return false;
	}
}

void
peer_update_mask_need_send_ifd_ipc(uint32_t *mask, ifd *d)
{
	for (int i = 0; i < PFE_LISTENERS; i++) {
		uint32_t &w = mask[i / 32];
		uint32_t bit = 1u << (i % 32);
		if (!(w & bit))
			continue;
		pfe_peer *p = pfe_listeners[i];
		if (p != nullptr && p->pfe_peertype != nullptr && p->pfe_peertype->holds_ifd != nullptr &&
		    !p->pfe_peertype->holds_ifd(p, d))
			w &= ~bit;
	}
}

bool
pfe_peer_told_of_ifd(const pfe_peer *peer, const ifd *d)
{
	if (peer == nullptr || d == nullptr)
		return false;
	// A device outside the queue, or a peer without a client, has only the
	// direct messages to learn from.
	if (d->ifd_ifstate == nullptr || peer->pfe_ifs_client == nullptr)
		return true;
	return rts_ifstate_client_seen_add(d->ifd_ifstate, peer->pfe_ifs_client);
}

uint32_t
peer_ifs_flags_get(pfe_peer *peer, void *record)
{
	if (peer == nullptr || peer->pfe_ifs_client == nullptr || record == nullptr)
		return 0;
	return rts_ifstate_flags_get(static_cast<rts_ifstate *>(record), peer->pfe_ifs_client);
}

} // namespace kernel
