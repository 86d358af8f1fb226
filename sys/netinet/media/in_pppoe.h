#pragma once
// IPv4 over PPPoE session units (RFC 2516), each carried by an Ethernet
// or ATM unit. The family keeps the session's whole link header (the
// carrier's framing, the PPPoE session header, the PPP protocol bytes),
// copies it into every unicast next hop for the engines, and rebuilds it
// when the session changes. Everything here runs under Giant.

#include "netinet/media/in_ppp.h"
#include "sys/types.h"

namespace kernel {

extern const iff_procs in_pppoe_procs;
extern const uint8_t pppoe_ip_header[2];

// The 48-byte rewrite area: 40 header bytes, the length in byte 40.
constexpr int PPPOE_RW_AREA = 48;
constexpr int PPPOE_RW_MAX = 40;
constexpr int PPPOE_RW_LEN = 40;	// the length byte's offset
constexpr uint32_t PPPOE_MAX_MTU = 1492;

// What the PPPoE layer tells of a session unit.
struct in_pppoe_unit {
	bool configured;	// the unit has a PPPoE configuration
	bool session;		// a session is up with the concentrator
	bool src_mac;		// the header must carry the carrier's source MAC
	uint16_t session_id;
	uint8_t peer[6];	// the concentrator's MAC
	const uint8_t *src;	// the carrier device's MAC, or null
	// The carrier's framing in front of the destination MAC (ATM: the VC
	// header and the bridged LLC prefix; none on Ethernet).
	uint8_t prefix[24];
	uint8_t prefixlen;
	bool atm;		// carried by an ATM unit
	uint32_t devmtu;	// the carrier device's MTU; 0 without a carrier
	uint32_t unit_mtu;	// the session unit's own MTU setting, 0 none
};

// The PPPoE layer fills in_pppoe_module when it loads; until then no
// unit is a PPPoE unit (family requests refused with 19).
struct in_pppoe_module_ops {
	bool (*unit)(const ifl *l, in_pppoe_unit *out);
};
extern const in_pppoe_module_ops *in_pppoe_module;

// The WAN media's views (ATM, PPP, PPPoE) installed, as start-up does.
void in_wan_layers_attach(void *);

// Whether the PPPoE layer knows l as a session unit.
bool pppoe_unit_known(const ifl *l);

// The session's header rules on a unit's view (pure).
// The header's length with the source MAC: 22 on Ethernet, 40 on ATM.
int pppoe_rewrite_len(const in_pppoe_unit *u);
// Clears the area and writes the header (carrier framing, destination,
// type 0x8864, the session header, then proto) with its length in byte
// 40: 0 (area left clear) without a PPPoE configuration, 2 without a
// session or carrier, 22 without an area.
[[nodiscard]] int pppoe_rewrite_build(const in_pppoe_unit *u, uint8_t *area, const uint8_t *proto,
    int protolen);
// The header of area with the source MAC after the destination, into
// out (length + 6): 2 without a session, 12 without a MAC, 22 for a
// header of 6 bytes or less.
[[nodiscard]] int pppoe_rewrite_add_src(const in_pppoe_unit *u, const uint8_t *area, uint8_t *out);
// The family MTU for a request (mtu in and out): 7 when an explicit MTU
// is above 1492.
[[nodiscard]] int pppoe_mtu_check(const in_pppoe_unit *u, const char *name, uint32_t *mtu,
    int hdrlen, uint64_t flags);

// The same on a unit, through the PPPoE layer.
int pppoe_getrewrite_len(ifl *l);
[[nodiscard]] int pppoe_setrewrite(ifl *l, uint8_t *area, const uint8_t *proto, int protolen,
    int mode);
[[nodiscard]] int pppoe_setrewrite_with_src_mac(ifl *l, const uint8_t *area, uint8_t *out);
[[nodiscard]] int pppoe_check_inet_mtu(ifl *l, uint32_t *mtu, int hdrlen, uint32_t flags,
    uint32_t flags2, int af);
// What a family's packet leaves behind, for both families: the family's
// area rw, or, when the session asks for the carrier's source MAC, that
// header rebuilt into local (a failure is logged and the packet leaves
// with what came back). Its length in *len, 0 for none.
const uint8_t *pppoe_send_header(ifl *l, const uint8_t *rw, uint8_t local[PPPOE_RW_AREA],
    int *len);
// Where the session header's length field lies in a send header of
// hdrlen bytes: after the carrier framing, the MACs, the type and four
// session bytes, before the PPP protocol; -1 for none.
int pppoe_length_offset(const ifl *l, int hdrlen);
// A rewrite query of either family's PPPoE next hop nh: kinds 0 and 2 on
// a unicast next hop give the header at rw (area_of(nh) picks it) in
// *out (may be null) and its length; kind 3 is logged under who; others
// answer null, 0.
int pppoe_rewrite_query(rnh *nh, int kind, void *out, const uint8_t *(*area_of)(rnh *nh),
    const char *who);

[[nodiscard]] int in_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
int in_pppoe_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
in_sppp_nh *in_pppoe_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a);
void in_pppoe_nhfree(rnh *nh);
int in_pppoe_getrewrite(rnh *nh, int kind, void *out);
int in_pppoe_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int in_pppoe_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_pppoe_moutput(iff *f, mbuf *m, rnh *nh);
int in_pppoe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

} // namespace kernel
