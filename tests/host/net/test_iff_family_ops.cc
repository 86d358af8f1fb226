// The families' records of what the interface core asks of them: found by
// family number, and asked by the core for any family that registers one.

#include "net_fixture.h"
#include "net/if_famops.h"
#include "sys/errno.h"
#include "sys/itable.h"

namespace nettest {
namespace iff_family_ops_test {

// A family number no layer registers.
constexpr int FAM = 33;

// The record's answers: a refusal for one unit, a fixed prefix route.
uint32_t refused_unit;
rt *prefix_answer;
int checks;

int
check(iff *, ifl *l)
{
	checks++;
	return l->ifl_index == refused_unit ? EEXIST : 0;
}

rt *
prefix(iff *, const uint8_t *)
{
	return prefix_answer;
}

const iff_family_ops ops = {check, prefix, nullptr};

TEST(FamilyRecords, FoundByFamilyNumberInRange)
{
	struct row {
		const char *what;
		int af;
		bool found;
	} rows[] = {
	    {"no family 0", 0, false},
	    {"below the range", -1, false},
	    {"above the range", AF_MAX_RT + 1, false},
	    {"unregistered", FAM, false},
	    {"IPv4", AF_INET_RT, true},
	    {"IPv6", AF_INET6_RT, true},
	};
	for (const row &r : rows)
		EXPECT_EQ(iff_family_find(r.af) != nullptr, r.found) << r.what;
	// IPv4 only checks multicast; IPv6 also finds prefix routes and
	// follows destination changes.
	const iff_family_ops *in = iff_family_find(AF_INET_RT);
	EXPECT_TRUE(in->mcast_check && !in->prefix_route && !in->ifdest_change);
	const iff_family_ops *in6 = iff_family_find(AF_INET6_RT);
	EXPECT_TRUE(in6->mcast_check && in6->prefix_route && in6->ifdest_change);
	iff_family_register(FAM, &ops);
	EXPECT_EQ(iff_family_find(FAM), &ops);
	iff_family_register(FAM, nullptr);
	EXPECT_EQ(iff_family_find(FAM), nullptr);
}

TEST(FamilyRecords, TheCoreAsksAnyRegisteredFamily)
{
	ifd dev = {};
	ifl unit = {};
	strcpy(dev.ifd_name, "dl-0/0/2");
	ASSERT_EQ(ifd_attach(&dev), 0);
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	iff_family_register(FAM, &ops);
	checks = 0;
	// A refused family is nowhere in the model; an accepted one joins.
	for (bool refuse : {true, false}) {
		refused_unit = refuse ? unit.ifl_index : 0;
		iff f = {};
		f.iff_af = FAM;
		EXPECT_EQ(iff_attach(&unit, &f), refuse ? EEXIST : 0);
		EXPECT_EQ(itable32_lookup(iftable[FAM], unit.ifl_index) == &f, !refuse);
		if (!refuse)
			iff_detach(&f);
	}
	EXPECT_EQ(checks, 2);

	// The prefix route's next hop is the address's prefix entry, on
	// media 3 only.
	rnh subnet = {};
	subnet.rnh_index = 21;
	rt r = {};
	r.rt_nh = &subnet;
	prefix_answer = &r;
	iff f = {};
	f.iff_af = FAM;
	f.iff_ifl = &unit;
	ifa a = {};
	a.ifa_iff = &f;
	a.ifa_plen = 24;
	for (uint8_t media : {1, 3}) {
		dev.ifd_media[1] = media;
		if_obj_entry out[IF_OBJ_IFA_SLOTS] = {};
		ifa_get_iff_nhs(&a, out);
		EXPECT_EQ(out[6].value, media == 3 ? 21u : 0u) << int(media);
	}
	iff_family_register(FAM, nullptr);
	if_obj_entry out[IF_OBJ_IFA_SLOTS] = {};
	ifa_get_iff_nhs(&a, out);
	EXPECT_EQ(out[6].kind, 0u) << "without a record";
	ifl_detach(&unit);
	ifd_detach(&dev);
}

} // namespace iff_family_ops_test
} // namespace nettest
