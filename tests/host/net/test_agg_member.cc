// The aggregated Ethernet member family (45): the checks on its
// configuring record, joining a bundle that exists and waiting for one
// that does not, leaving it again, and the refusals.

#include "lacp_fixture.h"
#include "net_fixture.h"
#include "net/agg/if_agg_member.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "netiso/iso.h"
#include "netiso/iso_ether.h"
#include "net/agg/if_agg_ae.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

struct member_env : bundle_world {
	ifl ae_unit = {};
	member_env() : bundle_world(0, LACP_MODE_ACTIVE, LACP_PERIODIC_FAST, false) { ae_member_init(); }
	~member_env()
	{
		if (ae_unit.ifl_ifd != nullptr)
			ifl_detach(&ae_unit);
	}
	void bundle_unit() { ASSERT_EQ(ifl_attach(&ae, &ae_unit, 0), 0); }
};

TEST(AeMemberFamily, MalformedRecordsAreRefused)
{
	member_env w;
	const std::vector<uint8_t> wrong_type = member_record("ae0.0", 1, 99, 6);
	const std::vector<uint8_t> short_rec = member_record("ae0.0", 1, 86);
	std::vector<uint8_t> long_name = member_record("ae0.0");
	long_name[12 + 13] = 14;
	std::vector<uint8_t> truncated = member_record("ae0.0");
	truncated.resize(60);	// claims 99 bytes
	// Names the lookup takes for ae0.0 but the bundle unit is not named.
	const std::vector<uint8_t> device_only = member_record("ae0"), zeros = member_record("ae0.00"),
				   no_unit = member_record("ae0.");
	const std::vector<uint8_t> *cases[] = {nullptr, &wrong_type, &short_rec, &long_name, &truncated,
	    &device_only, &zeros, &no_unit};
	for (const std::vector<uint8_t> *c : cases) {
		iff *out = reinterpret_cast<iff *>(1);
		EXPECT_EQ(configure_member(&w.unit[0], nullptr, 1, c, &out), EINVAL);
		EXPECT_EQ(out, nullptr);
		EXPECT_EQ(w.unit[0].ifl_families, nullptr);
	}
	// A change on an engine that is not replicated.
	const std::vector<uint8_t> good = member_record("ae0.0");
	EXPECT_EQ(configure_member(&w.unit[0], nullptr, 2, &good, nullptr), EINVAL);
	// Untagged membership on a port type that takes tagged members only.
	w.member[0].ifd_type = 24;
	EXPECT_EQ(configure_member(&w.unit[0], nullptr, 1, &good, nullptr), EOPNOTSUPP);
	EXPECT_EQ(w.unit[0].ifl_families, nullptr);
}

TEST(AeMemberFamily, JoinsAnExistingBundleAndLeavesIt)
{
	member_env w;
	w.bundle_unit();
	const std::vector<uint8_t> rec = member_record("ae0.0", 2);
	iff *f = nullptr;
	ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, &f), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_af, 45);
	EXPECT_EQ(f->iff_proc, &ae_ether_procs);
	EXPECT_EQ(w.unit[0].ifl_families, f);
	EXPECT_EQ(w.member[0].ifd_bundle, &w.ae);
	lacp_port &p = w.port(0);
	EXPECT_EQ(p.lp_ifd, &w.member[0]);
	EXPECT_EQ(p.lp_cfg_port, 9);
	EXPECT_EQ(p.lp_cfg_port_prio, 0x40);
	EXPECT_EQ(p.lp_actor_oper_key, 0x33);
	EXPECT_EQ(p.lp_role, 2);
	// A second family on the unit is refused.
	EXPECT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, nullptr), EINVAL);
	ASSERT_EQ(configure_member(&w.unit[0], f, 3, &rec, nullptr), 0);
	EXPECT_EQ(w.unit[0].ifl_families, nullptr);
	EXPECT_EQ(w.member[0].ifd_bundle, nullptr);
	EXPECT_EQ(p.lp_ifd, nullptr);
}

TEST(AeMemberFamily, BundleNotConfiguredYetIsAccepted)
{
	member_env w;
	const std::vector<uint8_t> rec = member_record("ae7.0");
	iff *f = nullptr;
	ASSERT_EQ(configure_member(&w.unit[1], nullptr, 1, &rec, &f), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(w.member[1].ifd_bundle, nullptr);
	EXPECT_STREQ(static_cast<ae_member_ext *>(f->iff_ext)->amf_bundle, "ae7.0");
	// A delete needs the record, except on a replicated engine.
	EXPECT_EQ(configure_member(&w.unit[1], f, 3, nullptr, nullptr), EINVAL);
	{
		nettest::as_backup backup;
		EXPECT_EQ(configure_member(&w.unit[1], f, 3, nullptr, nullptr), 0);
	}
	EXPECT_EQ(w.unit[1].ifl_families, nullptr);
}

// Output a family sends on the bundle unit counts on the member unit of
// the member link the bundle's output picks, and nowhere when no member
// carries traffic; ISO over Ethernet counts this way.
TEST(AeMemberFamily, FamilyOutputCountsOnTheChosenMember)
{
	struct counting_env : bundle_world {
		ifl ae_unit = {};
		counting_env() : bundle_world(0, LACP_MODE_OFF, LACP_PERIODIC_FAST, false)
		{
			ae_member_init();
		}
		~counting_env() { ifl_detach(&ae_unit); }
	} w;
	ASSERT_EQ(ifl_attach(&w.ae, &w.ae_unit, 0), 0);
	const std::vector<uint8_t> rec[2] = {member_record("ae0.0", 1), member_record("ae0.0", 2)};
	iff *mf[2] = {};
	static uint8_t blocks[2][IFSTAT_BASE_LEN];
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(configure_member(&w.unit[i], nullptr, 1, &rec[i], &mf[i]), 0);
		memset(blocks[i], 0, sizeof blocks[i]);
		w.unit[i].ifl_counters = blocks[i];
	}
	ASSERT_EQ(ae_bundle_members(&w.ae_unit), 2u);
	auto counted = [&](int i) {
		const auto *c = static_cast<const if_traffic *>(w.unit[i].ifl_counters);
		return std::make_pair(c->iftr_opackets, c->iftr_obytes);
	};
	struct row {
		const char *what;
		uint32_t down;	// member devices down, by bit
		uint32_t bytes;
		std::pair<uint64_t, uint64_t> want[2];
	} rows[] = {
	    {"both up: the first", 0, 100, {{1, 100}, {0, 0}}},
	    {"the first down: the second", 1, 60, {{1, 100}, {1, 60}}},
	    {"both down: none", 3, 80, {{1, 100}, {1, 60}}},
	    {"up again", 0, 40, {{2, 140}, {1, 60}}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		for (int i = 0; i < 2; i++) {
			w.member[i].ifd_ifflags = (r.down >> i) & 1;
			ae_linkstate_ifd_change(&w.member[i]);
		}
		ae_incr_local_output_stats(&w.ae_unit, r.bytes);
		for (int i = 0; i < 2; i++)
			EXPECT_EQ(counted(i), r.want[i]) << i;
	}
	// A unit of a plain port is no bundle: nothing counted.
	ae_incr_local_output_stats(&w.unit[0], 500);
	EXPECT_EQ(counted(0), rows[3].want[0]);
	// An ISO PDU sent on the bundle unit counts its frame on the member.
	w.ae.ifd_m.output = [](ifd *, mbuf *m) {
		m_freem(m);
		return 0;
	};
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *isof = nullptr;
	ASSERT_EQ(iso_ether_iffconfig(&w.ae_unit, nullptr, 1, &rq, &isof, nullptr), 0);
	iso_link_address to = {};
	to.sdl_len = 18;
	to.sdl_family = ISO_AF_LINKOUT;
	to.sdl_alen = 6;
	const uint8_t peer[6] = {0x02, 0, 0x5e, 0, 0, 9};
	memcpy(to.sdl_data, peer, 6);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m->data += 64;
	memset(m->data, 0x83, 50);
	m->len = 50;
	m_pkthdr(m).len = 50;
	ASSERT_EQ(iso_ether_output(&w.ae_unit, m, &to), 0);
	EXPECT_EQ(counted(0), std::make_pair(uint64_t(3), uint64_t(140 + 50 + 17)));
	EXPECT_EQ(counted(1), rows[3].want[1]);
	ASSERT_EQ(iso_ether_iffconfig(&w.ae_unit, isof, 3, &rq, nullptr, nullptr), 0);
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(configure_member(&w.unit[i], mf[i], 3, &rec[i], nullptr), 0);
		w.unit[i].ifl_counters = nullptr;
	}
}

TEST(AeMemberFamily, WaitingMembersFollowTheBundleUnit)
{
	member_env w;
	const std::vector<uint8_t> rec = member_record("ae0.0");
	const std::vector<uint8_t> other = member_record("ae0.1");
	iff *f[2] = {};
	ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, &f[0]), 0);
	ASSERT_EQ(configure_member(&w.unit[1], nullptr, 1, &other, &f[1]), 0);
	w.bundle_unit();
	EXPECT_EQ(w.member[0].ifd_bundle, nullptr);
	EXPECT_EQ(ae_bundle_members(&w.ae_unit), 0u);
	// The unit's coming brings in only the member naming it, once.
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(ae_bundle_assoc_links(&w.ae_unit, 1), 1u) << round;
		EXPECT_EQ(ae_bundle_assoc_links(&w.ae_unit, 1), 0u) << round;
		EXPECT_EQ(w.member[0].ifd_bundle, &w.ae) << round;
		EXPECT_EQ(w.member[1].ifd_bundle, nullptr) << round;
		EXPECT_EQ(w.port(0).lp_refcnt, 1u) << round;
		EXPECT_EQ(ae_bundle_members(&w.ae_unit), 1u) << round;
		// Its going sends the member out; the family waits for the next.
		EXPECT_EQ(ae_bundle_assoc_links(&w.ae_unit, 3), 1u) << round;
		EXPECT_EQ(w.member[0].ifd_bundle, nullptr) << round;
		EXPECT_EQ(w.port(0).lp_ifd, nullptr) << round;
		EXPECT_EQ(w.unit[0].ifl_families, f[0]) << round;
		EXPECT_EQ(ae_bundle_members(&w.ae_unit), 0u) << round;
	}
	EXPECT_EQ(ae_bundle_assoc_links(&w.ae_unit, 2), 0u);
	ASSERT_EQ(configure_member(&w.unit[0], f[0], 3, &rec, nullptr), 0);
	ASSERT_EQ(configure_member(&w.unit[1], f[1], 3, &other, nullptr), 0);
}

// The member's filter method: counts its programs and refuses the one
// fail_at names (1-based; 0 none).
int mfilter_adds, mfilter_deletes, fail_at;

int
member_mfilter(ifd *, const void *rq, int op)
{
	if (op == ETHER_MFILTER_ADD && ++mfilter_adds == fail_at)
		return ENOSPC;
	if (op == ETHER_MFILTER_DELETE)
		mfilter_deletes++;
	(void)rq;
	return 0;
}

TEST(AeMemberFamily, MembersShareTheBundlesFilters)
{
	const uint8_t group1[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x05};
	const uint8_t group2[6] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0x00};
	for (int fail : {0, 2}) {
		member_env w;
		w.bundle_unit();
		i802_filter *bf = &ether_of(&w.ae)->ed_filter;
		ASSERT_EQ(i802_filter_add(bf, 48, group1, 0, M_WAITOK, nullptr, nullptr), 0);
		ASSERT_EQ(i802_filter_add(bf, 24, group2, 0, M_WAITOK, nullptr, nullptr), 0);
		w.member[0].ifd_m.mfilter = member_mfilter;
		mfilter_adds = mfilter_deletes = 0;
		fail_at = fail;
		const std::vector<uint8_t> rec = member_record("ae0.0");
		iff *f = nullptr;
		ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, &f), 0) << fail;
		i802_filter *mf = &ether_of(&w.member[0])->ed_filter;
		const bool copied = fail == 0;
		EXPECT_EQ(i802_filter_find(mf, 48, group1) != nullptr, copied) << fail;
		EXPECT_EQ(i802_filter_find(mf, 24, group2) != nullptr, copied) << fail;
		// The member's own station address stays as it was.
		EXPECT_NE(i802_filter_lookup(mf, w.member[0].ifd_ether->ed_lladdr.sdl_data), nullptr);
		EXPECT_EQ(mfilter_adds, 2);
		EXPECT_EQ(mfilter_deletes, copied ? 0 : 1);	// the first, taken back
		ASSERT_EQ(configure_member(&w.unit[0], f, 3, &rec, nullptr), 0);
		EXPECT_EQ(i802_filter_find(mf, 48, group1), nullptr);
		EXPECT_EQ(i802_filter_find(mf, 24, group2), nullptr);
		w.member[0].ifd_m.mfilter = nullptr;
	}
}

} // namespace
} // namespace lacptest
