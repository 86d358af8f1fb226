#pragma once
// The chassis-dependent choices of the interface layer: index-space
// sizes, transit through the routing engine, the home engine of a next
// hop, per-peer statistics of the statistics peers and the VPLS flood
// cookies. ifinit_platform picks them once by the product type and fills
// the settings and hook words the rest of the system reads.

#include "sys/types.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

struct ifd;
struct ifl;
struct ifvc;
struct pfe_peer;

extern int platform_has_mcast_ext;

// VPLS hooks of the platform (instance and unit are the VPLS layer's).
extern int (*vpls_get_bmcast_cookie)(void *instance, ifl *l, int cookie_id, uint8_t *dst,
    uint32_t *len_out);
extern int (*vpls_alloc_platform_tokens)(void *instance, ifl *l);

// Per-object statistics set-up (op 1 allocate, 3 release) and the
// per-peer reply and save hooks; null unless the platform keeps
// statistics per peer.
// (The three set-up hook words, if_pfe_platform_ifd/ifl/ifvc_config,
// belong to the interface model, which calls them.)
extern void (*if_pfe_ifd_stats_reply_callback)(ifd *d, pfe_peer *peer, const uint8_t *pl,
    uint32_t len);
extern void (*if_pfe_ifl_stats_reply_callback)(ifl *l, pfe_peer *peer, const uint8_t *pl);
extern void (*if_pfe_agg_link_ifl_stats_reply_callback)(ifl *l, pfe_peer *peer,
    const uint8_t *pl);
extern void (*if_pfe_ifvc_stats_reply_callback)(ifvc *vc, pfe_peer *peer, const void *msg);
extern void (*if_pfe_ifd_stats_save_callback)(pfe_peer *peer, ifd *d);
extern uint32_t stats_peer_type, nstats_peers;

// The active FEB of each slot; 255: none.
extern uint8_t current_ttp_map[6];

// Selects the settings of a product type (what ifinit_platform does at
// start-up with vlx_product_type).
void if_pfe_platform_select(int product_type);
// Clears every setting and hook back to the start-up state (tests).
void if_pfe_platform_reset();
// Start-up, after product identification.
void ifinit_platform(void *);

pfe_peer *rt_pfe_nh_home_peer_tolan(uint32_t type, uint32_t slot);
pfe_peer *rt_pfe_nh_home_peer_kessa(uint32_t type, uint32_t slot);
pfe_peer *rt_pfe_nh_home_peer_brevik(uint32_t type, uint32_t slot);

bool if_pfe_platform_supports_implicit_vlan();
bool if_pfe_platform_supports_hw_learning();
bool if_pfe_platform_supports_hw_bridging();

// Whether an engine serves the device (its statistics come from engines).
bool if_pfe_ifd_engine_served(const ifd *d);
uint32_t if_pfe_get_ifd_pfe_addrlen(const ifd *d);
void if_pfe_get_ifd_pfe_addr(const ifd *d, uint8_t *dst, int *family_out);

// The 8-byte flood cookie of a unit for a VPLS token (cookie id 1 takes
// token D, id 2 token A; the caller picks the token).
int vpls_get_brevik_bmcast_cookie(uint32_t ifl_index, int cookie_id, uint32_t token,
    uint8_t *dst, uint32_t *len_out);

// Per-peer statistics of a device (the statistics peers' slots).
struct if_pfe_peer_ifstats {
	uint64_t c[13];
};
static_assert(sizeof(if_pfe_peer_ifstats) == 104);
struct if_pfe_counters;
struct if_pfe_peer_ifd_stats {
	if_pfe_peer_ifstats *total;
	if_pfe_peer_ifstats **peer;	// nstats_peers entries
	if_pfe_counters **counters;	// nstats_peers PFE counter blocks
};
[[nodiscard]] int if_pfe_peer_ifstats_alloc(uint32_t count, if_pfe_peer_ifstats ***out);
void if_pfe_peer_ifstats_free(uint32_t count, if_pfe_peer_ifstats **slot);
// The device's per-peer PFE counter blocks, each with egress and chassis
// arrays of q entries (the device's per-peer storage must exist): 0, 22
// without it, 12 without memory (nothing kept).
[[nodiscard]] int if_pfe_peer_counters_alloc(ifd *d, uint16_t q, uint32_t count);
void if_pfe_peer_counters_free(ifd *d, uint32_t count);
// A circuit's per-peer records (the circuit block: r0..r3 first).
struct ifvc_statblk;
[[nodiscard]] int if_pfe_peer_ifvcstats_alloc(uint32_t count, ifvc_statblk ***out);
void if_pfe_peer_ifvcstats_free(uint32_t count, ifvc_statblk **slot);
// Per-peer storage of a unit or a circuit, kept here by the object (the
// unit and circuit records have no place of their own for it).
struct if_pfe_peer_ifl_stats {
	if_pfe_peer_ifl_stats *next;
	const ifl *l;
	if_pfe_peer_ifstats *total;
	if_pfe_peer_ifstats **peer;
};
struct if_pfe_peer_ifvc_stats {
	if_pfe_peer_ifvc_stats *next;
	const ifvc *vc;
	ifvc_statblk *total;
	ifvc_statblk **peer;
};
const if_pfe_peer_ifl_stats *if_pfe_peer_ifl_stats_of(const ifl *l);
const if_pfe_peer_ifvc_stats *if_pfe_peer_ifvc_stats_of(const ifvc *vc);
// Per-peer unit and circuit replies (payload, and for circuits the whole
// message, in network order); replies of other peer types, or for objects
// without per-peer storage, change nothing.
void if_pfe_ifl_stats_platform_reply(ifl *l, pfe_peer *peer, const uint8_t *pl);
void if_pfe_agg_link_ifl_stats_platform_reply(ifl *l, pfe_peer *peer, const uint8_t *pl);
void if_pfe_ifvc_stats_platform_reply(ifvc *vc, pfe_peer *peer, const void *msg);
[[nodiscard]] int if_pfe_platform_spec_ifd_config(ifd *d, int op);
[[nodiscard]] int if_pfe_platform_spec_ifl_config(ifd *d, ifl *l, int op);
[[nodiscard]] int if_pfe_platform_spec_ifvc_config(ifvc *vc, int op);
// Device statistics reply (IF-management subtype 5), its payload of len
// bytes; one too short for the counters read is ignored.
void if_pfe_ifd_stats_platform_reply(ifd *d, pfe_peer *peer, const uint8_t *pl, uint32_t len);
void if_pfe_ifd_stats_platform_save(pfe_peer *peer, ifd *d);
const if_pfe_peer_ifd_stats *if_pfe_peer_ifd_stats_of(const ifd *d);

} // namespace kernel
