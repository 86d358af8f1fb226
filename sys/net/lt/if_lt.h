#pragma once
// Logical-tunnel (lt) units: pairs of units of one lt device joined back
// to back in the forwarding engine. Each unit names its peer unit; what
// one sends arrives on the other. Here: the unit record, the
// encapsulation classes, the 4-byte lt header every frame starts with,
// the pair's bookkeeping (cookies, flags, MAC addresses of Ethernet
// units) and the checks of the unit's encapsulation data.
//
// No lock of its own: everything runs under the network stack's lock in
// routing-socket context.

#include "net/ether/if_ether.h"
#include "net/if_gen.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rt;

// Unit encapsulation bytes an lt unit takes.
enum : uint8_t {
	LT_ENC_FR = 10,
	LT_ENC_FR_FLEX = 11,
	LT_ENC_FR_CISCO = 12,
	LT_ENC_FR_CCC = 13,
	LT_ENC_ETHER = 14,
	LT_ENC_VLAN_CCC = 27,
	LT_ENC_FR_TCC = 36,
	LT_ENC_ETHER_CCC = 39,
	LT_ENC_ETHER_TCC = 45,
	LT_ENC_VLAN_TCC = 46,
	LT_ENC_ETHER_VPLS = 49,
	LT_ENC_VLAN_VPLS = 50,
	LT_ENC_VLAN = 57,
	LT_ENC_FR_TCC2 = 71,
};
constexpr uint16_t IFE_LOGICAL_TUNNEL = IFE_LOGICAL_TUNNEL_DEV;

// Unit flag bits of the pair.
constexpr uint32_t LT_IFL_DOWN = 0x1;
constexpr uint32_t LT_IFL_PEER_DOWN = 0x8;
constexpr uint32_t LT_IFL_FR = 0x10;
constexpr uint32_t LT_IFL_CCC_DOWN = 0x1000;
constexpr uint32_t LT_IFL_MASTER = 0x4000;
// A peer with any of these makes its partner peer down.
constexpr uint32_t LT_IFL_PEER_DOWN_CAUSES = 0x1007;

constexpr uint16_t LT_NO_MAC_OFFSET = 0xffff;
constexpr uint32_t LT_MAX_MACS = 64;
constexpr uint32_t LT_NO_MTU = 0xffffffff;

// The encapsulation data a unit keeps (first byte: its length).
// Frame relay: the Q.922 address bytes and their declared count.
struct lt_fr_encaps {
	uint8_t len;		// sizeof(lt_fr_encaps)
	uint8_t addr_len;	// 2, 3 or 4
	uint8_t addr[4];	// address bytes in wire order
};
static_assert(sizeof(lt_fr_encaps) == 6);
static_assert(offsetof(lt_fr_encaps, addr) == 2);
// Ethernet: the VLAN record, all big-endian.
struct lt_vlan_encaps {
	uint8_t len;		// sizeof(lt_vlan_encaps)
	uint8_t pad;
	uint8_t first_tag[2];
	uint8_t second_tag[2];
	uint8_t first_tpid[2];
	uint8_t second_tpid[2];
	uint8_t selector[2];	// 0 or 1
};
static_assert(sizeof(lt_vlan_encaps) == 12);
static_assert(offsetof(lt_vlan_encaps, first_tag) == 2 &&
    offsetof(lt_vlan_encaps, second_tag) == 4 && offsetof(lt_vlan_encaps, first_tpid) == 6 &&
    offsetof(lt_vlan_encaps, second_tpid) == 8 && offsetof(lt_vlan_encaps, selector) == 10);
constexpr uint32_t LT_ENCAPS_DATA_MAX = sizeof(lt_vlan_encaps);

// A unit's MAC record: the device's 18-byte link-level record with the
// unit's offset added, in a 20-byte slot.
struct lt_mac_rec {
	sockaddr_dl sdl;
	uint8_t spare[2];
};
static_assert(sizeof(lt_mac_rec) == 20);

// The lt unit: the unit, then its tunnel block (own cookie: the decap
// cookie; the peer's: the encap cookie), then the pair's fields.
struct lt_ifl {
	if_tunnel_ifl t;
	uint32_t lt_peer_unit;
	uint8_t lt_peer_encaps;
	uint8_t lt_encaps_data[LT_ENCAPS_DATA_MAX];	// [0] == 0: none
	uint32_t lt_cfg_mtu;
	lt_mac_rec lt_mac;		// all zero while no MAC is held
	uint16_t lt_mac_offset;		// LT_NO_MAC_OFFSET: none
	uint16_t lt_master_mac_offset;	// a replica: the master's
	rt *lt_vpls_route;		// static route of the peer's MAC
	uint16_t lt_second_tag_attr;
	uint32_t lt_change;		// change bits gathered for the next report
};

// A pool of MAC offsets of one CCC or VPLS instance (2-byte key: its
// route-table index), offsets 0-31 and 32-63, most significant bit first.
struct lt_mac_pool {
	patnode node;
	uint8_t key[2];
	uint32_t bits[2];
};

// What an lt device keeps beside the ifd.
struct lt_ifd {
	ifd d;
	sockaddr_dl lt_lladdr;		// the device MAC
	uint8_t lt_nmacs;		// MACs the units may use, at most 64
	uint16_t lt_attr;
	uint32_t lt_q[2];		// output-queue parameters
	uint32_t lt_mtu;		// LT_NO_MTU: unlimited
	patroot lt_pools;		// lt_mac_pool by instance table index
};

inline lt_ifl *lt_of(ifl *l) { return reinterpret_cast<lt_ifl *>(l); }
inline lt_ifd *lt_dev_of(ifd *d) { return reinterpret_cast<lt_ifd *>(d); }
inline ifl *lt_base(lt_ifl *u) { return &u->t.base; }

// Encapsulation classes.
bool lt_encaps_is_fr(uint8_t e);
bool lt_encaps_is_p2p_ether(uint8_t e);
bool lt_encaps_is_ccc_ether(uint8_t e);
bool lt_encaps_is_vpls(uint8_t e);
bool lt_encaps_is_instance(uint8_t e);
bool lt_encaps_is_ether(uint8_t e);
bool lt_encaps_untagged(uint8_t e);
bool lt_encaps_known(uint8_t e);
// The forwarding engine's code of a unit encapsulation.
uint8_t lt_ifl_encaps_to_ucode_encaps(uint8_t encaps);

// The lt header: peer's cookie (big-endian), 0x80, the peer
// encapsulation's engine code (+0x10 for known-unicast next hops of
// codes 3, 4, 11, 12), then the MAC header when one is given. Returns 4
// plus mac_length.
constexpr int LT_HDR_LEN = 4;
constexpr uint8_t LT_HDR_MARK = 0x80;
constexpr uint8_t LT_HDR_KNOWN_UNICAST = 0x10;
int lt_ifl_l2hdr_compute(ifl *l, bool known_unicast, const uint8_t *mac_header, int mac_length,
    uint8_t *out);
// The header's fields, read back from bytes a frame carries: 0, or 22 when
// fewer than 4 bytes are held, the marker byte is not 0x80, or the code
// is none an lt unit sends.
struct lt_hdr {
	uint16_t cookie;
	uint8_t ucode;
	bool known_unicast;
};
[[nodiscard]] int lt_hdr_decode(const uint8_t *p, uint32_t held, lt_hdr *out);

// The peer unit from a unit's info block (type 114, length 8): 0 or 22.
[[nodiscard]] int lt_ifl_ifinfo_process(const if_info *info, uint32_t *peer_unit);
// Checks a unit's encapsulation data block (block null: none given;
// held: the bytes the request holds there) for encapsulation encaps;
// adding: a unit being added. On success the block to keep is in *keep
// (keep[0] == 0: none) and *change gets 0x2 when it differs from cur.
// families: the unit already carries families.
[[nodiscard]] int lt_ifl_fr_dlci_config(const uint8_t *block, uint32_t held, bool adding,
    const uint8_t *cur, uint8_t *keep, uint32_t *change);
[[nodiscard]] int lt_ifl_ether_vlan_id_config(uint8_t encaps, const uint8_t *block,
    uint32_t held, bool families, const uint8_t *cur, uint8_t *keep, uint32_t *change);
[[nodiscard]] int lt_ifl_link_encaps_update(uint8_t encaps, const uint8_t *block, uint32_t held,
    bool adding, bool families, const uint8_t *cur, uint8_t *keep, uint32_t *change);
// The address length a Q.922 address has: 2, 3 or 4.
int lt_q922_addr_len(const uint8_t addr[4]);

// The pair.
// Recomputes the down and peer-down bits of a pair (either may be null);
// a side whose flags changed gets change bit 0x1.
void lt_ifl_update_flags(lt_ifl *a, lt_ifl *b, uint32_t *change_a, uint32_t *change_b);
// Gives the unit a MAC address against its peer: 0, 2 (peer has no
// instance family), 12, 28 (no offset left), 43 (peer class).
[[nodiscard]] int lt_ifl_alloc_mac_addr(lt_ifl *u, lt_ifl *peer);
void lt_ifl_free_mac_addr(lt_ifl *u, lt_ifl *peer);
bool lt_ifl_has_mac(const lt_ifl *u);
// The peer's MAC of a VPLS-class unit whose peer has one, else null.
const uint8_t *lt_vpls_get_peer_mac_addr(lt_ifl *u);
const uint8_t *lt_ifl_mac(const lt_ifl *u);
// op 1 add, 2 change, 3 delete.
void lt_ifl_peer_update(lt_ifl *u, int op);
void lt_ifl_ccc_status_change(lt_ifl *u, bool down);
// Stores the unit MTU and tells every family: 8 when it changed, else 0.
uint32_t lt_set_mtu(lt_ifl *u, uint32_t mtu);
// The instance table index of a unit's CCC or VPLS family; false without.
bool lt_instance_index(lt_ifl *u, uint16_t *index);
// The VPLS debugging switch, which also speaks for lt pairs (set by the
// lt module; null: off).
extern const int *lt_vpls_debug;
// Whether this routing engine is a replica of the master's state.
bool lt_replica();

} // namespace kernel

namespace kernel {

// Families of lt units (their family bytes).
enum : uint8_t {
	LT_AF_INET = 2,
	LT_AF_ISO = 7,
	LT_AF_INET6 = 28,
	LT_AF_MPLS = 37,
	LT_AF_CCC = 40,
	LT_AF_TCC = 47,
	LT_AF_VPLS = 50,
};
constexpr uint64_t LT_IFF_PROTO_DOWN = 0x4;
constexpr uint64_t LT_IFF_MTU_CONFIGURED = 0x800;

bool lt_af_l3(uint8_t af);
// Link overhead a family's MTU loses on the unit.
uint32_t lt_iff_l2hdr_len(ifl *l, uint8_t af, uint64_t flags);
// Sets the family MTU from the unit's (unless configured): 1 when it
// changed.
int lt_iff_config_mtu(ifl *l, iff *f, uint32_t mtu, uint32_t overhead);
// Sets (op 3) or clears (other ops) the family's protocol-down bit and
// reports a change.
void lt_iff_proto_down_flag_update(iff *f, int op);
// The peer came: the family's address next hops are reported again
// (their rewrites carry the peer's cookie and code).
void lt_iff_nh_change(iff *f);
// A family came (op 1) or goes (op 3): the protocol-down bits of it and
// its peer's families.
void lt_iff_peer_update(iff *f, int op);
// The unit MTU changed (change bit 0x8000): the family's is recomputed.
int lt_iff_module_ifchange(iff *f, uint32_t ignored, uint32_t change);
// An Ethernet header for the unit: destination (or zeros), the unit's
// MAC, its first TPID and tag when it has a VLAN record, two zero type
// bytes; 18 or 14, 0 when room is short.
int lt_ether_hdr_build(uint8_t *buf, int room, ifl *l, const uint8_t *dst);
// The frame-relay rewrite of the unit as the engines take it: its own lt
// header, its peer's, then the unit's DLCI address bytes; the length
// (8 plus the address's), 0 for a unit without a DLCI.
constexpr int LT_FR_REWRITE_MAX = 2 * LT_HDR_LEN + 4;
int lt_fr_rewrite(ifl *l, uint8_t out[LT_FR_REWRITE_MAX]);

} // namespace kernel
