// What routing-socket replies and the ifstate queue ask of a peer record:
// its stored statistics blocks, and its class, type and upgrade mark from
// the ifstate client it owns.

#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_peer_ifstate.h"
#include "libifstate/rtsock_ifstate.h"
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

} // namespace kernel
