// The discard and loopback devices: which units and families each takes,
// and what a unit with families may not do.

#include "net_fixture.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_pseudo.h"
#include "sys/errno.h"

namespace pseudotest {
namespace {

using namespace kernel;

// A stand-in IPv4 binding: a bare family on the unit.
int
bare_family(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	static iff fams[4];
	static int used;
	if (op == 1) {
		iff *n = &fams[used++ % 4];
		*n = iff{};
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		if (int e = iff_attach(l, n))
			return e;
		*out = n;
		return 0;
	}
	if (op == 3)
		iff_detach(f);
	return 0;
}

struct Pseudo : ::testing::Test {
	static void SetUpTestSuite()
	{
		if (lodev == nullptr)
			if_pseudo_attach();
	}
	iff_config_fn saved_lo = iff_binding_find(IFF_LINK_LOOP, AF_INET_RT);
	iff_config_fn saved_dsc = iff_binding_find(IFF_LINK_DISCARD, AF_INET_RT);
	Pseudo()
	{
		(void)iff_binding_register(IFF_LINK_LOOP, AF_INET_RT, bare_family);
		(void)iff_binding_register(IFF_LINK_DISCARD, AF_INET_RT, bare_family);
	}
	~Pseudo() override
	{
		(void)iff_binding_register(IFF_LINK_LOOP, AF_INET_RT, saved_lo);
		(void)iff_binding_register(IFF_LINK_DISCARD, AF_INET_RT, saved_dsc);
	}
	static int unit(ifd *d, uint32_t n, ifl **out = nullptr)
	{
		ifl_msg m = {};
		m.iflm_unit = n;
		return d->ifd_m.iflconfig(d, nullptr, 1, &m, out);
	}
	static int family(ifl *l, uint8_t af, uint16_t table, iff **out = nullptr)
	{
		iff_req r = {};
		r.af = af;
		r.rtbindex = table;
		iff *f = nullptr;
		int e = l->ifl_ifd->ifd_m.iffconfig(l, nullptr, 1, &r, &f, nullptr);
		if (out)
			*out = f;
		return e;
	}
	static int drop(ifl *l) { return l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr); }
	static int drop(iff *f)
	{
		ifl *l = f->iff_ifl;
		return l->ifl_ifd->ifd_m.iffconfig(l, f, 3, nullptr, nullptr, nullptr);
	}
};

TEST_F(Pseudo, DiscardTakesUnitZeroWithIpv4Only)
{
	ASSERT_NE(dscdev, nullptr);
	EXPECT_EQ(unit(dscdev, 1), EINVAL);
	ifl *l = nullptr;
	ASSERT_EQ(unit(dscdev, 0, &l), 0);
	ifl_msg ch = {};
	ch.iflm_unit = 1;
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, l, 2, &ch, nullptr), EINVAL);
	EXPECT_EQ(dscdev->ifd_m.iflconfig(dscdev, l, 7, &ch, nullptr), EOPNOTSUPP);
	EXPECT_EQ(family(l, AF_INET6_RT, 0), EPROTONOSUPPORT);
	iff *f = nullptr;
	ASSERT_EQ(family(l, AF_INET_RT, 0, &f), 0);
	// Not while its IPv4 family is there.
	EXPECT_EQ(drop(l), EISCONN);
	ASSERT_EQ(drop(f), 0);
	EXPECT_EQ(drop(l), 0);
}

TEST_F(Pseudo, LoopbackUnitsCountAndTakeTheirFamilies)
{
	ASSERT_NE(lodev, nullptr);
	ifl *u0 = nullptr, *u1 = nullptr;
	ASSERT_EQ(unit(lodev, 0, &u0), 0);
	ASSERT_EQ(unit(lodev, 1, &u1), 0);
	EXPECT_NE(u1->ifl_counters, nullptr);
	struct row {
		const char *name;
		ifl *l;
		uint8_t af;
		uint16_t table;
		int result;
	} rows[] = {
		{"family 51 off unit 0", u1, 51, 0, EPROTONOSUPPORT},
		{"a family the loopback has not", u1, 17, 0, EPROTONOSUPPORT},
		{"IPv4 naming no table", u1, AF_INET_RT, 4321, ENOENT},
		{"family 51 on unit 0", u0, 51, 0, 0},
		{"IPv4 in the default table", u1, AF_INET_RT, 0, 0},
	};
	std::vector<iff *> made;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff *f = nullptr;
		EXPECT_EQ(family(w.l, w.af, w.table, &f), w.result);
		if (w.result == 0 && f != nullptr)
			made.push_back(f);
	}
	ASSERT_EQ(made.size(), 2u);
	EXPECT_EQ(made[0]->iff_mtu, 0xffffffffu);
	EXPECT_EQ(rt_table_find(AF_INET_RT, 0)->rtb_loopback_iff, made[1]);
	for (iff *f : made)
		EXPECT_EQ(drop(f), 0);
	EXPECT_EQ(rt_table_find(AF_INET_RT, 0)->rtb_loopback_iff, nullptr);
	EXPECT_EQ(drop(u1), 0);
	EXPECT_EQ(drop(u0), 0);
}

} // namespace
} // namespace pseudotest
