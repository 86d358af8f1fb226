// The options of a bundle unit's request reach its bundle: the address
// of the multilink type carries the options block behind its name, the
// add takes it before the PIC hears of the bundle, and a change of the
// minimum of links takes the bundle down or brings it up.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../net/ml_members.h"
#include "wan_dev_rq.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_bundle_opts.h"
#include "netwan/ls/ls_module.h"
#include "sys/errno.h"

namespace {

using namespace kernel;

// An address record of the multilink type: the head, the name, the
// options block with this minimum of links and MRRU; reclen 0 leaves
// the record's own length.
std::vector<uint8_t>
options_sdl(uint8_t min_links, uint16_t mrru, const char *name = "", uint8_t type = 108,
    uint32_t reclen = 0)
{
	const uint32_t nl = uint32_t(std::strlen(name));
	std::vector<uint8_t> r(12 + nl + sizeof(ml_options));
	ml_options o = ml_options_default(8);
	o.mo_min_links = min_links;
	o.mo_mrru = mrru;
	r[0] = uint8_t(reclen != 0 ? reclen : r.size());
	r[1] = 18;
	r[8] = type;
	r[9] = uint8_t(nl);
	std::memcpy(r.data() + 12, name, nl);
	std::memcpy(r.data() + 12 + nl, &o, sizeof o);
	return r;
}

TEST(LsBundleOpts, TheAddressCarriesTheOptionsBlockBehindItsName)
{
	struct row {
		const char *what;
		std::vector<uint8_t> rec;
		uint32_t held;		// bytes the request holds; 0: the record's
		int error;
		bool given;
	};
	const std::vector<uint8_t> ok = options_sdl(3, 1600);
	const row rows[] = {
		{"no name", ok, 0, 0, true},
		{"a name before the block", options_sdl(3, 1600, "ls-0/0/0.0"), 0, 0, true},
		{"another type", options_sdl(3, 1600, "", 32), 0, EINVAL, false},
		{"39 bytes claimed", options_sdl(3, 1600, "", 108, 39), 0, EINVAL, false},
		{"the block not held by the record", options_sdl(3, 1600, "", 108, 48), 0, EINVAL,
		    false},
		{"more claimed than held", ok, 50, EINVAL, false},
		{"a head only", std::vector<uint8_t>(ok.begin(), ok.begin() + 8), 0, EINVAL, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ml_options o = {};
		bool given = true;
		EXPECT_EQ(ls_bundle_sdl_options(nullptr, r.rec.data(),
		    r.held != 0 ? r.held : uint32_t(r.rec.size()), &o, &given), r.error);
		EXPECT_EQ(given, r.given);
		if (r.given) {
			EXPECT_EQ(o.mo_min_links, 3);
			EXPECT_EQ(o.mo_mrru, 1600);
		}
	}
	bool given = true;
	ml_options o = {};
	EXPECT_EQ(ls_bundle_sdl_options(nullptr, nullptr, 0, &o, &given), 0);
	EXPECT_FALSE(given) << "no address: no options";
}

// An ls- device made as the routing socket makes it, with one member
// link (index 500) the multilink layer sees up.
struct LsBundleOptsDevice : ::testing::TestWithParam<std::pair<uint8_t, uint8_t>> {
	const char *name = "ls-1/3/0";
	wantest::dev_rq rq{name, 51, GetParam().first};
	ifd *d = nullptr;
	ifd mdev{};
	ifl member{};

	void SetUp() override
	{
		if_wan_attach(nullptr);
		ls_bundle_hooks_attach();
		ASSERT_EQ(if_pfe_ls_ifd_add(nullptr, 1, int(std::strlen(name)), name, &rq.msg, &d), 0);
		mltest::members.clear();
		ml_member_of = mltest::fake_member;
		member.ifl_index = 500;
		member.ifl_ifd = &mdev;
		ml_member m = {};
		m.mm_kind = GetParam().second == 28 ? ML_MEMBER_MLPPP : ML_MEMBER_MLFR;
		m.mm_encaps = GetParam().second == 28 ? 0 : 5;
		m.mm_lindex = 0;
		m.mm_up = true;
		m.mm_dev_mtu = 4474;
		m.mm_ifl = &member;
		mltest::members[500] = m;
	}
	void TearDown() override
	{
		ml_member_of = nullptr;
		mltest::members.clear();
		if (d != nullptr)
			EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
	int change(ifl *l, std::vector<uint8_t> sdl)
	{
		wantest::unit_rq u(1, GetParam().second, std::move(sdl));
		return d->ifd_m.iflconfig(d, l, 2, &u.msg, nullptr);
	}
	static bool up(const ifl *l) { return ls_bundle_area(l)->mb_up && !(l->ifl_flags & 0x1); }
};

TEST_P(LsBundleOptsDevice, TheRequestsMinimumOfLinksHoldsTheBundleDownAndBringsItUp)
{
	const uint8_t encaps = GetParam().second;
	ifl *l = nullptr;
	{
		wantest::unit_rq bad(1, encaps, options_sdl(2, 1600, "", 32));
		EXPECT_EQ(bad.add(d, &l), EINVAL);
		EXPECT_EQ(ifl_find(d, 1), nullptr) << "a refused address leaves no unit";
	}
	wantest::unit_rq u(1, encaps, options_sdl(2, 1600));
	ASSERT_EQ(u.add(d, &l), 0);
	ASSERT_NE(l, nullptr);
	ml_bundle *b = ls_bundle_area(l);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->mb_opts.mo_min_links, 2) << "the add took the request's options";
	EXPECT_EQ(b->mb_opts.mo_mrru, 1600);
	EXPECT_TRUE(l->ifl_flags & 0x1) << "a new bundle starts down";

	ASSERT_EQ(ml_link_op(b, 500, ML_OP_ADD), 0);
	EXPECT_FALSE(up(l)) << "one member up of two";

	struct step {
		const char *what;
		std::vector<uint8_t> sdl;
		int error;
		uint8_t min_after;
		bool up_after;
	};
	const step steps[] = {
		{"the minimum lowered to one", options_sdl(1, 1600), 0, 1, true},
		{"a refused address changes nothing", options_sdl(2, 1600, "", 108, 39), EINVAL, 1,
		    true},
		{"raised to two", options_sdl(2, 1600), 0, 2, false},
		// The member links renegotiate a new MRRU; the minimum waits.
		{"lowered with a new MRRU", options_sdl(1, 1504), 0, 1, false},
		{"raised with the MRRU kept", options_sdl(2, 1504), 0, 2, false},
		{"no options: the defaults", {}, 0, 1, true},
	};
	for (const step &s : steps) {
		SCOPED_TRACE(s.what);
		EXPECT_EQ(change(l, s.sdl), s.error);
		EXPECT_EQ(b->mb_opts.mo_min_links, s.min_after);
		EXPECT_EQ(up(l), s.up_after);
	}
	ASSERT_EQ(ml_link_op(b, 500, ML_OP_DELETE), 0);
	ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
}

// The link MTU of a bundle unit: the request's MTU, else the peer's
// MRRU + 4 once known, else the MRRU option + 4; a change brings every
// family above what the bundle carries down to it and reports it, and
// never raises one.
TEST_P(LsBundleOptsDevice, TheLinkMtuBoundsTheFamiliesOfTheBundle)
{
	static std::vector<iff *> reported;
	reported.clear();
	if_report_hooks hooks = if_reports != nullptr ? *if_reports : if_report_hooks{};
	hooks.iff = [](int, iff *f) { reported.push_back(f); };
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;

	const uint8_t encaps = GetParam().second;
	{
		// The add: the options' MRRU + 4, or the request's MTU.
		struct {
			uint32_t rq_mtu;
			uint16_t mrru;
			uint32_t want;
		} adds[] = {{0, 1600, 1604}, {2000, 1600, 2000}};
		for (const auto &a : adds) {
			wantest::unit_rq u(2, encaps, options_sdl(1, a.mrru));
			std::memcpy(u.params, &a.rq_mtu, 4);
			ifl *l = nullptr;
			ASSERT_EQ(u.add(d, &l), 0);
			EXPECT_EQ(ls_bundle_area(l)->mb_link_mtu, a.want) << a.rq_mtu;
			ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
		}
		wantest::unit_rq plain(2, encaps);
		ifl *l = nullptr;
		ASSERT_EQ(plain.add(d, &l), 0);
		EXPECT_EQ(ls_bundle_area(l)->mb_link_mtu, 1508u) << "no options: 1504 + 4";
		ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	}

	wantest::unit_rq u(1, encaps, options_sdl(1, 4000));
	ifl *l = nullptr;
	ASSERT_EQ(u.add(d, &l), 0);
	ml_bundle *b = ls_bundle_area(l);
	iff inet = {}, agg = {};
	inet.iff_af = 2;
	inet.iff_ifl = l;
	inet.iff_next = &agg;
	agg.iff_af = 52;
	agg.iff_ifl = l;
	l->ifl_families = &inet;

	struct step {
		const char *what;
		uint16_t mrru, remote;
		uint32_t rq_mtu, family_before, link_mtu, family_after;
		bool reported;
	};
	const step steps[] = {
		{"the MRRU option + 4", 1600, 0, 0, 9000, 1604, 1600, true},
		{"the request's MTU first", 1600, 0, 1400, 9000, 1400, 1396, true},
		{"the peer's MRRU once known", 1600, 1500, 0, 9000, 1504, 1500, true},
		{"a family below the bound stays", 1600, 0, 0, 1200, 1604, 1200, false},
	};
	for (const step &s : steps) {
		SCOPED_TRACE(s.what);
		b->mb_remote_mrru = s.remote;
		inet.iff_mtu = s.family_before;
		agg.iff_mtu = 9000;
		reported.clear();
		wantest::unit_rq c(1, encaps, options_sdl(1, s.mrru));
		std::memcpy(c.params, &s.rq_mtu, 4);
		ASSERT_EQ(d->ifd_m.iflconfig(d, l, 2, &c.msg, nullptr), 0);
		EXPECT_EQ(b->mb_link_mtu, s.link_mtu);
		EXPECT_EQ(inet.iff_mtu, s.family_after);
		EXPECT_EQ(agg.iff_mtu, 9000u) << "the aggregate member family is not the bundle's";
		EXPECT_EQ(reported, s.reported ? std::vector<iff *>{&inet} : std::vector<iff *>{});
	}
	b->mb_remote_mrru = 0;
	l->ifl_families = nullptr;
	if_reports = saved;
	ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
}

// Multilink PPP on a device of encapsulation 17, multilink frame relay
// on 39.
INSTANTIATE_TEST_SUITE_P(Bundles, LsBundleOptsDevice,
    ::testing::Values(std::make_pair(uint8_t(17), uint8_t(28)),
        std::make_pair(uint8_t(39), uint8_t(29))));

} // namespace
