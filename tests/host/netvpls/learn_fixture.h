#pragma once
// A VPLS instance that learns: a family-50 table with its tree and aux,
// and units whose families hand out unicast next hops.

#include <vector>

#include "vpls_fixture.h"

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "netvpls/vpls_learn.h"

namespace vplstest {

// One unicast next hop per family, made on the first request.
struct nh_source {
	static int
	request(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
	{
		if (op != 1 || type != RNH_UNICAST || index != f->iff_ifl->ifl_index)
			return EINVAL;
		if (f->iff_ext == nullptr) {
			rnh *nh = rnh_alloc(sizeof(rnh));
			nh->rnh_type = RNH_UNICAST;
			nh->rnh_iff = f;
			nh->rnh_af = VPLS_AF;
			nh->rnh_flags = RNHF_REFCOUNTED;
			rnh_ref(nh);
			f->iff_ext = nh;	// the family's own reference, counted so
						// the last route to go leaves it alive
		}
		*out = static_cast<rnh *>(f->iff_ext);
		return 0;
	}
};
inline const iff_procs vpls_test_procs = [] {
	iff_procs p = {};
	p.nh_request = nh_source::request;
	return p;
}();

struct learning_unit : vpls_unit {
	learning_unit(const char *name, uint16_t table, uint32_t max_learn = 0)
	    : vpls_unit(name, table)
	{
		fam.iff_proc = &vpls_test_procs;
		EXPECT_EQ(vpls_iff_aux_op(&fam, 1, index(), 1), 0);
		aux()->viff_max_learn = max_learn;
	}
	~learning_unit()
	{
		EXPECT_EQ(vpls_learn_iff_delete(&fam), 0);
		EXPECT_EQ(vpls_iff_aux_op(&fam, 3, index(), 1), 0);
		if (auto *nh = static_cast<rnh *>(fam.iff_ext)) {
			fam.iff_ext = nullptr;
			rnh_unref(nh);
		}
	}
	vpls_iff_aux *aux() { return vpls_iff_aux_get(index()); }
	uint32_t learnt() { return aux()->viff_num_learnt; }
};

struct instance {
	vrtb *t = make_vrtb();
	explicit instance(int32_t max_learnt = 5000, bool tokens = false)
	{
		if (tokens)
			t->vrtb_flags |= VRTB_TOKENS;	// as the platform allocator leaves it
		static const uint8_t zero[16] = {};
		rnh *discard = rnh_alloc(sizeof(rnh));
		discard->rnh_type = RNH_DISCARD;
		discard->rnh_flags = RNHF_REFCOUNTED;
		rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, discard, nullptr);
		EXPECT_EQ(rn_init(&t->vrtb_rtb, 0, def), 0);
		EXPECT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
		aux()->vra_max_learnt = max_learnt;
	}
	~instance() { EXPECT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0); }
	uint16_t index() const { return t->vrtb_rtb.rtb_index; }
	vpls_rtb_aux *aux() { return get_vpls_rtb_aux(index()); }
	rt *route(const uint8_t key[8])
	{
		return t->vrtb_rtb.rtb_ops->rn_find(&t->vrtb_rtb, VPLS_MAC_PLEN, key, 0, 0, 0, 0);
	}
};

// An 8-byte learnt address: two zero bytes, then the MAC.
struct mac {
	uint8_t b[8] = {};
	explicit mac(uint32_t n)
	{
		b[2] = 0x02;	// locally administered
		b[4] = uint8_t(n >> 24);
		b[5] = uint8_t(n >> 16);
		b[6] = uint8_t(n >> 8);
		b[7] = uint8_t(n);
	}
};

inline int
learn(const vpls_unit &u, const mac &m, rt *route = nullptr)
{
	vpls_learn_req rq = {u.unit.ifl_index, 8, m.b};
	return vpls_learn_l2addr(nullptr, &rq, route);
}

} // namespace vplstest
