// ARP following the interfaces: the family going down and up (with and
// without its link), a new device address, a layer-2 unit going down,
// attach on a device without a filter, and donor events that can no
// longer stop the system.

#include "arp_fixture.h"

#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace arptest;

class ArpEvents : public ::testing::Test {
protected:
	void SetUp() override
	{
		arp_stats = {};
		link = new arp_link;
		(void)callout_stop(&arp_expire_thandle);
		arpt_expire_time = arpt_retry_time = 0;
	}
	void TearDown() override { delete link; }
	arp_node *learn(uint8_t host) { return learn_neighbour(*link, host); }
	arp_link *link = nullptr;
};

TEST_F(ArpEvents, HardDownRetypesRoutesAndKeepsEntriesWhileTheLinkIsUp)
{
	arp_node *a = learn(10);
	arp_node *b = learn(11);
	ASSERT_TRUE(a && b);
	rt *ra = static_cast<rt *>(a->base.rnh_link);
	iff *f = &link->unit.fam;
	EXPECT_EQ(arp_iffchange(f, 1500, f->iff_flags | IFFF_HARDDOWN, 0), 0);
	EXPECT_EQ(link->subnet_rt->rt_type, 10);
	EXPECT_EQ(ra->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(link->local_rt->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(arp_cache_size, 2u);
	EXPECT_EQ(f->iff_mtu, 1500u);
	// And up again.
	EXPECT_EQ(arp_iffchange(f, 1500, f->iff_flags & ~IFFF_HARDDOWN, 0), 0);
	EXPECT_EQ(link->subnet_rt->rt_type, 7);
	EXPECT_EQ(ra->rt_type, RT_IFROUTE);
	EXPECT_EQ(link->local_rt->rt_type, RT_IFROUTE);
}

TEST_F(ArpEvents, HardDownWithTheLinkDownReleasesLightlyUsedEntries)
{
	arp_node *lone = learn(20);
	arp_node *used = learn(21);
	ASSERT_TRUE(lone && used);
	rnh_ref(&used->base);
	link->unit.unit.ifl_flags |= IFF_DOWN_BITS;
	iff *f = &link->unit.fam;
	EXPECT_EQ(arp_iffchange(f, 1500, f->iff_flags | IFFF_HARDDOWN, 0), 0);
	EXPECT_EQ(link->entry({10, 1, 0, 20}), nullptr);
	EXPECT_EQ(used->arp_queue, ARPQ_REARP);
	EXPECT_EQ(arp_cache_size, 1u);
	link->unit.unit.ifl_flags &= ~IFF_DOWN_BITS;
	EXPECT_EQ(arp_iffchange(f, 1500, f->iff_flags & ~IFFF_HARDDOWN, 0), 0);
	rnh_unref(&used->base);
}

TEST_F(ArpEvents, ANewDeviceAddressRewritesEntriesAndAnnouncesOurs)
{
	arp_node *a = learn(30);
	ASSERT_NE(a, nullptr);
	link->sent.clear();
	// The link procedures read our_mac; the change shows in setlocal.
	std::memset(a->arp_rewrite + 6, 0xee, 6);
	arp_ifaddrchange(&link->unit.fam);
	EXPECT_EQ(0, std::memcmp(a->arp_rewrite + 6, our_mac.data(), 6));
	ASSERT_EQ(link->sent.size(), 1u);	// one gratuitous request for 10.1.0.1
	const auto &m = link->sent[0].msg;
	EXPECT_EQ(m[7], 1);
	EXPECT_EQ(0, std::memcmp(&m[14], our_ip.data(), 4));
	EXPECT_EQ(0, std::memcmp(&m[24], our_ip.data(), 4));
}

TEST_F(ArpEvents, ADynamicEntryExpiresSoonAfterItsLayer2UnitGoesDown)
{
	arp_node *a = learn(40);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(arp_process_l2ifl_down(a), 0);
	uint32_t left = a->arp_expiry - fake_tenths;
	EXPECT_TRUE(left == 3 || left == 4) << left;
	EXPECT_EQ(a->arp_queue, ARPQ_TIMEOUT);
	arp_l2ifl_down_post_process();
	EXPECT_EQ(arpt_expire_time, a->arp_expiry);
	// A static entry only has its route marked down, then up again.
	a->base.rnh_flags |= ARPF_PERMANENT;
	rt *r = static_cast<rt *>(a->base.rnh_link);
	EXPECT_EQ(arp_process_l2ifl_down(a), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(arp_process_l2ifl_up(a), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE);
}

TEST_F(ArpEvents, ADeviceWithoutAFilterAttachesWithoutFilterCalls)
{
	nettest::ipv4_unit other("arptest9", nullptr);
	other.dev.ifd_type = 9;
	static int calls;
	calls = 0;
	other.dev.ifd_m.mfilter = [](ifd *, const void *, int) { calls++; return 0; };
	iff fam = {};
	fam.iff_af = 2;
	fam.iff_proc = &link->procs.base;
	fam.iff_rtbindex = 50;
	itable32_remove(iftable[2], other.unit.ifl_index);
	ASSERT_EQ(arp_iffattach(&other.unit, &fam), 0);
	EXPECT_EQ(calls, 0);
	arp_iffdetach(&fam);
	EXPECT_EQ(calls, 0);
	(void)itable32_insert(iftable[2], &other.fam, other.unit.ifl_index);
}

TEST_F(ArpEvents, DonorEventsRefuseInsteadOfStopping)
{
	in_iff un = {};
	un.base.iff_af = 2;
	un.base.iff_proc = &link->procs.base;
	ifa donor_addr = {};
	donor_addr.ifa_plen = 32;
	// No table of unnumbered next hops: 2.
	EXPECT_EQ(arp_handle_donor_ifa_update(1, &donor_addr, &link->unit.fam, &un.base), ENOENT);
	EXPECT_EQ(arp_handle_donor_ifa_update(3, &donor_addr, &link->unit.fam, &un.base), ENOENT);
	EXPECT_EQ(arp_cleanup_iff_unnum_nhs_table(&un.base), ENOENT);
	EXPECT_EQ(arp_handle_donor_ifa_update(9, &donor_addr, &link->unit.fam, &un.base), 0);
	// A donor without a current primary cannot take an entry: no move.
	arp_node *a = learn(50);
	ASSERT_NE(a, nullptr);
	EXPECT_FALSE(arp_update_unnum_iff_rnh(a, &donor_addr, &link->unit.fam));
	// With one, an entry on the /32 address moves to it, once.
	a->base.rnh_ifa = &donor_addr;
	link->addr.ifa_flags |= 0x80;
	EXPECT_TRUE(arp_update_unnum_iff_rnh(a, &donor_addr, &link->unit.fam));
	EXPECT_EQ(a->base.rnh_ifa, &link->addr);
	EXPECT_FALSE(arp_update_unnum_iff_rnh(a, &donor_addr, &link->unit.fam));
	link->addr.ifa_flags &= uint16_t(~0x80);
}

} // namespace
