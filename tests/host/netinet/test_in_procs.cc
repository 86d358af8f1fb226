// The family-and-link procedure tables and the family-flag rule of the
// IPv4 bindings, on a master and on a replica.

#include "inet_fixture.h"

#include "netinet/in_caps.h"
#include "netinet/in_procs.h"

namespace {

using namespace kernel;
using namespace inettest;

TEST(InProcs, FlagMasking)
{
	struct {
		const char *what;
		bool replica;
		// The request, the flags already on the interface, and the result expected from merging
		// them.
		uint64_t requested, old, want;
	} cases[] = {
	    {"hard down ignored on a master", false, IFFF_HARDDOWN, 0, 0},
	    {"hard down applied on a replica", true, IFFF_HARDDOWN, 0, IFFF_HARDDOWN},
	    {"the master keeps its own hard down", false, 0, IFFF_HARDDOWN, IFFF_HARDDOWN},
	    {"explicit MTU and unnumbered follow the request", false,
		IFFF_MTU_SET | IFFF_UNNUMBERED, 0, IFFF_MTU_SET | IFFF_UNNUMBERED},
	    {"kernel bits of the low word are kept", false, 0xffffffff, 0xd60006c4,
		0xffffffff},
	    {"kernel bits are not set by a request", false, 0xd60006c4, 0, 0},
	    {"replica kernel bits", true, 0xd60006c4, 0, 0x4},
	    {"high word under 0xfe", false, 0xffull << 32, 0, 0xfeull << 32},
	    {"kernel high bits kept", false, 0, 0xff01ull << 32, 0xff01ull << 32},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.what);
		// The replica state lasts as long as this object, so it is deleted at the end of the row;
		// otherwise a following master row would run as a replica.
		nettest::as_backup *backup = c.replica ? new nettest::as_backup : nullptr;
		EXPECT_EQ(in_is_state_replica(), c.replica);
		EXPECT_EQ(in_is_master(), !c.replica);
		// Bits inside the mask come from the request, the rest from the old flags. On a master,
		// 0xd60006c4 is wholly outside the mask: requested alone it gives 0, and as old flags it
		// survives.
		EXPECT_EQ(in_iff_config_flags(c.requested, c.old), c.want);
		delete backup;
	}
	// The low word, 0x29fff93b, is the exact complement of the 0xd60006c4 used in the rows, and
	// the high word is the 0xfe of the high-word row.
	EXPECT_EQ(in_iff_config_mask(), 0xfe29fff93bull);
}

TEST(InProcs, RepeatedConfigurationChangesNothing)
{
	iff f = {};
	f.iff_mtu = 1500;
	// The mask leaves out 0x80000000, so a request without that bit still counts as the same
	// configuration.
	f.iff_flags = IFFF_MTU_SET | 0x80000000ull;	// one kernel-owned bit
	iff_config_req rq = {};
	rq.mtu = 1500;
	rq.flags = IFFF_MTU_SET;
	EXPECT_TRUE(in_iff_config_unchanged(&f, &rq));
	rq.flags |= IFFF_HARDDOWN;	// the master's own bit: still unchanged
	EXPECT_TRUE(in_iff_config_unchanged(&f, &rq));
	rq.mtu = 1400;
	EXPECT_FALSE(in_iff_config_unchanged(&f, &rq));
}

TEST(InProcs, TableShapes)
{
	EXPECT_EQ(sizeof(iff_procs), 10 * sizeof(void *));
	// Pins the layout: a member added ahead of output would move it and fail here.
	EXPECT_EQ(offsetof(in_link_procs, output), 10 * sizeof(void *));
	EXPECT_EQ(ip_route_procs.addr_offset, 4);
	EXPECT_EQ(ip_route_procs.max_plen, 32);
	EXPECT_EQ(ip_route_procs.nh_get, ip_getnh);
	EXPECT_NE(ip_route_procs.prefix, nullptr);
	EXPECT_NE(ipnull_procs.nh_request, nullptr);
	// An all-empty table is legal.
	static const iff_procs lsi = {};
	EXPECT_EQ(lsi.moutput, nullptr);
}

int bound_calls;
int
fake_binding(ifl *, iff *, int op, const iff_config_req *, iff **out, void *)
{
	bound_calls++;
	*out = nullptr;
	return op == 1 ? 0 : 45;
}

TEST(InProcs, BindingRegistration)
{
	EXPECT_EQ(iff_binding_find(IFF_LINK_ETHER, 2), nullptr);
	ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, 2, fake_binding), 0);
	EXPECT_EQ(iff_binding_find(IFF_LINK_ETHER, 2), fake_binding);
	EXPECT_EQ(iff_binding_find(IFF_LINK_ETHER, 28), nullptr);
	EXPECT_EQ(iff_binding_register(0, 2, fake_binding), 22);
	EXPECT_EQ(iff_binding_register(IFF_LINK_ETHER, 59, fake_binding), 22);
	// Registering null empties the slot, which also leaves the shared table as the test found it.
	ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, 2, nullptr), 0);
	EXPECT_EQ(iff_binding_find(IFF_LINK_ETHER, 2), nullptr);
}

TEST(InProcs, ConfigurationOptions)
{
	// Options: u16 type, u16 length with its head, value, padded to 4.
	auto opt = [](std::vector<uint8_t> &b, uint16_t type, std::vector<uint8_t> v) {
		// The length counts the head but not the padding: a value of one byte has length 5 and
		// takes 8 bytes.
		uint16_t len = uint16_t(4 + v.size());
		size_t at = b.size();
		b.resize(at + ((len + 3u) & ~3u));
		std::memcpy(&b[at], &type, 2);
		std::memcpy(&b[at + 2], &len, 2);
		std::memcpy(&b[at + 4], v.data(), v.size());
	};
	std::vector<uint8_t> b;
	opt(b, IFF_OPT_UNNUM_FLAG, {1});
	opt(b, IFF_OPT_UNNUM_DONOR, {7, 0, 0, 0});
	iff_config_req rq = {};
	// The pointer is taken after both options are added, because growing the vector can move its
	// data.
	rq.opt = {b.data(), uint16_t(b.size()), 1};
	uint16_t len = 0;
	const uint8_t *v = iff_config_option(&rq, IFF_OPT_UNNUM_DONOR, &len);
	ASSERT_NE(v, nullptr);
	// The length handed back is that of the value alone, 8 less the head of 4.
	EXPECT_EQ(len, 4);
	EXPECT_EQ(v[0], 7);
	EXPECT_EQ(iff_config_option(&rq, 99, &len), nullptr);
	// A length past the block, and a length below the head, end the list.
	uint16_t bad = 200;
	// Overwrites the length of the first option. The block is 16 bytes long, so 200 runs past it,
	// and the donor option at offset 8 can no longer be reached.
	std::memcpy(&b[2], &bad, 2);
	EXPECT_EQ(iff_config_option(&rq, IFF_OPT_UNNUM_DONOR, &len), nullptr);
	bad = 2;
	std::memcpy(&b[2], &bad, 2);
	EXPECT_EQ(iff_config_option(&rq, IFF_OPT_UNNUM_DONOR, &len), nullptr);
	rq.opt.kind = 2;
	EXPECT_EQ(iff_config_option(&rq, IFF_OPT_UNNUM_FLAG, &len), nullptr);
}

} // namespace
