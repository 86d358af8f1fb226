// Binding control blocks: who may share an address and port, reserved
// ports, the three ephemeral ranges, exhaustion, the random-port switch
// and the clamping of the range sysctls.

#include "pcb_fixture.h"

#include <set>

#include "netinet/ip/ip_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace pcb_bind_t {

using namespace kernel;
using namespace pcbtest;

// The range settings of a test, restored afterwards.
struct saved_ranges {
	// The destructor writes these back by index, so this list and the eleven assignments below
	// must keep the same order. The values are read at construction, so the object has to exist
	// before a test changes any of them.
	int v[11] = {ipport_lowfirstauto, ipport_lowlastauto, ipport_firstauto, ipport_lastauto,
	    ipport_hifirstauto, ipport_hilastauto, ipport_reservedhigh, ipport_reservedlow,
	    ipport_randomized, ipport_stoprandom, ipport_tcpallocs};
	// Runs when the test's scope ends, which includes the early return of a failed ASSERT, so a
	// changed range does not leak into the next test.
	~saved_ranges()
	{
		ipport_lowfirstauto = v[0];
		ipport_lowlastauto = v[1];
		ipport_firstauto = v[2];
		ipport_lastauto = v[3];
		ipport_hifirstauto = v[4];
		ipport_hilastauto = v[5];
		ipport_reservedhigh = v[6];
		ipport_reservedlow = v[7];
		ipport_randomized = v[8];
		ipport_stoprandom = v[9];
		ipport_tcpallocs = v[10];
	}
};

// Each test gets a fresh fixture. Sockets made in a test body go before these members do, so the
// table outlives the blocks hashed in it. The ranges are declared last and therefore restored
// first.
struct BindTest : ::testing::Test {
	pcb_table t;
	local_addr a1{"pcbb0", 0, ip4(10, 60, 0, 1)};
	local_addr a2{"pcbb1", 0, ip4(10, 60, 0, 2)};
	saved_ranges ranges;
};

struct binder {
	uint32_t addr;
	int options;
	uid_t uid;
	proto *p;
};

TEST_F(BindTest, SharingAnAddressAndPort)
{
	const uint32_t any = 0, x = ip4(10, 60, 0, 1), y = ip4(10, 60, 0, 2),
		       group = ip4(224, 1, 2, 3);
	const int RA = SO_REUSEADDR, RP = SO_REUSEPORT;
	// The first binder already holds port 5000 and the second one asks for it; want is the result
	// of the second bind only. Order matters: with SO_REUSEADDR on both sides, the any-address may
	// join a holder of x, but any joining any is refused.
	struct {
		const char *what;
		binder first, second;
		int want;
	} cases[] = {
	    {"any twice", {any, 0, 0, &udp}, {any, 0, 0, &udp}, EADDRINUSE},
	    {"any over an address", {x, 0, 0, &udp}, {any, 0, 0, &udp}, EADDRINUSE},
	    {"an address over any", {any, 0, 0, &udp}, {x, 0, 0, &udp}, EADDRINUSE},
	    {"two addresses", {x, 0, 0, &udp}, {y, 0, 0, &udp}, 0},
	    {"the same address", {x, 0, 0, &udp}, {x, 0, 0, &udp}, EADDRINUSE},
	    {"reuseaddr on any twice", {any, RA, 0, &udp}, {any, RA, 0, &udp}, EADDRINUSE},
	    {"reuseaddr: any over an address", {x, RA, 0, &udp}, {any, RA, 0, &udp}, 0},
	    {"reuseport on any twice", {any, RP, 0, &udp}, {any, RP, 0, &udp}, 0},
	    {"reuseport on one side only", {any, 0, 0, &udp}, {any, RP, 0, &udp}, EADDRINUSE},
	    {"a group with reuseaddr", {group, RA, 0, &udp}, {group, RA, 0, &udp}, 0},
	    {"a group without reuse", {group, 0, 0, &udp}, {group, 0, 0, &udp}, EADDRINUSE},
	    {"another user's address", {x, RP, 1000, &udp}, {any, RP, 2000, &udp}, EADDRINUSE},
	    {"the same user's address", {x, RP, 1000, &udp}, {any, RP, 1000, &udp}, 0},
	    {"another user, both on any", {any, RP, 1000, &udp}, {any, RP, 2000, &udp}, 0},
	    {"an IPv6 socket on any", {any, 0, 0, &udp6}, {any, 0, 0, &udp}, 0},
	    {"an IPv6 socket on an address", {x, 0, 0, &udp6}, {any, 0, 0, &udp}, EADDRINUSE},
	};
	for (auto &c : cases) {
		// Both sockets live for one row, so port 5000 is free again when the next row starts.
		sock s1(t, *c.first.p, c.first.uid, c.first.options);
		sock s2(t, *c.second.p, c.second.uid, c.second.options);
		// Set on every block, including the udp6 ones, since all rows bind with an IPv4 address.
		s1.inp->inp_vflag |= INP_IPV4;
		s2.inp->inp_vflag |= INP_IPV4;
		sockaddr_in n1 = sin4(c.first.addr, 5000), n2 = sin4(c.second.addr, 5000);
		// Without a holder the second bind would prove nothing, so a failure here ends the test.
		ASSERT_EQ(in_pcbbind(s1.inp, sa(n1), &s1.cred), 0) << c.what;
		EXPECT_EQ(in_pcbbind(s2.inp, sa(n2), &s2.cred), c.want) << c.what;
		if (c.want != 0) {
			// A refused bind leaves the block as it was.
			EXPECT_EQ(s2.inp->inp_lport, 0) << c.what;
			EXPECT_EQ(s2.inp->inp_laddr.ia4, 0u) << c.what;
			EXPECT_EQ(s2.inp->inp_phd, nullptr) << c.what;
		} else {
			EXPECT_EQ(host16(s2.inp->inp_lport), 5000) << c.what;
			EXPECT_EQ(s2.inp->inp_laddr.ia4, c.second.addr) << c.what;
		}
	}
}

TEST_F(BindTest, AddressPortAndStateChecks)
{
	// Both bounds are inclusive: with 0 and 1023, uid 1000 is refused port 1023 and gets port
	// 1024.
	ipport_reservedlow = 0;
	ipport_reservedhigh = 1023;
	struct {
		const char *what;
		sockaddr_in nam;
		uid_t uid;
		int want;
	} cases[] = {
	    {"a reserved port as root", sin4(0, 80), 0, 0},
	    {"a reserved port as a user", sin4(0, 80), 1000, EACCES},
	    {"the last reserved port as a user", sin4(0, 1023), 1000, EACCES},
	    {"the first free port as a user", sin4(0, 1024), 1000, 0},
	    {"an address that is not local", sin4(ip4(10, 61, 0, 1), 5001), 0, EADDRNOTAVAIL},
	    {"a local address", sin4(ip4(10, 60, 0, 2), 5001), 0, 0},
	    {"a short address", sin4(0, 5001, AF_INET, 8), 0, EINVAL},
	};
	for (auto &c : cases) {
		sock s(t, udp, c.uid);
		s.inp->inp_vflag |= INP_IPV4;
		EXPECT_EQ(in_pcbbind(s.inp, sa(c.nam), &s.cred), c.want) << c.what;
		// The caller named the port, so the block must not carry the mark of a port chosen for it.
		if (c.want == 0)
			EXPECT_EQ(s.inp->inp_flags & INP_ANONPORT, 0u) << c.what;
	}
	// A bound block cannot be bound again.
	sock s(t, udp);
	s.inp->inp_vflag |= INP_IPV4;
	sockaddr_in n = sin4(0, 5002);
	ASSERT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), 0);
	// The answer is EINVAL and not EADDRINUSE: the block's own state is refused before its old
	// binding could count as a conflict. The null address on the next line, which otherwise asks
	// for an ephemeral port, gets the same answer.
	EXPECT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), EINVAL);
	EXPECT_EQ(in_pcbbind(s.inp, nullptr, &s.cred), EINVAL);
}

TEST_F(BindTest, TheThreeEphemeralRanges)
{
	ipport_randomized = 0;
	ipport_firstauto = 40000;
	ipport_lastauto = 40100;
	ipport_hifirstauto = 60000;
	ipport_hilastauto = 60100;
	// The low range is written from the top, first above last, because it is searched downwards.
	// The row below lists the same bounds in ascending order, 800 and 900, for the comparison.
	ipport_lowfirstauto = 900;
	ipport_lowlastauto = 800;
	struct {
		const char *what;
		uint32_t flags;
		uid_t uid;
		int lo, hi, want;
	} cases[] = {
	    {"default", 0, 1000, 40000, 40100, 0},
	    {"high", INP_HIGHPORT, 1000, 60000, 60100, 0},
	    {"low, counting down", INP_LOWPORT, 0, 800, 900, 0},
	    {"low without privilege", INP_LOWPORT, 1000, 0, 0, EPERM},
	};
	for (auto &c : cases) {
		sock s(t, udp, c.uid);
		s.inp->inp_vflag |= INP_IPV4;
		// The flags pick the range: INP_HIGHPORT takes 60000 to 60100, INP_LOWPORT takes 900 down
		// to 800, and neither takes 40000 to 40100. They have to be set before the bind.
		s.inp->inp_flags |= c.flags;
		EXPECT_EQ(in_pcbbind(s.inp, nullptr, &s.cred), c.want) << c.what;
		if (c.want != 0) {
			EXPECT_EQ(s.inp->inp_lport, 0) << c.what;
			// The refused row has no range, its lo and hi are both 0, so the checks below do not
			// apply.
			continue;
		}
		int port = host16(s.inp->inp_lport);
		EXPECT_GE(port, c.lo) << c.what;
		EXPECT_LE(port, c.hi) << c.what;
		EXPECT_NE(s.inp->inp_flags & INP_ANONPORT, 0u) << c.what;
	}
	// A range of one port gives nothing.
	ipport_lastauto = ipport_firstauto;
	// The sockets of the loop are gone, so no block holds port 40000; the refusal comes from the
	// range itself, where first equals last.
	sock s(t, udp);
	s.inp->inp_vflag |= INP_IPV4;
	EXPECT_EQ(in_pcbbind(s.inp, nullptr, &s.cred), EADDRNOTAVAIL);
	EXPECT_EQ(s.inp->inp_lport, 0);
}

TEST_F(BindTest, EveryPortOfTheRangeIsTriedOnce)
{
	ipport_randomized = 0;
	ipport_firstauto = 50000;
	ipport_lastauto = 50003;
	// These three stay in scope to the end of the test and keep their ports taken. Of the four
	// ports 50000 to 50003, only 50002 is left.
	sock held0(t, udp), held1(t, udp), held3(t, udp);
	int ports[] = {50000, 50001, 50003};
	sock *held[] = {&held0, &held1, &held3};
	for (int i = 0; i < 3; i++) {
		held[i]->inp->inp_vflag |= INP_IPV4;
		sockaddr_in n = sin4(0, ports[i]);
		ASSERT_EQ(in_pcbbind(held[i]->inp, sa(n), &held[i]->cred), 0);
	}
	// Wherever the cursor stands, the one free port is found.
	for (int start = 50000; start <= 50003; start++) {
		// The cursor is in host order, unlike inp_lport. The four starts put it before, on and
		// after the free port; from 50003 the search has to wrap to 50000 to reach 50002.
		t.info.lastport = uint16_t(start);
		// Destroyed at the end of each round, which frees 50002 for the next start.
		sock s(t, udp);
		s.inp->inp_vflag |= INP_IPV4;
		ASSERT_EQ(in_pcbbind(s.inp, nullptr, &s.cred), 0) << start;
		EXPECT_EQ(host16(s.inp->inp_lport), 50002) << start;
	}
	// With that one taken too, each port is tried once: the cursor goes
	// round the range exactly once.
	sock last(t, udp), extra(t, udp);
	last.inp->inp_vflag |= INP_IPV4;
	extra.inp->inp_vflag |= INP_IPV4;
	// Takes 50002, the only port left, so the whole range is now held.
	ASSERT_EQ(in_pcbbind(last.inp, nullptr, &last.cred), 0);
	for (int start = 50000; start <= 50003; start++) {
		t.info.lastport = uint16_t(start);
		// One block serves all four starts, which works because a refused bind leaves its port at
		// 0.
		EXPECT_EQ(in_pcbbind(extra.inp, nullptr, &extra.cred), EADDRNOTAVAIL) << start;
		// Starting at 50001, four steps visit 50002, 50003, 50000 and 50001, ending where they
		// began. One step more or less would leave the cursor on another port.
		EXPECT_EQ(t.info.lastport, start);
		EXPECT_EQ(extra.inp->inp_lport, 0);
	}
}

TEST_F(BindTest, BurstsOfTcpAllocationsTurnRandomChoiceOff)
{
	// The tick arms this callout again, so it must be initialised before the first call of
	// ipport_tick.
	callout_init(&ipport_tick_callout, CALLOUT_MPSAFE);
	ipport_randomized = 1;
	ipport_stoprandom = 0;
	// A wide range keeps the checks for random choice reliable: five random picks out of 40001
	// ports hardly ever come out consecutive.
	ipport_firstauto = 20000;
	ipport_lastauto = 60000;
	ipport_tick(nullptr);	// a fresh second
	// Each socket is deleted before the next is made, so it is the number of allocations that
	// counts, not the ports held. The cursor still moves on, which is why sequential choice gives
	// rising ports and not the same one again.
	auto bind_many = [&](proto &p, int n) {
		std::vector<int> got;
		for (int i = 0; i < n; i++) {
			auto *s = new sock(t, p);
			s->inp->inp_vflag |= INP_IPV4;
			EXPECT_EQ(in_pcbbind(s->inp, nullptr, &s->cred), 0);
			got.push_back(host16(s->inp->inp_lport));
			delete s;
		}
		return got;
	};
	// Fewer than two ports count as sequential.
	auto sequential = [](const std::vector<int> &v) {
		for (size_t i = 1; i < v.size(); i++)
			if (v[i] != v[i - 1] + 1)
				return false;
		return true;
	};
	// Ten in a second keep random choice.
	bind_many(tcp, 10);
	// Each call by hand stands for the end of one second. The limit is the 10 that randomcps
	// reports in the sysctl test: 10 allocations do not exceed it, 11 do.
	ipport_tick(nullptr);
	EXPECT_EQ(ipport_stoprandom, 0);
	// Eleven switch it off for the next 45 seconds, for TCP only.
	bind_many(tcp, 11);
	ipport_tick(nullptr);
	EXPECT_EQ(ipport_stoprandom, 45);
	// Five allocations stay under the limit, so the 45 ticks below count down to 0 and do not
	// start the period again.
	EXPECT_TRUE(sequential(bind_many(tcp, 5)));
	EXPECT_FALSE(sequential(bind_many(udp, 5)));
	for (int s = 0; s < 45; s++)
		ipport_tick(nullptr);
	EXPECT_EQ(ipport_stoprandom, 0);
	EXPECT_FALSE(sequential(bind_many(tcp, 5)));
	// Shutdown stops the tick for good.
	EXPECT_TRUE(callout_pending(&ipport_tick_callout));
	// Has to come last, since a later tick would arm the callout again and leave it pending after
	// the test.
	ip_fini(nullptr, 0);
	EXPECT_FALSE(callout_pending(&ipport_tick_callout));
}

// The socket options reported for a time-wait block; each row of the test sets its own.
int tw_options;
int tw_options_of(const inpcb *) { return tw_options; }
int reaped;
// The block arrives locked. The lock is dropped before the detach, and the block must not be used
// afterwards. The bind that wanted the port then goes ahead.
int
reap_all(inpcb *inp)
{
	reaped++;
	INP_UNLOCK(inp);
	in_pcbdetach(inp);
	return 1;
}

TEST_F(BindTest, TimeWaitHoldersOfAPort)
{
	// A time-wait block has lost its socket; TCP keeps its options.
	auto time_wait = [&](sock &s, int port) {
		s.inp->inp_vflag |= INP_IPV4;
		sockaddr_in n = sin4(0, port);
		// The bind is done while the block still has its socket; only then is the link cut in both
		// directions.
		ASSERT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), 0);
		s.inp->inp_vflag |= INP_TIMEWAIT;
		s.so.so_pcb = nullptr;
		s.inp->inp_socket = nullptr;
	};
	// With inp_socket null, the holder's options cannot be read from a socket, so the bind has to
	// ask this hook.
	in_pcb_tw_so_options = tw_options_of;
	auto *tw = new sock(t, tcp);
	time_wait(*tw, 7800);
	struct {
		int tw_opts, opts, want;
	} cases[] = {
	    {0, SO_REUSEPORT, EADDRINUSE},
	    {SO_REUSEPORT, SO_REUSEPORT, 0},
	    {SO_REUSEADDR, SO_REUSEADDR, EADDRINUSE},	// not in a unicast reuse mask
	};
	for (auto &c : cases) {
		tw_options = c.tw_opts;
		// Dropped at the end of each row, leaving the time-wait block as the only holder of port
		// 7800.
		sock s(t, tcp, 0, c.opts);
		s.inp->inp_vflag |= INP_IPV4;
		sockaddr_in n = sin4(0, 7800);
		EXPECT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), c.want) << c.tw_opts;
	}
	// A recyclable one goes when the port is wanted.
	in_pcb_tw_reap = reap_all;
	// The reap hook is installed only now, so the rows above met a holder that stayed in place.
	// The count of 1 shows that this bind succeeded by recycling it, not by sharing.
	reaped = 0;
	sock s(t, tcp);
	s.inp->inp_vflag |= INP_IPV4;
	sockaddr_in n = sin4(0, 7800);
	EXPECT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), 0);
	EXPECT_EQ(reaped, 1);
	// Both hooks are globals and would otherwise be called by later tests.
	in_pcb_tw_reap = nullptr;
	in_pcb_tw_so_options = nullptr;
	tw->so.so_pcb = nullptr;
	delete tw;
}

TEST(PortRangeSysctl, EveryWriteClampsAllSix)
{
	saved_ranges keep;
	// An out-of-range write succeeds and is clamped, not refused. The low pair is held to 1 to
	// 1023 and the other four to 1024 to 65535, so 2000 becomes 1023 for lowfirst and 80 becomes
	// 1024 for first.
	struct {
		const char *name;
		int value;
		int *var;
		int stored;
	} cases[] = {
	    {"net.inet.ip.portrange.first", 80, &ipport_firstauto, 1024},
	    {"net.inet.ip.portrange.first", 70000, &ipport_firstauto, 65535},
	    {"net.inet.ip.portrange.last", 5000, &ipport_lastauto, 5000},
	    {"net.inet.ip.portrange.hifirst", -1, &ipport_hifirstauto, 1024},
	    {"net.inet.ip.portrange.hilast", 65536, &ipport_hilastauto, 65535},
	    {"net.inet.ip.portrange.lowlast", 0, &ipport_lowlastauto, 1},
	    {"net.inet.ip.portrange.lowfirst", 2000, &ipport_lowfirstauto, 1023},
	};
	for (auto &c : cases) {
		EXPECT_EQ(kernel_sysctlbyname(nullptr, c.name, nullptr, nullptr, &c.value,
			      sizeof c.value, nullptr, 0), 0) << c.name;
		EXPECT_EQ(*c.var, c.stored) << c.name << " " << c.value;
	}
	// A bad value stored behind the handler's back is clamped by the
	// next write of any of the six.
	ipport_lowfirstauto = 0;
	ipport_hilastauto = 99999;
	int v = 30000;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.portrange.first", nullptr, nullptr, &v,
		      sizeof v, nullptr, 0), 0);
	EXPECT_EQ(ipport_lowfirstauto, 1);
	EXPECT_EQ(ipport_hilastauto, 65535);
	EXPECT_EQ(ipport_firstauto, 30000);
	int got = 0;
	// Holds the buffer size on entry and the size of the data on return. Both values read here are
	// ints, so it can be used again unchanged.
	size_t len = sizeof got;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.portrange.randomcps", &got, &len,
		      nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(got, 10);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.mcast_ttl", &got, &len, nullptr, 0,
		      nullptr, 0), 0);
	EXPECT_EQ(got, 1);
}

} // namespace pcb_bind_t
