// The MPLS family on Ethernet units: the MTU rule, the refused MTUs, the
// flag words a change keeps, and delete releasing the family's labelled
// next hops.

#include "tag_fixture.h"

#include "../net/net_fixture.h"
#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "netinet/in_procs.h"
#include "nettag/tag_ether.h"
#include "sys/errno.h"

namespace tagtest {
namespace {

const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x37};

// The device's output routine takes over the packet, so it has to free it even though nothing is
// transmitted.
int
sink(ifd *, mbuf *m)
{
	m_freem(m);
	return 0;
}

struct mpls_port {
	ifd dev = {};
	ifl unit = {};
	explicit mpls_port(const char *name)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = sink;
		EXPECT_EQ(ether_ifattach(&dev, mac, mac), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}
	~mpls_port()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
	}
	// Operation 1 adds the family, 2 changes it and 3 deletes it. The result comes back through
	// out, so a delete called with &f leaves the caller's own pointer null.
	int config(int op, iff *f, uint32_t mtu, uint64_t flags, iff **out)
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.flags = flags;
		rq.af = AF_TAG_RT;
		return tag_ether_iffconfig(&unit, f, op, &rq, out, nullptr);
	}
};

TEST(TagEther, AddMtuRuleAndRefusals)
{
	// An MTU of 0 asks for the default, 1488, which is 12 bytes below the ceiling of 1500: the
	// size of three 4-byte label entries. 63 is refused and 64 accepted, while a value above the
	// ceiling is cut to it without an error, as 1600 shows.
	struct {
		uint32_t mtu;
		int error;
		uint32_t want;
	} cases[] = {{0, 0, 1488}, {1, EINVAL, 0}, {63, EINVAL, 0}, {64, 0, 64},
	    {1400, 0, 1400}, {1500, 0, 1500}, {1600, 0, 1500}};
	// Compared again after the last case: an accepted family must be freed by its delete, and a
	// refused one must leave no allocation behind.
	int64_t before = inettest::live(M_IFFAMILY);
	for (const auto &c : cases) {
		mpls_port p("ge-3/0/7");
		// A bogus non-null value, so that finding null after a refusal proves the call cleared it.
		iff *f = reinterpret_cast<iff *>(1);
		EXPECT_EQ(p.config(1, nullptr, c.mtu, 0, &f), c.error) << c.mtu;
		if (c.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, c.want) << c.mtu;
		EXPECT_EQ(f->iff_af, AF_TAG_RT);
		EXPECT_EQ(f->iff_proc, &tag_etherprocs);
		EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), f);
		EXPECT_EQ(p.config(3, f, 0, 0, &f), 0);
		EXPECT_EQ(f, nullptr);
		EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), nullptr);
	}
	EXPECT_EQ(inettest::live(M_IFFAMILY), before);
}

TEST(TagEther, ChangeMasksFlagsAndKeepsKernelBits)
{
	mpls_port p("ge-3/0/8");
	iff *f = nullptr;
	// Every low flag bit is requested, but only those inside the configuration mask may be taken
	// from the request.
	ASSERT_EQ(p.config(1, nullptr, 0, 0xffffffffu, &f), 0);
	EXPECT_EQ(f->iff_flags & in_iff_config_mask(), in_iff_config_mask() & 0xffffffffu);
	f->iff_flags |= 0x40;	// a kernel-owned bit
	const uint64_t kernel_bits = f->iff_flags & ~in_iff_config_mask();
	EXPECT_NE(kernel_bits & 0x40, 0u);
	iff *out = nullptr;
	EXPECT_EQ(p.config(2, f, 1400, 0x1, &out), 0);
	EXPECT_EQ(out, f);
	EXPECT_EQ(f->iff_mtu, 1400u);
	// A change replaces the configurable bits as a whole: those set by the add are cleared except
	// 0x1, while the bits outside the mask survive.
	EXPECT_EQ(f->iff_flags, kernel_bits | 0x1);
	// 30 is under the minimum of 64; the refused change must leave the earlier 1400 in force.
	EXPECT_EQ(p.config(2, f, 30, 0x1, &out), EINVAL);
	EXPECT_EQ(f->iff_mtu, 1400u);
	// Another operation returns the family as it is.
	EXPECT_EQ(p.config(7, f, 0, 0, &out), 0);
	EXPECT_EQ(out, f);
	EXPECT_EQ(p.config(3, f, 0, 0, &out), 0);
}

TEST(TagEther, DeleteReleasesLabelledNextHops)
{
	mpls_port p("ge-3/0/9");
	iff *f = nullptr;
	ASSERT_EQ(p.config(1, nullptr, 0, 0, &f), 0);
	rnh *parent = rnh_alloc(sizeof(rnh));
	ASSERT_NE(parent, nullptr);
	parent->rnh_type = RNH_UNICAST;
	parent->rnh_iff = f;
	parent->rnh_af = AF_TAG_RT;
	parent->rnh_flags = RNHF_REFCOUNTED;
	// Attaching gives the parent its index, which is the key its labelled next hops are filed
	// under, so it has to come before labelled().
	rnh_attach(parent);
	// labelled() takes a reference of its own that this test never drops, so the delete has to
	// clear the entry of a next hop that still has a user.
	rnh *nh = labelled(parent, desc(TAGOP_PUSH, {300}));
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(entries_of(parent->rnh_index).size(), 1u);
	EXPECT_EQ(p.config(3, f, 0, 0, &f), 0);
	EXPECT_TRUE(entries_of(parent->rnh_index).empty());
}

} // namespace
} // namespace tagtest
