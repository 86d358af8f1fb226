#pragma once
// Tunnel units as the interface core sends them. The tunnel media module
// (GRE, IP-IP, PIM and the like) owns the tunnels and registers its
// operations here; without one no unit is a tunnel and nothing is sent.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct pfe_peer;

inline constexpr uint32_t IF_TUNNEL_GSP_COOKIE_LEN = 8;
// The address record: two cookies, then an outer header and its selector.
inline constexpr uint32_t IF_TUNNEL_ADDR_MAX = 40;

struct if_pfe_tun_ops {
	bool (*is_tunnel)(const ifl *l);
	// The tunnel's encapsulation (next hop, cookies) to one peer; on a
	// delete object is null and the record carries the stored summary.
	int (*encap_update)(pfe_peer *peer, int op, void *record, void *object);
	// The 8-byte service cookie of a tunnel unit; its length, 0 for none.
	uint32_t (*gsp_cookie)(ifl *l, uint8_t *cookie);
	// The tunnel address of an address message: 0 or an error.
	int (*ifl_addr)(ifl *l, uint8_t *addr, uint8_t *len);
	// Whether the unit's rewrite is its tunnel index and service cookie
	// (rewrite-needed or tunnel-rewrite set), and that index.
	bool (*needs_rewrite)(const ifl *l, uint16_t *tunnel_index);
};
// Set once by the tunnel module's attach; null without one.
extern const if_pfe_tun_ops *if_pfe_tun;
// The tunnel layer's units (GRE, IP-IP, PIM, virtual tunnels): the
// channel messages of one unit record to one peer (ops 1 add, 2 change,
// 3 delete; object: the unit, null on a delete), and the 8-byte service
// cookie of a unit's rewrites.
extern const if_pfe_tun_ops if_pfe_tunnel_ops;
[[nodiscard]] int if_pfe_tunnel_encap_update(pfe_peer *peer, int op, void *record, void *object);
uint32_t if_pfe_tunnel_gsp_cookie(ifl *l, uint8_t *out);
// The address record of a GRE or IP-IP unit (IF_TUNNEL_ADDR_MAX bytes at
// most): decapsulation and encapsulation cookies (big-endian), then the
// outer header and selector of its link-level address. ENOENT for other
// units.
[[nodiscard]] int if_pfe_tunnel_ifl_addr(ifl *l, uint8_t *addr, uint8_t *len);

bool if_is_tunnel_ifl(const ifl *l);
// 0 without a tunnel module.
[[nodiscard]] int if_tunnel_encap_update(pfe_peer *peer, int op, void *record, void *object);
// Fills cookie (IF_TUNNEL_GSP_COOKIE_LEN bytes, zero without a module);
// returns the length.
uint32_t if_tunnel_set_gsp_cookie(ifl *l, uint8_t *cookie);
bool if_pfe_tun_needs_rewrite(const ifl *l, uint16_t *tunnel_index);
// addr holds IF_TUNNEL_ADDR_MAX bytes; ENOENT when the unit is no tunnel.
[[nodiscard]] int if_pfe_tun_ifl_get_addr(ifl *l, uint8_t *addr, uint8_t *len);

} // namespace kernel
