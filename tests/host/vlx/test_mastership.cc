// Mastership through hw.re.mastership on an engine with two internal
// ports carrying TNP address 4: the chassis-server address and its local
// entries on both ports, the relinquish timer the daemon's confirmations
// re-arm, giving mastership up by request, by silence and at shutdown,
// the refusals, the alive interval, the product's hooks and the branch
// router's TNP switch on lo0.

#include "vlx_fixture.h"

#include <string>
#include <vector>

#include "dev/smbus/smb_ctlr.h"
#include "machine/host_console.h"
#include "net/ether/if_ether.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/userret_work.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_prodinfo.h"

namespace vlxtest {
namespace {

constexpr uint32_t OWN = 4;
constexpr uint32_t CHASSIS = 2;
constexpr uint32_t SERVER = (CHASSIS << 24) | 1;

// An internal port: a device, its unit 0 and a TNP family holding OWN.
struct port {
	ifd dev = {};
	ifl unit = {};
	sockaddr_dl sdl = {};
	iff *fam = nullptr;
	uint8_t mac[6];
	port(const char *name, uint8_t last)
	    : mac{0x02, 0, 0x01, 0, 0, last}
	{
		std::strcpy(dev.ifd_name, name);
		ether_sdl_init(&sdl, mac);
		dev.ifd_lladdr = &sdl;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		EXPECT_EQ(tnp_ether_iffconfig(&unit, nullptr, 1, 1500, 0, 0, 0, &fam), 0);
		EXPECT_EQ(tnp_ifarequest(fam, 1, OWN, 32, 0), 0);
	}
};

std::vector<int> mastership_switchovers;
void
record_mastership_switchover(int to_master)
{
	mastership_switchovers.push_back(to_master);
}

int
write_mastership(int v)
{
	return set_int("hw.re.mastership", &v, sizeof(v));
}

int
read_int(const char *name)
{
	int v = -7;
	size_t len = sizeof(v);
	EXPECT_EQ(get(name, &v, &len), 0) << name;
	return v;
}

std::string
console()
{
	return host_console_text();
}

struct Mastership : VlxTest {
	static inline port *a, *b;

	void SetUp() override
	{
		VlxTest::SetUp();
		static bool up;
		if (!up) {
			cninit();
			a = new port("fxp1", 4);
			b = new port("fxp2", 5);
		}
		up = true;
		tnp_chassis_id = CHASSIS;
		tnp_master_re = 0;
		vlx_update_system_state();
		tnp_addr_chassis_server = 0;
		mastership_switchovers.clear();
		kvr_switchover_callback = record_mastership_switchover;
		host_console_clear();
	}
	void TearDown() override
	{
		mastership_relinquish_work(0);
		vlx_rebooting = 0;
		vlx_switchover_on_failure = 0;
		vlx_product_type = 0;
		vlx_product_simulation = 0;
		tnp_addr_chassis_server = 0;
		VlxTest::TearDown();
	}

	static int server_entries()
	{
		int n = 0;
		for (const tnp_neighbor &e : tnp_neighbor_table)
			n += e.address == SERVER;
		return n;
	}
	static void expect_server_on(port *p)
	{
		tnp_neighbor *nb = tnp_neighbor_lookup(SERVER, &p->unit);
		ASSERT_NE(nb, nullptr) << p->dev.ifd_name;
		EXPECT_EQ(nb->local, 1);
		EXPECT_EQ(nb->preference, 1) << "the family's flag bit 0 is clear";
		EXPECT_EQ(nb->mtu, tnp_neighbor_lookup(OWN, &p->unit)->mtu);
		EXPECT_EQ(std::memcmp(nb->linkhdr, p->mac, 6), 0) << "the port's own address";
	}
	static int relinquish_in() { return mastership_relinquish_callout.c_time - ticks; }
};

TEST_F(Mastership, ConfirmedMastershipLastsUntilTheDaemonFallsSilent)
{
	EXPECT_EQ(write_mastership(20), 0);
	EXPECT_EQ(tnp_master_re, 1);
	EXPECT_EQ(read_int("hw.re.mastership"), 1);
	EXPECT_EQ(vlx_cap_p->is_master, 1);
	EXPECT_EQ(tnp_addr_chassis_server, SERVER);
	EXPECT_EQ(server_entries(), 2);
	expect_server_on(a);
	expect_server_on(b);
	EXPECT_EQ(mastership_switchovers, std::vector<int>{1});
	EXPECT_NE(console().find("mastership: routing engine 0 becoming master\n"), std::string::npos);
	EXPECT_NE(console().find("setting server address to 33554433\n"), std::string::npos);
	ASSERT_TRUE(callout_pending(&mastership_relinquish_callout));
	EXPECT_EQ(relinquish_in(), 20 * hz);
	ASSERT_TRUE(callout_pending(&mastership_refresh_callout));
	EXPECT_EQ(mastership_refresh_callout.c_time - ticks, 5 * hz);

	// A confirmation ten seconds on re-arms the full period.
	ticks = ticks + 10 * hz;
	EXPECT_EQ(write_mastership(20), 0);
	EXPECT_EQ(relinquish_in(), 20 * hz);
	EXPECT_EQ(server_entries(), 2) << "no second set of entries";
	EXPECT_EQ(mastership_switchovers, std::vector<int>{1});

	// Silence: the timer asks, the return to user mode gives up.
	mastership_relinquish_callout.c_func(mastership_relinquish_callout.c_arg);
	EXPECT_EQ(vlx_timo_master_relinquish, 1);
	EXPECT_EQ(vlx_timo_master_relinquish_reason, RLNQ_KEEPALIVE);
	mastership_relinquish(RLNQ_SHUTDOWN);
	EXPECT_EQ(vlx_timo_master_relinquish_reason, RLNQ_KEEPALIVE) << "the first reason stays";
	host_console_clear();
	mastership_relinquish_work(0);
	EXPECT_NE(console().find(
	    "mastership: routing engine 0 relinquishing as master: unknown reason\n"),
	    std::string::npos) << console();
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(vlx_cap_p->is_master, 0);
	EXPECT_EQ(tnp_addr_chassis_server, 0u);
	EXPECT_EQ(server_entries(), 0);
	EXPECT_EQ(mastership_switchovers, (std::vector<int>{1, 0}));
	EXPECT_FALSE(callout_pending(&mastership_relinquish_callout));
	EXPECT_FALSE(callout_pending(&mastership_refresh_callout));
	EXPECT_EQ(vlx_timo_master_relinquish, 0);
	// The own entries are untouched.
	EXPECT_NE(tnp_neighbor_lookup(OWN, &a->unit), nullptr);
	EXPECT_NE(tnp_neighbor_lookup(OWN, &b->unit), nullptr);
}

TEST_F(Mastership, BackupOnRequestAndTheReasonTexts)
{
	ASSERT_EQ(write_mastership(1), 0);
	EXPECT_EQ(relinquish_in(), 1) << "a plain 1 holds for one tick";
	ASSERT_EQ(write_mastership(0), 0);
	EXPECT_NE(console().find("relinquishing as master: voluntarily requested\n"),
	    std::string::npos) << console();
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(server_entries(), 0);
	EXPECT_EQ(write_mastership(0), 0) << "already backup";

	// After a disk failure asked for the switchover the same request reads
	// as a component failure, and mastership cannot be taken back.
	ASSERT_EQ(write_mastership(30), 0);
	vlx_switchover_on_failure = 1;
	host_console_clear();
	ASSERT_EQ(write_mastership(0), 0);
	EXPECT_NE(console().find("relinquishing as master: RE component failure\n"),
	    std::string::npos);
	EXPECT_EQ(write_mastership(30), 1);
	EXPECT_EQ(tnp_master_re, 0);

	struct {
		int reason;
		const char *text;
	} reasons[] = {{RLNQ_KEEPALIVE, "keepalive timer expired"},
		{RLNQ_SHUTDOWN, "Shutdown"}, {0, "unknown reason"}, {9, "unknown reason"}};
	for (auto &r : reasons)
		EXPECT_STREQ(mastership_relinquish_reason_text(r.reason), r.text);
}

std::vector<std::string> cleanups;
void record_peers(uint8_t keep) { cleanups.push_back(keep ? "peers keep" : "peers close"); }
void record_nh() { cleanups.push_back("next hops"); }
void record_vpls() { cleanups.push_back("vpls"); }

// Becoming master cleans up after the switchover (on a single chassis: the
// next hops, then VPLS) and lets the peers waiting to reconnect come back;
// becoming backup by request closes every peer; the keepalive timer gives
// mastership up without touching the peers.
TEST_F(Mastership, PeersAndNextHopsFollowTheChange)
{
	mastership_cleanup_peers = record_peers;
	chassis_switchover_nh_cleanup = record_nh;
	chassis_switchover_vpls = record_vpls;
	const struct {
		uint32_t chassis;
		std::vector<std::string> taking;
	} rows[] = {
		{CHASSIS, {"peers keep"}},	// a line-card chassis of a multichassis system
		{0, {"next hops", "vpls", "peers keep"}},
		{16, {"next hops", "vpls", "peers keep"}},
	};
	for (auto &r : rows) {
		tnp_chassis_id = r.chassis;
		vlx_update_system_state();
		cleanups.clear();
		ASSERT_EQ(write_mastership(20), 0);
		EXPECT_EQ(cleanups, r.taking) << "chassis " << r.chassis;
		cleanups.clear();
		ASSERT_EQ(write_mastership(20), 0);
		EXPECT_EQ(cleanups, std::vector<std::string>{}) << "a confirmation cleans nothing";
		ASSERT_EQ(write_mastership(0), 0);
		EXPECT_EQ(cleanups, std::vector<std::string>{"peers close"});
	}
	ASSERT_EQ(write_mastership(20), 0);
	cleanups.clear();
	mastership_relinquish_work(RLNQ_KEEPALIVE);
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(cleanups, std::vector<std::string>{});
	mastership_cleanup_peers = nullptr;
	chassis_switchover_nh_cleanup = nullptr;
	chassis_switchover_vpls = nullptr;
}

TEST_F(Mastership, RefusalsLeaveTheEngineBackup)
{
	vlx_rebooting = 1;
	EXPECT_EQ(write_mastership(1), 1);
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(tnp_addr_chassis_server, 0u);
	EXPECT_EQ(read_int("hw.re.vlx_rebooting"), 1);
	vlx_rebooting = 0;

	// Without a TNP address only the Ulvar or a simulation takes the flag.
	uint32_t saved = tnp_local_addr;
	tnp_local_addr = 0;
	EXPECT_EQ(write_mastership(1), EINVAL);
	EXPECT_EQ(tnp_master_re, 0);
	vlx_product_type = 1;
	EXPECT_EQ(write_mastership(1), 0);
	EXPECT_EQ(tnp_master_re, 1);
	EXPECT_EQ(tnp_addr_chassis_server, 0u) << "nothing to move";
	vlx_product_type = 0;
	vlx_product_simulation = 1;
	EXPECT_EQ(write_mastership(0), 0);
	EXPECT_EQ(tnp_master_re, 0);
	tnp_local_addr = saved;

	// The same value again changes nothing.
	EXPECT_EQ(write_mastership(0), 0);
	EXPECT_EQ(server_entries(), 0);
}

TEST_F(Mastership, ShutdownGivesMastershipBack)
{
	ASSERT_EQ(write_mastership(20), 0);
	boot_mastership_relinquish();
	EXPECT_NE(console().find("relinquishing as master: Shutdown\n"), std::string::npos);
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(server_entries(), 0);
	host_console_clear();
	boot_mastership_relinquish();
	EXPECT_EQ(console().find("relinquishing"), std::string::npos) << "a backup has nothing to give";
}

TEST_F(Mastership, AliveIntervalAndKeepaliveNodes)
{
	int v = 0;
	int saved = refresh_timeout;
	EXPECT_EQ(read_int("hw.re.master_alive_interval"), 21);
	ASSERT_EQ(set_int("hw.re.master_alive_interval", &v, sizeof(v)), 0);
	EXPECT_EQ(refresh_timeout, 21) << "non-zero to 0 becomes 21";
	v = 9;
	ASSERT_EQ(set_int("hw.re.master_alive_interval", &v, sizeof(v)), 0);
	EXPECT_EQ(read_int("hw.re.master_alive_interval"), 9);
	refresh_timeout = saved;

	mastership_debug = 1;
	v = 3;
	ASSERT_EQ(set_int("hw.re.mastership_keepalive", &v, sizeof(v)), 0);
	EXPECT_EQ(mastership_keepalive, 3);
	EXPECT_NE(console().find("mastership: keepalive 3 secs\n"), std::string::npos);
	mastership_debug = 0;
	mastership_keepalive = 2;
}

TEST_F(Mastership, CompactChassisRefreshIsDeferredAndReportsALoss)
{
	vlx_product_type = 15;
	mastership_refresh(nullptr);
	EXPECT_EQ(vlx_timo_master_refresh, 1) << "served on the return to user mode";
	vlx_timo_master_refresh = 0;
	// No SMBus host here: the refresh fails and says since when.
	kernel::timeval last{100, 0}, now{105, 250000};
	platform_mastership_refresh_work(15, now, last);
	EXPECT_NE(console().find("mastership: Lost mastership, time since last refresh: 5\n"),
	    std::string::npos) << console();
	host_console_clear();
	platform_mastership_refresh_work(7, now, last);
	EXPECT_EQ(console(), "") << "other families have no refresh";
	EXPECT_EQ(platform_become_master(7), 0);
	EXPECT_EQ(platform_become_master(99), 0);
}

TEST_F(Mastership, ServerAddressFromStateAfterAFailedHook)
{
	tnp_master_re = 1;
	tnp_addr_chassis_server = 6;
	EXPECT_EQ(set_server_tnp_address_from_state(), 1);
	EXPECT_EQ(tnp_addr_chassis_server, SERVER);
	tnp_master_re = 0;
	EXPECT_EQ(set_server_tnp_address_from_state(), 1);
	EXPECT_EQ(tnp_addr_chassis_server, 0u);
	EXPECT_EQ(server_entries(), 0);
	EXPECT_EQ(set_server_tnp_address_from_state(), 0) << "nothing out of line";
}

TEST_F(Mastership, BranchRouterTnpSwitchOnLoopback)
{
	int one = 1, zero = 0;
	EXPECT_EQ(set_int("hw.re.qoltrex_tnp", &one, sizeof(one)), ENOENT) << "no lo0";
	static ifd lo = {};
	static ifl unit = {};
	std::strcpy(lo.ifd_name, "lo0");
	unit.ifl_unit = 0x8000;
	ASSERT_EQ(ifd_attach(&lo), 0);
	ASSERT_EQ(ifl_attach(&lo, &unit, 0), 0);
	uint32_t saved = tnp_local_addr;

	EXPECT_EQ(set_int("hw.re.qoltrex_tnp", &one, sizeof(one)), 0);
	tnp_neighbor *nb = tnp_neighbor_lookup(SERVER, &unit);
	ASSERT_NE(nb, nullptr);
	EXPECT_EQ(nb->local, 1);
	EXPECT_EQ(nb->mtu, 1500);
	EXPECT_EQ(tnp_local_addr, SERVER);
	EXPECT_EQ(tnp_master_re, 1);
	EXPECT_EQ(read_int("hw.re.qoltrex_tnp"), 1);
	// Again: the entry is there, nothing more happens.
	tnp_master_re = 0;
	EXPECT_EQ(set_int("hw.re.qoltrex_tnp", &one, sizeof(one)), 0);
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(server_entries(), 1);

	EXPECT_EQ(set_int("hw.re.qoltrex_tnp", &zero, sizeof(zero)), 0);
	EXPECT_EQ(server_entries(), 0);
	EXPECT_EQ(tnp_local_addr, 0u);
	EXPECT_EQ(read_int("hw.re.qoltrex_tnp"), 0);
	tnp_local_addr = saved;
	ifl_detach(&unit);
	ifd_detach(&lo);
}

} // namespace
} // namespace vlxtest
