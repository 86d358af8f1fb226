// A bundle unit of a link-services PIC deleted while member links are in
// it: every member leaves it first, keeping its family and the bundle's
// name but no joined mark, link index or link next hop of the bundle that
// goes, and joins again when a bundle of that name is made anew.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fr_world.h"
#include "net/if_fambind.h"
#include "net/ml/if_mlops.h"
#include "netinet/media/in_frame.h"
#include "netinet/media/in_ppp.h"
#include "netwan/fr/mlfr_link.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_bundle.h"
#include "sys/errno.h"

namespace ls_members_t {

using namespace kernel;
using frworld::bytes;

constexpr uint8_t ENC_MLPPP = 28, ENC_MLFR = 29, ENC_MLFR_LINK = 10;
constexpr uint16_t LINK_MLPPP = 40, PT_LSQ = 64;

// The member's own marks, as its medium keeps them.
struct member_state {
	bool joined, up, nh_held;
	int16_t lindex;
	uint32_t nhidx;
};

member_state
state_of(ifl *m)
{
	if (sppp *sp = sppp_of(m->ifl_index))
		return {(sp->pp_lflags & PP_BUNDLED) != 0, (sp->pp_lflags & PP_BUNDLE_UP) != 0,
		    (sp->pp_lflags & PP_NH_HELD) != 0, sp->pp_linkidx, sp->pp_linknh};
	const fr_unit &u = wan_unit_of(m)->wu_fr;
	return {(u.fu_lflags & MLFR_JOINED) != 0, (u.fu_lflags & MLFR_UP) != 0, false, u.fu_lindex,
	    u.fu_nhidx};
}

// The member family's address record naming the bundle: the 17-byte key
// (name, its length in byte 15) behind a device name of length namelen.
bytes
member_record(const std::string &bundle, uint8_t namelen)
{
	bytes r(12 + namelen, 0);
	r[1] = 18;
	r[8] = 108;
	r[9] = namelen;
	r.resize(12 + namelen + 17, 0);
	std::memcpy(&r[12 + namelen], bundle.data(), bundle.size());
	r[12 + namelen + 15] = uint8_t(bundle.size());
	r[0] = uint8_t(r.size());
	return r;
}

class LsBundleMembers : public ::testing::Test {
protected:
	static void SetUpTestSuite() { frworld::boot(); }
	void SetUp() override { ls_bundle_hooks_attach(); }
	void TearDown() override
	{
		for (ifd *d : devs)
			frworld::delete_dev(d);
	}
	ifd *dev(const std::string &name, uint16_t link, uint16_t porttype)
	{
		ifd *d = frworld::make_dev(name.c_str(), 0, 1500, link, porttype);
		EXPECT_NE(d, nullptr) << name;
		if (d != nullptr)
			devs.push_back(d);
		return d;
	}
	// The member family added: MLPPP (43) on a PPP unit, MLFR (44) on a
	// frame-relay unit.
	iff *family(ifl *m, bool ppp, const std::string &bundle)
	{
		const bytes rec = member_record(bundle, ppp ? 8 : 0);
		iff_config_req rq = {};
		rq.lladdr = rec.data();
		rq.lladdr_len = uint16_t(rec.size());
		rq.af = ppp ? 43 : 44;
		iff *f = nullptr;
		const int e = ppp ? ml_sppp_iffconfig(m, nullptr, 1, &rq, &f, nullptr) :
		    ml_fr_iffconfig(m, nullptr, 1, &rq, &f, nullptr);
		EXPECT_EQ(e, 0);
		families.emplace_back(m, f);
		return f;
	}
	void drop_families()
	{
		for (auto &[m, f] : families) {
			if (sppp_of(m->ifl_index) != nullptr)
				(void)ml_sppp_iffconfig(m, f, 3, nullptr, nullptr, nullptr);
			else
				(void)ml_fr_iffconfig(m, f, 3, nullptr, nullptr, nullptr);
		}
		families.clear();
	}
	std::vector<ifd *> devs;
	std::vector<std::pair<ifl *, iff *>> families;
	static inline int seq;
};

TEST_F(LsBundleMembers, ADeletedBundleLeavesNoMemberInItAndTheyJoinItsSuccessor)
{
	struct row {
		const char *what;
		const char *pic;
		uint16_t porttype;
		uint8_t encaps;
		bool ppp;
		bool static_members;	// an lsq PIC's MLPPP members hold their next hops
	};
	const row rows[] = {
	    {"MLPPP members of an ls- bundle", "ls-5/0/", LS_PT_LS, ENC_MLPPP, true, false},
	    {"MLPPP members of an lsq- bundle", "lsq-5/1/", PT_LSQ, ENC_MLPPP, true, true},
	    {"MLFR members of an ls- bundle", "ls-5/2/", LS_PT_LS, ENC_MLFR, false, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const int n = seq++;
		ifd *pic = dev(r.pic + std::to_string(n), LINK_MLPPP, r.porttype);
		ASSERT_NE(pic, nullptr);
		// A PPP device carries one unit: each member has its own.
		ifd *media[2];
		for (int i = 0; i < 2; i++) {
			media[i] = dev("so-6/" + std::to_string(i) + "/" + std::to_string(n),
			    r.ppp ? WAN_IFE_PPP : WAN_IFE_FR, 13);
			ASSERT_NE(media[i], nullptr);
		}
		ifl *bundle = nullptr;
		ASSERT_EQ(frworld::make_unit(pic, 1, {}, 0, r.encaps, &bundle), 0);
		ml_bundle *b = ml_bundle_of(bundle);
		ASSERT_NE(b, nullptr);
		b->mb_opts.mo_min_links = 1;
		const std::string name = std::string(pic->ifd_name) + ".1";
		ifl *m[2] = {};
		for (uint32_t i = 0; i < 2; i++) {
			ASSERT_EQ(frworld::make_unit(media[i], 0, r.ppp ? bytes{} : frworld::q922(100 + i),
			    r.ppp ? 0 : FR_IFL_P2P, r.ppp ? 0 : ENC_MLFR_LINK, &m[i]), 0);
			ASSERT_NE(family(m[i], r.ppp, name), nullptr);
			// A PPP member joins when its daemon opens LCP.
			if (r.ppp)
				ASSERT_EQ(uppp_link_op(m[i], ML_OP_ADD), 0);
			const member_state s = state_of(m[i]);
			EXPECT_TRUE(s.joined || r.static_members);
			ASSERT_GE(s.lindex, 0);
			EXPECT_EQ(s.nh_held, r.static_members);
			EXPECT_EQ(b->mb_slots[s.lindex].mls_ifl, m[i]->ifl_index);
		}
		const uint32_t held_nh = state_of(m[0]).nhidx;
		if (r.static_members)
			ASSERT_NE(rnh_lookup(held_nh), nullptr);

		ASSERT_EQ(frworld::delete_unit(bundle), 0);
		EXPECT_EQ(ifl_find(pic, 1), nullptr);
		for (ifl *l : m) {
			const member_state s = state_of(l);
			EXPECT_FALSE(s.joined);
			EXPECT_FALSE(s.up);
			EXPECT_FALSE(s.nh_held);
			EXPECT_EQ(s.lindex, -1) << "no index of the string that went";
			EXPECT_EQ(s.nhidx, 0u);
			ml_member v = {};
			ASSERT_TRUE(ml_member_view(l->ifl_index, &v));
			EXPECT_EQ(v.mm_bundle, nullptr);
			EXPECT_FALSE(v.mm_bundled);
			// It still names the bundle, waiting for it.
			EXPECT_NE(iff_find(l, r.ppp ? 43 : 44), nullptr);
			ml_pending *p = ml_get_bundle_from_name(name.c_str());
			ASSERT_NE(p, nullptr);
			EXPECT_NE(std::find(std::begin(p->mp_links), std::end(p->mp_links), l),
			    std::end(p->mp_links));
		}
		if (!r.ppp)
			for (ifd *d : media)
				EXPECT_EQ(fr_nbundled(d), 0) << "no member of its device is bundled";
		if (r.static_members)
			EXPECT_EQ(rnh_lookup(held_nh), nullptr) << "its link next hop went with it";

		// A bundle of the same name: the members take its indexes and
		// join it.
		ASSERT_EQ(frworld::make_unit(pic, 1, {}, 0, r.encaps, &bundle), 0);
		b = ml_bundle_of(bundle);
		ASSERT_NE(b, nullptr);
		for (ifl *l : m) {
			if (r.ppp && !r.static_members)
				ASSERT_EQ(uppp_link_op(l, ML_OP_ADD), 0);
			const member_state s = state_of(l);
			EXPECT_TRUE(s.joined || r.static_members);
			ASSERT_GE(s.lindex, 0);
			EXPECT_EQ(b->mb_slots[s.lindex].mls_ifl, l->ifl_index);
		}
		drop_families();
		ASSERT_EQ(frworld::delete_unit(bundle), 0);
	}
}

} // namespace ls_members_t
