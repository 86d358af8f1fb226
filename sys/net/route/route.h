#pragma once
// Route tables (rtb), logical routers (lr) and routes (rt). Tables are
// found by family and 16-bit index or by name; routes live in the table's
// prefix tree (net/route/radix.h) and each holds one reference on its next hop.
// No locks: every change runs serialised by the network stack's lock.

#include "net/route/radix.h"
#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rnh;
struct iff;
struct ifa;
struct mbuf;
struct rts_ifstate;
struct net_request;
struct itable32;

constexpr int AF_MAX_RT = 58;		// families 1..58
constexpr int RT_NAF = AF_MAX_RT + 1;
constexpr int RTB_NAMELEN = 128;
constexpr uint16_t RTB_INDEX_ANY = 0xffff;
constexpr uint8_t LR_ID_UNSPEC = 255;

MALLOC_DECLARE(M_RTABLE);
MALLOC_DECLARE(M_RTDATA);
MALLOC_DECLARE(M_LR);

// Route data block; kind and subtype take part in the chain order.
struct rtdata {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;	// 9: opaque data from a request
	uint16_t rtd_subtype;
	uint32_t rtd_word;	// opaque kind: the request item's first word
	uint8_t rtd_payload[];
};
static_assert(sizeof(rtdata) == 16);

enum : uint16_t {
	RTF_IFCHECK = 0x4,	// lookups must match the interface index
	RTF_STATS = 0x8,	// the route carries statistics
	RTF_USE_LIST = 0x10,
	RTF_TABLE_GW = 0x40,
	RTF_PFE = 0x80,
	RTF_DELETE_MARK = 0x4000,
	RTF_NH_BY_INDEX = 0x8000,
	RTF_REQUEST_MASK = 0xae7f,
};
// Second flag byte (rt_kflags). RTKF_RE_LOCAL: the route stays on the master
// routing engine and is never sent to the backup.
enum : uint8_t { RTKF_NH_FIXED = 0x01, RTKF_RE_LOCAL = 0x20, RTKF_NO_ADD_AT = 0x40 };

// Route record: the key closes it in whole words; with RTF_STATS a byte and
// a packet counter follow the key.
struct rt {
	rnode *rt_node;
	rt *rt_next;
	rtdata *rt_data;
	rnh *rt_nh;
	void *rt_cosinfo;
	rnh *rt_rpfnh;
	rts_ifstate *rt_ifstate;
	uint32_t rt_ifindex;
	uint16_t rt_clonerefs;
	uint16_t rt_plen;
	uint16_t rt_word1;
	uint16_t rt_word2;
	uint16_t rt_tableid;
	uint16_t rt_flags;
	uint8_t rt_kflags;
	uint8_t rt_lrid;
	uint8_t rt_type;
	uint8_t rt_pfeproto;
	uint32_t rt_value;
	uint8_t rt_key[4];	// at least one word; rt_key_words(plen) in all
};
static_assert(offsetof(rt, rt_ifindex) == 28 && offsetof(rt, rt_plen) == 34);
static_assert(offsetof(rt, rt_flags) == 42 && offsetof(rt, rt_type) == 46);
static_assert(offsetof(rt, rt_key) == 52 && sizeof(rt) == 56);

constexpr unsigned
rt_key_words(unsigned plen)
{
	return plen == 0 ? 1 : (plen + 31) / 32;
}

struct rt_stats {
	uint64_t bytes;
	uint64_t packets;
};

inline rt_stats *
rt_statsp(rt *r)
{
	// From the record's start: the key runs past its declared word.
	return reinterpret_cast<rt_stats *>(reinterpret_cast<uint8_t *>(r) + offsetof(rt, rt_key) +
	    4 * rt_key_words(r->rt_plen));
}

// Route types.
enum : uint8_t {
	RT_DAEMON = 1,
	RT_NOFORWARD = 2,
	RT_KERNEL = 3,
	RT_PERM = 5,
	RT_CLONE = 13,
	RT_IFCLONE = 14,
};

// A family's route procedures (the slots this layer calls).
struct rt_procs {
	int (*nh_resolve)(rtb *t, rnh *nh, uint16_t plen, const uint8_t *addr, rnh **out,
	    const void *tag);
	int (*nh_request)(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
	    const void *tag, rnh **out);
	int (*rt_proc)(rtb *t, int op, uint16_t plen, const uint8_t *prefix, uint8_t type,
	    uint32_t ifindex, uint8_t nhtype, const uint8_t *gw, rt **out);
	int (*nh_get)(rtb *t, int type, uint32_t index, rnh **out);
	int (*table_options)(int op, rtb *t, const void *block, int len);
	void (*rt_update)(rtb *t, int op, rt *route, rt *old_route);
	uint16_t addr_offset;	// of the address inside a socket address
	uint16_t max_plen;
	// A logical interface's family joins (1) or leaves (3) the family's
	// multicast traffic.
	int (*ifmulticast)(rtb *t, iff *f, int op);
	// The family's multicast group routes: ops 1 to 5 on a group prefix.
	int (*mgroup)(const net_request *req, rtb *t, int op, uint16_t plen, const uint8_t *prefix,
	    rt **out);
	// The packet's prefix of plen bits (the destination for IPv4).
	int (*prefix)(rtb *t, mbuf *m, uint16_t plen, uint8_t *addr);
	// The table's extra TLV entries (VPLS only): op 1 applies count
	// entries, 255 reads them back.
	int (*tlv_info)(int op, rtb *t, void *tlvs, int count);
};
// The procedures a family hangs on each of its route tables.
using family_route_procs = rt_procs;

enum : uint16_t { RTBF_DELETED = 0x2, RTBF_DONT_FREE = 0x4 };

struct rtb {
	patnode rtb_node;	// family name tree; key = rtb_name with its NUL
	uint16_t rtb_index;
	uint8_t rtb_af;
	int8_t rtb_keyoff;
	uint8_t rtb_lrid;
	char rtb_name[RTB_NAMELEN];
	const char *rtb_lrname;
	uint16_t rtb_flags;
	uint16_t rtb_options;
	uint32_t rtb_refs;
	uint16_t rtb_filters[4];
	uint16_t rtb_filters2[3];
	rnode *rtb_root;
	rcache *rtb_cache;
	rnh *rtb_tablenh;
	rnh *rtb_nh_reject;
	rnh *rtb_nh_discard;
	rnh *rtb_nh_receive;
	rnh *rtb_nh_bcast;
	rnh *rtb_nh_mcast;
	rnh *rtb_nh_mdiscard;
	rnh *rtb_nh_type16;
	rnh *rtb_nh_local;
	void *rtb_afdata;
	ifa *rtb_ifa;
	uint8_t rtb_ifa_on_loopback;
	iff *rtb_primary_iff;
	uint8_t rtb_primary_score;
	iff *rtb_loopback_iff;
	uint32_t rtb_afwords[4];
	uint32_t rtb_prefixes;
	uint32_t rtb_routes;
	uint32_t rtb_clones;
	uint32_t rtb_ifclones;
	uint32_t rtb_branches;
	uint32_t rtb_rtnodes;
	const rt_procs *rtb_rtprocs;
	const rn_table_ops *rtb_ops;
	void *rtb_afroot[2];
	rts_ifstate *rtb_ifstate;
};
constexpr uint8_t RTB_NAME_KEYOFF = offsetof(rtb, rtb_name) - sizeof(patnode);
static_assert(RTB_NAME_KEYOFF == 5);

// Logical router.
constexpr int LR_NAMELEN = 64;
struct lr {
	uint8_t lr_id;
	uint32_t lr_references;
	char lr_name[LR_NAMELEN];
	rtb *lr_defaults[RT_NAF];
};

using rt_table_alloc_fn = int (*)(int af, uint16_t *index, uint8_t lrid, int8_t keyoff,
    int namelen, const char *name, uint16_t options, rtb **out, uint16_t v1, uint16_t v2);
using rt_table_op_fn = int (*)(rtb *t, int op, int a, int b);
struct rt_table_ops_row {
	rt_table_alloc_fn alloc;
	rt_table_op_fn op;
	void (*ifstate_detach)(rtb *t);
	void (*ifstate_free)(rts_ifstate *record);	// once every client passed the delete
};

// Decoded route-table request (the fields this layer reads).
struct rtb_request {
	uint16_t index;
	uint8_t af;
	int8_t keyoff;
	uint16_t flags;		// 0x2, 0x8 default for its router, 0x10 no table next hop
	uint16_t chgflags;
	uint16_t options;
	uint16_t chgmask;
	uint32_t tablenh_index;
	int defrt_flags;
	int defrt_nhtype;
	uint8_t lrid;
	uint16_t filters[4];
	const uint16_t *filters2;
	const char *name;
	int namelen;		// counting the NUL
	const char *lrname;
	int lrnamelen;
};
enum : uint16_t { RTBRQ_DEFAULT = 0x8, RTBRQ_NO_TABLENH = 0x10 };

// Per-family state.
extern rt_table_ops_row rt_table_ops[RT_NAF];
extern itable32 *rt_table_if[RT_NAF];
extern rtb *rt_table_default[RT_NAF];
extern const char *const rt_table_op_names[10];

void rt_table_register(int af, rt_table_alloc_fn alloc, rt_table_op_fn op,
    void (*ifs_detach)(rtb *), void (*ifs_free)(rts_ifstate *));
int rt_table_alloc(int af, uint16_t *index, uint8_t lrid, int8_t keyoff, int namelen,
    const char *name, uint16_t options, rtb **out, uint16_t v1, uint16_t v2);
[[nodiscard]] int rt_table_init(int af, uint16_t *index, uint8_t lrid, int8_t keyoff,
    int namelen, const char *name, uint16_t options, rtb *t, uint16_t v1, uint16_t v2);
[[nodiscard]] int rt_table_request(int op, const rtb_request *rq, rtb **out, void *ext);
[[nodiscard]] int rt_table_if_request(int op, int af, uint32_t iflidx, uint16_t tindex,
    uint32_t *idx_out, rtb **out);
rtb *rt_table_find(int af, uint16_t index);
rtb *rt_table_getnext(int af, uint16_t index);
rtb *rt_table_name_find(int af, int namelen, const char *name);
rtb *rt_table_name_getnext(int af, int namelen, const char *name);
[[nodiscard]] int rt_table_getnh(rtb *t, int type, rnh **out);
rnh *rt_table_rnh_perm_alloc(iff *f, int (*output)(rnh *, mbuf *, int), int type,
    uint32_t index);
void rt_table_delete_all_perm_nh(rtb *t);
rnh *rnh_table_alloc(rtb *t, iff *f, uint32_t index);
int rt_table_request_nh(int af, uint32_t tindex, uint32_t index, const char *who, rnh **out);
void rnh_table_free(rnh *nh);
int rt_table_unref(rtb *t);
void rt_table_free(rtb *t);
void rtb_update(int op, rtb *t);
int route_table_walk(int (*fn)(void *arg, int af, rtb *t), int af, void *arg);
int rt_table_af_reserved_nh_offset(int af);
constexpr int rt_table_max_af_with_reserved_nexthops = 7;
void rtb_table_nh_index_to_use(int af, uint16_t index, uint32_t *out);
void rtb_perm_nh_index_to_use(rtb *t, int slot, uint32_t *out);
// Name-index registry.
[[nodiscard]] int rt_table_name_to_index(const char *name, uint16_t *index);
void rt_table_name_index_unref(const char *name);
uint32_t rt_table_name_index_refs(const char *name);

// Logical routers.
extern itable32 *lrtable;
[[nodiscard]] int lr_alloc(uint8_t id, int namelen, const char *name, lr **out);
lr *lr_find(uint8_t id);
void lr_rtb_ref(rtb *t, lr *l);
void lr_rtb_unref(rtb *t);
void lr_rtb_update_default(rtb *t, int op, int force);
rtb *lr_get_default_rtb(uint8_t lrid, int af);
uint16_t lr_get_default_rtb_id(uint8_t lrid, int af);
bool lr_rtb_is_default(rtb *t);
bool lr_rtb_id_is_default(uint16_t index, int af);
// Whether logical router slr_idx is the table's (MATCH_RTB_LR: the table
// af/rtbl_idx; a missing one does not match) or is rlrid (MATCH_LR_ID).
constexpr uint8_t LOGICAL_ROUTER_ID_UNSPEC = 255;
constexpr uint16_t MATCH_ANY_ROUTE_TABLE = 0xffff;
enum : int { MATCH_RTB_LR = 1, MATCH_LR_ID = 2 };
extern int lrdebug;	// bit 0: log the outcome of each match
bool match_lr_index(uint8_t slr_idx, int af, uint16_t rtbl_idx, int matchtype, uint8_t rlrid);

// Routes.
rt *rt_alloc(uint16_t plen, const uint8_t *key, uint8_t type, uint32_t ifindex,
    uint16_t flags, rnh *nh, rtdata *data);
void rt_free(rt *r);
rt *rt_add(rtb *t, uint16_t plen, const uint8_t *key, uint32_t value, uint8_t type,
    uint32_t ifindex, uint16_t flags, rnh *nh, rtdata *data);
rt *rt_change(rtb *t, rt *r, rnh *nh);
// rt_change, and the old route freed: the change takes it out of the tree
// and leaves it, still holding its next hop, to the caller; its ifstate
// record went to the new route. Null (r untouched) when the change fails.
rt *rt_change_and_release(rtb *t, rt *r, rnh *nh);
void rt_delete(rtb *t, rt *r);
void rt_retype(rtb *t, rt *r, uint8_t type);
void rt_change_ifindex(rt *r, uint32_t index);
void rt_change_flags(rt *r, uint16_t flags);
// The route-walk step (rn_walk_fn) that makes owner, an address record,
// the owner of the route's next hop; local next hops, those the core
// frees and those it owns already stay as they are. Others are reported.
int rt_owner_change(void *owner, rt *r);
rt *rt_clone_add(rtb *t, uint16_t plen, const uint8_t *key, uint8_t type,
    uint32_t ifindex, rtdata *data);
int rt_clone_change(rtb *t, rt *clone, rnh *nh);
void nuke_rtb_if_required(rtb *t);
bool rt_is_private(rt *r);

// What a VPLS table's route requests ask of the VPLS layer, which installs
// it at its start-up (null: VPLS is not built in). refs takes the
// references a route holds and drops those of the route it replaces (null
// route: drops old_route's); update keeps the layer's learning in step
// with the routes the daemons install.
struct rt_vpls_hooks {
	void (*refs)(const rt *r, const rt *old_route);
	int (*update)(rtb *t, int op, rt *r, rt *old_route);
};
extern const rt_vpls_hooks *rt_vpls;
// The references of the route's family beside those of its next hop
// (only VPLS has any): 0.
int rt_do_other_refs(int af, rt *r, rt *old_route);
// The family's route-update hook (op 1 add, 2 change, 3 delete), then for
// a VPLS table the VPLS update: its result, else 0.
int rt_request_af_specific_update(rtb *t, int op, rt *r, rt *old_route);

// Decoded route request (the fields rt_request reads).
struct rtr_nhblock;
struct if_obj_entry;
struct rt_cos_block;
struct rt_req {
	uint16_t plen;
	const uint8_t *prefix;
	uint8_t type;
	uint8_t nhtype;
	uint8_t nhflags;
	uint8_t infokind;
	uint16_t datakind;
	uint16_t datasubtype;
	uint32_t ifindex;
	uint32_t nhindex;
	uint32_t nhiflidx;	// the next hop's logical interface
	uint16_t flags;
	const uint8_t *gateway;	// byte 0 length, byte 1 family, then the address
	uint16_t word1, word2;
	const void *list;	// list next hops: members
	uint16_t listlen;
	const rtr_nhblock *resolve;	// resolve next hops: parameters and resolver
	const void *data;	// route data item of kind 9: a first word, then its payload
	uint32_t datalen;
	// The master's object indexes the message brings (its kind-104
	// items), and the message's 16-bit next-hop word.
	const if_obj_entry *objects;
	uint32_t nobjects;
	uint16_t nhword;
	// The route's class-of-service data; none when null or not present.
	const rt_cos_block *cos;
};
// The option block of a route request. The routing socket hands over its
// message's generic info item as block kind 1: a chain of items {u16
// type, u16 length counting the 4-byte head}, each padded to 4. Item 1
// (one byte) fixes the next hop's family, item 2 (four bytes) its logical
// interface; a block of another kind is not read.
struct rt_req_opts {
	uint8_t kind;
	const uint8_t *items;
	uint32_t len;
};
constexpr uint8_t RT_REQ_OPTS_GENERIC = 1;
constexpr uint16_t RT_OPT_AF = 1, RT_OPT_IFL = 2;
// req: the request served (net/net_request.h; null, the kernel acting).
struct net_request;
[[nodiscard]] int rt_request(const net_request *req, rtb *t, int op, const rt_req *rq, rnh *rpfnh,
    rt **out, int opta, int optb, const rt_req_opts *opts);
[[nodiscard]] int rt_nhfind(rtb *t, uint32_t iflidx, const uint8_t *gw, uint8_t nhflags,
    uint32_t nhindex, uint8_t infokind, int option, rnh **out, const void *tag, int af);
// Whether a unicast request names a private next hop: the interface's
// private flag, or the covering interface route of the gateway.
[[nodiscard]] int rt_unicast_request_is_private(rtb *t, uint32_t iflidx, const uint8_t *gw,
    uint8_t infokind, const void *tag, bool *priv);
// Interface routes (types 7..12) go to the route procedure of the next
// hop's interface family, when the requester may act on that interface.
[[nodiscard]] int rt_op_through_iff(const net_request *req, rtb *t, int op, const rt_req *rq,
    rt **out);
// Info kind of a unicast request that a point-to-multipoint or resolving
// family of the next hop's interface carries out itself.
constexpr uint8_t RT_NHINFO_VIA_FAMILY = 8;
// Opaque route data from a request's data item (its first word's low half
// is the payload length, its high half the subtype); null with 22 when the
// item does not fit len, with 12 without memory.
constexpr uint16_t RTD_KIND_OPAQUE = 9;
// Route data that names a next hop (a proxy neighbour's receive next hop):
// the common head, then the next hop.
constexpr uint16_t RTD_KIND_NH = 10;
struct rtdata_nh {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;
	uint16_t rtd_subtype;
	rnh *rtd_nh;
};
static_assert(offsetof(rtdata_nh, rtd_kind) == offsetof(rtdata, rtd_kind));
static_assert(offsetof(rtdata_nh, rtd_nh) == offsetof(rtdata, rtd_word));
rtdata *rt_alloc_opaque_rtd(const void *item, uint32_t len, uint16_t kind, int *error);
[[nodiscard]] int rnh_lookup_chk_nhtype(uint32_t index, uint8_t type, rnh **out);
rt *rt_rtcb_getnext_rt(const net_request *req, rtb *t, uint16_t plen, const uint8_t *key,
    uint8_t type, uint32_t ifindex, uint16_t dkind, uint16_t dsubtype);

// Lookups.
struct redirect_stats_t {
	uint32_t received, added, deleted, changed, unused, no_route, sender, gateway,
	    nothing, nomem, not_redirect;
};
extern redirect_stats_t redirect_stats;
rnh *rt_lookup_internal(rtb *t, const uint8_t *hdr, rt **out);
rnh *rtb_rt_lookup(rtb *t, const uint8_t *hdr, rt **out);
rnh *rt_lookup(iff *f, const uint8_t *hdr, rt **out);
void rt_redirect(rtb *t, uint16_t plen, const uint8_t *dst, uint32_t arrival,
    const uint8_t *gw, const uint8_t *sender);
rnh *rt_get_final_nexthop(rt *r, int pick_first);
rnh *rnh_get_final_nh(rt *r, rnh *nh, int pick_first);
rnh *rt_get_minmtu_nexthop(rt *r, rnh *nh);

// Reverse-path information (rt_rpfnh). Op 3 drops it (through ctx's
// delayed release when given); other ops make it when missing. With walk,
// the interface routes below the route follow and the change is queued.
void rt_rpf_info_update(int op, rt *r, iff *f, int walk);
void rt_rpf_info_update_work(int op, rt *r, iff *f, int walk, void *ctx);
int rt_rpf_info_update_if_rt(void *arg, rt *r);
void rt_rpf_get_ifle_nhlist_index(rt *r, uint16_t *listindex, uint32_t *nhindex);
// Keeps a reference on nh until every ifstate client has passed what is
// pending on record (null, private or without substructures: nothing).
void rnh_delay_ifs_unref(rts_ifstate *record, rnh *nh);
// The interface-state journal's deferred releases, which it installs as
// it starts (none: nothing is deferred, references go at once).
struct rnh_ifstate_defer_ops {
	// rnh_delay_ifs_unref for a release of kind (below).
	void (*delay_unref)(rts_ifstate *record, rnh *nh, int kind);
	// Runs release(arg) once every client has passed what is pending on
	// record, at once with nothing pending; false, and nothing queued,
	// for a record that keeps no substructures. subtype names the node.
	bool (*defer)(rts_ifstate *record, uint8_t subtype, void (*release)(void *arg), void *arg);
};
extern const rnh_ifstate_defer_ops *rnh_ifstate_defer;
// Deferred next-hop releases, queued and completed, per kind: 0 the next
// hop a route change replaced (the routing socket's route records), 1 the
// members of a changed next hop (above).
struct rts_ifs_unref_stats_t {
	uint32_t queued[2];
	uint32_t completed[2];
};
extern rts_ifs_unref_stats_t rts_ifs_unref_stats;
// Drops holder's reference on old once every client has passed holder's
// queued change: the next-hop hook of the ifstate layer.
void rnh_delay_holder_unref(rnh *holder, rnh *old);
// Reports a route change to listeners and the ifstate layer by its type.
void rt_report(rtb *t, int op, rt *r, rt *old_route);

// Route reports to listeners; the routing socket installs them.
struct rt_report_hooks {
	void (*rtreport)(rtb *t, int op, rt *r, rt *old_route);
	void (*rtifreport)(rtb *t, int op, rt *r, rt *old_route);
	void (*rtcreport)(rtb *t, int op, rt *r);
	void (*rtbreport)(int op, rtb *t);
	// Route listeners only, no ifstate: a new table's permanent routes.
	void (*rtlistenreport)(rtb *t, int op, rt *r);
	// Interface route-table listeners: a binding added, changed or
	// removed (table null: unbound).
	void (*ifrtbreport)(int op, uint8_t af, uint32_t iflidx, rtb *t);
	// Queues a change of the route's ifstate record for one class of
	// clients only (RT_IFS_CLIENT_*).
	void (*ifstate_change_for_type)(rt *r, int client_type);
};
extern const rt_report_hooks *rt_reports;

// The client classes of rt_ifstate_change_for_type: the backup engine
// (only for a route sent there), the forwarding engines, the PIC peers.
enum : int { RT_IFS_CLIENT_RE = 1, RT_IFS_CLIENT_PFE = 2, RT_IFS_CLIENT_PIC = 3 };

inline void
rt_ifstate_change_for_type(rt *r, int client_type)
{
	if (rt_reports != nullptr && rt_reports->ifstate_change_for_type != nullptr)
		rt_reports->ifstate_change_for_type(r, client_type);
}

} // namespace kernel
