// IPv4 and IPv6 on virtual-tunnel units: the family takes the device's
// MTU and its one next hop at add, a failed next hop leaves the family
// without one, changes replace the flag words whole and leave the MTU,
// and the engines get no rewrite.

#include <string>

#include "inet_fixture.h"
#include "../nettag/tag_fixture.h"

#include "machine/early_alloc.h"
#include "net/if_fambind.h"
#include "net/tunnel/if_tunnel.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/in_vt.h"
#include "netinet/media/in_media.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_vt.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_tunnel.h"
#include "nettag/tag_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"

namespace vt_t {
namespace {

using namespace kernel;
using inettest::make_ipv4_table;

constexpr uint16_t TABLE = 94;

// The two bindings and where each keeps its family's next hop.
struct binding {
	const char *name;
	uint8_t af;
	iff_config_fn fn;
	rnh *(*nh)(iff *f);
} const bindings[] = {
	{"IPv4", AF_INET_RT, in_vt_iffconfig,
	    [](iff *f) { return reinterpret_cast<in_iff *>(f)->ii_nh; }},
	{"IPv6", AF_INET6_RT, in6_vt_iffconfig, [](iff *f) { return in6_iff_of(f)->i6_nh; }},
};

struct Vt : ::testing::Test {
	static rtb *t;
	static void SetUpTestSuite() { t = make_ipv4_table(TABLE, "vt"); }
	ifd dev = {};
	ifl unit = {};
	uint8_t media[16] = {};

	Vt()
	{
		std::strcpy(dev.ifd_name, "vt-1/0/0");
		dev.ifd_fpc = 1;
		dev.ifd_media_rec = media;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}
	~Vt() override
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	void device_mtu(uint32_t mtu) { std::memcpy(media + 8, &mtu, 4); }
	iff_config_req request(const binding &b, uint64_t flags = 0) const
	{
		iff_config_req rq = {};
		rq.af = b.af;
		rq.rtbindex = TABLE;
		rq.flags = flags;
		return rq;
	}
};
rtb *Vt::t;

TEST_F(Vt, FamilyTakesTheDeviceMtuAndItsNextHop)
{
	struct row {
		const char *name;
		uint32_t dev_mtu, family_mtu;
	} rows[] = {
		{"a device MTU", 9192, 9192},
		{"none given: no limit", 0, IF_TUNNEL_NO_MTU},
	};
	for (const binding &b : bindings) {
		for (const row &w : rows) {
			SCOPED_TRACE(std::string(b.name) + ": " + w.name);
			device_mtu(w.dev_mtu);
			iff_config_req rq = request(b);
			rq.mtu = 1400;	// the request's MTU is not the family's
			iff *f = nullptr;
			ASSERT_EQ(b.fn(&unit, nullptr, 1, &rq, &f, nullptr), 0);
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(unit.ifl_families, f);
			EXPECT_EQ(f->iff_mtu, w.family_mtu);
			rnh *nh = b.nh(f);
			ASSERT_NE(nh, nullptr);
			EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
			EXPECT_EQ(nh->rnh_iff, f);
			EXPECT_EQ(nh->rnh_output, discard_output);
			// Requests share the family's next hop (the route layer's too,
			// operation 1); another operation is refused, other types get none.
			rnh *got = nullptr;
			ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &got), 0);
			EXPECT_EQ(got, nh);
			rnh_unref(got);
			ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &got), 0);
			EXPECT_EQ(got, nh);
			rnh_unref(got);
			EXPECT_EQ(f->iff_proc->nh_request(f, 2, RNH_UNICAST, 0, nullptr, nullptr, &got), EINVAL);
			EXPECT_EQ(got, nullptr);
			ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_INDEXED, 0, nullptr, nullptr, &got), 0);
			EXPECT_EQ(got, nullptr);
			EXPECT_EQ(vpn_tun_nh_alloc(f, 0, RNH_INDEXED, &got), EINVAL);
			EXPECT_EQ(got, nullptr);
			// No rewrite on any path, the out pointer cleared.
			for (int path = 0; path < 4; path++) {
				const uint8_t *out = reinterpret_cast<const uint8_t *>(&rq);
				EXPECT_EQ(f->iff_proc->getrewrite(nh, path, &out), 0);
				EXPECT_EQ(out, nullptr);
			}
			// The device's MTU moving later leaves the family's.
			device_mtu(1280);
			ASSERT_EQ(b.fn(&unit, f, 2, &rq, nullptr, nullptr), 0);
			EXPECT_EQ(f->iff_mtu, w.family_mtu);
			// A second family of the other kind on the same unit has a next
			// hop of its own.
			const binding &other = &b == &bindings[0] ? bindings[1] : bindings[0];
			iff_config_req orq = request(other);
			iff *g = nullptr;
			ASSERT_EQ(other.fn(&unit, nullptr, 1, &orq, &g, nullptr), 0);
			ASSERT_NE(other.nh(g), nullptr);
			EXPECT_NE(other.nh(g), nh);
			EXPECT_EQ(other.nh(g)->rnh_af, other.af);
			EXPECT_EQ(nh->rnh_af, b.af);
			ASSERT_EQ(other.fn(&unit, g, 3, &orq, nullptr, nullptr), 0);
			ASSERT_EQ(b.fn(&unit, f, 3, &rq, nullptr, nullptr), 0);
			EXPECT_EQ(unit.ifl_families, nullptr);
		}
	}
	// Each binding takes only its own family's requests.
	for (const binding &b : bindings) {
		iff_config_req rq = request(b);
		rq.af = b.af == AF_INET_RT ? AF_INET6_RT : AF_INET_RT;
		iff *f = nullptr;
		EXPECT_EQ(b.fn(&unit, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT) << b.name;
		rq.af = b.af;
		EXPECT_EQ(b.fn(&unit, nullptr, 4, &rq, &f, nullptr), EOPNOTSUPP) << b.name;
		EXPECT_EQ(unit.ifl_families, nullptr);
	}
}

// Memory running out at each allocation in turn: either the add is
// refused and leaves nothing, or it succeeds, perhaps without a next
// hop, which a later request then makes.
TEST_F(Vt, AddUnderMemoryShortage)
{
	device_mtu(1500);
	for (const binding &b : bindings) {
		SCOPED_TRACE(b.name);
		bool without_nh = false, refused = false;
		for (long n = 0; n < 64; n++) {
			iff_config_req rq = request(b);
			iff *f = nullptr;
			host_malloc_fail_after(n);
			const int e = b.fn(&unit, nullptr, 1, &rq, &f, nullptr);
			host_malloc_fail_after(-1);
			if (e != 0) {
				EXPECT_EQ(e, ENOMEM);
				EXPECT_EQ(f, nullptr);
				EXPECT_EQ(unit.ifl_families, nullptr);
				refused = true;
				continue;
			}
			ASSERT_NE(f, nullptr);
			if (b.nh(f) == nullptr) {
				without_nh = true;
				rnh *got = nullptr;
				ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr,
				    &got), 0);
				ASSERT_NE(got, nullptr);
				EXPECT_EQ(b.nh(f), got);
				rnh_unref(got);
			}
			const bool whole = b.nh(f) != nullptr && !without_nh;
			ASSERT_EQ(b.fn(&unit, f, 3, &rq, nullptr, nullptr), 0);
			if (whole || (without_nh && refused))
				break;
		}
		EXPECT_TRUE(refused);
		EXPECT_TRUE(without_nh);
	}
}

// A change replaces the flag words with the request's masked words
// whole: bits the family had are not kept (the primary mark, 0x80, is the
// election's, not the request's).
TEST_F(Vt, ChangeReplacesTheFlagsWhole)
{
	device_mtu(1500);
	for (const binding &b : bindings) {
		SCOPED_TRACE(b.name);
		iff_config_req rq = request(b, 0x3);
		iff *f = nullptr;
		ASSERT_EQ(b.fn(&unit, nullptr, 1, &rq, &f, nullptr), 0);
		EXPECT_EQ(f->iff_flags & 0x7f, 0x3u);
		// held: a bit the family took on its own (0x4 is not a
		// requested one), gone after the change all the same.
		struct row {
			uint64_t held, requested, stored;
		} rows[] = {{0, 0x10, 0x10}, {0, 0x8, 0x8}, {0, 0x4, 0x0}, {0x4, 0x9, 0x9},
		    {0x4, 0x8, 0x8}};
		for (const row &w : rows) {
			SCOPED_TRACE(w.requested);
			f->iff_flags |= w.held;
			rq.flags = w.requested;
			ASSERT_EQ(b.fn(&unit, f, 2, &rq, nullptr, nullptr), 0);
			EXPECT_EQ(f->iff_flags & 0x7f, w.stored);
		}
		ASSERT_EQ(b.fn(&unit, f, 3, &rq, nullptr, nullptr), 0);
	}
}

// The device's family request goes to the binding of the family it
// names; a family nothing binds is refused (43), no request 22.
TEST_F(Vt, DeviceRequestsGoToTheirFamilysBinding)
{
	for (const binding &b : bindings)
		ASSERT_EQ(iff_binding_register(IFF_LINK_VT, b.af, b.fn), 0);
	device_mtu(1500);
	struct row {
		const char *name;
		uint8_t af;
		int result;
	} rows[] = {
		{"IPv4", AF_INET_RT, 0},
		{"IPv6", AF_INET6_RT, 0},
		{"MPLS, not bound", 37, EPROTONOSUPPORT},
		{"VPLS, not bound", 50, EPROTONOSUPPORT},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff_req rq = {};
		rq.af = w.af;
		rq.rtbindex = TABLE;
		iff *f = reinterpret_cast<iff *>(1);
		ASSERT_EQ(vpn_tun_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), w.result);
		if (w.result != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(unit.ifl_families, nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_af, w.af);
		EXPECT_EQ(f->iff_mtu, 1500u);
		EXPECT_EQ(f->iff_proc->getrewrite, vpn_tun_getrewrite);
		ASSERT_EQ(vpn_tun_iffconfig(&unit, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(unit.ifl_families, nullptr);
	}
	iff *f = nullptr;
	EXPECT_EQ(vpn_tun_iffconfig(&unit, nullptr, 1, nullptr, &f, nullptr), EINVAL);
}

// A family's labelled next hops: only the pops toward the customer, from
// the family's own next hop, with a discard output (the service on the
// engine sends), gone with the family.
TEST_F(Vt, LabelledNextHopsOnlyPopTowardTheCustomer)
{
	tagtest::labels_on labels;
	tagtest::mpls_family mpls(&unit);
	const tagt push = tagtest::desc(TAGOP_PUSH, {300}), pop = tagtest::desc(TAGOP_POP);
	device_mtu(1500);
	for (const binding &b : bindings) {
		SCOPED_TRACE(b.name);
		iff_config_req rq = request(b);
		iff *f = nullptr;
		ASSERT_EQ(b.fn(&unit, nullptr, 1, &rq, &f, nullptr), 0);
		rnh *twin = reinterpret_cast<rnh *>(1);
		EXPECT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &push, &twin),
		    EOPNOTSUPP);
		EXPECT_EQ(twin, nullptr);
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
		ASSERT_NE(twin, nullptr);
		EXPECT_NE(twin, b.nh(f));
		EXPECT_EQ(tag_ipnhfind(twin), b.nh(f));
		EXPECT_EQ(twin->rnh_output, discard_output);
		const uint32_t parent = b.nh(f)->rnh_index;
		EXPECT_EQ(tagtest::entries_of(parent).size(), 1u);
		ASSERT_EQ(b.fn(&unit, f, 3, &rq, nullptr, nullptr), 0);
		EXPECT_TRUE(tagtest::entries_of(parent).empty()) << "gone with the family";
	}
}

// The MPLS family through the device: the device's MTU whatever the
// request asks, never changed (45, the family as it was); its next-hop
// requests take the IPv4 family's labelled next hops, pops toward the
// customer only, and none without an IPv4 family (22).
TEST_F(Vt, MplsFamilyTakesTheDeviceMtuAndIsNeverChanged)
{
	ASSERT_EQ(iff_binding_register(IFF_LINK_VT, AF_TAG_RT, tag_vt_iffconfig), 0);
	tagtest::labels_on labels;
	const tagt push = tagtest::desc(TAGOP_PUSH, {300}), pop = tagtest::desc(TAGOP_POP);
	device_mtu(9192);
	iff_req rq = {};
	rq.af = AF_TAG_RT;
	rq.rtbindex = TABLE;
	rq.mtu = 1400;
	iff *f = nullptr;
	ASSERT_EQ(vpn_tun_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_af, AF_TAG_RT);
	EXPECT_EQ(f->iff_proc, &tag_vt_procs);
	EXPECT_EQ(f->iff_mtu, 9192u);
	const uint64_t flags = f->iff_flags;
	rq.mtu = 1300;
	rq.flags = 0x800;
	EXPECT_EQ(vpn_tun_iffconfig(&unit, f, 2, &rq, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(f->iff_mtu, 9192u);
	EXPECT_EQ(f->iff_flags, flags);
	rnh *twin = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &pop, &twin), EINVAL);
	EXPECT_EQ(twin, nullptr);
	iff_config_req inet_rq = request(bindings[0]);
	iff *inet = nullptr;
	ASSERT_EQ(in_vt_iffconfig(&unit, nullptr, 1, &inet_rq, &inet, nullptr), 0);
	EXPECT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &push, &twin), EOPNOTSUPP);
	EXPECT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &twin),
	    EOPNOTSUPP) << "a request without labels";
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
	ASSERT_NE(twin, nullptr);
	EXPECT_EQ(tag_ipnhfind(twin), bindings[0].nh(inet));
	EXPECT_EQ(twin->rnh_output, discard_output);
	const uint8_t *rw = reinterpret_cast<const uint8_t *>(&rq);
	EXPECT_EQ(f->iff_proc->getrewrite(twin, 2, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	rnh_unref(twin);
	ASSERT_EQ(vpn_tun_iffconfig(&unit, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(iff_find(&unit, AF_TAG_RT), nullptr);
	ASSERT_EQ(in_vt_iffconfig(&unit, inet, 3, &inet_rq, nullptr, nullptr), 0);
	EXPECT_EQ(unit.ifl_families, nullptr);
	ASSERT_EQ(iff_binding_register(IFF_LINK_VT, AF_TAG_RT, nullptr), 0);
}

} // namespace
} // namespace vt_t
