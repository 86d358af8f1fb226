// Which families feed labels to the lsi device: the engine's capability
// by product, media type and link encapsulation, the core-facing MPLS
// family, and the mark a family gets as it attaches.

#include "../nettag/tag_fixture.h"

#include "net/agg/if_agg_member.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netpfe/if/if_lsi_capable.h"
#include "vlx/vlx_prodinfo.h"

namespace lsicap {
namespace {

using namespace kernel;

// Points the global product type at one product for the length of a scope. The initializer of
// saved runs before the constructor's body, so it holds the old value, and the destructor puts
// that back even when a check leaves the test early.
struct product {
	int saved = vlx_product_type;
	explicit product(int p) { vlx_product_type = p; }
	~product() { vlx_product_type = saved; }
};

// A device with one unit, both attached to the interface core, and a family that merely points at
// its unit. The family is not attached, so a test sets its fields freely and calls the capability
// itself.
struct port {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	port(uint16_t media, uint16_t encaps, uint8_t linkkind = 1)
	{
		// Every port takes this same name, so one must be gone before the next is made; the loops
		// get that by declaring it inside the body.
		std::strcpy(dev.ifd_name, "xx-0/0/0");
		dev.ifd_type = media;
		dev.ifd_encaps = encaps;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_linkkind = linkkind;
		fam.iff_ifl = &unit;
	}
	// The unit goes before its device, the reverse of the attach order.
	~port()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	// A copy's family would still point at the first port's unit, and both destructors would
	// detach.
	port(const port &) = delete;
	port &operator=(const port &) = delete;
};

// A row's answer hangs on all four inputs: 64 with encapsulation 40 is capable on product 3 and
// not on 7, and Ethernet with link kind 0 passes on product 1 but not on 17.
TEST(LsiCapable, EngineCapabilityByProductMediaAndEncapsulation)
{
	struct row {
		const char *what;
		int product;
		uint16_t media, encaps;
		uint8_t linkkind;
		bool want;
	} rows[] = {
	    {"newer product, Ethernet", 20, 6, 1, 1, true},
	    {"newer product, aggregate", 20, 29, 1, 1, false},
	    {"newer product, the lsi device", 30, 37, 20, 1, false},
	    {"newer product, no link type", 17, 6, 1, 0, false},
	    {"older product, Ethernet", 1, 6, 1, 0, true},
	    {"older product, media 101", 1, 101, 0, 1, true},
	    {"link services on product 3", 3, 64, 40, 1, true},
	    {"link services on product 7", 7, 64, 40, 1, false},
	    {"link services of another encapsulation", 3, 73, 4, 1, false},
	    {"SONET with PPP", 1, 14, 4, 1, true},
	    {"SONET with Cisco HDLC", 1, 24, 6, 1, true},
	    {"ATM PVC", 1, 95, 8, 1, true},
	    {"SONET with another encapsulation", 1, 14, 9, 1, false},
	    {"an unknown media type", 1, 200, 4, 1, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		product p(r.product);
		port u(r.media, r.encaps, r.linkkind);
		EXPECT_EQ(lsi_capable_ifl(&u.unit), r.want);
	}
	EXPECT_FALSE(lsi_capable_ifl(nullptr));
	// A unit that was attached to no device has no media type to judge by, and must be refused
	// rather than followed.
	ifl orphan = {};
	EXPECT_FALSE(lsi_capable_ifl(&orphan));
}

TEST(LsiCapable, OnlyMplsFamiliesOfTheDefaultTableFaceTheCore)
{
	rtb *t = lr_get_default_rtb(0, AF_TAG_RT);
	ASSERT_NE(t, nullptr);
	port u(6, 1);
	u.fam.iff_af = AF_TAG_RT;
	u.fam.iff_rtbindex = t->rtb_index;
	EXPECT_TRUE(core_facing_iff(&u.fam));
	// One past the default table's index stands for another table; the family is still MPLS, so
	// the table alone turns the answer.
	u.fam.iff_rtbindex = uint16_t(t->rtb_index + 1);
	EXPECT_FALSE(core_facing_iff(&u.fam)) << "another table";
	u.fam.iff_rtbindex = t->rtb_index;
	u.fam.iff_af = AF_INET_RT;
	EXPECT_FALSE(core_facing_iff(&u.fam)) << "not MPLS";
	EXPECT_FALSE(core_facing_iff(nullptr));
}

TEST(LsiCapable, AttachMarksCoreFacingFamiliesOfCapableUnits)
{
	rtb *t = lr_get_default_rtb(0, AF_TAG_RT);
	ASSERT_NE(t, nullptr);
	product p(1);
	struct row {
		const char *what;
		uint16_t media;
		uint8_t af;
		bool default_table, want;
	} rows[] = {
	    {"capable, core-facing", 6, AF_TAG_RT, true, true},
	    {"capable, another table", 6, AF_TAG_RT, false, false},
	    {"not capable", 200, AF_TAG_RT, true, false},
	    {"not MPLS", 6, AF_INET_RT, true, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		port u(r.media, 1);
		u.fam.iff_af = r.af;
		u.fam.iff_rtbindex = r.default_table ? t->rtb_index : uint16_t(t->rtb_index + 7);
		// A flag unrelated to the mark, set beforehand to show that marking changes its own bit
		// and does not overwrite the word.
		u.fam.iff_flags = 0x100;
		EXPECT_EQ(lsi_capable_iff(1, &u.fam), 0);
		EXPECT_EQ((u.fam.iff_flags & IFFF_LSI_CAPABLE) != 0, r.want);
		EXPECT_EQ(u.fam.iff_flags & 0x100, 0x100u) << "the other flags stay";
		// The detach of a family that names no bundle changes nothing.
		EXPECT_EQ(lsi_capable_iff(3, &u.fam), 0);
		EXPECT_EQ((u.fam.iff_flags & IFFF_LSI_CAPABLE) != 0, r.want);
	}
	// A member family that names no bundle yet: nothing to mark.
	port m(6, 1);
	// The unit itself is capable here (media 6), so the flags staying 0 comes from the missing
	// bundle.
	m.fam.iff_af = AF_AE_MEMBER;
	EXPECT_EQ(lsi_capable_iff(1, &m.fam), 0);
	EXPECT_EQ(m.fam.iff_flags, 0u);
	EXPECT_EQ(lsi_capable_iff(1, nullptr), 0);
}

} // namespace
} // namespace lsicap
