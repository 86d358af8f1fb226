#pragma once
// The tunnel layer every tunnel unit shares: a block per unit, a tracker
// per (table, far end) that follows a cloned host route to the far end and
// tells each attached block whether the far end is reachable, through
// which unit it leaves and what path MTU applies; learned path MTUs that
// go back after 300 s; and the cookie database that gives each unit on a
// tunnel PIC its 13-bit decapsulation and encapsulation indexes.
//
// No lock of its own: callers hold the network stack's lock (the request
// path, route-change callbacks and the path-MTU callout all run under it).

#include "net/if_gen.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct rnh;
struct rt;
struct rtb;
struct if_tunnel;
struct if_tunnel_cookie;

// Link types of the units that hold a tunnel block.
enum : uint8_t {
	IFT_LINK_IPIP = 6,
	IFT_LINK_GRE = 7,
	IFT_LINK_PIME = 8,
	IFT_LINK_PIMD = 9,
	IFT_LINK_ES = 18,
	IFT_LINK_VT = 24,
	IFT_LINK_LT = 35,
	IFT_LINK_PIMD6 = 37,
};
// Encapsulation bytes of tunnel units.
enum : uint8_t {
	IFT_ENCAPS_IPIP = 20,
	IFT_ENCAPS_PIME = 21,
	IFT_ENCAPS_GRE = 22,
	IFT_ENCAPS_PIMD = 24,
	IFT_ENCAPS_VT = 40,
};

// Callback states.
enum : int { IF_TUNNEL_RESOLVED = 0, IF_TUNNEL_UNRESOLVED = 1, IF_TUNNEL_LOOP = 2 };
// Encapsulating-unit ops.
enum : int { IF_TUNNEL_ENCAP_ADD = 1, IF_TUNNEL_ENCAP_CHANGE = 2, IF_TUNNEL_ENCAP_DELETE = 3 };
constexpr uint32_t IF_TUNNEL_NO_MTU = 0xffffffff;
// The link encapsulation of logical-tunnel devices.
constexpr uint16_t IFE_LOGICAL_TUNNEL_DEV = 44;
constexpr uint16_t RTD_KIND_TUNNEL = 4;
constexpr uint32_t if_tunnel_pmtu_timeout = 300;	// seconds a learned MTU holds
constexpr uint16_t IF_TUNNEL_OPT_NO_PMTU = 0x1;		// too-big reports not applied
constexpr uint16_t IFTLV_TYPE_TUNNEL_OPTIONS = 176;
constexpr uint32_t IF_TUNNEL_MAX_INDEX = 8191;
constexpr int IF_TUNNEL_DB_SLOTS = 32;

using if_tunnel_rtchange_t = void (*)(if_tunnel_cookie *c, uint32_t mtu, int state);

// A unit's tunnel block. The creator sets owner, callback, link type and
// base before anything else is done with it.
struct if_tunnel_cookie {
	if_tunnel_cookie *tc_next;	// the tracker's attached blocks
	if_tunnel_cookie **tc_prev;
	if_tunnel *tc_tracker;		// null while not attached
	ifl *tc_owner;
	if_tunnel_rtchange_t tc_rtchange;
	uint16_t tc_decap_cookie;
	uint16_t tc_encap_cookie;
	uint16_t tc_slot;		// in the cookie database
	uint16_t tc_base;		// cookie base (1024 on type-108 devices)
	ifl *tc_encap;			// the unit the far end leaves through, or null
	uint16_t tc_options;		// IF_TUNNEL_OPT_*
	uint8_t tc_link;		// IFT_LINK_* of the owner
	uint8_t tc_encap_wanted;	// the channel to the engines is wanted
};
// The name the services families know it by.
using tunnel_cookie = if_tunnel_cookie;

// The tracker: its first fields are the route-data head the route layer
// calls back through (route, callback, kind 4).
struct if_tunnel {
	rt *it_route;
	int (*it_change)(rtb *t, int op, rt *route, rnh *nh);
	uint16_t it_kind;
	uint16_t it_subtype;
	rtb *it_table;
	if_tunnel_cookie *it_cookies;
	if_tunnel_cookie **it_last;
	if_tunnel *it_tnext;		// timer list
	if_tunnel **it_tprev;
	uint32_t it_expire;		// uptime seconds; 0 off the timer list
	uint32_t it_pmtu;		// IF_TUNNEL_NO_MTU: unlimited
	uint32_t it_ifl_index;		// unit the far end resolves through; 0 none
	uint8_t it_tableid;
	uint8_t it_unresolved;
};

// A unit kind's record: the unit, then its tunnel block at one place.
struct if_tunnel_ifl {
	ifl base;
	if_tunnel_cookie cookie;
};

if_tunnel_cookie *if_tunnel_ptr_from_ifl_ptr(ifl *l);
bool if_tunnel_ifl_is_tunnel(const ifl *l);

// The tracker of (table, far end), found or made; null without memory or
// when the route cannot be cloned.
if_tunnel *if_tunnel_new(rtb *t, const uint8_t *dst, uint16_t plen);
// Attaches the block: 0 or 12; the tracker's MTU and unresolved flag out.
[[nodiscard]] int if_tunnel_add(rtb *t, if_tunnel_cookie *c, const uint8_t *dst, uint16_t plen,
    uint32_t *mtu, uint8_t *unresolved);
// Moves an attached block to a tracker that if_tunnel_new made.
void if_tunnel_change(if_tunnel *to, if_tunnel_cookie *c, uint32_t *mtu, uint8_t *unresolved);
void if_tunnel_delete(if_tunnel_cookie *c);
// Gives back a tracker from if_tunnel_new that no block took.
void if_tunnel_abort(if_tunnel *x);
// The unit the block's far end leaves through, for the engines (op 1 add,
// 2 change, 3 delete). Blocks of IPsec tunnels (link type 18) go to the
// encryption-services module's handler, which ties it to the outbound SA.
void if_tunnel_set_encap_ifl(if_tunnel_cookie *c, int op, rnh *nh);
extern void (*if_tunnel_es_set_encap_ifl)(if_tunnel_cookie *c, int op, rnh *nh);
// A too-big report for the tracker's route: whether it lowered the MTU.
bool if_tunnel_pmtu(rt *route, uint32_t mtu);
// The tracker of (table, far end), or null.
if_tunnel *if_tunnel_find(rtb *t, const uint8_t *dst, uint16_t plen);
// Route-data callback of every tracker.
int if_tunnel_rtchange(rtb *t, int op, rt *route, rnh *nh);
// The path-MTU callout; tests call it on a fake clock.
void if_tunnel_do_timeout(void *);
extern if_tunnel *if_tunnel_to_list;
extern uint32_t if_tunnel_nexttime;
// Whether a quoted packet of a too-big report is one a tracker's tunnel
// could have sent: outer source, destination and protocol those of one
// of its units. The unit kinds give how to read a unit's template.
using if_tunnel_outer_fn = bool (*)(const if_tunnel_cookie *c, uint8_t *src, uint8_t *dst,
    uint8_t *proto);
bool if_tunnel_quote_matches(const if_tunnel *x, const uint8_t *quoted_ip, uint32_t len,
    if_tunnel_outer_fn outer);

// Cookie database.
struct ift_pfe_db_slot {
	ift table;
	uint16_t refs;		// 0: free
	uint8_t fpc;
	uint8_t pic;
	int (*channel)(int op, uint16_t *index);
};
extern ift_pfe_db_slot ift_pfe_db[IF_TUNNEL_DB_SLOTS];
extern int ift_pfe_maxused;
// The services channel allocator on services PICs; null until the
// services module sets it.
extern int (*if_tunnel_services_channel)(int op, uint16_t *index);
bool if_tunnel_services_pic(uint16_t pictype);
// The service cookie a unit's rewrites carry for its PIC: 8 bytes the
// forwarding-engine layer builds (it sets the hook); without it the
// bytes are zero and the length 0.
constexpr uint32_t IF_TUNNEL_SVC_COOKIE_LEN = 8;
extern uint32_t (*if_tunnel_svc_cookie)(ifl *l, uint8_t *cookie);
uint32_t if_tunnel_svc_cookie_get(ifl *l, uint8_t *cookie);
// Whether a device sits on a PIC (a software device has no port).
inline bool if_tunnel_dev_on_pic(const ifd *d) { return d->ifd_fpc != 255; }

[[nodiscard]] int if_tunnel_cookie_init(ifd *d);
void if_tunnel_cookie_release(ifd *d);
[[nodiscard]] int if_tunnel_cookie_get(if_tunnel_cookie *c);
void if_tunnel_cookie_free(if_tunnel_cookie *c);
// What a unit's published record keeps of its cookies.
struct if_tunnel_pub {
	uint16_t encap_cookie;
	uint32_t encap_ifl;
	uint16_t decap_cookie;
	uint16_t slot;
	uint16_t base;
	uint8_t link;
	uint8_t fpc;
};
void if_tunnel_cookies(ifl *l, if_tunnel_pub *p);
// Frees the record's indexes, once every client saw the unit go.
void if_tunnel_cookie_remove(const if_tunnel_pub *p);
// On a replica: the master's indexes from the request's triples (count
// 12-byte {type, id, value}); both 0 without them.
int if_tunnel_set_cookies_from_info(ifl *l, const uint8_t *triples, uint32_t count);
// Writes the (4, 0, encap) and (4, 1, decap) triples at index and
// index + 1; returns index + 2.
uint16_t if_tunnel_iflinfo(int op, ifl *l, uint8_t *triples, uint16_t index);
// The tunnel-options TLV {176, 8, options} at offset of an info area
// (its size only when the area has no data); returns 8.
int if_tunnel_get_tlv_info(if_tunnel_cookie *c, if_info *b, uint32_t offset);
// Applies the options TLVs of a request's list: 0, or 22 for a list not
// of TLVs or a malformed one; *count the changes.
[[nodiscard]] int if_tunnel_set_tlv_info(if_tunnel_cookie *c, const if_info *list, int *count);

} // namespace kernel
