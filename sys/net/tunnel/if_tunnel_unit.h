#pragma once
// The IPv4-outer tunnel units, GRE, IP-IP and PIM encapsulation: one
// record and one set of unit procedures, with what differs between the
// kinds in a table (outer protocol, link type, MTU floor, address,
// decapsulation routes, input).

#include "net/tunnel/if_tunnel.h"
#include "net/tunnel/if_tunnel_addr.h"
#include "net/tunnel/if_tunnel_routes.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct tun_unit;

struct tun_stats {
	uint64_t in_bytes, in_packets, out_bytes, out_packets;
	uint32_t in_short;	// shorter than their headers
	uint32_t in_bad;	// unsupported header bits
	uint32_t in_cksum;	// bad GRE checksum
	uint32_t in_noproto;	// inner protocol without a family
	uint32_t in_unicast;	// unicast inside, on a multicast-only family
	uint32_t out_errors;
	uint32_t out_loop;	// forwarded back into the tunnel they came by
};

// A family of a tunnel unit refuses a requested MTU below the smallest
// IPv4 datagram every link must carry (0 is the default).
constexpr bool
tun_family_mtu_refused(uint32_t mtu)
{
	return mtu >= 1 && mtu < 68;
}
// Family flag: only multicast packets come out of the tunnel.
constexpr uint64_t TUN_IFFF_MCAST_ONLY = 0x10;
// Family flag: the family keeps an MTU of its own (a GRE unit then
// takes its configured MTU, whatever the path).
constexpr uint64_t TUN_IFFF_OWN_MTU = 0x800;
// Family flag: the far end is held down; the addresses' destination
// routes take their down type.
constexpr uint64_t TUN_IFFF_DEST_DOWN = 0x8;

struct tun_kind {
	const char *name;
	uint8_t proto;		// outer protocol: 47 or 4
	uint8_t link, encaps;
	uint32_t min_mtu;
	int *pmtu_knob;
	// Decapsulation routes of a unit whose addresses are set (null:
	// none).
	int (*decaps_add)(tun_unit *u);
	void (*decaps_delete)(tun_unit *u);
	// Checks and completes a request's encapsulation address.
	int (*parse)(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl,
	    tunnel_encap *out);
	// The far end is a group: the source is given (never chosen), the
	// group is not routed to, and a unit may be receive-only.
	bool group;
	// The kind's own MTU rule (gre_set_mtu, ipip_set_mtu); null: the
	// unit's MTU alone (tun_set_mtu).
	uint32_t (*set_mtu)(ifl *l, const iff *f, uint32_t mtu);
};

struct tun_unit {
	if_tunnel_ifl t;		// the unit, then its tunnel block
	const tun_kind *kind;
	rtb *tunnel_table;
	uint16_t src_table;
	tunnel_encap enc;		// outer template, GRE header, key, sequence
	uint32_t cfg_mtu;		// IF_TUNNEL_NO_MTU: none configured
	uint32_t path_mtu;
	uint32_t mtu;
	uint8_t unresolved;
	uint32_t copy_tos;
	uint8_t decaps;			// PIM: a decapsulation route wanted
	// GRE: the unit's traffic goes through a services PIC with the
	// service cookie in front; its engines' rewrites carry the cookie in
	// place of the headers. Zero on every unit this system makes.
	uint8_t svc_cookie;
	rt *decap[3];			// GRE: the route slots; IP-IP: IPv4, IPv6
	iff *decap_family;		// GRE keyed or reassembling: its next hops' family
	rnh *decap_nh;			// multicast tunnel: what its routes reach
	tun_route_rec *routes;		// multicast tunnel: the routes to decap_nh
	uint8_t ll[256];		// the address as configured
	tun_stats st;
	// In the units-by-template tree: the device index (big-endian), then
	// the template's source and destination.
	patnode tmpl_node;
	uint8_t tmpl_key[10];
};
static_assert(offsetof(tun_unit, tmpl_key) == offsetof(tun_unit, tmpl_node) + sizeof(patnode),
    "the tree's key follows its node");

// A decapsulation next hop: its unit.
struct tun_rnh {
	rnh base;
	tun_unit *unit;
};

// Tunnel-unit flag bits.
enum : uint32_t {
	TUN_IFL_DOWN = 0x1, TUN_IFL_LOOP = 0x8, TUN_IFL_RX_ONLY = 0x2000, TUN_IFL_PUBLISHED = 0x4000,
};

extern const tun_kind gre_kind, ipip_kind, pime_kind, mt_kind;

inline tun_unit *tun_of(ifl *l) { return reinterpret_cast<tun_unit *>(l); }
// The unit as a tunnel unit of kind k, or null.
tun_unit *tun_unit_of(ifl *l, const tun_kind *k);

// A device's units by their template's source and destination (8 bytes,
// as they stand at bytes 12-19 of the outer header): one unit per pair.
tun_unit *tun_ifl_find(const ifd *d, const uint8_t *addrs);
// 0, or 17 when the device has a unit with the same pair.
[[nodiscard]] int tun_ifl_insert(ifd *d, tun_unit *u);
// Out of the tree (a unit not in it is left alone).
void tun_ifl_remove(ifd *d, tun_unit *u);

struct ifl_msg;
// The configuration TLV list of a unit request (true with it), set by the
// routing socket's side; without it no request has TLVs.
extern bool (*if_tunnel_msg_tlvs)(const ifl_msg *msg, const uint8_t **data, uint32_t *len);
// The configured MTU of a unit request's media block; 0 for none.
uint32_t tun_msg_mtu(const ifl_msg *msg);
// The decapsulation setting of a unit request's media block (a u16
// behind the MTU: bit 15 set when given, bit 0 the setting); cur when
// the request gives none.
bool tun_msg_decaps(const ifl_msg *msg, bool cur);
// Whether a unit request carries configuration TLVs (a replica's always
// do: they hold what the master published).
bool tun_msg_has_tlvs(const ifl_msg *msg);
// The first TLV of type in a unit request's configuration TLVs: 1 with
// its value and length (with the header), else 0.
int tun_msg_tlv_find(const ifl_msg *msg, uint16_t type, const uint8_t **value, uint16_t *len);
// The copy-TOS TLV of a GRE unit's request (op 1 add, 2 change): the
// change bit 0x10 is added to *bits when the value changed (a change
// without the TLV clears it).
void gre_ifl_process_tos_tlv_config(int op, ifl *l, const ifl_msg *msg, uint32_t *bits);
// The copy-TOS TLV of a GRE unit's information items at offset of b
// (only its length without b): 8.
struct if_info;
int gre_tunnel_get_tlv_info(ifl *l, if_info *b, uint32_t offset);
// The encapsulation a GRE or IP-IP unit uses (its template completed:
// source chosen, protocol and TTL set); null for other units.
const tunnel_encap *tun_encap_of(ifl *l);
// Unit requests of both kinds: 1 add, 2 change, 3 delete.
int tun_iflconfig(const tun_kind *k, ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The unit's MTU from its configured and path MTU; returns change bits.
uint32_t tun_set_mtu(tun_unit *u, uint32_t mtu);
// The tunnel layer's report on the unit's far end (every kind's
// callback): unreachable or looped sets the down bits, otherwise the
// path MTU (raised to the kind's floor) may move the unit's MTU and
// its families'.
void tun_rtchange(if_tunnel_cookie *c, uint32_t mtu, int state);
// The unit's MTU by its kind's rule (f: the family whose MTU
// configuration asks, or null); returns change bits.
uint32_t tun_kind_set_mtu(tun_unit *u, const iff *f, uint32_t mtu);
// The MTU rule of GRE and IP-IP units, asked by a unit's MTU
// configuration (f null) or a family's (f): mtu 0 is the configured MTU,
// raised to the kind's floor and stored as configured; the unit takes it
// capped by the path MTU, or whole on GRE when f keeps an MTU of its own
// (TUN_IFFF_OWN_MTU). Change bit 0x8 when the unit's MTU moved, then
// reported when f asked. The families but f hear of it (change bit
// 0x8000): on IP-IP always, on GRE only without f and only those without
// an MTU of their own. Null l or another kind: 0.
uint32_t tun_set_mtu_asked(const tun_kind *k, ifl *l, const iff *f, uint32_t mtu);
// Reports every family of the unit.
void tun_report_kern(tun_unit *u);
// Tells every family of the unit but skip that its MTU moved (change bit
// 0x8000) and reports each.
void tun_report_families(tun_unit *u, iff *skip = nullptr);
// The decapsulation route for an arriving packet's (source, destination,
// protocol) in the table that the receiving unit gives; null for none.
rt *tun_decaps_lookup(mbuf *m, uint8_t proto);
// A decapsulation route of key (source, destination, protocol[, rest])
// over nh, replacing *slot.
int tun_route_add(tun_unit *u, uint16_t bits, const uint8_t *key, uint32_t attr, rnh *nh, rt **slot);
rnh *tun_rnh_new(tun_unit *u, int (*output)(rnh *, mbuf *, int));
// Lets go of a next hop of tun_rnh_new (and of its hold on the table).
void tun_rnh_release(tun_unit *u, rnh *nh);
void tun_route_delete(tun_unit *u, rt **slot, bool drop_nh);
// The decapsulation route (source, destination, proto) of slot, its next
// hop made with output when the slot has none: 0, -1 unchanged, 12.
int tun_decaps_route(tun_unit *u, uint8_t proto, int slot, int (*output)(rnh *, mbuf *, int));
// The same for a route of the first bits of key.
int tun_decaps_route_key(tun_unit *u, uint16_t bits, const uint8_t *key, int slot,
    int (*output)(rnh *, mbuf *, int));
// IPv4 input of a tunnel protocol: through the unit's decapsulation
// route, else (counted in *misses) to the raw sockets.
void tun_input(mbuf *m, int hlen, uint32_t *misses);
// Family requests of a unit: to the family's tunnel binding; ISO only
// where iso is set, other families 43.
int tun_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra, bool iso);
// The same for units that carry IPv4 only (PIM encapsulation, multicast
// tunnels): others 43.
int tun_iffconfig_inet(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// Hands a decapsulated packet to the unit's family; 47 when it has none,
// 65 for a unicast packet on a multicast-only family (counted). A unit
// to a group takes only multicast packets unless its family's flag 0x10
// lets every packet through.
int tun_deliver(tun_unit *u, mbuf *m, int af);
// GRE input of a unit (whole packets with their outer header): a
// header with a flag of refused or a version is refused (45), a bad
// checksum 22, no payload 40; the payload to the unit's family of its
// protocol type (47 without one).
int tun_gre_input(tun_unit *u, mbuf *m, uint8_t refused);
// Outer fragments put together (IPv4 reassembly, with its bounds): 0
// with the whole packet in *mp (its IPv4 header contiguous), or null
// while it waits; 42 when it was dropped (counted short).
int tun_reass(tun_unit *u, mbuf **mp);
// Receiving the outer packet: count it and strip hlen bytes.
void tun_count_in(tun_unit *u, mbuf *m);
// Sends a chain whose packets begin with the unit's outer header, each
// finished by fin (its GRE header, say); the result of the last packet.
int tun_output(tun_unit *u, mbuf *m, void (*fin)(tun_unit *u, mbuf *m, uint8_t *ip, void *arg),
    void *arg);
// The output of a unit of kind k (a chain released when l is none).
int tun_ifoutput(const tun_kind *k, ifl *l, mbuf *m,
    void (*fin)(tun_unit *u, mbuf *m, uint8_t *ip, void *arg), void *arg);
// A unit's information items: the object indexes a replica takes again
// (the cookies', then the decapsulation next hops'), the tunnel-options
// TLV and, for GRE, the copy-TOS TLV (neither for PIM encapsulation and
// multicast tunnels); their length (only that without buf).
int tun_linfo(ifl *l, void *buf, int);
constexpr uint16_t IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR = 189;
// The module event of a tunnel driver: load (0) runs init, unload (1)
// is refused with a line naming the module (22), others 45.
int tun_modevent(const char *module, int event, void (*init)(void *));
// A software device of the routing engine for tunnel units; null when it
// cannot be attached.
ifd *tun_soft_attach(ifd *d, const char *name, uint16_t index,
    int (*iflconfig)(ifd *, ifl *, int, const void *, ifl **),
    int (*iffconfig)(ifl *, iff *, int, const void *, iff **, void *));
// A too-big report naming far end dst in table t, quoting the packet q
// (qlen bytes, at least its IP header and 8 bytes more).
void tun_too_big(const tun_kind *k, rtb *t, const uint8_t *dst, const uint8_t *q, uint32_t qlen,
    uint32_t mtu);
// The length of the unit's outer header and GRE or Register header.
inline uint32_t tun_hdr_len(const tun_unit *u) { return 20u + u->enc.gre_len; }
// The unit MTU that carries a family MTU behind the unit's headers;
// values too close to the top stay as they are.
uint32_t tun_unit_mtu_for(const tun_unit *u, uint32_t family);
// The unit's MTU less its headers; no limit stays none.
uint32_t tun_family_mtu(const tun_unit *u);
// Which floor an inner packet's family gets: 576 for IPv4, 1280 for IPv6.
uint32_t tun_inner_floor(int af);

} // namespace kernel
