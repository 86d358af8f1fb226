#pragma once
// The generic multilink layer: what a bundle unit keeps of its member
// links (the options block of its last configuration, the link-index bit
// string and the 16-slot member table) and the tree of bundle names that
// member links named before their bundle existed.

#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct ifl;

inline constexpr int ML_MAX_LINKS = 16;
inline constexpr int ML_NAME_MAX = 15;

// The port type of a redundant lsq device, whose bundles stand on a
// child bundle unit on each of its two lsq devices.
inline constexpr uint16_t IFDP_RLSQ = 79;

// Bundle device port types with 16 links per bundle (queuing link
// services and their redundant form); every other bundle device has 8.
constexpr int
ml_links_per_bundle(uint16_t porttype)
{
	return porttype == 64 || porttype == 73 || porttype == IFDP_RLSQ ? 16 : 8;
}

// The options block as the interface configuration request carries it
// (little-endian).
struct ml_options {
	uint16_t mo_frag_threshold;	// 0: none
	uint16_t mo_mrru;
	uint8_t mo_short_seq;
	uint8_t mo_filler;
	int16_t mo_opt6;		// bundle options the bundle-device messages define
	uint8_t mo_opt8;
	uint8_t mo_min_links;
	uint8_t mo_opt10;
	uint8_t mo_pad11;
	uint32_t mo_opt12;
	uint16_t mo_opt16;
	uint16_t mo_hc_kind;		// header-compression kind
	uint16_t mo_hc_tcp;		// TCP compression contexts
	uint16_t mo_hc_udp;		// UDP/RTP compression contexts
	uint16_t mo_hc_refresh_time;
	uint16_t mo_hc_refresh_period;
	uint16_t mo_hc_max_header;
	uint16_t mo_opt30;
	uint16_t mo_keepalive;		// seconds; kept by the kernel
	uint8_t mo_keepalive_down;	// kept by the kernel
	uint8_t mo_classes;		// supported classes
	uint8_t mo_flags;		// ML_OPT_*
	uint8_t mo_pad37[3];
};
static_assert(sizeof(ml_options) == 40);
static_assert(offsetof(ml_options, mo_opt6) == 6 && offsetof(ml_options, mo_min_links) == 9);
static_assert(offsetof(ml_options, mo_opt12) == 12 && offsetof(ml_options, mo_hc_kind) == 18);
static_assert(offsetof(ml_options, mo_hc_max_header) == 28 && offsetof(ml_options, mo_keepalive) == 32);
static_assert(offsetof(ml_options, mo_classes) == 35 && offsetof(ml_options, mo_flags) == 36);

enum : uint8_t { ML_OPT_COMP_DEVICE = 0x01, ML_OPT_FORCE_USER = 0x04 };

// The block a request without options stands for.
ml_options ml_options_default(int links_per_bundle);
// An incoming block made ready for use: UDP/RTP contexts bring the
// RFC 2507 defaults (refresh time 5, largest header 168, kind 6); without
// them no compression kind.
void ml_options_normalize(ml_options *o);

// One member slot; slot i holds the link whose link index is i.
struct ml_link_slot {
	uint32_t mls_ifl;	// member unit's index, 0: free
	uint8_t mls_lindex;
	uint32_t mls_nhidx;	// the link's next-hop index
	uint8_t mls_retained;	// index kept for a static link next hop
};

// What the bundle device's media module installs for its bundles: the
// messages to the engines. Each may be absent.
struct ml_dev_ops {
	int (*bundle_msg)(ifl *bundle, int op);			// ML_BUNDLE_*
	int (*link_msg)(ifl *bundle, int op, int lindex);	// ML_LINK_*
	void (*link_stats)(ifl *bundle, int lindex, int op);	// ML_OP_*
	void (*link_op_msg)(ifl *bundle, int op);		// ML_LINK_UP or ML_LINK_DOWN
};
enum : int { ML_BUNDLE_UP = 3, ML_BUNDLE_DOWN = 4, ML_BUNDLE_CHANGE = 5 };
enum : int { ML_LINK_ADD = 8, ML_LINK_DELETE = 9, ML_LINK_UP = 10, ML_LINK_DOWN = 11 };

// The multilink area of a bundle unit.
struct ml_bundle {
	ifl *mb_ifl;			// the bundle unit (names in messages), or null
	const ml_dev_ops *mb_dev;	// or null
	uint8_t mb_kind;		// 15 MLPPP, 16 MLFR
	uint16_t mb_porttype;
	uint32_t mb_link_mtu;		// the bundle unit's link MTU
	uint64_t mb_bandwidth;		// the sum of its counted members'
	int mb_links;			// links per bundle: 8 or 16
	ml_options mb_opts;
	uint32_t mb_up;			// 1 while the bundle is up
	uint32_t mb_id;
	uint8_t *mb_lids;		// link-index bit string (mb_links / 8 bytes), M_IFLOGICAL
	ml_link_slot mb_slots[ML_MAX_LINKS];
	uint16_t mb_hc_cur[6];		// compression last applied: kind, TCP, UDP, period, time, header
	uint8_t mb_hc_more[8];
	int32_t mb_inuse;		// bits set in mb_lids
	uint16_t mb_frag_internal;
	uint16_t mb_remote_mrru;
	// PPP options of the bundle unit (if_uppp_opts.h).
	void *mb_restart;		// uppp_restart_timers, M_IFLOGICAL
	uint8_t mb_fast_route_add;
	void *mb_dest;			// destination profile, M_DESTPROF
	// The configured MTU of each family with one (inet, iso, inet6,
	// mpls), which a smaller remote MRRU may lower; 0 until set.
	uint32_t mb_cfg_mtu[4];
	// Static link next hops of lsq bundles, by link index, with the
	// members that hold them counted in their reference counts.
	struct rnh *mb_link_nh[ML_MAX_LINKS];
};

// The accessors of the options.
inline uint16_t mlppp_getmrru(const ml_bundle *b) { return b->mb_opts.mo_mrru; }
inline int mlppp_getsseq(const ml_bundle *b) { return b->mb_opts.mo_short_seq != 0; }
inline uint8_t mlppp_get_supclasses(const ml_bundle *b) { return b->mb_opts.mo_classes; }

// A bundle's area made ready on its first options: the bit string
// allocated (12 without memory) and the defaults written. 0 when done or
// already done.
[[nodiscard]] int ml_bundle_init(ml_bundle *b, ifl *bundle, uint16_t porttype);
// Releases the bit string.
void ml_bundle_release(ml_bundle *b);
// The bundle's device name and unit, as messages name it.
const char *ml_bundle_dev(const ml_bundle *b);
int ml_bundle_unit(const ml_bundle *b);

// Bit-string operations.
enum : int { ML_OP_ADD = 1, ML_OP_DELETE = 3 };

// A free link index for the member unit, the lowest clear bit: 0 and the
// index, or 12 (an index is retained, so one may come back) or 28 (every
// index in use). A replicated index (a backup engine's, >= 0) is taken
// as it is: 22 past the bundle's links; -1 none yet: 35.
inline constexpr int ML_LID_PRIMARY = -2;
[[nodiscard]] int ml_lid_bitrstring_add(ml_bundle *b, uint32_t link, int replicated, uint8_t *out);
// Op ML_OP_ADD takes an index for the member unit into *index; op
// ML_OP_DELETE gives *index back (kept set, and the slot marked retained,
// when retain is set). 45 for another op; a clear bit or an index out of
// range is no change.
[[nodiscard]] int ml_link_bitstring_op(ml_bundle *b, uint32_t link, int op, int16_t *index,
    int retain);

// ml_link_bitstring_op on the bundle unit named name (namelen bytes): 22
// for a null name, 45 for an op other than ML_OP_ADD and ML_OP_DELETE, 0
// when no bundle unit has that name.
[[nodiscard]] int ml_iff_link_bitstring_op(const char *name, int namelen, uint32_t link, int op,
    int16_t *index, int retain);

// The link index of the member unit: 0, or -1 when it holds no slot.
int ml_get_lindex(const ml_bundle *b, uint32_t link, uint8_t *out);
bool ml_link_present(const ml_bundle *b);
// Whether at least the minimum-links option of members are up in the
// bundle (as up tells of a member unit's index); a minimum of 0 still
// needs one.
bool ml_min_links_up(const ml_bundle *b, bool (*up)(uint32_t link));

// The bundle a member link names (its PPP record points at it): the name
// unterminated, its length, and whether the member is a compression
// device.
struct ml_bundle_name {
	char mbn_name[ML_NAME_MAX];
	uint8_t mbn_len;
	uint8_t mbn_comp_dev;
};
static_assert(sizeof(ml_bundle_name) == 17 && offsetof(ml_bundle_name, mbn_len) == 15);

// The multilink area of a bundle unit, as the bundle device's media
// module keeps it; null for a unit that is no bundle. Installed by it.
extern ml_bundle *(*ml_bundle_of)(const ifl *bundle);

// The pending-bundle tree: bundle names that members named before the
// bundle existed, each with up to 16 waiting member units.
struct ml_pending {
	patnode mp_node;
	char mp_name[ML_NAME_MAX + 1];
	ifl *mp_links[ML_MAX_LINKS];
};
static_assert(offsetof(ml_pending, mp_name) == sizeof(patnode));

void ml_init_pending_patricia_tree_root();
// Op 1: the node of the name made if needed: 1, or 0 for no name, a name
// too long or no memory. Op 3: the node removed: 1. Another op, or the
// tree refusing the node: -EINVAL.
int ml_bundle_pending_tree_op(const char *name, int op);
// Op 1: the unit listed on the name's node: 1, or 0 without a node or
// with 16 listed. Op 3: the unit unlisted: 1. Another op: -EINVAL.
int ml_ifl_pending_tree_op(const char *name, ifl *l, int op);
// Op 1 makes the node and lists the unit; op 3 unlists it (the node
// stays). Another op: -EINVAL.
int ml_handle_bundle_ifl_patricia_op(const char *name, ifl *l, int op);
// The node of the name, or null (no name, empty, longer than 15).
ml_pending *ml_get_bundle_from_name(const char *name);

// Member links by their device's link encapsulation and their own: a
// multilink PPP link (PPP and MLPPP devices; PPP over frame relay, 12;
// PPP over ATM, 55), a multilink frame-relay link (a frame-relay device's
// units of encapsulation 10 or 11; an MLFR device's units but PPP), and
// whether link may join bundle (encapsulation 28 MLPPP, 29 MLFR).
bool is_mlppp_link(const ifl *l);
bool is_mlfr_link(const ifl *l);
bool ml_encap_ok(const ifl *bundle, const ifl *link);

// Debug bits of the multilink layer and its media (net.link.ml.debug);
// ML_DEBUG_MSGS turns on their debug messages.
extern uint32_t ml_debug_flags;
inline constexpr uint32_t ML_DEBUG_MSGS = 0x4;
inline uint32_t ml_debug(uint32_t mask) { return mask & ml_debug_flags; }

} // namespace kernel
