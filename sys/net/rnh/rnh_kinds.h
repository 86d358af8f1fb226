#pragma once
// The next-hop kinds that hold other next hops: indexed (slot to member),
// indirect (a stable handle over a forwarding next hop) and sample (copies
// to every member). Each record is the
// base part of net/rnh/rnh.h followed by its own part; each kind is created,
// changed and deleted through rnh_request. No locks of their own: every
// change runs serialised by the network stack's lock.

#include "net/rnh/rnh.h"
#include "sys/patricia.h"

namespace kernel {

struct rt;

// ----- members named by request entries

// What one request entry says about a member next hop.
struct rnh_member_ref {
	uint8_t type;		// 0: an existing next hop by index
	uint8_t kind;		// link-level kind for the lookup
	uint32_t iflidx;
	uint32_t index;
	const uint8_t *rewrite;	// first byte its length, or null
	const uint8_t *tag;	// RNH_TAG_BYTES, or null
};

// Finds the member an entry names: an existing next hop of one of the
// types in `accept` (a bit per type) by index, else the route layer's
// lookup. EPERM for a private member while routing on private next hops
// is off. Takes no reference.
[[nodiscard]] int rnh_member_find(rtb *t, const rnh_member_ref &s, uint32_t accept, int af,
    rnh **out);
// Calls rnh_traverse's callback on nh and on every next hop below it.
int rnh_traverse(rnh *nh, void *ctx, int (*fn)(rnh *nh, void *ctx));
// Drops holder's reference on old once every ifstate client has passed
// holder's change; at once when no ifstate layer is installed.
void rnh_delay_unref(rnh *holder, rnh *old);
// A delete of a next hop whose delete is pending already: a replicated
// system's backup may repeat one, and frees the next hop once nothing holds
// it; elsewhere it names nothing (ENOENT).
[[nodiscard]] int rnh_delete_again(rnh *nh);

// ----- indexed next hops (type 4)

constexpr int RNHIDXD_MAXSLOTS = 16;
constexpr uint32_t RNHIDXD_DEFAULT_SLOT = 0x7fff;
constexpr int RNHIDXD_ENTRY_LEN = 116;

// Followed by the member pointers, one per used slot, and the tree key:
// one word (slot << 32 | member index) per member, sorted, then a zero word.
struct rnhidxd {
	rnh base;
	patnode ix_node;
	const uint64_t *ix_key;
	uint16_t ix_count;
	uint8_t ix_spare;
	uint32_t ix_slots[RNHIDXD_MAXSLOTS];
	rnh *ix_members[];
};

// Numbered slots of this board model (4, or 8 on the models that have them).
extern int rnhidxd_board_slots;

[[nodiscard]] int rnhidxd_request(rtb *t, int type, int len, const void *entries,
    uint32_t index, int af, rnh **result);
[[nodiscard]] int rnh_idxd_handle_request(int op, uint16_t table, int af, uint32_t index,
    const void *entries, int type, int len, uint8_t owner, uint32_t adder, rnh *nh,
    rnh **result, const rnh_req *req);
void rnhidxd_free(rnh *nh);
int rnhidxd_output(rnh *nh, mbuf *m, int flags);
int rtnhidxd_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
rnh *rtnhidxd_get_default_fwd_nh(rt *route, rnh *nh);

// ----- indirect next hops (type 5)

struct rnhindr {
	rnh base;
	rnh *ind_fwd;		// one reference
	uint32_t ind_iflidx;
	uint16_t ind_opaque_len;
	uint8_t *ind_opaque;	// M_RTNEXTHOP
};

[[nodiscard]] int rnhindr_request(int op, const rnh_req *rq, rnh *nh, rnh **result);
rnh *rnhindr_set_fwdnh(rnh *indirect, rnh *fwd);
void rnhindr_free(rnh *nh);
int rnhindr_output(rnh *nh, mbuf *m, int flags);
rnh *rnhindr_get_minmtu_rnh(rnh *nh, int *depth);
int rnhindr_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
bool rnh_is_indr_multirt(const rnh *nh);

// ----- sample next hops (type 20)

constexpr int RNH_SAMPLE_MAX = 16;
constexpr int RNH_SAMPLE_ENTRY_LEN = 96;
constexpr int RNH_SAMPLE_NAMELEN = 131;

struct rnh_sample {
	rnh base;
	uint16_t rs_count;
	patnode rs_node;		// key: rs_members
	rnh *rs_members[RNH_SAMPLE_MAX];	// sorted by index, empty slots zero
	uint8_t rs_name_words;
	char rs_name[RNH_SAMPLE_NAMELEN];
};

// Sorts a sample's members by index in place: EINVAL when one is named
// twice.
[[nodiscard]] int rnh_sample_nh_list_sort(rnh **members, int n);
[[nodiscard]] int rnh_sample_request(int op, rtb *t, int listkind, int len,
    const void *entries, uint32_t index, int af, uint8_t name_words, const char *name,
    rnh **result);
void rnh_sample_free(rnh *nh);
int rnh_sample_output(rnh *nh, mbuf *m, int flags);
rnh *rnh_sample_get_minmtu_rnh(rnh *nh);
int rnh_sample_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
// The instance name, never longer than its area.
size_t rnh_sample_name(const rnh *nh, char *buf, size_t size);

// ----- member entries read back by the message layer
// One member entry at *cursor: its interface, rewrite (null without one),
// link kind, member index, token, tag (copied when tag is given,
// RNH_TAG_BYTES) and member type; the cursor moves past the entry and
// *remaining shrinks by as much. EINVAL, with nothing moved, when less
// than a fixed part remains, or the entry's length or rewrite does not fit.
// Unicast-list entries have a 100-byte fixed part, sample entries 96.
[[nodiscard]] int rnhlist_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite,
    uint8_t *kind, uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type,
    int *remaining, const uint8_t **cursor);
[[nodiscard]] int rnh_sample_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite,
    uint8_t *kind, uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type,
    int *remaining, const uint8_t **cursor);

} // namespace kernel

namespace kernel {

// ----- service next hops (type 22)

constexpr int RNH_SERVICE_MAX = 16;
constexpr int RNH_SERVICE_NAMELEN = 65;
constexpr int RNH_SERVICE_LISTKIND = 5;

// The request's block, as the routing daemon sends it.
struct rnh_service_block {
	uint32_t sb_cookie;
	uint32_t sb_iflidx[RNH_SERVICE_MAX];
	uint32_t sb_nhidx[RNH_SERVICE_MAX];
	uint32_t sb_listidx;		// the members' unicast list
	uint8_t sb_count;
	uint8_t sb_kind;
	uint8_t sb_flags;
	uint8_t sb_unused;
	char sb_name[RNH_SERVICE_NAMELEN];
	uint8_t sb_data[11];		// kinds 3 and 5, from offset 208
};
static_assert(offsetof(rnh_service_block, sb_nhidx) == 68);
static_assert(offsetof(rnh_service_block, sb_listidx) == 132);
static_assert(offsetof(rnh_service_block, sb_count) == 136);
static_assert(offsetof(rnh_service_block, sb_name) == 140);
static_assert(offsetof(rnh_service_block, sb_data) == 205);
static_assert(sizeof(rnh_service_block) == 216);

// The tree key: what a service next hop is found by.
struct rnh_service_key {
	uint8_t sk_kind;
	uint8_t sk_flags;
	uint8_t sk_af;
	char sk_name[RNH_SERVICE_NAMELEN];
};
static_assert(sizeof(rnh_service_key) == 68);

// The kind-specific data the services families read with the cookie.
struct rnh_service_data {
	uint16_t k3[2];		// kind 3
	uint8_t k5[3];		// kind 5: three bytes and a word
	uint32_t k5_word;
};

struct rnh_service {
	rnh base;
	rnh *sv_fwd;		// the only member, or the members' list; one reference
	rnh *sv_members[RNH_SERVICE_MAX];	// one reference each when several
	uint32_t sv_count;
	uint32_t sv_cookie;
	patnode sv_node;	// in the service tree; key: sv_key
	rnh_service_key sv_key;
	rnh_service_data sv_data;
	iff *sv_member_iff;	// the members' interface family (of the last member)
};

struct rnh_service_info {
	uint32_t cookie;
	uint8_t flags;
	uint8_t kind;
	const rnh_service_data *data;	// kinds 3 and 5, else null
};

// Requests: 1 add, 3 delete (nh names it), 4 get; 45 for others and for
// families other than IPv4 and IPv6.
[[nodiscard]] int rnh_service_request(int op, uint16_t table, uint32_t ifindex, int af,
    int listkind, int listlen, const void *block, uint32_t index, rnh *nh, rnh **result);
rnh *rnh_service_find(const char *name, uint8_t kind, uint8_t flags, uint8_t af);
void rnh_service_free(rnh *nh);
int rnh_service_output(rnh *nh, mbuf *m, int flags);
// The service whose forwarding next hop (or one of whose members) is nh:
// 0, or ENOENT.
[[nodiscard]] int rnh_service_get_cookie_info(const rnh *nh, rnh_service_info *info);
// The interface family goes away: its service members are detached.
void rnh_service_detach(iff *f);
rnh_service *rnh_patnode_to_service(patnode *n);

} // namespace kernel
