#pragma once
// The world of the VPLS address-message fuzz targets: one instance whose
// table takes 64 addresses, two units of it (the first taking 16), and
// the checks that the counts agree with the tree and the lists, stay
// within the limits, and that the units' next hops live on.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "inet_fuzz_boot.h"
#include "net/route/radix.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "vpls_learnt_check.h"

namespace vplsfuzz {

using namespace kernel;
using namespace inetfuzz;

inline constexpr int32_t TABLE_LIMIT = 64;
inline constexpr uint32_t UNIT_LIMIT = 16;

struct vpls_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rnh *nh = nullptr;
};
inline vpls_unit U[2];
inline vrtb *T;

inline int
nh_request(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	for (vpls_unit &u : U)
		if (&u.fam == f && op == 1 && type == RNH_UNICAST && index == u.unit.ifl_index) {
			*out = u.nh;
			return 0;
		}
	return EINVAL;
}
inline iff_procs procs;

// The instance and its two units, on devices of the given names and type.
inline void
build_world(const char *const names[2], uint16_t dev_type)
{
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	uint16_t index = RTB_INDEX_ANY;
	if (rt_table_init(VPLS_AF, &index, 0, 0, 6, "vpls1", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	static const uint8_t zero[16] = {};
	rnh *discard = plain_nh(RNH_DISCARD, false);
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, discard, nullptr);
	if (def == nullptr || rn_init(&T->vrtb_rtb, 0, def) != 0 ||
	    vpls_rtb_aux_op(&T->vrtb_rtb, 1) != 0)
		fault("no VPLS tree");
	get_vpls_rtb_aux(index)->vra_max_learnt = TABLE_LIMIT;
	procs.nh_request = nh_request;
	int i = 0;
	for (vpls_unit &u : U) {
		std::strcpy(u.dev.ifd_name, names[i]);
		u.dev.ifd_type = dev_type;
		if (ifd_attach(&u.dev) != 0 || ifl_attach(&u.dev, &u.unit, 0) != 0)
			fault("no unit");
		u.fam.iff_ifl = &u.unit;
		u.fam.iff_af = VPLS_AF;
		u.fam.iff_rtbindex = index;
		u.fam.iff_proc = &procs;
		u.unit.ifl_families = &u.fam;
		if (itable32_insert(iftable[VPLS_AF], &u.fam, u.unit.ifl_index) != 0 ||
		    vpls_iff_aux_op(&u.fam, 1, u.unit.ifl_index, 1) != 0)
			fault("no VPLS family");
		u.nh = plain_nh(RNH_UNICAST, true);
		u.nh->rnh_iff = &u.fam;
		// The unit's own reference: without it the core frees the next
		// hop with the last route made with it, and the next learn makes
		// a route with freed memory that the zones hand on to records.
		rnh_ref(u.nh);
		i++;
	}
	vpls_iff_aux_get(U[0].unit.ifl_index)->viff_max_learn = UNIT_LIMIT;
}

// Entry indexes are mapped onto the two units, so that most entries
// reach an instance.
inline void
aim(std::vector<uint8_t> &m)
{
	if (m.size() < 4)
		return;
	uint32_t n = uint32_t(m[0]) << 8 | m[1];
	size_t at = 4;
	for (uint32_t i = 0; i < n && m.size() - at >= 8; i++) {
		uint8_t pick = m[at];
		uint32_t idx = pick == 1 ? U[0].unit.ifl_index : pick == 2 ? U[1].unit.ifl_index :
		    0x00ff0000u | m[at + 3];
		m[at] = uint8_t(idx >> 24);
		m[at + 1] = uint8_t(idx >> 16);
		m[at + 2] = uint8_t(idx >> 8);
		m[at + 3] = uint8_t(idx);
		size_t len = size_t(m[at + 4]) << 8 | m[at + 5];
		size_t step = 8 + ((len + 3) & ~size_t(3));
		if (step > m.size() - at)
			break;
		at += step;
	}
}

inline void
check_counts()
{
	check_learnt(T, U, TABLE_LIMIT, UNIT_LIMIT, false);
	// The units' next hops outlive every route made with them.
	for (vpls_unit &u : U)
		if (rnh_lookup(u.nh->rnh_index) != u.nh)
			fault("a unit's next hop was freed under its unit");
}

} // namespace vplsfuzz
