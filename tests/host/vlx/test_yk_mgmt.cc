// The management port's switch by the environment and the cluster mode,
// and the MAC requests written to hw.re.qoltrex_fxp_macaddr.

#include <string>
#include <vector>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "vlx/vlx_yk_mgmt.h"
#include "vlx_fixture.h"

namespace vlxtest {
namespace {

std::vector<vlx_fxp_mac_req> seen;
int setter_answer;

int
record_setter(const vlx_fxp_mac_req *r)
{
	seen.push_back(*r);
	return setter_answer;
}

int
other_setter(const vlx_fxp_mac_req *)
{
	return EIO;
}

struct YkMgmt : VlxTest {
	int32_t saved_type = vlx_re_type;
	void SetUp() override
	{
		VlxTest::SetUp();
		static bool up;
		if (!up)
			cninit();
		up = true;
		if (!dynamic_kenv)
			init_dynamic_kenv(nullptr);
		vlx_fxp_mac_reset();
		seen.clear();
		setter_answer = 0;
		host_console_clear();
	}
	void TearDown() override
	{
		vlx_re_type = saved_type;
		kernel::unsetenv("enable_management_port");
		vlx_fxp_mac_reset();
		VlxTest::TearDown();
	}
	static int write(const vlx_fxp_mac_req &r, size_t len = sizeof(vlx_fxp_mac_req))
	{
		return set_int("hw.re.qoltrex_fxp_macaddr", &r, len);
	}
};

TEST_F(YkMgmt, TheEnvironmentSwitchesThePortOnlyForExactlyOne)
{
	struct Case {
		const char *value;	// null: unset
		bool cluster;
		int recorded;
		bool used;
	} cases[] = {
	    {nullptr, false, 0, false}, {"1", false, 1, true},   {"01", false, 1, true},
	    {"0x1", false, 1, true},    {"1x", false, 0, false}, {"2", false, 0, false},
	    {"0", false, 0, false},     {"", false, 0, false},   {" 1 ", false, 0, false},
	    {nullptr, true, 0, true},   {"2", true, 0, true},    {"1", true, 1, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
		if (c.value != nullptr)
			ASSERT_EQ(setenv("enable_management_port", c.value), 0);
		else
			kernel::unsetenv("enable_management_port");
		mcluster_context.mc_cluster = c.cluster ? 1 : 0;
		EXPECT_EQ(qoltrex_mgmt_port_driver_enabled(), c.used);
		int v = -1;
		size_t len = sizeof(v);
		ASSERT_EQ(get("hw.re.qoltrex_mgmt_port_enabled", &v, &len), 0);
		EXPECT_EQ(v, c.recorded);
	}
	int one = 1;
	EXPECT_NE(set_int("hw.re.qoltrex_mgmt_port_enabled", &one, sizeof(one)), 0)
	    << "the node is read-only";
}

TEST_F(YkMgmt, MacRequestsReachTheSetterOnlyOnYukonEngines)
{
	const uint8_t mac[6] = {0x00, 0x1b, 0xc0, 0x01, 0x02, 0x03};
	const uint8_t zero[6] = {};
	struct Case {
		int32_t re_type;
		const uint8_t *addr;
		bool registered;
		int answer;
		int expect;
		bool reaches;
	} cases[] = {
	    {13, mac, true, 0, 0, true},      {14, mac, true, 0, 0, true},
	    {14, mac, true, EINVAL, EINVAL, true},
	    {13, zero, true, 0, EINVAL, false}, {7, zero, true, 0, EINVAL, false},
	    {7, mac, true, EINVAL, 0, false},   {13, mac, false, 0, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.re_type);
		vlx_fxp_mac_reset();
		seen.clear();
		if (c.registered)
			qoltrex_register_set_fxp_mac_driver_fn(record_setter);
		setter_answer = c.answer;
		vlx_re_type = c.re_type;
		vlx_fxp_mac_req r{};
		r.index = 2;
		std::memcpy(r.addr, c.addr, 6);
		EXPECT_EQ(write(r), c.expect);
		ASSERT_EQ(seen.size(), c.reaches ? 1u : 0u);
		if (c.reaches) {
			EXPECT_EQ(seen[0].index, 2);
			EXPECT_EQ(std::memcmp(seen[0].addr, mac, 6), 0);
		}
	}
}

TEST_F(YkMgmt, AShortRequestIsRefused)
{
	vlx_re_type = 13;
	qoltrex_register_set_fxp_mac_driver_fn(record_setter);
	vlx_fxp_mac_req r{1, {0, 1, 2, 3, 4, 5}};
	EXPECT_NE(write(r, 4), 0);
	EXPECT_TRUE(seen.empty());
}

TEST_F(YkMgmt, TheFirstSetterRegisteredStays)
{
	vlx_re_type = 14;
	qoltrex_register_set_fxp_mac_driver_fn(record_setter);
	EXPECT_EQ(std::string(host_console_text()), "");
	qoltrex_register_set_fxp_mac_driver_fn(other_setter);
	EXPECT_EQ(std::string(host_console_text()),
	    "qoltrex_register_set_fxp_mac_driver_fn: The set fxp port mac function is already"
	    "                registered\n");
	vlx_fxp_mac_req r{1, {0, 1, 2, 3, 4, 5}};
	EXPECT_EQ(write(r), 0) << "the second setter would answer EIO";
	EXPECT_EQ(seen.size(), 1u);
}

} // namespace
} // namespace vlxtest
