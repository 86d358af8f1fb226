// The multicast socket options: option values and their errors, the
// membership buffers of a socket, the interface choice, and the bound on
// one socket's memberships.

#include "mcast_fixture.h"

#include "net/route/route.h"
#include "netinet/ip/ip_control.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"

namespace kernel {
extern int ip_max_memberships;
}

namespace {

using namespace kernel;
using namespace mcasttest;


struct imo_head {
	uint16_t used, members;
};

int
setopt(inpcb *pcb, int name, const void *val, size_t len)
{
	sockopt s = {};
	s.sopt_dir = SOPT_SET;
	s.sopt_name = name;
	s.sopt_val = const_cast<void *>(val);
	s.sopt_valsize = len;
	return ip_setmoptions(&s, pcb, &pcb->inp_moptions);
}

std::vector<uint8_t>
grp_ifl(const uint8_t *g, uint32_t ifl)
{
	std::vector<uint8_t> v(8);
	std::memcpy(v.data(), g, 4);
	be32_put(v.data() + 4, ifl);
	return v;
}

std::vector<uint8_t>
nth_group(int n)
{
	const uint8_t g[4] = {239, 2, uint8_t(n >> 8), uint8_t(n)};
	return std::vector<uint8_t>(g, g + 4);
}

mbuf *
chain(inpcb *pcb)
{
	return reinterpret_cast<mbuf *>(pcb->inp_moptions);
}

imo_head
head_of(mbuf *m)
{
	imo_head h;
	std::memcpy(&h, m->data, sizeof h);
	return h;
}

// The default table (index 0), whose designated family is the link.
class IpMoptions : public ::testing::Test {
protected:
	rtb *t = nullptr;
	mcast_link *a = nullptr, *b = nullptr;
	iff *saved_primary = nullptr;
	int64_t nhs = 0, recs = 0, bufs = 0;
	void SetUp() override
	{
		igmp_setup();
		t = rt_table_find(AF_INET_RT, 0);
		ASSERT_NE(t, nullptr);
		a = new mcast_link("imo0", 0, 1);
		b = new mcast_link("imo1", 0, 2);
		saved_primary = t->rtb_primary_iff;
		t->rtb_primary_iff = &a->unit.fam;
		nhs = live(M_RTNEXTHOP);
		recs = group_records();
		bufs = mbufs_live();
	}
	void TearDown() override
	{
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(group_records(), recs);
		EXPECT_EQ(mbufs_live(), bufs);
		t->rtb_primary_iff = saved_primary;
		delete b;
		delete a;
		igmp_clock = nullptr;
	}
};

TEST_F(IpMoptions, OptionValuesAndErrors)
{
	test_pcb p;
	const uint8_t bad_group[4] = {10, 0, 0, 1};
	struct {
		int name;
		std::vector<uint8_t> val;
		int error;
	} cases[] = {
		{9, {0, 0, 0}, EINVAL},
		{12, {239, 1, 1, 1, 0, 0, 0}, EINVAL},
		{13, {239, 1, 1, 1, 0, 0, 0}, EINVAL},
		{101, {239, 1, 1, 1}, EINVAL},
		{102, grp_ifl(g1, 0), EADDRNOTAVAIL},		// nothing held
		{103, {0, 0, 0, 0, 0, 0, 0}, EINVAL},
		{55, grp_ifl(g1, 0), EOPNOTSUPP},
		{101, grp_ifl(bad_group, a->ifl()), EADDRNOTAVAIL},
		{101, grp_ifl(g1, 60000), EADDRNOTAVAIL},	// no such unit
		{12, {239, 1, 1, 1, 192, 0, 2, 99}, EADDRNOTAVAIL},	// no unit has it
		{103, grp_ifl(g1, a->ifl()), EADDRNOTAVAIL},	// not a local address
		{9, {192, 0, 2, 99}, EADDRNOTAVAIL},
	};
	for (auto &c : cases)
		EXPECT_EQ(setopt(&p.pcb, c.name, c.val.data(), c.val.size()), c.error)
		    << "option " << c.name << " length " << c.val.size();
	EXPECT_EQ(p.pcb.inp_moptions, nullptr);
	// Index 0: the default table's multicast family.
	auto v = grp_ifl(g1, 0);
	ASSERT_EQ(setopt(&p.pcb, 101, v.data(), 8), 0);
	ingrentry *e = in_mgroup_entry(t, g1, a->ifl());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(setopt(&p.pcb, 101, v.data(), 8), EADDRINUSE);
	auto w = grp_ifl(g1, a->ifl());
	EXPECT_EQ(setopt(&p.pcb, 101, w.data(), 8), EADDRINUSE);
	EXPECT_EQ(e->ige_refcnt, 1);
	// A second socket shares the entry.
	test_pcb q;
	ASSERT_EQ(setopt(&q.pcb, 101, w.data(), 8), 0);
	EXPECT_EQ(e->ige_refcnt, 2);
	auto wb = grp_ifl(g1, b->ifl());
	EXPECT_EQ(setopt(&p.pcb, 102, wb.data(), 8), EADDRNOTAVAIL);
	EXPECT_EQ(setopt(&p.pcb, 102, v.data(), 8), 0);
	EXPECT_EQ(e->ige_refcnt, 1);
	EXPECT_EQ(p.pcb.inp_moptions, nullptr);
	EXPECT_EQ(setopt(&q.pcb, 102, w.data(), 8), 0);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	// Option 103 with nothing named clears both fields.
	p.pcb.inp_mcast_addr = 1;
	p.pcb.inp_ifl_idx = 7;
	const uint8_t none[8] = {};
	EXPECT_EQ(setopt(&p.pcb, 103, none, 8), 0);
	EXPECT_EQ(p.pcb.inp_mcast_addr, 0u);
	EXPECT_EQ(p.pcb.inp_ifl_idx, 0u);
	auto by_index = grp_ifl(none, b->ifl());
	EXPECT_EQ(setopt(&p.pcb, 103, by_index.data(), 8), 0);
	EXPECT_EQ(p.pcb.inp_ifl_idx, b->ifl());
	EXPECT_EQ(setopt(&p.pcb, 9, none, 4), 0);
	EXPECT_EQ(p.pcb.inp_ifl_idx, 0u);
	sent.clear();
}

TEST_F(IpMoptions, InterfaceByAddressThroughItsSubnetRoute)
{
	// 10.0.7.0/24 on unit b: option 9 takes the unit, not the address.
	const uint8_t net[4] = {10, 0, 7, 0}, host[4] = {10, 0, 7, 5};
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(nh, nullptr);
	nh->rnh_type = RNH_RESOLVE;
	nh->rnh_output = discard_output;
	nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	rt *r = rt_add(t, 24, net, 0, 7, b->ifl(), 0, nh, nullptr);
	ASSERT_NE(r, nullptr);
	test_pcb p;
	p.pcb.inp_mcast_addr = 0x01010101;
	EXPECT_EQ(setopt(&p.pcb, 9, host, 4), 0);
	EXPECT_EQ(p.pcb.inp_ifl_idx, b->ifl());
	EXPECT_EQ(p.pcb.inp_mcast_addr, 0u);
	// Joins name the unit by that address too.
	uint8_t v[8];
	std::memcpy(v, g1, 4);
	std::memcpy(v + 4, host, 4);
	ASSERT_EQ(setopt(&p.pcb, 12, v, 8), 0);
	EXPECT_NE(in_mgroup_entry(t, g1, b->ifl()), nullptr);
	ASSERT_EQ(setopt(&p.pcb, 13, v, 8), 0);
	// A unit marked without multicast is not usable.
	b->unit.unit.ifl_flags |= IFF_NOMULTICAST;
	EXPECT_EQ(setopt(&p.pcb, 9, host, 4), EADDRNOTAVAIL);
	EXPECT_EQ(setopt(&p.pcb, 12, v, 8), EADDRNOTAVAIL);
	b->unit.unit.ifl_flags &= ~IFF_NOMULTICAST;
	rt_delete(t, r);
	sent.clear();
}

TEST_F(IpMoptions, MembershipBuffersFillFreeAndReuseSlots)
{
	test_pcb p;
	for (int n = 0; n < 58; n++) {
		auto g = nth_group(n);
		auto v = grp_ifl(g.data(), a->ifl());
		ASSERT_EQ(setopt(&p.pcb, 101, v.data(), 8), 0) << n;
	}
	// The 58th join opened a second buffer at the head.
	mbuf *m = chain(&p.pcb);
	ASSERT_NE(m, nullptr);
	ASSERT_NE(m->next, nullptr);
	EXPECT_EQ(m->next->next, nullptr);
	EXPECT_EQ(head_of(m).members, 1);
	EXPECT_EQ(head_of(m->next).members, 57);
	EXPECT_EQ(head_of(m->next).used, 57);
	// Leaving slot 55 then the top slot 56 drops the used count past both.
	for (int n : {55, 56}) {
		auto g = nth_group(n);
		auto v = grp_ifl(g.data(), a->ifl());
		ASSERT_EQ(setopt(&p.pcb, 102, v.data(), 8), 0);
	}
	EXPECT_EQ(head_of(m->next).used, 55);
	EXPECT_EQ(head_of(m->next).members, 55);
	// A slot left empty below the top is taken again.
	auto g3 = nth_group(3);
	auto v3 = grp_ifl(g3.data(), a->ifl());
	ASSERT_EQ(setopt(&p.pcb, 102, v3.data(), 8), 0);
	EXPECT_EQ(head_of(m->next).used, 55);
	ASSERT_EQ(setopt(&p.pcb, 101, v3.data(), 8), 0);
	// The head buffer still had room.
	EXPECT_EQ(head_of(m).members, 2);
	// Leaving the head's members releases it.
	for (int n : {57, 3}) {
		auto g = nth_group(n);
		auto v = grp_ifl(g.data(), a->ifl());
		ASSERT_EQ(setopt(&p.pcb, 102, v.data(), 8), 0);
	}
	ASSERT_NE(chain(&p.pcb), nullptr);
	EXPECT_EQ(chain(&p.pcb)->next, nullptr);
	EXPECT_EQ(head_of(chain(&p.pcb)).members, 54);
	sent.clear();
	// The rest goes at detach (the fixture's release).
}

TEST_F(IpMoptions, MembershipsPerSocketAreBounded)
{
	int saved = ip_max_memberships;
	ip_max_memberships = 40;
	test_pcb p;
	int64_t nh0 = live(M_RTNEXTHOP), e0 = live(M_INGRENTRY);
	int joined = 0, error = 0;
	// A loop of joins stops at the bound with 55, and memory stays bounded.
	for (int n = 0; n < 1000 && error == 0; n++) {
		auto g = nth_group(n);
		auto v = grp_ifl(g.data(), a->ifl());
		error = setopt(&p.pcb, 101, v.data(), 8);
		if (error == 0)
			joined++;
	}
	EXPECT_EQ(error, ENOBUFS);
	EXPECT_EQ(joined, 40);
	EXPECT_EQ(live(M_RTNEXTHOP) - nh0, 40);
	EXPECT_EQ(live(M_INGRENTRY) - e0, 40);
	ip_freemoptions(p.pcb.inp_moptions);
	p.pcb.inp_moptions = nullptr;
	EXPECT_EQ(live(M_RTNEXTHOP), nh0);
	ip_max_memberships = saved;
	sent.clear();
}

} // namespace

namespace {

using namespace kernel;
using namespace mcasttest;

TEST(McastSysctl, StatsAndMembershipBound)
{
	igmp_setup();
	igmpstat.igps_snd_reports = 7;
	struct igmpstat got = {};
	size_t len = sizeof got;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.igmp.stats", &got, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(len, sizeof got);
	EXPECT_EQ(got.igps_snd_reports, 7u);
	int saved = ip_max_memberships, v = 12;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.max_memberships", nullptr, nullptr,
	    &v, sizeof v, nullptr, 0), 0);
	EXPECT_EQ(ip_max_memberships, 12);
	ip_max_memberships = saved;
	igmp_clock = nullptr;
}

} // namespace
