// SONET aggregate bundles: the "as" creator and its refusals, the
// configuration limits, the one bundle unit, member links joining and
// leaving through family 46, and the bundle's state against minimum links
// and minimum bandwidth.

#include <algorithm>
#include <memory>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "lacp_fixture.h"
#include "net_fixture.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/agg/if_agg_state.h"
#include "net/rnh/rnh_mnh.h"
#include "netl2/if_agg_bundle.h"
#include "netl2/if_agg_sa.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netinet/media/in_ppp.h"
#include "netinet/media/in_pppoe.h"
#include "net/if_fambind.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"

namespace lacptest {
namespace {

// Speeds and bandwidths here are in bits per second, so two links of this speed sum to exactly the
// 2 * GBIT that the minimum-bandwidth tests ask for.
constexpr uint64_t GBIT = 1000000000ull;
constexpr int SA_EBUSY_TEST = 56;	// a unit that still has a family

// msg.ifdm_media points into this object's own media array. A copy of a request would still point
// at the first one's bytes, so pass it by reference and keep it alive through the call.
struct sa_request {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};

	// Encapsulation 4 is the default, which gives the device sppp_agg_input; tests that want
	// another pass it here.
	explicit sa_request(uint16_t type = AGG_TYPE_AS, uint8_t enc = 4)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = type;
		m->pm_link = enc;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		msg.ifdm_state = 0x1;
	}
	void limits(uint8_t minlinks, uint64_t minbw)
	{
		// Both limits sit at byte offsets in the media record. A request that skips this call
		// leaves them 0, and the new device then gets minimum links 1 and minimum bandwidth 0.
		media[AGG_MEDIA_MINLINKS] = minlinks;
		memcpy(media + AGG_MEDIA_MINBW, &minbw, 8);
	}
	// Takes the path of a creation request: find the creator by device name, then call it with
	// operation 1. The -1 for a name no creator claims differs from the errno values, so a test
	// that expects EINVAL can't pass merely because no creator was found.
	int add(const char *name, ifd **out)
	{
		*out = nullptr;
		ifd_creator *c = ifd_add_find(int(strlen(name)), name);
		if (c == nullptr)
			return -1;
		return c->ifc_create(nullptr, 1, int(strlen(name)), name, &msg, out);
	}
};

// The family-46 record naming a bundle unit.
struct member_record {
	uint8_t bytes[64] = {};
	iff_config_req rq = {};

	// The default length 27 is 12 bytes up to the name plus 15 for the name block. lladdr_len
	// stays the full 64 bytes whatever len says, so a length byte of 200 is longer than held,
	// while 20 fits the buffer but cuts the name block.
	explicit member_record(const char *bundle, uint8_t type = IFT_SA_MEMBER, uint8_t len = 12 + 15)
	{
		bytes[0] = len;
		bytes[8] = type;
		bytes[9] = 0;
		const size_t n = strlen(bundle);
		// The name goes in without its NUL; the buffer starts zeroed, so the rest of the name
		// field stays zero. The name has to fit in AGG_BUNDLE_NAME_LEN, or the length byte written
		// next would land inside it.
		memcpy(bytes + 12, bundle, n);
		bytes[12 + AGG_BUNDLE_NAME_LEN] = uint8_t(n);
		// The request points at this object's bytes, so a test may patch bytes after construction
		// and the request carries the change.
		rq.lladdr = bytes;
		rq.lladdr_len = sizeof(bytes);
		rq.af = AF_SA_MEMBER;
	}
};

// A SONET member link: a device with one unit.
struct sonet_link {
	// The device and unit are embedded here while the interface lists and the bundle hold pointers
	// to them, so the object must stay in place until its destructor has detached both.
	ifd d = {};
	ifl unit = {};
	// EXPECT is used because the fatal ASSERT macros return from the function, which a constructor
	// does not allow. The device is attached first since the unit attaches to it.
	sonet_link(const char *name, uint64_t speed, uint32_t unit_no = 0)
	{
		strcpy(d.ifd_name, name);
		d.ifd_speed = speed;
		unit.ifl_unit = unit_no;
		EXPECT_EQ(ifd_attach(&d), 0);
		EXPECT_EQ(ifl_attach(&d, &unit, 0), 0);
		unit.ifl_bandwidth = speed;
	}
	// Undoes the constructor in reverse, after taking out any family still on the unit. Tests
	// declare links after their sa_world, so links are destroyed first and leave while the bundle
	// still stands.
	~sonet_link()
	{
		if (unit.ifl_families != nullptr)
			EXPECT_EQ(leave(), 0);
		ifl_detach(&unit);
		ifd_detach(&d);
	}
	// Passes no existing family, even when the unit has one, which is how a second join is seen to
	// be refused. On success the new family is reached through unit.ifl_families, as out is
	// dropped.
	int join(const char *bundle)
	{
		member_record r(bundle);
		iff *out = nullptr;
		return sa_iffconfig(&unit, nullptr, 1, &r.rq, &out, nullptr);
	}
	int leave()
	{
		iff *out = nullptr;
		// The family to delete is given by pointer; the record names as0.0 because that is the
		// bundle the tests here join.
		member_record r("as0.0");
		return sa_iffconfig(&unit, unit.ifl_families, 3, &r.rq, &out, nullptr);
	}
	void set_down(bool down)
	{
		// The assignment replaces the whole flag word, and the call after it hands the new state
		// to the bundle. A member link is taken down with 0x8, while the tests read the bundle's
		// own down state from 0x1.
		d.ifd_ifflags = down ? 0x8 : 0;
		agg_linkstate_ifd_change(&d);
	}
};

// Owns one bundle device, as0, and its unit for the length of a test. base is the first member, so
// it is built before sa_initialize runs and destroyed after the destructor body has removed the
// bundle.
struct sa_world {
	bundle_world base;	// boots the socket and packet layers
	ifd *as = nullptr;
	ifl *unit = nullptr;
	sa_request plain;	// make_with_unit's request

	sa_world() { EXPECT_EQ(sa_initialize(), 0); }
	// The unit goes before the device it hangs on. A test that deletes the unit itself must set
	// unit to nullptr, or it would be deleted a second time here. A family left on the unit makes
	// its delete fail, so tests remove theirs first.
	~sa_world()
	{
		if (unit != nullptr)
			EXPECT_EQ(sa_iflconfig(as, unit, 3, nullptr, nullptr), 0);
		if (as != nullptr)
			EXPECT_EQ(sa_ifdconfig(as, 3, nullptr), 0);
		agg_bnodes_reset();
	}
	int make(sa_request &rq) { return rq.add("as0", &as); }
	// The bundle of a plain request, with its unit 0.
	int make_with_unit()
	{
		int error = make(plain);
		return error != 0 ? error : make_unit();
	}
	// Needs a device from make. The zero flags ask for nothing special, yet the unit comes up with
	// its down bit set until enough members join.
	int make_unit()
	{
		ifl_msg m = {};
		m.iflm_unit = 0;
		m.iflm_flags = 0;
		return sa_iflconfig(as, nullptr, 1, &m, &unit);
	}
	// Call this only while unit exists; the result belongs to the current unit and is of no use
	// once that is deleted.
	agg_bundle_ifl *bundle() { return agg_bundle_ifl_of(unit); }
};

TEST(AggThreshold, UpAndDownAgainstLinksAndBandwidth)
{
	struct {
		bool down;
		uint32_t count;
		uint64_t sum, minbw;
		uint8_t minlinks;
		// 1 means go up, -1 go down and 0 stay. Going up needs both minimums, and meeting them
		// exactly is enough; falling short of either one takes an up bundle down. With 2 links but
		// GBIT against 2 * GBIT, the links suffice and the bandwidth does not, so the answer is
		// -1.
		int next;
	} cases[] = {
	    {true, 2, 2 * GBIT, 2 * GBIT, 2, 1},	// exactly enough
	    {true, 1, 2 * GBIT, 2 * GBIT, 2, 0},	// too few links
	    {true, 2, 2 * GBIT - 1, 2 * GBIT, 2, 0},	// too little bandwidth
	    {false, 1, GBIT, 2 * GBIT, 2, -1},
	    {false, 2, GBIT, 2 * GBIT, 2, -1},
	    {false, 3, 3 * GBIT, 2 * GBIT, 2, 0},
	    {true, 0, 0, 0, 0, 1},			// nothing asked
	};
	for (auto c : cases)
		EXPECT_EQ(agg_threshold(c.down, c.count, c.sum, c.minlinks, c.minbw), c.next)
		    << c.count << " links " << c.sum << " b/s";
}

TEST(SaCreator, RefusesWhatIsNoSonetAggregate)
{
	sa_world w;
	sa_request ae_type(AGG_TYPE_AE);
	ifd *d = nullptr;
	// The name leads to the "as" creator, so this refusal comes from the port type in the media
	// record; a name without a creator would have given -1.
	EXPECT_EQ(ae_type.add("as0", &d), EINVAL);
	EXPECT_EQ(d, nullptr);
	sa_request no_media;
	no_media.msg.ifdm_media = nullptr;
	no_media.msg.ifdm_media_len = 0;
	EXPECT_EQ(no_media.add("as1", &d), EINVAL);
	// Called directly because the add helper cannot pass a null message.
	EXPECT_EQ(sa_ifd_add(nullptr, 1, 3, "as2", nullptr, &d), EINVAL);
	sa_request bad_name;
	EXPECT_EQ(bad_name.add("asx", &d), EINVAL);
	// as0 was refused above, so no half-made device may be left to be found under its name.
	EXPECT_EQ(ifd_find("as0", 3), nullptr);
}

TEST(SaCreator, NewBundleStartsDownWithOneLinkAndThePppInput)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	ifd *d = w.as;
	EXPECT_EQ(d->ifd_type, AGG_TYPE_AS);
	EXPECT_EQ(d->ifd_ifflags & 0x1, 1u);
	// The request's minimum-links byte is 0, so this 1 is the creator's own value.
	EXPECT_EQ(d->ifd_minlinks, 1);
	EXPECT_EQ(d->ifd_minbw, 0u);
	// The speed is the sum of the members' speeds while the bundle is up, hence 0 for one without
	// members.
	EXPECT_EQ(d->ifd_speed, 0u);
	EXPECT_EQ(d->ifd_encaps, 4);
	EXPECT_EQ(d->ifd_m.input, &sppp_agg_input);
	EXPECT_EQ(d->ifd_m.output, &if_pfe_agg_ttp_output);
	// With a null buffer the call returns the size it would fill, so a caller can allocate first.
	EXPECT_NE(agg_bundle_device_of(d), nullptr);
	EXPECT_EQ(if_pfe_sa_devinfo(d, nullptr), int(SA_DEVINFO_LEN));
}

// Each encapsulation gives the device its input and the unit its link
// kind; one the module does not serve gives neither an input.
TEST(SaCreator, TheEncapsulationChoosesTheInputAndTheUnitsKind)
{
	using input_fn = decltype(ifd_methods::input);
	// Kind and lenc are what the unit gets. Encapsulation 7 is one without an input: the device is
	// still created, and its unit gets the same 4 and 17 as encapsulation 4.
	const struct {
		uint8_t enc;
		input_fn input;
		uint8_t kind, lenc;
	} rows[] = {
		{4, &sppp_agg_input, 4, 17},
		{9, &sppp_agg_input, 10, 19},
		{6, &ciscohdlc_input, 5, 18},
		{15, &ciscohdlc_input, 10, 25},
		{7, nullptr, 4, 17},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(int(r.enc));
		// A world for each row, so as0 is created afresh with the row's encapsulation and no unit
		// stands in the way.
		sa_world w;
		sa_request rq(AGG_TYPE_AS, r.enc);
		ASSERT_EQ(w.make(rq), 0);
		EXPECT_EQ(w.as->ifd_encaps, r.enc);
		EXPECT_EQ(w.as->ifd_m.input, r.input);
		EXPECT_EQ(w.as->ifd_input, r.input);
		EXPECT_EQ(w.as->ifd_m.iflconfig, &sa_iflconfig);
		// A device without an input takes no families, though it keeps sa_iflconfig and so can
		// still be given a unit.
		EXPECT_EQ(w.as->ifd_m.iffconfig, r.input != nullptr ? &wan_iffconfig : nullptr);
		ASSERT_EQ(w.make_unit(), 0);
		EXPECT_EQ(w.unit->ifl_linkkind, r.kind);
		EXPECT_EQ(w.unit->ifl_encaps, r.lenc);
	}
}

// The device method's other operations, and a delete while a member
// device still points at the bundle.
TEST(SaConfig, TheOperationsBesideTheChange)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	const struct {
		int op, error;
	} rows[] = {{1, EINVAL}, {4, 0}, {0, EOPNOTSUPP}, {9, EOPNOTSUPP}};
	for (const auto &r : rows)
		EXPECT_EQ(sa_ifdconfig(w.as, r.op, &w.plain.msg), r.error) << r.op;
	sonet_link a("so-0/0/0", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	// The refusal must leave the device registered, as the member link still points at it through
	// ifd_bundle.
	EXPECT_EQ(sa_ifdconfig(w.as, 3, nullptr), EBUSY);
	EXPECT_EQ(ifd_find("as0", 3), w.as);
	EXPECT_EQ(a.leave(), 0);
}

TEST(SaConfig, MinimumBandwidthUpToTheLimitAndLinksUpToTheSlots)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	// The rows build on one another. The first stores 2 links and agg_max_bandwidth, the limit
	// itself being allowed; the next two each go one past a limit and must leave those values
	// untouched; the last replaces both.
	struct {
		uint8_t links;
		uint64_t bw;
		int error;
	} cases[] = {
	    {2, agg_max_bandwidth, 0},
	    {2, agg_max_bandwidth + 1, EINVAL},
	    {uint8_t(agg_max_links + 1), 0, EINVAL},
	    {uint8_t(agg_max_links), GBIT, 0},
	};
	for (auto c : cases) {
		// Read afresh for each row, since a refused change has to keep what the last accepted one
		// set.
		const uint8_t links_before = w.as->ifd_minlinks;
		const uint64_t bw_before = w.as->ifd_minbw;
		sa_request ch;
		ch.limits(c.links, c.bw);
		EXPECT_EQ(sa_ifdconfig(w.as, 2, &ch.msg), c.error) << int(c.links) << " " << c.bw;
		if (c.error == 0) {
			EXPECT_EQ(w.as->ifd_minlinks, c.links);
			EXPECT_EQ(w.as->ifd_minbw, c.bw);
		} else {
			EXPECT_EQ(w.as->ifd_minlinks, links_before);
			EXPECT_EQ(w.as->ifd_minbw, bw_before);
		}
	}
}

TEST(SaConfig, EncapsulationChangesOnlyWithoutUnits)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	sa_request chdlc(AGG_TYPE_AS, 6);
	// 56 is the error for a device that still has a unit; the encapsulation stays 4 because the
	// unit's link kind was chosen from it.
	EXPECT_EQ(sa_ifdconfig(w.as, 2, &chdlc.msg), 56);
	EXPECT_EQ(w.as->ifd_encaps, 4);
	ASSERT_EQ(sa_iflconfig(w.as, w.unit, 3, nullptr, nullptr), 0);
	// Keeps the destructor from deleting the unit again.
	w.unit = nullptr;
	EXPECT_EQ(sa_ifdconfig(w.as, 2, &chdlc.msg), 0);
	EXPECT_EQ(w.as->ifd_encaps, 6);
	EXPECT_EQ(w.as->ifd_m.input, &ciscohdlc_input);
}

TEST(SaUnit, OnlyOneUnitZero)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	ifl_msg one = {};
	one.iflm_unit = 1;
	ifl *out = nullptr;
	// No unit exists yet, so EINVAL is about the number 1. A second unit 0, further down, is
	// refused with EEXIST instead.
	EXPECT_EQ(sa_iflconfig(w.as, nullptr, 1, &one, &out), EINVAL);
	ASSERT_EQ(w.make_unit(), 0);
	EXPECT_EQ(w.unit->ifl_flags & 0x11, 0x11u);	// down, and 0x10
	EXPECT_EQ(w.unit->ifl_linkkind, 4);
	EXPECT_EQ(w.unit->ifl_encaps, 17);
	EXPECT_EQ(w.unit->ifl_mtu, SA_MTU);
	ifl_msg zero = {};
	EXPECT_EQ(sa_iflconfig(w.as, nullptr, 1, &zero, &out), EEXIST);
}

TEST(SaMember, RecordsThatAreNoMemberRecordsAreRefused)
{
	sa_world w;
	sonet_link so("so-0/0/0", GBIT);
	// Each row breaks one rule. Type 6 comes with the right length 27; 14 is below the 15 the head
	// needs; 200 exceeds the 64 bytes held; 20 passes both length checks but ends before the name
	// block does at 27.
	struct {
		const char *what;
		uint8_t type, len;
	} cases[] = {{"Ethernet type", 6, 27}, {"too short", IFT_SA_MEMBER, 14},
	    {"longer than held", IFT_SA_MEMBER, 200}, {"name block cut", IFT_SA_MEMBER, 20}};
	for (auto c : cases) {
		member_record r("as0.0", c.type, c.len);
		iff *out = nullptr;
		EXPECT_EQ(sa_iffconfig(&so.unit, nullptr, 1, &r.rq, &out, nullptr), EINVAL) << c.what;
		EXPECT_EQ(so.unit.ifl_families, nullptr) << c.what;
	}
	member_record long_name("as0.0");
	// The text stays as0.0 and just the length byte changes, so the refusal comes from the length
	// claimed.
	long_name.bytes[12 + AGG_BUNDLE_NAME_LEN] = 14;
	iff *out = nullptr;
	EXPECT_EQ(sa_iffconfig(&so.unit, nullptr, 1, &long_name.rq, &out, nullptr), EINVAL);
	// A NUL within the name's length: the name would not be the one
	// looked up.
	member_record nul("as0.0");
	// Offset 4 is the final 0 of as0.0, so the name becomes "as0." and a NUL while its length byte
	// still says 5.
	nul.bytes[12 + 4] = 0;
	EXPECT_EQ(sa_iffconfig(&so.unit, nullptr, 1, &nul.rq, &out, nullptr), EINVAL);
	EXPECT_EQ(so.unit.ifl_families, nullptr);
	// Names that are no full unit name would be found under another
	// name than the bundle unit's.
	for (const char *name : {"as0", "as0.", ".0", "as0.00", "as0.x", "as0.01"}) {
		member_record r(name);
		EXPECT_EQ(sa_iffconfig(&so.unit, nullptr, 1, &r.rq, &out, nullptr), EINVAL) << name;
		EXPECT_EQ(so.unit.ifl_families, nullptr) << name;
	}
}

TEST(SaMember, TwoLinksBringTheBundleUpAndOneDownTakesItDown)
{
	sa_world w;
	sa_request rq;
	// One GBIT link falls short of both limits, and two meet both exactly.
	rq.limits(2, 2 * GBIT);
	ASSERT_EQ(w.make(rq), 0);
	ASSERT_EQ(w.make_unit(), 0);
	sonet_link a("so-0/0/0", GBIT), b("so-0/0/1", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	EXPECT_EQ(w.bundle()->abl_count, 1);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 1u);		// one link is not enough
	ASSERT_EQ(b.join("as0.0"), 0);
	EXPECT_EQ(w.bundle()->abl_count, 2);
	EXPECT_EQ(aggr_num_child_links(w.as), 2u);
	EXPECT_EQ(a.d.ifd_bundle, w.as);
	EXPECT_EQ(w.as->ifd_ifflags & 0x1, 0u);
	EXPECT_EQ(w.as->ifd_speed, 2 * GBIT);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 0u);
	EXPECT_EQ(w.unit->ifl_bandwidth, 2 * GBIT);
	// One link of GBIT remains up, but the bundle's speed and bandwidth fall to 0 rather than to
	// GBIT, because a bundle that is down offers none.
	b.set_down(true);
	EXPECT_EQ(w.as->ifd_ifflags & 0x1, 1u);
	EXPECT_EQ(w.as->ifd_speed, 0u);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 1u);
	EXPECT_EQ(w.unit->ifl_bandwidth, 0u);
	b.set_down(false);
	EXPECT_EQ(w.as->ifd_ifflags & 0x1, 0u);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 0u);
	// Leaving has the same effect on the unit as a link going down: b alone is 1 link against the
	// 2 asked.
	ASSERT_EQ(a.leave(), 0);
	EXPECT_EQ(a.d.ifd_bundle, nullptr);
	EXPECT_EQ(w.bundle()->abl_count, 1);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 1u);
	EXPECT_EQ(aggr_num_child_links(w.as), 1u);
}

// A member unit's next hops under the bundle unit follow the unit's own
// state, and its slot says what the next-hop layer was told; a replicated
// engine takes a down member's out but does not put them in again.
TEST(SaMember, AMemberUnitsNextHopsFollowItsState)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	sonet_link a("so-0/0/0", GBIT), b("so-0/0/1", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	ASSERT_EQ(b.join("as0.0"), 0);
	// Lists the member units now under the bundle unit's next hops. Sorting by address makes the
	// comparison independent of the list's order; both is sorted the same way.
	auto children = [&] {
		std::vector<ifl *> v;
		for (agg_member *m = rt_pfe_agg_info(w.unit)->ai_members; m != nullptr; m = m->am_next)
			v.push_back(m->am_ifl);
		std::sort(v.begin(), v.end());
		return v;
	};
	std::vector<ifl *> both = {&a.unit, &b.unit}, only_b = {&b.unit};
	std::sort(both.begin(), both.end());
	ASSERT_NE(rt_pfe_agg_info(w.unit), nullptr);
	ASSERT_EQ(children(), both);
	const uint8_t slot = agg_member_family_of(a.unit.ifl_families)->amf_slot;
	// Each row starts from the state the one before it left. In the sixth the replica marks the
	// slot up but leaves the member out; the seventh, unreplicated and with the same flags, must
	// put it in although the slot already says 1. So a slot that reads 1 does not prove the member
	// is in the list.
	const struct {
		bool replica;
		uint32_t flags;		// the member unit's
		std::vector<ifl *> children;
		uint8_t up;		// its slot's word to the next-hop layer
	} rows[] = {
		{false, 0x1, only_b, 0},
		{false, 0x0, both, 1},
		{false, 0x2, only_b, 0},
		{false, 0x0, both, 1},
		{true, 0x1, only_b, 0},
		{true, 0x0, only_b, 1},
		{false, 0x0, both, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(int(&r - rows));
		// Destroyed at the end of each row, so the next row runs unreplicated unless it asks
		// otherwise.
		std::unique_ptr<nettest::as_backup> replica;
		if (r.replica)
			replica = std::make_unique<nettest::as_backup>();
		a.unit.ifl_flags = r.flags;
		agg_linkstate_ifl_change(&a.unit);
		EXPECT_EQ(children(), r.children);
		EXPECT_EQ(w.bundle()->abl_up[slot], r.up);
	}
}

// The bundle has only unit 0: a member on another unit belongs to it all
// the same, for the next hops and for the bundle's name.
TEST(SaMember, AMemberOnAnotherUnitBelongsToUnitZero)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	sonet_link a("so-0/0/0", GBIT, 3);
	ASSERT_EQ(a.join("as0.0"), 0);
	EXPECT_EQ(a.d.ifd_bundle, w.as);
	EXPECT_EQ(w.bundle()->abl_count, 1);
	EXPECT_EQ(get_pifl_from_cifl(&a.unit), w.unit);
	EXPECT_EQ(agg_bundle_unit_of(&a.unit), 0u);
	char name[AGG_BNAME_LEN] = {};
	// 99 is a value the call would not give, so the 0 read below must have been written by it.
	uint32_t unit = 99;
	ASSERT_NE(agg_get_bundle_name(&a.unit, name, &unit), nullptr);
	EXPECT_STREQ(name, "as0.0");
	EXPECT_EQ(unit, 0u);
	ASSERT_EQ(a.leave(), 0);
	EXPECT_EQ(w.bundle()->abl_count, 0);
	EXPECT_EQ(get_pifl_from_cifl(&a.unit), nullptr);	// no bundle any more
}

// IP families on the bundle unit run over the bundle's encapsulation: PPP
// or Cisco HDLC, with that encapsulation's next hop and rewrite.
TEST(SaUnitFamily, IpOnTheBundleUnitRunsOverTheBundlesEncapsulation)
{
	struct row {
		uint8_t enc;
		rnh_output_t output;
		std::vector<uint8_t> rewrite;
	};
	const row rows[] = {
	    {4, in_sppp_rnhoutput, {0xff, 0x03, 0x00, 0x21}},
	    {6, in_ciscohdlc_rnhoutput, {0x0f, 0x00, 0x08, 0x00}},
	};
	// What the kernel's start-up registers: IPv4 on PPP links and the
	// WAN media's answers to the PPP binding.
	ASSERT_EQ(iff_binding_register(IFF_LINK_PPP, AF_INET_RT, in_sppp_iffconfig), 0);
	in_wan_layers_attach(nullptr);
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.enc));
		sa_world w;
		sa_request rq(AGG_TYPE_AS, r.enc);
		// The family's MTU is derived from this one less IN_SPPP_OVERHEAD, for both
		// encapsulations.
		reinterpret_cast<if_pfe_media *>(rq.media)->pm_mtu = SA_MTU;
		ASSERT_EQ(w.make(rq), 0);
		ASSERT_EQ(w.make_unit(), 0);
		iff_req fr = {};
		fr.af = AF_INET_RT;
		iff *f = nullptr;
		ASSERT_EQ(w.as->ifd_m.iffconfig(w.unit, nullptr, 1, &fr, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(w.unit->ifl_families, f);
		EXPECT_EQ(f->iff_af, AF_INET_RT);
		EXPECT_EQ(f->iff_mtu, SA_MTU - IN_SPPP_OVERHEAD);
		rnh *nh = nullptr;
		ASSERT_EQ(in_sppp_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_output, r.output);
		const uint8_t *rw = nullptr;
		ASSERT_EQ(in_sppp_getrewrite(nh, 0, &rw), int(r.rewrite.size()));
		EXPECT_EQ(std::vector<uint8_t>(rw, rw + r.rewrite.size()), r.rewrite);
		// Gives back the reference the test got with the next hop, before the family it was made
		// from is deleted.
		rnh_unref(nh);
		// A family no binding serves is still refused.
		iff_req other = {};
		other.af = 99;
		iff *none = nullptr;
		EXPECT_EQ(w.as->ifd_m.iffconfig(w.unit, nullptr, 1, &other, &none, nullptr), EPFNOSUPPORT);
		// The IP family is still on the unit, so the unit can't be deleted. The family has to go
		// first, which also lets the world's destructor succeed.
		EXPECT_EQ(sa_iflconfig(w.as, w.unit, 3, nullptr, nullptr), SA_EBUSY_TEST);
		iff *out = nullptr;
		ASSERT_EQ(w.as->ifd_m.iffconfig(w.unit, f, 3, &fr, &out, nullptr), 0);
		EXPECT_EQ(w.unit->ifl_families, nullptr);
	}
}

TEST(SaMember, AMemberNamingAMissingBundleJoinsWhenItsUnitComes)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	sonet_link a("so-0/0/0", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	ASSERT_NE(a.unit.ifl_families, nullptr);
	// Joining succeeds without the unit: the family is kept and the device is tied to no bundle
	// until make_unit finds the waiting member.
	EXPECT_EQ(a.d.ifd_bundle, nullptr);
	ASSERT_EQ(w.make_unit(), 0);
	EXPECT_EQ(w.bundle()->abl_count, 1);
	EXPECT_EQ(a.d.ifd_bundle, w.as);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 0u);		// minimum links 1
	// The unit going takes the member out; its family stays, waiting.
	ASSERT_EQ(sa_iflconfig(w.as, w.unit, 3, nullptr, nullptr), 0);
	w.unit = nullptr;
	EXPECT_EQ(a.d.ifd_bundle, nullptr);
	EXPECT_NE(a.unit.ifl_families, nullptr);
}

TEST(SaMember, AnotherLinkSpeedIsRefusedAndFlagged)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	const uint64_t speed = GBIT;
	// Set before any link joins, since the speed is compared at the join. GBIT / 4 then differs
	// from it and GBIT matches.
	agg_bundle_device_of(w.as)->abd_options.set_link_speed(speed);
	ASSERT_EQ(w.make_unit(), 0);
	sonet_link slow("so-0/0/0", GBIT / 4);
	// The family stays (6 counts as success) but the link is no member.
	ASSERT_EQ(slow.join("as0.0"), 0);
	ASSERT_NE(slow.unit.ifl_families, nullptr);
	EXPECT_TRUE(slow.unit.ifl_families->iff_flags & AGG_IFF_SPEED_MISMATCH);
	EXPECT_EQ(w.bundle()->abl_count, 0);
	EXPECT_EQ(slow.d.ifd_bundle, nullptr);
	sonet_link fast("so-0/0/1", GBIT);
	ASSERT_EQ(fast.join("as0.0"), 0);
	EXPECT_FALSE(fast.unit.ifl_families->iff_flags & AGG_IFF_SPEED_MISMATCH);
	EXPECT_EQ(w.bundle()->abl_count, 1);
}

TEST(SaMember, ALinkTheFullBundleRefusedLeavesTheBundlesTree)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	const uint32_t saved = agg_max_links;
	// The limit is global, so it is put back at the end. The inner block makes both links leave
	// while the limit of 1 still holds.
	agg_max_links = 1;
	{
		sonet_link first("so-0/0/0", GBIT);
		ASSERT_EQ(first.join("as0.0"), 0);
		sonet_link second("so-0/0/1", GBIT);
		EXPECT_NE(second.join("as0.0"), 0);
		EXPECT_EQ(second.unit.ifl_families, nullptr);
		agg_bnode *b = agg_get_bnode_from_name("as0.0");
		ASSERT_NE(b, nullptr);
		// Counts the slots that hold the first link. Exactly one is expected, so the refused join
		// neither stays in the tree nor disturbs the member already there.
		int held = 0;
		for (const agg_bslot &s : b->ab_slots) {
			EXPECT_NE(s.as_ifl, &second.unit);
			held += s.as_ifl == &first.unit;
		}
		EXPECT_EQ(held, 1);
	}
	agg_max_links = saved;
}

TEST(SaMember, SecondFamilyAndDeviceReferencesCount)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	sonet_link a("so-0/0/0", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	EXPECT_EQ(a.join("as0.0"), EINVAL);	// the unit has its family
	// A second unit of the same device only adds a reference.
	agg_add_cifd_to_pifd(&a.d, w.as);
	// The first member to join took slot 0. One reference came from the join and one from the call
	// above; the device stays tied to the bundle until the last is dropped.
	EXPECT_EQ(agg_bundle_device_of(w.as)->abd_slots[0].als_refcnt, 2u);
	agg_delete_cifd_from_pifd(&a.d, w.as);
	EXPECT_EQ(a.d.ifd_bundle, w.as);
	EXPECT_EQ(agg_bundle_device_of(w.as)->abd_slots[0].als_refcnt, 1u);
}

TEST(SaOutput, NoUpMemberGivesNetworkDown)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	sonet_link a("so-0/0/0", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	a.set_down(true);
	// With its one member down the bundle has no link to send on. The lengths are set so that the
	// output routine is given a well-formed 20-byte packet.
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m_pkthdr(m).len = m->len = 20;
	EXPECT_EQ(if_pfe_agg_ttp_output(w.as, m), ENETDOWN);
	EXPECT_EQ(agg_get_an_up_link(w.as), nullptr);
	a.set_down(false);
	EXPECT_EQ(agg_get_an_up_link(w.as), &a.d);
}

TEST(SaConfig, DeviceOptionsComeBackInDeviceInformation)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	uint8_t tlv[24] = {};
	// The length counts the 4-byte header, leaving 20 bytes of value, each filled with its own
	// offset so that a shifted copy would show.
	const uint16_t type = 70, len = 24;
	memcpy(tlv, &type, 2);
	memcpy(tlv + 2, &len, 2);
	for (int i = 4; i < 24; i++)
		tlv[i] = uint8_t(i);
	EXPECT_EQ(if_pfe_sa_ifdconfig_tlv(w.as, reinterpret_cast<const if_tlv *>(tlv)), 0);
	uint8_t info[SA_DEVINFO_LEN] = {};
	// With a buffer the call returns 1 for success, not the length it returns for a null one.
	EXPECT_EQ(if_pfe_sa_devinfo(w.as, info), 1);
	uint16_t t = 0, l = 0;
	memcpy(&t, info, 2);
	memcpy(&l, info + 2, 2);
	EXPECT_EQ(t, 4);
	EXPECT_EQ(l, 44);
	// The first entry is 44 bytes long, so the stored option's header starts at 44 and its value
	// at 48, ending at 68.
	memcpy(&t, info + 44, 2);
	memcpy(&l, info + 46, 2);
	EXPECT_EQ(t, 70);
	EXPECT_EQ(l, 24);
	EXPECT_EQ(memcmp(info + 48, tlv + 4, 20), 0);
}

// A redundancy-queue bundle (type 79) comes up and down by the same rule,
// but its unit's bandwidth is never rewritten.
TEST(SaMember, QueueBundleUnitKeepsItsBandwidth)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	// The type is switched on a finished bundle and restored at the end, so that teardown deletes
	// the kind of device that was created.
	w.as->ifd_type = AGG_TYPE_RLSQ;
	// An odd value that no sum of member speeds gives, so a rewrite at any of the state changes
	// below would show.
	w.unit->ifl_bandwidth = 12345;
	EXPECT_FALSE(agg_is_ifl_bandwidth_updatable(w.unit));
	sonet_link a("so-0/0/0", GBIT);
	ASSERT_EQ(a.join("as0.0"), 0);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 0u);
	EXPECT_EQ(w.unit->ifl_bandwidth, 12345u);
	a.set_down(true);
	EXPECT_EQ(w.unit->ifl_flags & 0x1, 1u);
	EXPECT_EQ(w.unit->ifl_bandwidth, 12345u);
	a.set_down(false);
	ASSERT_EQ(a.leave(), 0);
	w.as->ifd_type = AGG_TYPE_AS;
}

// The unit information ends with one object-index entry telling whether
// a multicast-membership change is being reported.
TEST(SaUnit, InformationEndsWithTheMembershipChangeEntry)
{
	sa_world w;
	ASSERT_EQ(w.make_with_unit(), 0);
	for (uint32_t pending : {0u, 1u}) {
		w.unit->ifl_flags = (w.unit->ifl_flags & ~IFL_MNH_CHANGE_PENDING) |
		    (pending ? IFL_MNH_CHANGE_PENDING : 0);
		// First asks for the length with a null buffer, then fills one of that size. The 0xee
		// filling makes bytes left unwritten stand out, and the entry is read from the last 16
		// bytes.
		const int len = if_pfe_agg_iflinfo(w.unit, nullptr, 0);
		ASSERT_GE(len, 16);
		std::vector<uint8_t> buf(size_t(len), 0xee);
		ASSERT_EQ(if_pfe_agg_iflinfo(w.unit, buf.data(), 0), len);
		const uint8_t *t = buf.data() + len - 16;
		uint16_t type, tlen;
		uint32_t kind, slot, value;
		memcpy(&type, t, 2);
		memcpy(&tlen, t + 2, 2);
		memcpy(&kind, t + 4, 4);
		memcpy(&slot, t + 8, 4);
		memcpy(&value, t + 12, 4);
		EXPECT_EQ(type, 104);
		EXPECT_EQ(tlen, 16);
		EXPECT_EQ(kind, 4u);
		EXPECT_EQ(slot, 24u);
		EXPECT_EQ(value, pending);
	}
	// Kind 3 adds nothing to the unit information, which is length 0 and not an error.
	EXPECT_EQ(if_pfe_agg_iflinfo(w.unit, nullptr, 3), 0);
}

} // namespace
} // namespace lacptest

#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"

namespace lacptest {
namespace {

// The TLV types of an answer, in order.
std::vector<uint16_t>
answer_types(const if_stats_desc &desc)
{
	return answer_tlv_types(desc, true);
}

TEST(SaStat, TheDeviceAnswersWithItsCounterBlocksAndQueues)
{
	sa_world w;
	sa_request rq;
	ASSERT_EQ(w.make(rq), 0);
	ifd *d = w.as;
	if_pfe_context *c = if_pfe_ctx(d);
	ASSERT_NE(c->pc_stat_tlv, nullptr);
	EXPECT_EQ(c->pc_stat_tlv_len, AGG_SA_STAT_BUF_LEN);
	if_stats_desc desc = {};
	ASSERT_EQ(if_pfe_agg_stat(d, RTM_GET, nullptr, 0, &desc), 0);
	EXPECT_EQ(answer_types(desc), (std::vector<uint16_t>{6, 7}));
	// Two counter blocks of 340 bytes each, 680 in all, as the device has no queues yet.
	EXPECT_EQ(desc.tlv_len, 2u * 340u);
	// With queues (no ingress queueing on this type) and a clear.
	d->ifd_nqueues = 2;
	// Follows the setting of the queue count and comes before the first use of pc_egress, whose
	// queue array the lines below write to.
	ASSERT_EQ(ifd_q_stats_alloc(d), 0);
	c->pc_cur.pc_t[1] = 8;
	c->pc_cur.pc_egress->qa_q[1].q[0] = 6;
	// A clear copies the current counters into pc_saved, queues included: the 8 and the 6 set
	// above turn up there.
	ASSERT_EQ(if_pfe_agg_stat(d, RTM_CLEAR, nullptr, 2, &desc), 0);
	EXPECT_EQ(c->pc_saved.pc_t[1], 8u);
	EXPECT_EQ(c->pc_saved.pc_egress->qa_q[1].q[0], 6u);
	desc = {};
	ASSERT_EQ(if_pfe_agg_stat(d, RTM_GET, nullptr, 2, &desc), 0);
	EXPECT_EQ(answer_types(desc), (std::vector<uint16_t>{6, 7, 110, 111}));
	// Each queue array adds a 4-byte header and its data for 2 queues to the 680 bytes of counter
	// blocks.
	EXPECT_EQ(desc.tlv_len, 2u * 340u + 2u * (4u + if_pfe_qarray_len(2)));
	// Kinds: 3 the traffic statistics, 1 and past 3 refused; another
	// module's device is no bundle device.
	EXPECT_EQ(if_pfe_agg_stat(d, RTM_GET, nullptr, 3, &desc), 0);
	EXPECT_EQ(if_pfe_agg_stat(d, RTM_GET, nullptr, 1, &desc), -1);
	EXPECT_EQ(if_pfe_agg_stat(d, RTM_GET, nullptr, 4, &desc), -1);
	// A zeroed device carries no bundle data, so the call must refuse it with -1 before reading
	// any counters.
	ifd other = {};
	EXPECT_EQ(if_pfe_agg_ifdstat(&other, RTM_GET, 0, &desc), -1);
}

} // namespace
} // namespace lacptest
