// Platform selection by product type, the home peers of next hops, the
// platform capabilities, a device's PFE address and the VPLS flood
// cookies.

#include "netpfe/if/if_pfe_platform.h"

#include "net/ether/if_ether.h"
#include "net/if_unnum.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/rnh/nhid.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

int (*vpls_get_bmcast_cookie)(void *, ifl *, int, uint8_t *, uint32_t *);
int (*vpls_alloc_platform_tokens)(void *, ifl *);
void (*if_pfe_ifd_stats_reply_callback)(ifd *, pfe_peer *, const uint8_t *, uint32_t);
void (*if_pfe_ifl_stats_reply_callback)(ifl *, pfe_peer *, const uint8_t *);
void (*if_pfe_agg_link_ifl_stats_reply_callback)(ifl *, pfe_peer *, const uint8_t *);
void (*if_pfe_ifvc_stats_reply_callback)(ifvc *, pfe_peer *, const void *);
void (*if_pfe_ifd_stats_save_callback)(pfe_peer *, ifd *);
uint32_t stats_peer_type, nstats_peers;
uint8_t current_ttp_map[6];

namespace {

bool
in_range(int v, int lo, int hi)
{
	return v >= lo && v <= hi;
}

void
set_index_limits(uint32_t units, uint32_t nexthops)
{
	for (itable32 *t : iftable)
		if (t != nullptr)
			itable32_set_maxindex(t, units);
	iff_unnum_platform_init(units);
	nhid_set_maxidx(nexthops);
}

void
install_stats_hooks(uint32_t type, uint32_t peers)
{
	if_pfe_platform_ifd_config = if_pfe_platform_spec_ifd_config;
	if_pfe_platform_ifl_config = if_pfe_platform_spec_ifl_config;
	if_pfe_platform_ifvc_config = if_pfe_platform_spec_ifvc_config;
	if_pfe_ifd_stats_reply_callback = if_pfe_ifd_stats_platform_reply;
	if_pfe_ifl_stats_reply_callback = if_pfe_ifl_stats_platform_reply;
	if_pfe_agg_link_ifl_stats_reply_callback = if_pfe_agg_link_ifl_stats_platform_reply;
	if_pfe_ifvc_stats_reply_callback = if_pfe_ifvc_stats_platform_reply;
	if_pfe_ifd_stats_save_callback = if_pfe_ifd_stats_platform_save;
	stats_peer_type = type;
	nstats_peers = peers;
}

// The VPLS layer's allocator and cookie, found when they are asked for:
// the layer sits above this one and sets its procedures at its own
// start-up.
int
brevik_tokens(void *instance, ifl *l)
{
	if (if_pfe_vpls == nullptr || if_pfe_vpls->brevik_token_alloc == nullptr)
		return 0;
	return if_pfe_vpls->brevik_token_alloc(instance, l);
}

// Without the VPLS layer a frame goes without a cookie.
int
brevik_cookie(void *instance, ifl *l, int cookie_id, uint8_t *dst, uint32_t *len_out)
{
	if (if_pfe_vpls == nullptr || if_pfe_vpls->brevik_bmcast_cookie == nullptr) {
		*len_out = 0;
		return 0;
	}
	return if_pfe_vpls->brevik_bmcast_cookie(instance, l, cookie_id, dst, len_out);
}

} // namespace

void
if_pfe_platform_reset()
{
	rt_pfe_transit_host = 0;
	platform_has_mcast_ext = 0;
	// Platforms without their own figure use eight member links.
	ae_max_links = agg_max_links = 8;
	rt_pfe_nh_home_peer = peer_type_slot_to_peer;
	vpls_get_bmcast_cookie = nullptr;
	vpls_alloc_platform_tokens = nullptr;
	if_pfe_platform_ifd_config = nullptr;
	if_pfe_platform_ifl_config = nullptr;
	if_pfe_platform_ifvc_config = nullptr;
	if_pfe_ifd_stats_reply_callback = nullptr;
	if_pfe_ifl_stats_reply_callback = nullptr;
	if_pfe_agg_link_ifl_stats_reply_callback = nullptr;
	if_pfe_ifvc_stats_reply_callback = nullptr;
	if_pfe_ifd_stats_save_callback = nullptr;
	stats_peer_type = nstats_peers = 0;
	memset(current_ttp_map, 0, sizeof(current_ttp_map));
}

void
if_pfe_platform_select(int t)
{
	if (t == 0 || t == 11) {
		rt_pfe_transit_host = 0;
	} else if (t == 1) {
		rt_pfe_transit_host = 1;
	} else if (t == 19 || t > 34) {
		// nothing to choose
	} else if (in_range(t, 2, 6) || t == 9 || t == 14 || t == 15) {
		if (t == 6 || t == 9)
			install_stats_hooks(2, t == 6 ? 4 : 2);
		rt_pfe_transit_host = 0;
		platform_has_mcast_ext = 0;
		set_index_limits(16382, 262142);
	} else if (t == 7 || t == 8 || t == 10 || t == 12 || t == 13) {
		rt_pfe_transit_host = 0;
		platform_has_mcast_ext = 1;
		rt_pfe_nh_home_peer = rt_pfe_nh_home_peer_tolan;
		ae_max_links = agg_max_links = 16;
		set_index_limits(32766, 1048574);
	} else if (in_range(t, 16, 18) || in_range(t, 22, 32)) {
		if_pfe_max_listeners = 18;
		rt_pfe_transit_host = 1;
		tnp_detect_collisions = 1;
		set_index_limits(16382, 262142);
	} else if (t == 20) {
		rt_pfe_transit_host = 0;
		install_stats_hooks(14, 6);
		platform_has_mcast_ext = 1;
		memset(current_ttp_map, 255, sizeof(current_ttp_map));
		rt_pfe_nh_home_peer = rt_pfe_nh_home_peer_kessa;
		ae_max_links = agg_max_links = 16;
		set_index_limits(32766, 1048574);
	} else if (t == 21 || t == 33 || t == 34) {
		rt_pfe_transit_host = 0;
		platform_has_mcast_ext = 1;
		ae_max_links = agg_max_links = 16;
		rt_pfe_nh_home_peer = rt_pfe_nh_home_peer_brevik;
		vpls_alloc_platform_tokens = brevik_tokens;
		vpls_get_bmcast_cookie = brevik_cookie;
		set_index_limits(65534, 1048574);
	}
}

// Product identification (a simulated product included) has decided the
// product type; the interface layer picks its settings by it.
void
ifinit_platform(void *)
{
	if_pfe_platform_select(vlx_product_type);
	ether_implicit_vlan_platform = if_pfe_platform_supports_implicit_vlan;
}
SYSINIT(ifinit_platform, SI_SUB_CONFIGURE, 0xfffffff, ifinit_platform, nullptr);

pfe_peer *
rt_pfe_nh_home_peer_tolan(uint32_t type, uint32_t slot)
{
	return peer_type_slot_to_peer(type, slot);
}

pfe_peer *
rt_pfe_nh_home_peer_kessa(uint32_t type, uint32_t slot)
{
	if (type != 14)
		return nullptr;
	uint32_t feb = pfe_peer_get_active_feb_slot(slot);
	return feb <= 5 ? pfe_peer_lookup(14, feb) : nullptr;
}

pfe_peer *
rt_pfe_nh_home_peer_brevik(uint32_t type, uint32_t slot)
{
	return type == 6 ? peer_type_slot_to_peer(type, slot) : nullptr;
}

namespace {

bool
switching_platform()
{
	return vlx_product_type == 21 || vlx_product_type == 33 || vlx_product_type == 34 ||
	    (vlx_orvis_simulation & 1) != 0;
}

} // namespace

bool if_pfe_platform_supports_implicit_vlan() { return switching_platform(); }
bool if_pfe_platform_supports_hw_learning() { return switching_platform(); }
bool if_pfe_platform_supports_hw_bridging() { return switching_platform(); }

bool
if_pfe_ifd_engine_served(const ifd *d)
{
	if (d == nullptr || d->ifd_type == 0 || d->ifd_type == 37 || d->ifd_type == 79)
		return false;
	static constexpr uint16_t slotless[] = {29, 30, 79, 80, 97, 104};
	if (d->ifd_fpc == 255) {
		bool ok = false;
		for (uint16_t t : slotless)
			ok |= d->ifd_type == t;
		if (!ok)
			return false;
	}
	return d->ifd_pfe_context != nullptr;
}

uint32_t
if_pfe_get_ifd_pfe_addrlen(const ifd *d)
{
	return if_pfe_ifd_engine_served(d) ? 4 : 0;
}

void
if_pfe_get_ifd_pfe_addr(const ifd *d, uint8_t *dst, int *family_out)
{
	if (family_out == nullptr)
		return;
	*family_out = 0;
	if (d == nullptr || dst == nullptr || !if_pfe_ifd_engine_served(d))
		return;
	uint32_t addr = 0;
	if (if_pfe_ttp_select_plane(d->ifd_fpc, &addr) != 0)
		return;
	memcpy(dst, &addr, 4);
	*family_out = 38;
}

int
vpls_get_brevik_bmcast_cookie(uint32_t ifl_index, int cookie_id, uint32_t token,
    uint8_t *dst, uint32_t *len_out)
{
	if (cookie_id != 1 && cookie_id != 2) {
		kern_log(3, "%s Invalid cookie Id\n", "vpls_get_brevik_bmcast_cookie");
		token = 0;
	}
	be32_put(dst, ifl_index);
	be16_put(dst + 4, uint16_t(token));
	dst[6] = (token & 0x10000) != 0 ? 0x80 : 0;
	dst[7] = 0;
	*len_out = 8;
	return 0;
}

} // namespace kernel
