// The MPLS family on ATM and frame-relay units: each medium's MTU rule and
// refusal, the hold-down of PPP over either until MPLSCP opens, and the
// PPP-negotiated MTU a change takes.

#include "tag_fixture.h"

#include "../netinet/media/wan_fixture.h"
#include "net/if_wan_media.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "nettag/tag_sppp.h"
#include "sys/errno.h"

namespace tagtest {
namespace {

using namespace wantest;

enum medium { ATM, FR };

// One port whose unit is either ATM or frame relay, so the same test body can drive both family
// handlers. It owns the MPLS family it is given in mpls and deletes it when it goes out of scope.
struct wan_unit_port : wan_port {
	medium md;
	iff *mpls = nullptr;
	uint8_t media[92] = {};
	iff_config_req rq0 = {};
	wan_unit_port(const char *name, medium m, uint32_t devmtu, uint8_t unit_encaps)
	    : wan_port(name, 130, devmtu, 0, unit_encaps), md(m)
	{
		install_layers();
		// Only the ATM side has a unit record to fill in; both media read the device MTU from the
		// media record below, stored at offset 8.
		if (m == ATM) {
			in_atm_unit u = {};
			u.devmtu = devmtu;
			atm_units[&unit] = u;
		}
		std::memcpy(media + 8, &devmtu, 4);
		dev.ifd_media_rec = media;
	}
	// Op 3 deletes the family. After a refused add mpls is still null and there is nothing to
	// undo.
	~wan_unit_port()
	{
		if (mpls != nullptr)
			EXPECT_EQ(config(3, mpls, &rq0, nullptr), 0);
	}
	int config(int op, iff *f, const iff_config_req *rq, iff **out)
	{
		return (md == ATM ? tag_atm_iffconfig : tag_fr_iffconfig)(&unit, f, op, rq, out,
		    nullptr);
	}
	// Starts from the fixture's request and redirects it to the MPLS family in table 0.
	iff_config_req req(uint32_t mtu, uint64_t flags, uint16_t change = 0) const
	{
		iff_config_req rq = request(mtu, flags);
		rq.af = AF_TAG_RT;
		rq.rtbindex = 0;
		rq.change = change;
		return rq;
	}
};

TEST(TagWan, FamilyMtuRulesAndHoldDown)
{
	struct row {
		const char *what;
		medium md;
		uint32_t devmtu;
		uint8_t unit_encaps;
		uint32_t mtu;
		uint64_t flags;
		bool replica;
		int error;
		uint32_t want;
		bool held;
	} rows[] = {
	    {"ATM, no explicit MTU", ATM, 4470, ATM_ENCAP_SNAP, 0, 0, false, 0, 4450, false},
	    {"ATM, an MTU without its flag is not explicit", ATM, 4470, ATM_ENCAP_SNAP, 3000, 0,
		false, 0, 4450, false},
	    {"ATM, explicit", ATM, 4470, ATM_ENCAP_SNAP, 3000, IFFF_MTU_SET, false, 0, 3000, false},
	    {"ATM, explicit and too big for the header", ATM, 4470, ATM_ENCAP_SNAP, 4465,
		IFFF_MTU_SET, false, E2BIG, 0, false},
	    {"ATM, a small device", ATM, 16, ATM_ENCAP_SNAP, 0, 0, false, 0, 8, false},
	    {"PPP over ATM held down", ATM, 4470, ATM_ENCAP_PPP_LLC, 0, 0, false, 0, 4450, true},
	    {"PPP over ATM on a replica", ATM, 4470, ATM_ENCAP_PPP_VCMUX, 0, 0, true, 0, 4450,
		false},
	    {"frame relay, none asked", FR, 4474, 0, 0, 0, false, 0, 4474 - 12 - 12, false},
	    {"frame relay, asked", FR, 4474, 0, 1500, 0, false, 0, 1500, false},
	    {"frame relay, too big for the header", FR, 4474, 0, 4463, 0, false, E2BIG, 0, false},
	    {"PPP over frame relay held down", FR, 4474, WAN_IFLE_PPP_FR, 0, 0, false, 0, 4450,
		true},
	};
	const int64_t families = inettest::live(M_IFFAMILY);
	for (const row &r : rows) {
		wan_unit_port p("at-2/0/0", r.md, r.devmtu, r.unit_encaps);
		vlx_cap_p->is_state_replica = r.replica;
		const iff_config_req rq = p.req(r.mtu, r.flags);
		EXPECT_EQ(p.config(1, nullptr, &rq, &p.mpls), r.error) << r.what;
		// Cleared right after the add, so the checks and the delete in the destructor run as on a
		// master.
		vlx_cap_p->is_state_replica = 0;
		if (r.error != 0) {
			EXPECT_EQ(p.mpls, nullptr) << r.what;
			EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), nullptr) << r.what;
			continue;
		}
		ASSERT_NE(p.mpls, nullptr) << r.what;
		EXPECT_EQ(p.mpls->iff_mtu, r.want) << r.what;
		EXPECT_EQ(p.mpls->iff_af, AF_TAG_RT) << r.what;
		EXPECT_EQ(p.mpls->iff_proc, r.md == ATM ? &tag_atmprocs : &tag_frameprocs) << r.what;
		EXPECT_EQ((p.mpls->iff_flags & IFFF_HARDDOWN) != 0, r.held) << r.what;
	}
	// Each port died at the end of its own pass, so every family made above must be gone.
	EXPECT_EQ(inettest::live(M_IFFAMILY), families);
}

TEST(TagWan, PppChangesTakeTheNegotiatedMtuAndMplscp)
{
	for (medium md : {ATM, FR}) {
		wan_unit_port p("at-2/0/1", md, 4470,
		    md == ATM ? uint8_t(ATM_ENCAP_PPP_LLC) : uint8_t(WAN_IFLE_PPP_FR));
		// Makes user-space PPP count as running, so the new family starts held down and the change
		// below has something to lift.
		ppp_runnable = true;
		iff_config_req rq = p.req(0, 0);
		ASSERT_EQ(p.config(1, nullptr, &rq, &p.mpls), 0);
		ASSERT_TRUE(p.mpls->iff_flags & IFFF_HARDDOWN);
		iff *out = nullptr;
		wan_units[&p.unit].wu_ppp_cp = WAN_PPP_TAGCP_OPEN;
		// A PPP-only change picks up the MPLSCP state.
		rq = p.req(0, 0, IFF_CFG_PPP_ONLY);
		EXPECT_EQ(p.config(2, p.mpls, &rq, &out), 0);
		EXPECT_EQ(p.mpls->iff_flags & IFFF_HARDDOWN, 0u) << md;
		// The negotiated MTU stands as it is, even beyond the rule.
		wan_units[&p.unit].wu_ppp_mtu = 4468;
		rq = p.req(0, 0);
		EXPECT_EQ(p.config(2, p.mpls, &rq, &out), 0);
		EXPECT_EQ(p.mpls->iff_mtu, 4468u) << md;
		// An explicit MTU is still measured against the device: 9000 is refused and the family
		// keeps 4468.
		rq = p.req(9000, IFFF_MTU_SET);
		EXPECT_EQ(p.config(2, p.mpls, &rq, &out), E2BIG) << md;
		EXPECT_EQ(p.mpls->iff_mtu, 4468u) << md;
		// The request still carries the oversized MTU, yet the answer is EOPNOTSUPP and not E2BIG:
		// an unknown op is refused as such.
		EXPECT_EQ(p.config(4, p.mpls, &rq, &out), EOPNOTSUPP) << md;
	}
}

} // namespace
} // namespace tagtest
