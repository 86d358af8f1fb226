#pragma once
// The next-hop kinds that hold other next hops: indexed (slot to member),
// indirect (a stable handle over a forwarding next hop) and sample (copies
// to every member). Each record is the
// base part of net/rnh.h followed by its own part; each kind is created,
// changed and deleted through rnh_request. No locks of their own: every
// change runs serialised by the network stack's lock.

#include "net/rnh.h"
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
    rnh **result, const uint8_t *hdr);
void rnhidxd_free(rnh *nh);
int rnhidxd_output(rnh *nh, void *m, int flags);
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
int rnhindr_output(rnh *nh, void *m, int flags);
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

[[nodiscard]] int rnh_sample_request(int op, rtb *t, int listkind, int len,
    const void *entries, uint32_t index, int af, uint8_t name_words, const char *name,
    rnh **result);
void rnh_sample_free(rnh *nh);
int rnh_sample_output(rnh *nh, void *m, int flags);
rnh *rnh_sample_get_minmtu_rnh(rnh *nh);
int rnh_sample_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
// The instance name, never longer than its area.
size_t rnh_sample_name(const rnh *nh, char *buf, size_t size);

} // namespace kernel
