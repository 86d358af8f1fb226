#pragma once
// Composite next hops (type 24): a function over component next hops named
// by index, with opaque data and derived next hops for the forwarding
// engines. The routing engine never forwards through one. Each field lives
// in its own M_RTNEXTHOP block so a change can swap it whole and release
// the old block after the ifstate clients have seen the change.

#include "net/rnh/rnh.h"

namespace kernel {

// {u16 count, 2 unused bytes, count x u32 next-hop index}
struct rnh_comp_list {
	uint16_t count;
	uint16_t spare;
	uint32_t idx[];
};
static_assert(sizeof(rnh_comp_list) == 4);

struct rnh_comp_opaque {
	uint16_t len;
	uint8_t data[];
};

struct rnh_comp {
	rnh base;
	uint16_t *rnh_comp_func;
	rnh_comp_list *rnh_comp_nh_list;
	rnh_comp_opaque *rnh_comp_opaque_data;
	rnh_comp_list *rnh_comp_derived_nh_list;
	uint16_t *rnh_comp_format;
};

// Option TLV types of a composite request.
enum : uint16_t {
	RNH_COMP_TLV_NHLIST = 1,
	RNH_COMP_TLV_FUNC = 2,
	RNH_COMP_TLV_DERIVED = 3,
	RNH_COMP_TLV_OPAQUE = 4,
	RNH_COMP_TLV_FORMAT = 5,
};

// The composite fields a request gives; null where absent. Points into
// the request's option block.
struct rnh_comp_params {
	const uint8_t *func;	// u16 value
	const uint8_t *nhlist;	// rnh_comp_list form
	uint16_t nhlist_len;
	const uint8_t *derived;
	uint16_t derived_len;
	const uint8_t *opaque;	// raw bytes
	uint16_t opaque_len;
	const uint8_t *format;	// u16 value
};

// Functions whose lists name no next hops.
inline bool
rnh_comp_func_has_no_nhs(uint16_t f)
{
	return f >= 3 && f <= 5;
}

// The forwarding-engine layer's derivation of chip next hops: sets
// *derived (a new M_RTNEXTHOP block, references taken) or leaves it null,
// and *required when the composite must have one. Null: nothing derived.
extern int (*rnh_comp_alloc_derived_nh)(rnh *comp, rnh_comp_list **derived, bool *required);

extern int debug_rnh_comp;

[[nodiscard]] int rnh_comp_request(const rnh_req *rq, rnh *nh, rnh **result);
[[nodiscard]] int rnh_comp_parse_tlvs(const uint8_t *opts, uint16_t len, rnh_comp_params *p);
[[nodiscard]] int rnh_comp_setup_parms(int op, rnh *nh, const rnh_comp_params *p);
[[nodiscard]] int nh_comp_subnh_ref(int n_ref, const uint32_t *ref_ids, int n_unref,
    const uint32_t *unref_ids);
[[nodiscard]] int rnh_comp_send(uint32_t index, int op);
int rnh_comp_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
bool is_diff_nhids(const rnh_comp_list *a, const rnh_comp_list *b);
[[nodiscard]] int check_nh_ids(const rnh_comp_list *l);
int rnh_comp_output(rnh *nh, mbuf *m, int flags);
void rnh_comp_free(rnh *nh);
// Writes the message body (format 0: routing socket, 1: forwarding
// engine) into buf, or only sizes it when buf is null.
[[nodiscard]] int rnh_comp_buf_prep(int op, rnh *nh, uint8_t *buf, uint32_t *len, int format);
constexpr uint32_t RNH_COMP_RTS_HDRLEN = 52;

} // namespace kernel
