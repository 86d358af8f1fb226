#pragma once
// Next hops: forwarding decisions named by a 32-bit index shared with the
// forwarding engines. The record's base part is below; each kind's own part
// follows it. Routes and other next hops hold references; the core frees a
// next hop when its last reference goes, or turns a detached but still
// referenced one into a discard in place. No locks of its own.

#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct net_request;

struct iff;
struct ifa;
struct iflist;
struct mbuf;
struct rtb;
struct rts_ifstate;

MALLOC_DECLARE(M_RTNEXTHOP);

using rnh_output_t = int (*)(struct rnh *nh, mbuf *m, int flags);

struct rnh {
	void *rnh_link;
	rnh_output_t rnh_output;
	void (*rnh_freefn)(rnh *nh);
	rnh *(*rnh_minmtu_fn)(rnh *nh);
	iff *rnh_iff;
	void *rnh_addr;
	ifa *rnh_ifa;
	uint32_t rnh_refcnt;
	uint32_t rnh_index;
	uint8_t rnh_type;
	uint8_t rnh_rtype;
	uint8_t rnh_flags;
	uint8_t rnh_af;
	uint8_t rnh_afbyte;
	uint8_t rnh_pfe;
	uint8_t rnh_owner_byte;
	rts_ifstate *rnh_ifstate;
	uint64_t rnh_bytes;
	uint32_t rnh_packets;
	uint32_t rnh_afword0;
	uint16_t rnh_table;
	uint16_t rnh_kflags;
	uint16_t rnh_pfe_flags;
	uint16_t rnh_token;
	uint32_t rnh_afwords1[3];
	uint32_t rnh_iflidx;
	uint32_t rnh_afword2;
	uint32_t rnh_adders[2];	// low word first
	uint32_t rnh_afwords3[2];
};
static_assert(offsetof(rnh, rnh_refcnt) == 28 && offsetof(rnh, rnh_type) == 36);
static_assert(offsetof(rnh, rnh_ifstate) == 44 && offsetof(rnh, rnh_bytes) == 48);
static_assert(offsetof(rnh, rnh_adders) == 92 && sizeof(rnh) == 108);
constexpr size_t RNH_TAG_BYTES = 76;

enum : uint8_t {
	// Also the forward bit: received packets to the next hop take the
	// forwarding queue.
	RNHF_DISCARD = 0x1,
	RNHF_FORWARD = 0x1,
	RNHF_CORE_FREES = 0x2,
	RNHF_REFCOUNTED = 0x4,
};

enum : uint16_t {
	RNHKF_PRIVATE = 0x0001,
	RNHKF_HOLD = 0x0002,
	RNHKF_MASTER_DELETED = 0x0004,
	RNHKF_REQUESTED = 0x0008,
	RNHKF_TABLE_REF = 0x0010,
	RNHKF_IS_TAG = 0x0020,
	RNHKF_DELETE_PENDING = 0x0040,
	RNHKF_MCAST_STANDBY = 0x0080,
	RNHKF_AF_FIXED = 0x0100,
	RNHKF_DECOUPLED = 0x0200,
	RNHKF_DERIVED = 0x0800,
	RNHKF_CLONED = 0x1000,
	// Detached while still referenced: a discard in place until the last
	// holder goes.
	RNHKF_DETACHED = 0x2000,
};

enum : uint8_t {
	RNH_DISCARD = 0, RNH_REJECT = 1, RNH_UNICAST = 2, RNH_UNILIST = 3, RNH_INDEXED = 4,
	RNH_INDIRECT = 5, RNH_HOLD = 6, RNH_RESOLVE = 7, RNH_LOCAL = 8, RNH_RECEIVE = 9,
	RNH_MULTIRT = 10, RNH_BCAST = 11, RNH_MCAST = 12, RNH_MGROUP = 13, RNH_MDISCARD = 14,
	RNH_TABLE = 15, RNH_PROHIBIT = 16, RNH_CRYPTO = 18, RNH_IFLIST = 19, RNH_SAMPLE = 20,
	RNH_FLOOD = 21, RNH_SERVICE = 22, RNH_MCHILD = 23, RNH_COMPOSITE = 24,
	RNH_NTYPES = 25,
};

// Next-hop request.
struct rnh_req {
	uint32_t rnh_req_op;
	uint32_t index;
	uint32_t ifindex;
	uint8_t af;
	uint8_t type;
	uint8_t subtype;
	uint8_t reqflags;
	const uint8_t *rewrite;
	uint8_t nwords;
	const uint32_t *words;
	uint16_t table;
	const void *list;
	uint8_t listkind;
	uint16_t listlen;
	uint8_t fwdtype;
	const uint8_t *tag;
	uint16_t token;
	uint32_t agg_member;
	uint32_t agg_index;
	uint32_t adder;
	rnh **result;
	const uint8_t *header;
	uint8_t include_composite;
	uint8_t name_words;	// sample next hops: the instance name
	const char *name;
	const uint8_t *options;	// the option TLV block, or null
	uint16_t optlen;
	iflist *ifl_list;	// a multicast request's interface list, found by the caller
};

// Table next hop: the base part and the table it looks up in.
struct rnh_table_nh {
	rnh base;
	rtb *rnht_table;
};

extern int rnh_frozen;
extern uint32_t rnh_rusage[RNH_NTYPES];
extern int route_private_rnh;
struct sysctl_oid;
struct sysctl_req;
// Lets product identification turn routing on private next hops on (at
// start-up).
void rnh_board_install(void *);
// net.route_private_rnh: a change raises system-configuration flag 8.
int sysctl_route_private_rnh(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

rnh *rnh_alloc2(size_t size, uint32_t index, int priv);
rnh *rnh_alloc(size_t size);
rnh *rnh_alloc2_with_tag(size_t size, uint32_t index, int priv);
[[nodiscard]] int rnh_index_alloc(rnh *nh, uint32_t index, int nhclass);
void rnh_attach(rnh *nh);
void rnh_change(rnh *nh);
void rnh_detach(rnh *nh);
void rnh_delete(rnh *nh);
void rnh_free(rnh *nh);
void rnh_firstref(rnh *nh);
void rnh_noref(rnh *nh);
// After a switchover to master: parked next hops leave the no-reference
// table; the unreferenced ones go.
void rnh_noref_cleanup();
void rnh_ref(rnh *nh);
void rnh_unref(rnh *nh);
rnh *rnh_lookup(uint32_t index);
// req: the request served (net/net_request.h; null, the kernel acting).
[[nodiscard]] int rnh_request(rnh_req *rq, const net_request *req);
bool rnh_mod_request_supported(int op, int type, int subtype, rnh *nh, int flag);
bool decoupled_rtnh_supported(int type);
bool is_nh_adder(const rnh *nh, uint32_t n);
void set_nh_adder(rnh *nh, uint32_t n);
void clear_nh_adder(rnh *nh, uint32_t n);
int count_nh_adders(const rnh *nh);
// The adder set (option TLV 5, two words, low first) a request carries:
// 1 when found.
int get_nh_adders(uint32_t set[2], const rnh_req *req);
// Backup only: the adders become set (bits 1 to 54) and the reference
// count follows the adders gained and lost.
void update_nh_adders(rnh *nh, const uint32_t set[2]);
[[nodiscard]] int rnh_dc_post_add_processing(uint32_t adder, rnh *nh, const rnh_req *req);
// A kind's add ends with this: the post-add of *result, which names no next
// hop when the master's adder set released it (ENOENT).
[[nodiscard]] int rnh_dc_post_add(uint32_t adder, rnh **result, const rnh_req *req);
// ENOENT when the master's adder set released the next hop.
[[nodiscard]] int rnh_dc_change_processing(rnh *nh, const rnh_req *req);
[[nodiscard]] int rnh_dc_delete_processing(uint32_t adder, rnh *nh);
int rnh_walk(int (*fn)(void *arg, rnh *nh), int nhclass, void *arg);
// The next next hop after index that the requester may see: one reading
// in backup mode walks only the private class.
rnh *rnh_rtcb_getnext_rnh(const net_request *req, uint32_t index);
inline bool
rnh_is_private(const rnh *nh)
{
	return nh == nullptr || (nh->rnh_kflags & RNHKF_PRIVATE);
}
// Marks nh as of forwarding-engine interest the first time pfe is given.
void rnh_set_pfe(rnh *nh, uint8_t pfe);
// What the family, interface and pfe options say, applied over a tree.
struct rnh_af_info {
	uint8_t af;
	uint32_t iflidx;
	uint8_t pfe;
};
[[nodiscard]] int rnh_set_af_flags_and_pfe(rnh *nh, const rnh_af_info *info);
// EINVAL when the request's family option (type 3) is not 1 byte or its
// logical-interface option (type 4) not 4 bytes: adds check it before they
// find or make anything.
[[nodiscard]] int rnh_af_options_check(const rnh_req *req);
[[nodiscard]] int fixup_nh_af_iflidx_and_pfe(rnh *nh, const uint8_t *opts, uint16_t optlen,
    uint16_t af_tlv, uint16_t ifl_tlv, uint8_t pfe);
// The same length check for any option block: EINVAL when the family item
// is not 1 byte or the logical-interface item not 4.
[[nodiscard]] int fixup_nh_af_iflidx_check(const uint8_t *opts, uint16_t optlen,
    uint16_t af_tlv, uint16_t ifl_tlv);
// A walk's step (rnh_traverse) that finds what family a tree sends in:
// a unicast next hop with a family puts that family's in ctx (an
// rnh_af_info); 0, the walk goes on.
int rnh_get_af(rnh *nh, void *ctx);
// The next hop and every next hop below it take the information; EINVAL
// when the walk cannot pass.
[[nodiscard]] int rnh_traverse_set_af(rnh *nh, const rnh_af_info *info);
// The generic option TLVs of a request's option block (the kind-255 item
// of a next-hop message).
enum : uint16_t {
	RNH_TLV_OPAQUE = 1,
	RNH_TLV_HOLD_TIME = 2,
	RNH_TLV_AF = 3,
	RNH_TLV_IFL = 4,
	RNH_TLV_ADDERS = 5,
};
// Finds one option TLV's value; null when absent.
const uint8_t *rnh_opt_find(const uint8_t *opts, uint16_t optlen, uint16_t type,
    uint16_t *vlen);
void rnh_freeze();
void rnh_unfreeze();
// Next hops counted by type; hold next hops (made while an address
// resolves) also feed a random-early-detection state, so that resolution
// can refuse more of them before they exhaust memory.
extern int rnh_rusage_enable, rnh_hold_drop_profile;
void rnh_rusage_init();
void rnh_rusage_update(int op, rnh *nh);
void rnh_rusage_avg(int type);
// Whether another next hop of the type should be refused now: always 0 for
// types that are not watched and while counting is off.
int rnh_rusage_red_mark(int type);
const uint8_t *rnh_get_tag(rnh *nh);
bool rnh_has_valid_tag(rnh *nh);
void rnh_set_tag(rnh *nh, const uint8_t *tag);
// Whether nh carries tag (RNH_TAG_BYTES) as its descriptor.
bool rnh_compare_tag(rnh *nh, const uint8_t *tag);
int ifoutput_discard(rnh *nh, mbuf *m, int flags);
int discard_output(rnh *nh, mbuf *m, int flags);

// Kinds.
// Unicast requests: 1 add, 2 change (backup only), 3 delete. On the
// backup, members of an aggregate (aggindex non-zero) go to rnhagg_request.
[[nodiscard]] int rnh_unicast_request(const net_request *request, int op, uint16_t table,
    int af, uint32_t index,
    uint32_t ifindex, const uint8_t *rewrite, const uint8_t *tag, uint8_t owner,
    uint32_t adder, rnh *nh, rnh **result, const rnh_req *req, uint32_t aggmember = 0,
    uint32_t aggindex = 0);
[[nodiscard]] int rnh_unicast_add(rtb *t, uint32_t index, int af, uint32_t ifindex,
    const uint8_t *rewrite, const uint8_t *tag, uint32_t aggmember, uint32_t aggindex,
    uint8_t owner, uint32_t adder, rnh **result, const rnh_req *req);
[[nodiscard]] int rnh_unicast_change(rnh *nh, const rnh_req *req);
[[nodiscard]] int rnh_unicast_delete(uint32_t index, uint32_t aggmember, uint32_t aggindex,
    uint32_t adder, rnh *nh);
// Discard requests exist only on the backup, for next hops the master
// replicates (request flag 0x2).
[[nodiscard]] int rnh_discard_request(int op, uint16_t table, int af, uint32_t adder,
    uint32_t index, uint8_t reqflags, rnh *nh, rnh **result, const rnh_req *req);
[[nodiscard]] int rnh_discard_add(rtb *t, uint32_t adder, uint32_t index, uint8_t reqflags,
    const rnh_req *req, rnh **result);
[[nodiscard]] int rnh_discard_change(uint8_t reqflags, rnh *nh, const rnh_req *req);
[[nodiscard]] int rnh_discard_delete(uint32_t adder, rnh *nh);
// The backup's stand-in for a master's next hop of that index: found, or
// made as a discard next hop. 22 on the master or for index 0.
[[nodiscard]] int rnh_alloc_dead_nexthop(rtb *t, uint32_t index, rnh **out);
// Aggregate member requests of the forwarding-engine layer, which sets the
// hook; without it 45.
extern int (*rnhagg_request_hook)(int op, uint32_t index, uint32_t member, uint32_t aggindex);
[[nodiscard]] int rnhagg_request(int op, uint32_t index, uint32_t member, uint32_t aggindex);

// Next-hop listeners and ifstate hooks; the routing socket installs them.
struct rnh_report_hooks {
	void (*rnhreport)(int op, rnh *nh);
	void (*ifstate_attach)(rnh *nh);
	void (*ifstate_change)(rnh *nh);
	void (*ifstate_detach)(rnh *nh);	// the record's deletion is queued
	// Drops holder's reference on old once every client has passed
	// holder's queued change (null: the reference goes at once).
	void (*delay_unref)(rnh *holder, rnh *old);
	// The engines' clients may have passed the next hop's record while it
	// was of no interest to them: it is offered to them again as an add.
	void (*ifstate_offer_pfe)(rnh *nh);
};
extern const rnh_report_hooks *rnh_reports;

// Next hops derived from another (labelled next hops): the layer that
// makes them sits above the families, so the families reach it here. It
// forgets those of a parent that goes, and re-resolves them once the
// parent's neighbour resolved or moved. Null until that layer starts.
struct rnh_derived_hooks {
	void (*detach)(uint32_t parent);
	void (*resolve)(uint32_t parent);
	// The label table itself, for the families that make their labelled
	// twins on their own (ARP): the twin of (label, parent, key), or null;
	// registering a twin (0, or ENOMEM), which also records the parent and
	// the key in it; forgetting a twin's entry when it is still the
	// twin's; the walk over a parent's twins.
	rnh *(*find)(const uint8_t *tag, uint32_t parent, uint16_t key);
	int (*insert)(rnh *twin, const uint8_t *tag, uint32_t parent, uint16_t key);
	void (*forget)(rnh *twin);
	void (*walk)(uint32_t parent, void (*fn)(rnh *twin), int del);
	// A label of the operations that pop toward the customer.
	bool (*pe_ce)(const uint8_t *tag);
	// The output of a usable labelled next hop.
	rnh_output_t output;
	// The labelled next hop of a point-to-point parent (the family's own
	// next hop of a PPP or Cisco HDLC unit) for the descriptor tag, with
	// the IPv4 gateway gw (4 bytes) or null and the index the request
	// asks for (0: any; a replica's master chose it): shared or made and
	// attached; 0 or the error, *out null then.
	int (*p2p)(rnh *parent, const uint8_t *tag, const uint8_t *gw, uint32_t index, rnh **out);
	// The IPv4 families whose labelled next hops only pop toward the
	// customer (IP-IP units): the request and the resolve (the operation,
	// then an address length of 0 or 32); the engines alone send through
	// them.
	int (*inet_pe_ce_request)(iff *f, rnh *parent, rnh **out, const void *tag);
	int (*inet_pe_ce_resolve)(rtb *t, rnh *parent, uint16_t plen, const uint8_t *gw,
	    rnh **out, const void *tag);
	// A labelled next hop's rewrite for the engines: its parent's, as the
	// parent's family gives it (0 without one); a parent's new type given
	// to each of its labelled next hops, each reported.
	int (*parent_getrewrite)(rnh *twin, int path, void *out);
	void (*retype)(uint32_t parent, uint8_t type);
	// The IPv6 families' labelled next hops of their own next hop: the
	// request (no gateway) and the resolve of a gateway (an address
	// length of 0 or 128, else 22); only the pops toward the customer
	// (else 45); the engines alone send through them.
	int (*inet6_request)(iff *f, rnh *parent, rnh **out, const void *tag);
	int (*inet6_resolve)(rtb *t, rnh *parent, uint16_t plen, const uint8_t *gw, rnh **out,
	    const void *tag);
	// The ISO families' labelled next hops of their own next hops, with
	// the request's address record (first byte its length) or null; the
	// same refusals as the IPv6 request.
	int (*iso_request)(iff *f, rnh *parent, const uint8_t *addr, rnh **out, const void *tag);
};
extern const rnh_derived_hooks *rnh_derived;

inline void
rnh_derived_detach(uint32_t parent)
{
	if (rnh_derived != nullptr)
		rnh_derived->detach(parent);
}

inline void
rnh_derived_resolve(uint32_t parent)
{
	if (rnh_derived != nullptr)
		rnh_derived->resolve(parent);
}

} // namespace kernel

namespace kernel {

// Weighted unicast lists: shared by their member array.
struct rnhlist_member {
	rnh *nh;
	uint16_t weight;
	uint16_t balance;
};
static_assert(sizeof(rnhlist_member) == 8);
constexpr int RNHLIST_MAX = 16;
constexpr int RNHLIST_ENTRY_LEN = 100;

struct rnhlist {
	rnh base;
	uint16_t rl_count;
	patnode rl_node;	// key: rl_members and 8 zero bytes
	rnhlist_member rl_members[];
};

[[nodiscard]] int rnhlist_request(rtb *t, int type, int len, const void *entries,
    uint32_t index, int af, rnh **out);
[[nodiscard]] int rnh_unilist_request(int op, uint16_t table, int af, uint32_t index,
    const void *entries, int type, int len, uint8_t owner, uint32_t adder, rnh *nh,
    rnh **result, const rnh_req *req);
void rnhlist_free(rnh *list);
// The active member with the smallest MTU of its interface family (each
// resolved through its own routine); the list itself when none has one.
rnh *rnhlist_get_minmtu_rnh(rnh *nh);
int rnhlist_output(rnh *list, mbuf *m, int flags);
rnh *rnhlist_get_final_nh(const uint8_t *key, uint16_t plen, rnh *list, int *multipath);
void rnhlist_get_low_weights(const rnh *list, uint16_t *weight, int *count);

} // namespace kernel
