// Resolve requests from the engines. An engine holding a resolve next hop
// that meets a packet for an unknown address asks the routing engine to
// resolve it (RESOLVE ADDR). The host route the resolution makes carries a
// hold next hop at first: the engine is told so once it has the route
// (RESOLVE TO HOLD); a host route that already forwards is answered at
// once (RESOLVE FWD).

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/peer/pfe_peer.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "ifjournal/rtsock_rnh_resolve_ident.h"
#include "ifjournal/ifs_rt_records.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A host route made by resolution: it carries the resolve machinery's
// route data.
bool
resolution_route(const rt *r)
{
	return r->rt_data != nullptr && r->rt_data->rtd_kind == RTR_DATA_KIND;
}

} // namespace

int
rt_pfe_nh_resolve_prefix(pfe_peer *peer, const uint8_t *payload, uint32_t plen)
{
	if (peer == nullptr || payload == nullptr || plen < sizeof(nh_ipc_resolve_addr))
		return EINVAL;
	uint32_t index = be32_get(payload);
	uint32_t arg = be32_get(payload + 4);
	uint16_t alen = be16_get(payload + 8);
	// The address bytes must be there, and no family's address is longer.
	if (alen > NH_RESOLVE_MAX_ADDR * 8 ||
	    plen - sizeof(nh_ipc_resolve_addr) < (alen + 7u) / 8u)
		return EINVAL;
	rnh *nh = nhid_lookup_idx(index);
	if (nh == nullptr)
		return ENOENT;
	if (nh->rnh_type != RNH_RESOLVE)
		return EINVAL;
	rt *r = rtr_resolve(nh, payload + sizeof(nh_ipc_resolve_addr), alen, arg);
	if (r == nullptr)
		return 0;
	if (!resolution_route(r) || peer->pfe_class == PFE_PEER_CLASS_RE)
		return 0;
	if (r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_HOLD)
		return rts_rnh_resolve_ifstate_attach(r, r->rt_nh, index, peer->pfe_ifs_client);
	return rt_msg_resolve_to_forward(peer, r, index);
}

int
rt_pfe_nh_resolve_ifstate_update(pfe_peer *peer, rt *r, rnh *nh)
{
	if (peer == nullptr || r == nullptr || nh == nullptr || nh->rnh_ifstate == nullptr ||
	    peer->pfe_ifs_client == nullptr)
		return 0;
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(nh->rnh_ifstate);
	uint64_t bit = rts_ifs_bit(peer->pfe_ifs_client);
	uint32_t n = (r->rt_plen + 7u) / 8u;
	int first = 0;
	for (rts_rnh_resolve_ident *id = rec->resolves, *next; id != nullptr; id = next) {
		next = id->next;
		if (id->index == 0) {
			kern_log(LOG_ERR, "%s: resolve nhindex 0 unexpected, cleaning up\n",
			    "rt_pfe_nh_resolve_ifstate_update");
			rts_rnh_resolve_ident_free(rec, id);
			continue;
		}
		rnh *resolve = nhid_lookup_idx(id->index);
		if (resolve == nullptr || resolve->rnh_type != RNH_RESOLVE) {
			rts_rnh_resolve_ident_free(rec, id);
			continue;
		}
		if (!(id->mask & bit) || id->plen != r->rt_plen || memcmp(id->addr, r->rt_key, n) != 0)
			continue;
		int error = nh->rnh_type == RNH_HOLD ? rt_msg_resolve_to_hold(peer, r, nh, id->index) :
		    rt_msg_resolve_to_forward(peer, r, id->index);
		if (error != 0) {
			if (first == 0)
				first = error;
			continue;
		}
		id->mask &= ~bit;
		if (id->mask == 0)
			rts_rnh_resolve_ident_free(rec, id);
	}
	return first;
}

} // namespace kernel
