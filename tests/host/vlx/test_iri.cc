// Internal addresses and host names from chassis and slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/errno.h"
#include "sys/sysctl.h"
#include "vlx/vlx_iri.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"

using namespace kernel;

namespace {

std::string
dotted(uint32_t a)
{
	if (a == 0)
		return "none";
	const auto *b = reinterpret_cast<const uint8_t *>(&a);
	return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
	    std::to_string(b[3]);
}

struct LccChassis {
	int32_t saved = vlx_router_max_lcc_slots;
	LccChassis() { vlx_router_max_lcc_slots = 4; }
	~LccChassis() { vlx_router_max_lcc_slots = saved; }
};

} // namespace

TEST(Iri, AddressesByChassisAndSlot)
{
	LccChassis lcc;
	const struct {
		uint32_t chassis, slot;
		int other;
		const char *want;
	} rows[] = {
		{0, 0, 0, "10.0.0.4"}, {0, 1, 0, "10.0.0.5"}, {0, 0, 1, "10.0.0.5"},
		{16, 1, 0, "10.16.0.5"}, {4, 0, 0, "10.4.0.4"}, {5, 0, 0, "none"},
		{0, 2, 0, "none"}, {17, 0, 0, "none"},
	};
	for (auto &r : rows)
		EXPECT_EQ(dotted(iri_ipv4addr_local(r.chassis, r.slot, r.other)), r.want)
		    << r.chassis << "/" << r.slot;
	EXPECT_EQ(dotted(iri_ipv4addr_scc_re0()), "10.16.0.4");
	EXPECT_EQ(dotted(iri_ipv4addr_chassis_re1(2)), "10.2.0.5");
	vlx_re_slotid = 1;
	EXPECT_EQ(dotted(iri_ipv4addr_my_re()), "10.0.0.5");
	vlx_re_slotid = 0;
}

// The TNP address of the engine itself follows its slot, and names the
// internal address that iri_ipaddr_from_tnp gives back for it.
TEST(Iri, OwnTnpAddressBySlot)
{
	const struct {
		int32_t slot;
		uint32_t want;
	} rows[] = {{0, 4}, {1, 5}, {2, 0}, {-1, 0}};
	for (auto &r : rows) {
		vlx_re_slotid = r.slot;
		EXPECT_EQ(iri_tnp_addr_my_re(), r.want) << r.slot;
		if (r.want != 0) {
			uint32_t a;
			ASSERT_EQ(iri_ipaddr_from_tnp(0, iri_tnp_addr_my_re(), 2,
			    reinterpret_cast<uint8_t *>(&a)), 1);
			EXPECT_EQ(a, iri_ipv4addr_my_re());
		}
	}
	vlx_re_slotid = 0;
}

TEST(Iri, AddressesFromTnp)
{
	uint8_t a[16];
	ASSERT_EQ(iri_ipaddr_from_tnp(16, 0x12345, 2, a), 1);
	EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{10, 16, 0x23, 0x45}));
	ASSERT_EQ(iri_ipaddr_from_tnp(0, 0x0105, 28, a), 1);
	const uint8_t v6[16] = {0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 1, 5};
	EXPECT_EQ(std::memcmp(a, v6, 16), 0);
	EXPECT_EQ(iri_ipaddr_from_tnp(3, 1, 2, a), 0) << "no line-card chassis here";
	EXPECT_EQ(iri_ipaddr_from_tnp(0, 1, 7, a), 0);
}

TEST(Iri, HostNames)
{
	LccChassis lcc;
	char buf[16];
	const struct {
		uint32_t chassis, slot;
		int error;
		const char *name;
	} rows[] = {{0, 0, 0, "re0"}, {16, 1, 0, "scc-re1"}, {1, 1, 0, "lcc0-re1"}, {4, 0, 0, "lcc3-re0"},
	    {5, 0, EINVAL, nullptr}, {0, 2, EINVAL, nullptr}};
	for (auto &r : rows) {
		EXPECT_EQ(vlhost_sys_hostname_form(buf, sizeof(buf), r.chassis, r.slot), r.error);
		if (r.name != nullptr)
			EXPECT_STREQ(buf, r.name);
	}
	EXPECT_EQ(vlhost_sys_hostname_form(buf, 7, 16, 1), ENOMEM);
	EXPECT_EQ(vlhost_sys_hostname_form(nullptr, 8, 0, 0), EINVAL);
	EXPECT_EQ(vlx_sethostname(16, 0), 0);
	EXPECT_STREQ(vlx_hostname, "scc-re0");
}

// The chassis's MAC block is kept as written, whole records only.
TEST(Iri, ChassisMacAddressesAreKeptWhole)
{
	const i2c_macaddr_ block = {{0x00, 0x1d, 0xb5, 0x40, 0x10, 0x00}, 64};
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.chassis.macaddrs", nullptr, nullptr, &block,
	    sizeof(block), nullptr, 0), 0);
	i2c_macaddr_ got = {};
	size_t len = sizeof(got);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.chassis.macaddrs", &got, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(len, sizeof(got));
	EXPECT_EQ(std::memcmp(&got, &block, sizeof(got)), 0);
	EXPECT_EQ(got.count, 64);
	const uint8_t part[5] = {1, 2, 3, 4, 5};
	EXPECT_NE(kernel_sysctlbyname(nullptr, "hw.chassis.macaddrs", nullptr, nullptr, part,
	    sizeof(part), nullptr, 0), 0) << "a short record";
	EXPECT_EQ(std::memcmp(&vlx_chassis_macaddrs, &block, sizeof(block)), 0) << "unchanged";
	vlx_chassis_macaddrs = {};
}
