// The circuit cross-connect family: a unit's frames reach the next hop of
// its exact cross-connect route in the MPLS table and leave unchanged out
// of the far unit; the family's next hop is shared for the same output
// and descriptor and replaced otherwise; the configuration per medium.

#include "ccc_fixture.h"

#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netccc/ccc_media.h"
#include "net/if_vc.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "sys/errno.h"

namespace ccctest {
namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// Runs the cross-connect family on made-up devices and checks which frames come out, which next
// hop is chosen and what configuration leaves behind. A test attaches a port, adds a family with
// command 1, asks the family for its next hop and hangs that on another unit's key with an
// xc_route. Input on that other unit then looks up the route and sends through the next hop, whose
// device hands the frame to capture. The captured frames are shared between tests, so a test
// clears them before counting. Families have to go before their port detaches the unit.
struct out_frame {
	bytes b;
	uint32_t ifl_index;
};
std::vector<out_frame> sent;

int
capture(ifd *, mbuf *m)
{
	// Both values are taken before the mbuf is freed. The output routine owns the mbuf, so one
	// left unfreed here would upset the live counts that tests compare.
	sent.push_back({inettest::packet_bytes(m), m_pkthdr(m).lookup_ifl_index});
	m_freem(m);
	return 0;
}

// A device of one unit, its output captured.
struct port {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	port(const char *name, uint8_t encaps = 0)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = capture;
		// EXPECT is used because a constructor cannot hold ASSERT, which returns a value. A failed
		// attach is therefore recorded and the test carries on.
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		// Set before a family is configured: the encapsulation helps decide the family byte, and
		// the first test expects this same 1514 as the family's MTU.
		unit.ifl_encaps = encaps;
		unit.ifl_mtu = 1514;
	}
	~port()
	{
		// Covers a family kept in fam, removed before the unit it hangs on. A test that holds its
		// family in a local variable must remove it with command 3 before the port goes out of
		// scope.
		if (fam != nullptr)
			EXPECT_EQ(ccc_ether_iffconfig(&unit, fam, 3, nullptr, nullptr, nullptr), 0);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	// The destructor detaches by address, so a copy would try to detach a device and unit that
	// were not attached.
	port(const port &) = delete;
	port &operator=(const port &) = delete;
};

iff_config_req
request(uint8_t af = AF_CCC_RT, uint64_t flags = 0)
{
	iff_config_req rq = {};
	rq.af = af;
	rq.flags = flags;
	return rq;
}

// Returns null when the request fails, as nh starts null; callers check with ASSERT_NE because a
// function with a result cannot assert itself.
rnh *
family_nh(iff *f, const tagt *tag = nullptr)
{
	rnh *nh = nullptr;
	EXPECT_EQ(ccc_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, tag, &nh), 0);
	return nh;
}

// Eighteen bytes: two six-byte Ethernet addresses, the IPv4 type and the first four bytes of an
// IPv4 header. Comparing them whole shows that the link header crosses too.
const bytes frame = {0x02, 0, 0, 0, 0, 0xb, 0x02, 0, 0, 0, 0, 0xa, 0x08, 0x00, 0x45, 0, 0, 20};

TEST(Ccc, FramesCrossToTheExactRoutesNextHopUnchanged)
{
	port a("ge-0/0/1", 27), b("ge-0/0/2", 27);
	iff_config_req rq = request();
	ASSERT_EQ(ccc_ether_iffconfig(&a.unit, nullptr, 1, &rq, &a.fam, nullptr), 0);
	ASSERT_EQ(ccc_ether_iffconfig(&b.unit, nullptr, 1, &rq, &b.fam, nullptr), 0);
	EXPECT_EQ(a.fam->iff_af, AF_CCC_RT);
	EXPECT_EQ(a.fam->iff_mtu, 1514u);
	rnh *out_b = family_nh(b.fam);
	ASSERT_NE(out_b, nullptr);
	sent.clear();
	// Taken before the first frame is made. Input returns 0 for a dropped frame as well, so drops
	// show in an empty capture list and in this count coming back to its start.
	const int64_t live = inettest::mbufs_live();
	// No route: the frame is dropped.
	EXPECT_EQ(ccc_findnh(a.unit.ifl_index), nullptr);
	EXPECT_EQ(ccc_ether_input(&a.unit, inettest::make_mbuf(frame, a.unit.ifl_index)), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(inettest::mbufs_live(), live);
	{
		// A shorter route covering the key is no cross-connect.
		xc_route cover(a.unit.ifl_index, 8, out_b);
		EXPECT_EQ(ccc_findnh(a.unit.ifl_index), nullptr);
		EXPECT_EQ(ccc_ether_input(&a.unit, inettest::make_mbuf(frame, a.unit.ifl_index)), 0);
		EXPECT_TRUE(sent.empty());
		// Both routes are now in the table, and the lookup has to settle on the full-length one.
		// They are removed in reverse order at the end of the block.
		xc_route exact(a.unit.ifl_index, CCC_ROUTE_PLEN, out_b);
		EXPECT_EQ(ccc_findnh(a.unit.ifl_index), out_b);
		EXPECT_EQ(ccc_findnh(b.unit.ifl_index), nullptr) << "each unit has its own key";
		EXPECT_EQ(ccc_ether_input(&a.unit, inettest::make_mbuf(frame, a.unit.ifl_index)), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].b, frame);
		EXPECT_EQ(sent[0].ifl_index, b.unit.ifl_index);
		// A disabled unit, or a device whose keepalives are down, drops.
		a.unit.ifl_flags |= 0x2;
		EXPECT_EQ(ccc_ether_input(&a.unit, inettest::make_mbuf(frame, a.unit.ifl_index)), 0);
		// The bit is cleared before the next one is set, so the second drop has the device's
		// keepalive state as its single cause.
		a.unit.ifl_flags &= ~0x2u;
		a.dev.ifd_ifflags |= 0x8;
		EXPECT_EQ(ccc_ether_input(&a.unit, inettest::make_mbuf(frame, a.unit.ifl_index)), 0);
		a.dev.ifd_ifflags &= ~0x8u;
		EXPECT_EQ(sent.size(), 1u);
		// The far device down: the frame is dropped there.
		b.dev.ifd_ifflags |= 0x1;
		// Calling the next hop directly exposes the error code. The frame must be freed on this
		// path too, or the live count at the end would be one too high.
		EXPECT_EQ(out_b->rnh_output(out_b, inettest::make_mbuf(frame, 0), 0), ENETDOWN);
		b.dev.ifd_ifflags &= ~0x1u;
	}
	EXPECT_EQ(ccc_findnh(a.unit.ifl_index), nullptr);
	EXPECT_EQ(sent.size(), 1u);
	// Six frames were offered in this test: one without a route, one under the short route, one
	// that crossed, two stopped at input and one stopped at output. Five were dropped and freed,
	// and capture freed the sixth.
	EXPECT_EQ(inettest::mbufs_live(), live);
}

TEST(Ccc, NextHopSharedForTheSameOutputAndDescriptor)
{
	port p("ge-0/0/3", 27);
	iff_config_req rq = request();
	ASSERT_EQ(ccc_ether_iffconfig(&p.unit, nullptr, 1, &rq, &p.fam, nullptr), 0);
	rnh *plain = family_nh(p.fam);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain->rnh_type, RNH_UNICAST);
	EXPECT_EQ(plain->rnh_iff, p.fam);
	EXPECT_TRUE(plain->rnh_kflags & RNHKF_REQUESTED);
	EXPECT_EQ(family_nh(p.fam), plain);
	// The descriptors differ in the label alone, so treating them as equal by operation or depth
	// would wrongly share a next hop.
	const tagt t1 = tagtest::desc(TAGOP_PUSH, {100}), t2 = tagtest::desc(TAGOP_PUSH, {200});
	rnh *tagged = family_nh(p.fam, &t1);
	ASSERT_NE(tagged, nullptr);
	EXPECT_EQ(ccc_of(p.fam)->ccc_nh, tagged) << "the untagged one replaced";
	EXPECT_TRUE(rnh_compare_tag(tagged, reinterpret_cast<const uint8_t *>(&t1)));
	EXPECT_EQ(family_nh(p.fam, &t1), tagged);
	// A route still holds the old one: it stays, detached, until let go.
	rnh_ref(tagged);
	// The extra reference is what makes it valid to read the old next hop after this request has
	// replaced it. Once it is released below, the pointer must not be used.
	rnh *other = family_nh(p.fam, &t2);
	ASSERT_NE(other, nullptr);
	EXPECT_NE(other, tagged);
	EXPECT_TRUE(tagged->rnh_kflags & RNHKF_DETACHED);
	EXPECT_EQ(tagged->rnh_output, ifoutput_discard);
	rnh_unref(tagged);
	// The tagged output drops the label word in front.
	sent.clear();
	// The word 0x00064140 holds label 100 in its top 20 bits, the bottom-of-stack bit and a TTL of
	// 64. The output goes through the next hop made for label 200, so the word is removed without
	// having to match.
	bytes labelled = {0x00, 0x06, 0x41, 0x40};
	labelled.insert(labelled.end(), frame.begin(), frame.end());
	ASSERT_EQ(other->rnh_output(other, inettest::make_mbuf(labelled, 0), 0), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].b, frame);
	// Bad requests.
	rnh *nh = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(ccc_nhrequest(p.fam, 0, RNH_RECEIVE, 0, nullptr, nullptr, &nh), EINVAL);
	// The pointer started as a non-null marker, so null here proves that a refused request writes
	// its result.
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(ccc_nhrequest(p.fam, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(ccc_of(p.fam)->ccc_nh, other) << "a refused request leaves the next hop";
}

TEST(Ccc, ConfigurationPerMedium)
{
	struct row {
		const char *what;
		int (*config)(ifl *, iff *, int, const iff_config_req *, iff **, void *);
		uint8_t encaps;
		uint8_t want_af;
		const iff_procs *procs;
	} rows[] = {
	    {"ATM", ccc_atm_iffconfig, 0, AF_CCC_RT, &ccc_atm_procs},
	    {"ATM, translational", ccc_atm_iffconfig, 35, AF_TCC_RT, &ccc_atm_procs},
	    {"ATM, translational 43", ccc_atm_iffconfig, 43, AF_TCC_RT, &ccc_atm_procs},
	    {"frame relay", ccc_fr_iffconfig, 0, AF_CCC_RT, &ccc_fr_procs},
	    {"frame relay, translational", ccc_fr_iffconfig, 71, AF_TCC_RT, &ccc_fr_procs},
	    {"Ethernet", ccc_ether_iffconfig, 27, AF_CCC_RT, &ccc_ether_procs},
	};
	for (const row &r : rows) {
		// The device name is the same for the whole table: the medium comes from the config
		// function called, and the encapsulation then picks the family byte, even over the
		// requested AF_CCC_RT.
		port p("at-1/0/0", r.encaps);
		iff_config_req rq = request();
		iff *f = nullptr;
		ASSERT_EQ(r.config(&p.unit, nullptr, 1, &rq, &f, nullptr), 0) << r.what;
		EXPECT_EQ(f->iff_af, r.want_af) << r.what;
		EXPECT_EQ(f->iff_proc, r.procs) << r.what;
		EXPECT_EQ(f->iff_proc->getrewrite(nullptr, 0, nullptr), 0) << r.what;
		// An unknown command is refused and leaves the family in place, since command 3 can still
		// remove it afterwards.
		EXPECT_EQ(r.config(&p.unit, f, 7, &rq, nullptr, nullptr), EOPNOTSUPP) << r.what;
		EXPECT_EQ(r.config(&p.unit, f, 3, nullptr, nullptr, nullptr), 0) << r.what;
		EXPECT_EQ(p.unit.ifl_families, nullptr) << r.what;
	}
}

TEST(Ccc, FrameRelayAddressBlockIsCheckedAndKept)
{
	port p("so-1/0/0");
	bytes block(CCC_ADDR_BLOCK, 0x5a);
	block[0] = CCC_ADDR_BLOCK;
	iff_config_req rq = request();
	rq.lladdr = block.data();
	rq.lladdr_len = uint16_t(block.size());
	iff *f = nullptr;
	ASSERT_EQ(ccc_fr_iffconfig(&p.unit, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_TRUE(ccc_of(f)->ccc_has_addr);
	EXPECT_EQ(bytes(ccc_of(f)->ccc_addr, ccc_of(f)->ccc_addr + CCC_ADDR_BLOCK), block);
	EXPECT_EQ(ccc_fr_iffconfig(&p.unit, f, 3, nullptr, nullptr, nullptr), 0);
	// The block states its own length in its first byte, and both lengths must be right. The first
	// pair has a good request length with 27 in the block, the second the reverse.
	for (auto [len, first] : {std::pair{28, 27}, std::pair{27, 28}}) {
		block[0] = uint8_t(first);
		rq.lladdr_len = uint16_t(len);
		EXPECT_EQ(ccc_fr_iffconfig(&p.unit, nullptr, 1, &rq, &f, nullptr), EINVAL);
		// Before the first failure f still held the removed family's address, so null shows that
		// the failing add cleared it.
		EXPECT_EQ(f, nullptr);
		EXPECT_EQ(p.unit.ifl_families, nullptr) << "nothing left behind";
	}
}

// A flag change reaches the circuit's next hops on ATM, not on Ethernet.
TEST(Ccc, FlagChangesPushedIntoTheCircuitExceptOnEthernet)
{
	for (bool ether : {false, true}) {
		auto config = ether ? ccc_ether_iffconfig : ccc_atm_iffconfig;
		port p("at-1/0/1", ether ? 27 : 0);
		iff_config_req rq = request();
		iff *f = nullptr;
		ASSERT_EQ(config(&p.unit, nullptr, 1, &rq, &f, nullptr), 0);
		// A hand-made next hop stands for the far end, so its fields are known before the change
		// and nothing but the flag push can alter them.
		rnh *circuit = rnh_alloc(sizeof(rnh));
		ASSERT_NE(circuit, nullptr);
		circuit->rnh_type = RNH_UNICAST;
		circuit->rnh_output = ccc_output;
		{
			xc_route r(p.unit.ifl_index, CCC_ROUTE_PLEN, circuit);
			// Set once the route exists, to give the change a known value to overwrite: ATM turns
			// it into AF_CCC_RT, Ethernet leaves it.
			circuit->rnh_af = AF_TAG_RT;
			rq.flags = 0x100;	// a configurable bit
			ASSERT_EQ(config(&p.unit, f, 2, &rq, nullptr, nullptr), 0);
			EXPECT_EQ(f->iff_flags & 0x100, 0x100u);
			EXPECT_EQ(circuit->rnh_af, ether ? AF_TAG_RT : AF_CCC_RT) << ether;
			EXPECT_EQ(circuit->rnh_iflidx, ether ? 0u : p.unit.ifl_index) << ether;
		}
		// The route is already gone with its block, so the next hop is detached when the table no
		// longer uses it.
		rnh_detach(circuit);
		EXPECT_EQ(ccc_nhchange(nullptr, nullptr), EINVAL);
		EXPECT_EQ(config(&p.unit, f, 3, nullptr, nullptr, nullptr), 0);
	}
}

// On ATM the family's next hop is also handed to the unit's first circuit;
// a unit without circuits still gets its next hop.
TEST(Ccc, AtmNextHopReachesTheFirstCircuit)
{
	// Static because a lambda stored in a plain function pointer cannot capture locals.
	static std::vector<std::pair<ifvc *, rnh *>> given;
	static const in_atm_module_ops atm = {.ifvc_set_nh = [](ifvc *vc, rnh *nh) {
		given.push_back({vc, nh});
	}};
	const in_atm_module_ops *saved = in_atm_module;
	in_atm_module = &atm;
	given.clear();
	port p("at-1/0/2");
	p.unit.ifl_flags |= 0x10;	// no circuit statistics
	iff_config_req rq = request();
	iff *f = nullptr;
	ASSERT_EQ(ccc_atm_iffconfig(&p.unit, nullptr, 1, &rq, &f, nullptr), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(ccc_atm_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_TRUE(given.empty());
	ifvc second = {}, first = {};
	// The higher-numbered circuit is added first, so picking by order of arrival would give the
	// wrong one.
	ifvc_add(&p.unit, &second, 0x00200040);
	ifvc_add(&p.unit, &first, 0x00100020);
	// A new descriptor forces a new next hop, and it is that one the circuit must receive.
	const tagt t = tagtest::desc(TAGOP_PUSH, {300});
	ASSERT_EQ(ccc_atm_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, &t, &nh), 0);
	ASSERT_EQ(given.size(), 1u);
	EXPECT_EQ(given[0].first, &first) << "the lowest-numbered circuit";
	EXPECT_EQ(given[0].second, nh);
	EXPECT_EQ(ccc_atm_nhrequest(f, 0, RNH_REJECT, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(given.size(), 1u) << "a refused request hands nothing on";
	// The circuits live on the stack and are linked into the unit, so they are unlinked before the
	// family and the port go.
	ifvc_remove(&first);
	ifvc_remove(&second);
	EXPECT_EQ(ccc_atm_iffconfig(&p.unit, f, 3, nullptr, nullptr, nullptr), 0);
	in_atm_module = saved;
}

} // namespace
} // namespace ccctest
