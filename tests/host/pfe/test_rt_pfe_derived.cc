// Derived next hops of composites by forwarding chip: chains and fabric
// pairs, requested indices, refusals before anything is made, and the
// composite layer's hook.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_sched.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"

namespace kernel {

extern int vlx_product_type;

namespace {

// A composite of function f over n member next hops, made by hand in a
// fresh index space.
struct comp_fixture {
	std::vector<rnh *> members;
	rnh *c = nullptr;
	int saved_product = vlx_product_type;

	comp_fixture(uint16_t f, uint16_t n, int product)
	{
		host_kernel_init();
		malloc_init(M_RTNEXTHOP);
		nhid_init(256, 192);
		nhid_set_maxidx(NHID_DEFAULT_MAXIDX);
		vlx_product_type = product;
		std::vector<uint8_t> list(4 + 4 * n);
		memcpy(list.data(), &n, 2);
		for (uint16_t i = 0; i < n; i++) {
			rnh *m = rnh_alloc2(sizeof(rnh), 0, 0);
			EXPECT_NE(m, nullptr);
			members.push_back(m);
			memcpy(&list[4 + 4 * i], &m->rnh_index, 4);
		}
		c = rnh_alloc2(sizeof(rnh_comp), 0, 0);
		EXPECT_NE(c, nullptr);
		c->rnh_type = RNH_COMPOSITE;
		c->rnh_af = 2;
		c->rnh_adders[0] = 0x30;
		rnh_comp_params p = {};
		uint8_t code[2];
		memcpy(code, &f, 2);
		p.func = code;
		if (n != 0) {
			p.nhlist = list.data();
			p.nhlist_len = uint16_t(list.size());
		}
		EXPECT_EQ(rnh_comp_setup_parms(1, c, &p), 0);
	}
	~comp_fixture()
	{
		auto *cc = reinterpret_cast<rnh_comp *>(c);
		if (cc->rnh_comp_nh_list != nullptr)
			free(cc->rnh_comp_nh_list, M_RTNEXTHOP);
		cc->rnh_comp_nh_list = nullptr;	// it held no references
		rnh_comp_free(c);
		for (rnh *m : members)
			rnh_free(m);
		vlx_product_type = saved_product;
		nhid_fini();
	}
	uint16_t func_of(uint32_t index)
	{
		rnh *d = rnh_lookup(index);
		auto *dc = reinterpret_cast<rnh_comp *>(d);
		return d && dc->rnh_comp_func ? *dc->rnh_comp_func : 0;
	}
	// Frees what a successful derivation made.
	void release(rnh_comp_list *l)
	{
		for (uint16_t i = 0; i < l->count; i++)
			rnh_unref(rnh_lookup(l->idx[i]));
		free(l, M_RTNEXTHOP);
	}
	size_t live()
	{
		size_t n = 0;
		uint32_t from = 0, at = 0;
		while (nhid_getnext_idx(&from, &at, NHID_ANY) != nullptr) {
			n++;
			from = at;
		}
		return n;
	}
};

TEST(RtPfeDerived, ChainsAndFabricPairsByProduct)
{
	struct row {
		const char *what;
		int product;
		uint16_t func, members;
		int want;
		uint8_t required;
		std::vector<uint16_t> funcs;
	};
	const row rows[] = {
	    {"chain of a function-2 composite", 2, 2, 3, 0, 1, {4, 4, 4, 5}},
	    {"chain of one member", 15, 2, 1, 0, 1, {4, 5}},
	    {"function 1 on a chain chip: none", 2, 1, 3, 0, 0, {}},
	    {"fabric pair of a function-2 composite", 7, 2, 3, 0, 1, {3, 3}},
	    {"fabric pair of a function-1 composite", 12, 1, 3, 0, 1, {3, 3}},
	    {"fabric pair, the other chip", 34, 2, 2, 0, 1, {3, 3}},
	    {"a chip without derived next hops", 1, 2, 3, EOPNOTSUPP, 0, {}},
	    {"... nor for function 1", 1, 1, 3, EOPNOTSUPP, 0, {}},
	    {"codes of derived next hops derive nothing", 1, 4, 0, 0, 0, {}},
	    {"... on any chip", 2, 5, 0, 0, 0, {}},
	    {"function 2 without members", 2, 2, 0, EINVAL, 1, {}},
	    {"an unknown function on a chain chip", 3, 9, 1, EINVAL, 0, {}},
	    {"an unknown function on a fabric chip", 8, 9, 1, EINVAL, 0, {}},
	};
	for (const row &r : rows) {
		comp_fixture f(r.func, r.members, r.product);
		size_t before = f.live();
		uint8_t required = 0xee;
		rnh_comp_list *d = reinterpret_cast<rnh_comp_list *>(1);
		EXPECT_EQ(rt_pfe_rnh_comp_alloc_derived_nh(1, f.c, nullptr, &required, &d), r.want)
		    << r.what;
		EXPECT_EQ(required, r.required) << r.what;
		if (r.funcs.empty()) {
			EXPECT_EQ(d, nullptr) << r.what;
			EXPECT_EQ(f.live(), before) << r.what << ": nothing made";
			continue;
		}
		ASSERT_NE(d, nullptr) << r.what;
		ASSERT_EQ(d->count, r.funcs.size()) << r.what;
		EXPECT_EQ(f.live(), before + r.funcs.size()) << r.what;
		for (uint16_t i = 0; i < d->count; i++) {
			rnh *x = rnh_lookup(d->idx[i]);
			ASSERT_NE(x, nullptr) << r.what;
			auto *xc = reinterpret_cast<rnh_comp *>(x);
			EXPECT_EQ(f.func_of(d->idx[i]), r.funcs[i]) << r.what << " " << i;
			EXPECT_EQ(x->rnh_type, RNH_COMPOSITE) << r.what;
			EXPECT_EQ(x->rnh_refcnt, 1u) << r.what;
			EXPECT_TRUE(x->rnh_kflags & RNHKF_DERIVED) << r.what;
			EXPECT_TRUE(x->rnh_flags & RNHF_REFCOUNTED) << r.what;
			EXPECT_EQ(x->rnh_af, 2) << r.what;
			EXPECT_EQ(x->rnh_adders[0], 0x30u) << r.what;
			EXPECT_EQ(x->rnh_output, discard_output) << r.what;
			ASSERT_NE(xc->rnh_comp_nh_list, nullptr) << r.what;
			EXPECT_EQ(xc->rnh_comp_nh_list->count, 1) << r.what;
			EXPECT_EQ(xc->rnh_comp_nh_list->idx[0], f.c->rnh_index) << r.what << ": the parent";
		}
		f.release(d);
		EXPECT_EQ(f.live(), before) << r.what << ": the list's references were the last";
	}
}

TEST(RtPfeDerived, RequestedIndicesAndWrongCounts)
{
	comp_fixture f(2, 2, 2);
	size_t before = f.live();
	alignas(4) uint8_t buf[4 + 4 * 3] = {};
	auto *ids = reinterpret_cast<rnh_comp_list *>(buf);
	ids->count = 3;
	ids->idx[0] = 5000;
	ids->idx[1] = 0;	// the table chooses
	ids->idx[2] = 5002;
	uint8_t required = 0;
	rnh_comp_list *d = nullptr;
	ASSERT_EQ(rt_pfe_rnh_comp_alloc_derived_nh(1, f.c, ids, &required, &d), 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->idx[0], 5000u);
	EXPECT_NE(d->idx[1], 0u);
	EXPECT_EQ(d->idx[2], 5002u);
	EXPECT_EQ(f.func_of(5002), 5);
	f.release(d);
	// A list whose count does not fit is refused before anything is made.
	ids->count = 2;
	EXPECT_EQ(rt_pfe_rnh_comp_alloc_derived_nh(1, f.c, ids, &required, &d), EINVAL);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(required, 1);
	EXPECT_EQ(f.live(), before);
	vlx_product_type = 7;
	ids->count = 3;
	EXPECT_EQ(rt_pfe_rnh_comp_alloc_derived_nh(1, f.c, ids, &required, &d), EINVAL)
	    << "a fabric pair takes two";
	EXPECT_EQ(f.live(), before);
}

TEST(RtPfeDerived, AFailureHalfWayUndoesWhatWasMade)
{
	comp_fixture f(2, 3, 2);
	size_t before = f.live();
	// The third requested index is taken: the first two go again.
	alignas(4) uint8_t buf[4 + 4 * 4] = {};
	auto *ids = reinterpret_cast<rnh_comp_list *>(buf);
	ids->count = 4;
	ids->idx[0] = 6000;
	ids->idx[1] = 6001;
	ids->idx[2] = f.members[0]->rnh_index;
	ids->idx[3] = 6003;
	uint8_t required = 0;
	rnh_comp_list *d = nullptr;
	EXPECT_EQ(rt_pfe_rnh_comp_alloc_derived_nh(1, f.c, ids, &required, &d), ENOMEM);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(required, 1);
	EXPECT_EQ(f.live(), before);
	EXPECT_EQ(rnh_lookup(6000), nullptr);
	EXPECT_EQ(rnh_lookup(6001), nullptr);
	EXPECT_EQ(rnh_lookup(f.members[0]->rnh_index), f.members[0]) << "the holder keeps its own";
}

TEST(RtPfeDerived, TheCompositeLayersHook)
{
	comp_fixture f(2, 2, 3);
	auto *saved = rnh_comp_alloc_derived_nh;
	rt_pfe_nh_derived_init();
	ASSERT_NE(rnh_comp_alloc_derived_nh, nullptr);
	rnh_comp_list *d = nullptr;
	bool required = false;
	ASSERT_EQ(rnh_comp_alloc_derived_nh(f.c, &d, &required), 0);
	ASSERT_NE(d, nullptr);
	EXPECT_TRUE(required);
	EXPECT_EQ(d->count, 3);
	// A composite that already has a list (a replicating engine's) keeps it.
	auto *fc = reinterpret_cast<rnh_comp *>(f.c);
	fc->rnh_comp_derived_nh_list = d;
	rnh_comp_list *again = nullptr;
	EXPECT_EQ(rnh_comp_alloc_derived_nh(f.c, &again, &required), 0);
	EXPECT_EQ(again, nullptr);
	fc->rnh_comp_derived_nh_list = nullptr;
	f.release(d);
	// A chip without derived next hops leaves the composite as it is.
	vlx_product_type = 1;
	EXPECT_EQ(rnh_comp_alloc_derived_nh(f.c, &again, &required), 0);
	EXPECT_EQ(again, nullptr);
	EXPECT_FALSE(required);
	rnh_comp_alloc_derived_nh = saved;
}

} // namespace
} // namespace kernel
