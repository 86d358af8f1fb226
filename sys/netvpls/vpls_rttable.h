#pragma once
// The family-50 route-table operations: allocation of the larger VPLS
// table, add and delete with the permanent next hops and the default
// route, the flush of learnt addresses, next-hop requests and releases,
// and the ifstate record that keeps a deleted table's tokens.

#include "ifjournal/ifs_rt_records.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct iff_procs;
struct mbuf;
struct rnh;
struct rt_procs;
struct rtb;
struct rts_ifstate;

enum : int { VPLS_RTB_ADD = 1, VPLS_RTB_CHANGE = 2, VPLS_RTB_DELETE = 3, VPLS_RTB_FLUSH = 7 };

// The deletion identity of a VPLS table: the common part, then the tokens
// the table held, released with the record.
struct vpls_rtb_del_ident {
	rts_rtb_del_ident common;
	uint32_t tokens[4];	// local-card flood, flood-all, CE flood, RE flood
};
static_assert(offsetof(vpls_rtb_del_ident, common) == 0);

extern const rt_procs vpls_route_procs;
extern const iff_procs vpls_null_procs;

[[nodiscard]] int vpls_rttable_alloc(int af, uint16_t *index, uint8_t lrid, int8_t keyoff,
    int namelen, const char *name, uint16_t options, rtb **out, uint16_t v1, uint16_t v2);
[[nodiscard]] int vpls_rttable_op(rtb *t, int op, int flags, int default_nh_kind);
[[nodiscard]] int vpls_add_all_perm_nh(rtb *t, iff *f);
// Kinds 0 and 1: the permanent next hops; 15: the table next hop of the
// VPLS table table_index (index for a new one).
[[nodiscard]] int vpls_getnh(rtb *t, int kind, uint32_t index, uint32_t table_index, rnh **out);
void vpls_nhfree(rnh *nh);
void vpls_rts_rtb_ifstate_detach(rtb *t);
void vpls_rts_rtb_ifstate_free(rts_ifstate *record);
// Output of the local permanent next hop: frames reaching it end here.
int vpls_input(rnh *nh, mbuf *m, int flags);

} // namespace kernel
