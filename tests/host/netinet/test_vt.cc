// IPv4 on virtual-tunnel units: the family takes the device's MTU and
// its one next hop at add, a failed next hop leaves the family without
// one, changes replace the flag words whole and leave the MTU, and the
// engines get no rewrite.

#include "inet_fixture.h"

#include "machine/early_alloc.h"
#include "net/if_fambind.h"
#include "net/if_tunnel.h"
#include "net/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/in_vt.h"
#include "netinet/media/in_media.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"

namespace vt_t {
namespace {

using namespace kernel;
using inettest::make_ipv4_table;

constexpr uint16_t TABLE = 94;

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
	iff_config_req request(uint64_t flags = 0) const
	{
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		rq.rtbindex = TABLE;
		rq.flags = flags;
		return rq;
	}
	static rnh *family_nh(iff *f) { return reinterpret_cast<in_iff *>(f)->ii_nh; }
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
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		device_mtu(w.dev_mtu);
		iff_config_req rq = request();
		rq.mtu = 1400;	// the request's MTU is not the family's
		iff *f = nullptr;
		ASSERT_EQ(in_vt_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(unit.ifl_families, f);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		rnh *nh = family_nh(f);
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
		EXPECT_EQ(nh->rnh_iff, f);
		EXPECT_EQ(nh->rnh_output, discard_output);
		// Requests share the family's next hop; a non-zero byte argument
		// is refused, other types get none.
		rnh *got = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &got), 0);
		EXPECT_EQ(got, nh);
		rnh_unref(got);
		EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &got), EINVAL);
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
		ASSERT_EQ(in_vt_iffconfig(&unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		ASSERT_EQ(in_vt_iffconfig(&unit, f, 3, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(unit.ifl_families, nullptr);
	}
	iff_config_req rq = request();
	rq.af = AF_INET6_RT;
	iff *f = nullptr;
	EXPECT_EQ(in_vt_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	rq.af = AF_INET_RT;
	EXPECT_EQ(in_vt_iffconfig(&unit, nullptr, 4, &rq, &f, nullptr), EOPNOTSUPP);
	EXPECT_EQ(unit.ifl_families, nullptr);
}

// Memory running out at each allocation in turn: either the add is
// refused and leaves nothing, or it succeeds, perhaps without a next
// hop, which a later request then makes.
TEST_F(Vt, AddUnderMemoryShortage)
{
	device_mtu(1500);
	bool without_nh = false, refused = false;
	for (long n = 0; n < 64; n++) {
		iff_config_req rq = request();
		iff *f = nullptr;
		host_malloc_fail_after(n);
		const int e = in_vt_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr);
		host_malloc_fail_after(-1);
		if (e != 0) {
			EXPECT_EQ(e, ENOMEM);
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(unit.ifl_families, nullptr);
			refused = true;
			continue;
		}
		ASSERT_NE(f, nullptr);
		if (family_nh(f) == nullptr) {
			without_nh = true;
			rnh *got = nullptr;
			ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &got), 0);
			ASSERT_NE(got, nullptr);
			EXPECT_EQ(family_nh(f), got);
			rnh_unref(got);
		}
		const bool whole = family_nh(f) != nullptr && !without_nh;
		ASSERT_EQ(in_vt_iffconfig(&unit, f, 3, &rq, nullptr, nullptr), 0);
		if (whole || (without_nh && refused))
			break;
	}
	EXPECT_TRUE(refused);
	EXPECT_TRUE(without_nh);
}

// A change replaces the flag words with the request's masked words
// whole: bits the family had are not kept (the primary mark, 0x80, is the
// election's, not the request's).
TEST_F(Vt, ChangeReplacesTheFlagsWhole)
{
	device_mtu(1500);
	iff_config_req rq = request(0x3);
	iff *f = nullptr;
	ASSERT_EQ(in_vt_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_EQ(f->iff_flags & 0x7f, 0x3u);
	struct row {
		uint64_t requested, stored;
	} rows[] = {{0x10, 0x10}, {0x8, 0x8}, {0x4, 0x0}, {0x9, 0x9}};
	for (const row &w : rows) {
		SCOPED_TRACE(w.requested);
		rq.flags = w.requested;
		ASSERT_EQ(in_vt_iffconfig(&unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_flags & 0x7f, w.stored);
	}
	ASSERT_EQ(in_vt_iffconfig(&unit, f, 3, &rq, nullptr, nullptr), 0);
}

} // namespace
} // namespace vt_t
