// PPP-over-ATM multilink member links: the data of a member whose LCP is
// open and whose bundle exists goes to the bundle, control packets stay
// with the link; only a link that joined its bundle has its packets
// received on the bundle unit.

#include "atm_fixture.h"

#include <cstring>

#include "net/ml/if_mlops.h"
#include "net/ml/if_mlsubr.h"
#include "netwan/atm/atm_input.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netiso/esis.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace atmtest {
namespace {

ifl *the_bundle_unit;
ml_bundle *the_bundle;
ml_bundle *
bundle_of(const ifl *l)
{
	return l == the_bundle_unit ? the_bundle : nullptr;
}

// What reached the member input: the unit and the packet's bytes.
std::vector<std::pair<ifl *, bytes>> handed;
int
record_member(ifl *l, mbuf *m)
{
	handed.push_back({l, contents(m)});
	m_freem(m);
	return 0;
}

ifqueue *
netisr_q(int n)
{
	return netisrs[n].queue;
}

void
drain(int n)
{
	while (mbuf *m = ifq_dequeue(netisr_q(n)))
		m_freem(m);
}

// An MLPPP bundle unit ml-0/0/2.5 with an ISO family, and an ATM device.
struct AtmMember : ::testing::Test {
	ifd mldev = {};
	ifl bundle = {};
	iff iso = {};
	ml_bundle b = {};
	ml_bundle_name name = {};
	void SetUp() override
	{
		malloc_init(M_IFLOGICAL);
		sppp_init();
		if (netisr_q(NETISR_ISO) == nullptr)
			esis_init();
		strcpy(mldev.ifd_name, "ml-0/0/2");
		ASSERT_EQ(ifd_attach(&mldev), 0);
		bundle.ifl_unit = 5;
		ASSERT_EQ(ifl_attach(&mldev, &bundle, 0), 0);
		iso.iff_af = 7;
		iso.iff_ifl = &bundle;
		bundle.ifl_families = &iso;
		ASSERT_EQ(ml_bundle_init(&b, &bundle, 23), 0);
		b.mb_kind = 15;
		the_bundle_unit = &bundle;
		the_bundle = &b;
		ml_bundle_of = bundle_of;
		memcpy(name.mbn_name, "ml-0/0/2.5", 10);
		name.mbn_len = 10;
		handed.clear();
		card = {};
	}
	void TearDown() override
	{
		atm_inputs.mlppp_member = nullptr;
		ml_bundle_of = nullptr;
		drain(NETISR_ISO);
		drain(NETISR_PPP);
		bundle.ifl_families = nullptr;
		ml_bundle_release(&b);
		ifl_detach(&bundle);
		ifd_detach(&mldev);
	}
};

// A PPP unit of encapsulation encaps on d with its circuit and PPP record.
struct ppp_unit : atm_unit {
	uint32_t cookie = 0;
	sppp *sp = nullptr;
	ppp_unit(atm_dev &d, uint32_t no, uint8_t encaps) : atm_unit(d, no, encaps)
	{
		vpci_node *n = nullptr;
		card.next_cookie = 0x00070000;
		EXPECT_EQ(atm_vpci_add(&unit, &n, vpci_net(1, 40 + no), &cookie, nullptr), 0);
		EXPECT_EQ(sppp_attach(&unit, false), 0);
		sp = sppp_of(unit.ifl_index);
	}
	~ppp_unit()
	{
		if (sp != nullptr)
			sp->pp_bundle_name = nullptr;
		sppp_detach(&unit);
		atm_vpci_delete(&unit, cookie);
	}
};

// The card header of a second-generation frame for key 7, then PPP in
// LLC (FE FE 03 CF) with protocol proto and a payload.
bytes
frame(uint16_t proto)
{
	bytes f = {0, 0, 0, 0, 0, 7, 0, 0, 0xfe, 0xfe, 0x03, 0xcf, uint8_t(proto >> 8),
		uint8_t(proto)};
	f.insert(f.end(), 20, 0x45);
	return f;
}

TEST_F(AtmMember, DataOfAnOpenMemberGoesToItsBundle)
{
	struct {
		const char *what;
		uint8_t encaps;
		uint8_t lcp;
		bool named;
		uint16_t proto;
		bool to_bundle;
	} cases[] = {
	    {"ipv4", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0x0021, true},
	    {"ipv6", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0x0057, true},
	    {"mpls", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0x0283, true},
	    {"iso", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0x0023, true},
	    {"lcp stays with the link", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0xc021, false},
	    {"ipcp stays with the link", ATMU_PPP_MLLLC, UPPP_ST_OPEN, true, 0x8021, false},
	    {"lcp not open", ATMU_PPP_MLLLC, UPPP_ST_INITIAL, true, 0x0021, false},
	    {"no bundle named", ATMU_PPP_MLLLC, UPPP_ST_OPEN, false, 0x0021, false},
	    {"not a member encapsulation", ATMU_PPP_LLC, UPPP_ST_OPEN, true, 0x0021, false},
	};
	atm_inputs.mlppp_member = record_member;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		atm_dev d("at-6/0/0", 1);
		ppp_unit u(d, 1, c.encaps);
		ASSERT_NE(u.sp, nullptr);
		u.sp->pp_lcp = c.lcp;
		if (c.named)
			u.sp->pp_bundle_name = &name;
		const int pppq = netisr_q(NETISR_PPP)->ifq_count;
		(void)atm_input(&d.dev, packet(frame(c.proto)));
		if (c.to_bundle) {
			ASSERT_EQ(handed.size(), 1u);
			EXPECT_EQ(handed[0].first, &u.unit);
			// The protocol field is still in front.
			const bytes f = frame(c.proto);
			EXPECT_EQ(handed[0].second, bytes(f.begin() + 12, f.end()));
		} else {
			EXPECT_TRUE(handed.empty());
		}
		// Control protocols are the link's own, member or not.
		EXPECT_EQ(netisr_q(NETISR_PPP)->ifq_count, pppq + (c.proto >= 0x8000 ? 1 : 0));
		handed.clear();
		drain(NETISR_PPP);
	}
}

TEST_F(AtmMember, OnlyAJoinedLinkIsReceivedOnTheBundle)
{
	atm_inputs.mlppp_member = if_pfe_ls_mlppp_atm_bl_input;
	atm_dev d("at-6/0/1", 1);
	ppp_unit u(d, 2, ATMU_PPP_MLLLC);
	ASSERT_NE(u.sp, nullptr);
	u.sp->pp_lcp = UPPP_ST_OPEN;
	u.sp->pp_bundle_name = &name;
	const int isoq = netisr_q(NETISR_ISO)->ifq_count;

	// Named but not joined: the bundle does not take it.
	EXPECT_EQ(if_pfe_ls_mlppp_atm_bl_input(&u.unit, packet(bytes{0x00, 0x23, 0x81, 1, 2, 3})),
	    ENOENT);
	EXPECT_EQ(netisr_q(NETISR_ISO)->ifq_count, isoq);

	// Joined: the ISO packet lands on the ISO queue as the bundle's.
	u.sp->pp_lflags |= PP_BUNDLED;
	EXPECT_EQ(atm_input(&d.dev, packet(frame(0x0023))), 0);
	ASSERT_EQ(netisr_q(NETISR_ISO)->ifq_count, isoq + 1);
	mbuf *m = netisr_q(NETISR_ISO)->ifq_tail;
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, bundle.ifl_index);
	const bytes got = contents(m);
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got.front(), 0x45);	// the protocol field gone

	// A family the bundle lacks is refused there.
	EXPECT_EQ(if_pfe_ls_mlppp_atm_bl_input(&u.unit, packet(bytes{0x00, 0x21, 0x45, 0, 0, 20})),
	    EPROTONOSUPPORT);
	u.sp->pp_lflags &= uint8_t(~PP_BUNDLED);
	// No unit at all.
	EXPECT_EQ(if_pfe_ls_mlppp_atm_bl_input(nullptr, packet(bytes{0x00, 0x21, 0x45})), ENOENT);
}

} // namespace
} // namespace atmtest
