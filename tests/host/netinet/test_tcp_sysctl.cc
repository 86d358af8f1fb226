// The administration sysctls: the connection list's layout, the forced
// drop and the credential query.

#include "tcb_fixture.h"

#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/sysctl.h"

namespace tcbtest {
namespace {

class TcpSysctl : public TcbTest {
protected:
	static std::vector<uint8_t> pcblist()
	{
		size_t len = 0, got = 0;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.pcblist", nullptr, &len, nullptr,
		    0, &got, 0), 0);
		std::vector<uint8_t> b(got);
		len = got;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.pcblist", b.data(), &len, nullptr,
		    0, &got, 0), 0);
		b.resize(got);
		return b;
	}
	static int drop(const void *f, size_t flen, const void *l, size_t llen, size_t total = 256)
	{
		std::vector<uint8_t> in(total);
		std::memcpy(in.data(), f, flen);
		if (total >= 128 + llen)
			std::memcpy(in.data() + 128, l, llen);
		return kernel_sysctlbyname(nullptr, "net.inet.tcp.drop", nullptr, nullptr, in.data(),
		    total, nullptr, 0);
	}
	static sockaddr_in sin(uint32_t a, int port)
	{
		sockaddr_in s = {};
		s.sin_len = 16;
		s.sin_family = AF_INET;
		s.sin_port = net16(port);
		s.sin_addr = a;
		return s;
	}
	static tcp_sockaddr6 sin6(uint32_t mapped, int port, bool is_mapped = true)
	{
		tcp_sockaddr6 s = {};
		s.sin6_len = 28;
		s.sin6_family = AF_INET6;
		s.sin6_port = net16(port);
		if (is_mapped) {
			s.sin6_addr[10] = s.sin6_addr[11] = 0xff;
			std::memcpy(s.sin6_addr + 12, &mapped, 4);
		} else {
			s.sin6_addr[0] = 0x20;
			s.sin6_addr[15] = 1;
		}
		return s;
	}
};

// No word of an image may hold an address of the kernel's memory.
void
expect_no_pointers(const uint8_t *p, size_t n, const std::vector<uintptr_t> &known)
{
	for (size_t off = 0; off + 4 <= n; off += 4) {
		uint32_t w;
		std::memcpy(&w, p + off, 4);
		for (uintptr_t k : known)
			EXPECT_FALSE(w >= k && w < k + 700) << "offset " << off;
	}
}

TEST_F(TcpSysctl, PcblistShowsBlocksAndTimeWaitWithoutKernelAddresses)
{
	tcpcb *est = connected(ip4(10, 0, 0, 1), 5001, ip4(10, 0, 0, 2), 80, TCPS_ESTABLISHED);
	est->snd_una = 0x1234;
	tcpcb *tw = connected(ip4(10, 0, 0, 1), 5002, ip4(10, 0, 0, 2), 80, TCPS_TIME_WAIT);
	inpcb *tw_inp = tw->t_inpcb;
	std::vector<uintptr_t> known = {uintptr_t(est), uintptr_t(est->t_inpcb),
	    uintptr_t(socket_of(est)), uintptr_t(tw_inp), uintptr_t(socket_of(tw))};
	INP_LOCK(tw_inp);
	tcp_twstart(tw);
	known.push_back(uintptr_t(intotw(tw_inp)));

	std::vector<uint8_t> b = pcblist();
	ASSERT_EQ(b.size(), 48u + 2 * sizeof(xtcpcb));
	xinpgen g;
	std::memcpy(&g, b.data(), sizeof g);
	EXPECT_EQ(g.xig_len, 24u);
	EXPECT_EQ(g.xig_count, 2u);
	int seen = 0;
	for (int i = 0; i < 2; i++) {
		const uint8_t *p = b.data() + 24 + i * sizeof(xtcpcb);
		xtcpcb x;
		std::memcpy(&x, p, sizeof x);
		EXPECT_EQ(x.xt_len, 700u);
		expect_no_pointers(p, sizeof x, known);
		int port = __builtin_bswap16(x.xt_inp.inp_lport);
		if (port == 5002) {
			seen |= 1;
			EXPECT_EQ(x.xt_tp.t_state, TCPS_TIME_WAIT);
			tcpcb zero = {};
			zero.t_state = TCPS_TIME_WAIT;
			EXPECT_EQ(std::memcmp(&x.xt_tp, &zero, sizeof zero), 0) << "otherwise empty";
			EXPECT_EQ(x.xt_socket.xso_protocol, uint32_t(IPPROTO_TCP));
		} else {
			seen |= 2;
			EXPECT_EQ(port, 5001);
			EXPECT_EQ(x.xt_tp.t_state, TCPS_ESTABLISHED);
			EXPECT_EQ(x.xt_tp.snd_una, 0x1234u);
			EXPECT_EQ(x.xt_tp.t_maxseg, uint32_t(tcp_mssdflt));
		}
	}
	EXPECT_EQ(seen, 3);
	xinpgen tail;
	std::memcpy(&tail, b.data() + 24 + 2 * sizeof(xtcpcb), sizeof tail);
	EXPECT_EQ(tail.xig_count, 2u);
	// Asking with new data is refused.
	size_t len = b.size();
	int one = 1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.pcblist", b.data(), &len, &one,
	    sizeof one, nullptr, 0), EPERM);
	(void)tcp_twclose(intotw(tw_inp), 0);
}

TEST_F(TcpSysctl, DropErrors)
{
	uint32_t a = ip4(10, 0, 0, 1), p = ip4(10, 0, 0, 9);
	sockaddr_in f4 = sin(p, 80), l4 = sin(a, 6001);
	tcp_sockaddr6 f6 = sin6(p, 80), l6 = sin6(a, 6001), l6n = sin6(0, 6001, false);
	sockaddr_in bad = l4;
	bad.sin_len = 15;
	struct drop_case {
		const char *what;
		const void *f;
		size_t flen;
		const void *l;
		size_t llen;
		size_t total;
		int error;
	};
	const drop_case cases[] = {
	    {"mixed families", &f4, 16, &l6, 28, 256, EINVAL},
	    {"IPv4 of the wrong length", &f4, 16, &bad, 16, 256, EINVAL},
	    {"mapped foreign, unmapped local", &f6, 28, &l6n, 28, 256, EINVAL},
	    {"too short", &f4, 16, &l4, 16, 200, ENOMEM},
	    {"unknown pair", &f4, 16, &l4, 16, 256, ESRCH},
	};
	for (const drop_case &c : cases)
		EXPECT_EQ(drop(c.f, c.flen, c.l, c.llen, c.total), c.error) << c.what;
	// Reading it is refused, so is a call without data.
	size_t len = 4;
	int out;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.drop", &out, &len, nullptr, 0,
	    nullptr, 0), EINVAL);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.drop", nullptr, nullptr, nullptr, 0,
	    nullptr, 0), EPERM);
}

TEST_F(TcpSysctl, DropEndsConnectionsAndLeavesListeners)
{
	uint32_t a = ip4(10, 0, 0, 1), p = ip4(10, 0, 0, 9);
	tcpcb *est = connected(a, 6001, p, 80, TCPS_ESTABLISHED);
	socket *so = socket_of(est);
	tcpcb *lis = connected(a, 6002, p, 81, TCPS_LISTEN);
	socket_of(lis)->so_options |= SO_ACCEPTCONN;
	tcpcb *tw = connected(a, 6003, p, 82, TCPS_TIME_WAIT);
	INP_LOCK(tw->t_inpcb);
	tcp_twstart(tw);
	sockaddr_in f = sin(p, 80), l = sin(a, 6001);
	EXPECT_EQ(drop(&f, 16, &l, 16), 0);
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(so->so_error, ECONNABORTED);
	// The mapped form names the same kind of pair.
	tcp_sockaddr6 f6 = sin6(p, 81), l6 = sin6(a, 6002);
	EXPECT_EQ(drop(&f6, 28, &l6, 28), 0);
	EXPECT_NE(intotcpcb(lis->t_inpcb), nullptr) << "the listener stays";
	f = sin(p, 82);
	l = sin(a, 6003);
	EXPECT_EQ(tcbinfo.ipi_count, 2u);
	EXPECT_EQ(drop(&f, 16, &l, 16), 0);
	EXPECT_EQ(tcbinfo.ipi_count, 1u) << "the time-wait record is closed";
}

TEST_F(TcpSysctl, GetcredIsForTheSuperUserAndNamesTheSocket)
{
	uint32_t a = ip4(10, 0, 0, 1), p = ip4(10, 0, 0, 9);
	ucred *owner = make_cred(1234);
	tcpcb *tp = attach(owner);
	inpcb *inp = tp->t_inpcb;
	inp->inp_laddr.ia4 = a;
	inp->inp_lport = net16(7001);
	inp->inp_faddr.ia4 = p;
	inp->inp_fport = net16(80);
	ASSERT_EQ(in_pcbinshash(inp), 0);
	sockaddr_in addrs[2] = {sin(a, 7001), sin(p, 80)};
	thread td = {};
	xucred x = {};
	size_t len = sizeof x;
	for (uid_t uid : {uid_t(1000), uid_t(0)}) {
		td.td_ucred = make_cred(uid);
		EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet.tcp.getcred", &x, &len, addrs,
		    sizeof addrs, nullptr, 0), uid == 0 ? 0 : EPERM);
		crfree(td.td_ucred);
	}
	EXPECT_EQ(x.cr_uid, 1234u);
	td.td_ucred = make_cred(0);
	addrs[1] = sin(p, 81);
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet.tcp.getcred", &x, &len, addrs, sizeof addrs,
	    nullptr, 0), ENOENT);
	tcp_sockaddr6 a6[2] = {sin6(a, 7001), sin6(p, 80)};
	x = {};
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet6.tcp6.getcred", &x, &len, a6, sizeof a6,
	    nullptr, 0), 0);
	EXPECT_EQ(x.cr_uid, 1234u);
	a6[1] = sin6(0, 80, false);
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet6.tcp6.getcred", &x, &len, a6, sizeof a6,
	    nullptr, 0), EINVAL);
	crfree(td.td_ucred);
	crfree(owner);
}

TEST_F(TcpSysctl, SettingsAndCountersAreWhereToolsLook)
{
	struct setting_case {
		const char *name;
		int value;
	};
	const setting_case cases[] = {
	    {"net.inet.tcp.mssdflt", 512}, {"net.inet.tcp.v6mssdflt", 1024},
	    {"net.inet.tcp.minmss", 216}, {"net.inet.tcp.rfc1323", 1},
	    {"net.inet.tcp.tcbhashsize", 512}, {"net.inet.tcp.do_tcpdrain", 1},
	    {"net.inet.tcp.inflight.min", 6144}, {"net.inet.tcp.inflight.max", 0x3fffc000},
	    {"net.inet.tcp.inflight.stab", 20}, {"net.inet.tcp.inflight.rttthresh", 10},
	    {"net.inet.tcp.keepidle", 7200000}, {"net.inet.tcp.keepintvl", 75000},
	    {"net.inet.tcp.keepinit", 75000}, {"net.inet.tcp.delacktime", 100},
	    {"net.inet.tcp.msl", 30000}, {"net.inet.tcp.rexmit_min", 1000},
	    {"net.inet.tcp.rexmit_slop", 200}, {"net.inet.tcp.always_keepalive", 1},
	};
	for (const setting_case &c : cases) {
		int v = -1;
		size_t len = sizeof v;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, c.name, &v, &len, nullptr, 0, nullptr, 0), 0)
		    << c.name;
		EXPECT_EQ(v, c.value) << c.name;
	}
	// Milliseconds in, ticks kept.
	int ms = 250, old = tcp_delacktime;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.tcp.delacktime", nullptr, nullptr, &ms,
	    sizeof ms, nullptr, 0), 0);
	EXPECT_EQ(tcp_delacktime, 250 * hz / 1000);
	tcp_delacktime = old;
	// The counters by their fixed number: net.inet.tcp.stats is 4.
	int mib[4] = {CTL_NET, PF_INET, IPPROTO_TCP, 4};
	struct tcpstat s;
	size_t len = sizeof s;
	EXPECT_EQ(kernel_sysctl(nullptr, mib, 4, &s, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(len, 376u);
}

} // namespace
} // namespace tcbtest
