// Raw IPv6 sockets: who may make one, delivery to every matching socket
// and the per-socket checksum, the answer to a next header nobody takes,
// ICMPv6 type filters, output's checksum offsets, the send refusals, and
// a socket bound to an address that is not ours still meeting output's
// source check.

#include "pcb6_fixture.h"

#include "netinet/raw/raw_ip_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_view.h"
#include "netinet6/raw_ip6.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);
}

namespace rip6_test {

using namespace kernel;
using namespace inet6test;
using namespace pcb6test;

// The switch rows of raw IPv6 sockets by protocol.
protosw *
raw_row(int proto)
{
	for (protosw &p : inet6sw)
		if (p.pr_type == SOCK_RAW && p.pr_protocol == proto && p.pr_usrreqs == &rip6_usrreqs)
			return &p;
	return nullptr;
}

class Rip6Test : public ::testing::Test {
protected:
	world &w = the_world();
	ucred *root = nullptr, *user = nullptr;
	std::vector<socket *> open;

	static void SetUpTestSuite() { socket_suite_boot([] {}); }
	void SetUp() override
	{
		root = make_cred(0);
		user = make_cred(1001);
		sent.clear();
		sent_mflags.clear();
	}
	void TearDown() override
	{
		while (!open.empty())
			close(open.back());
		crfree(root);
		crfree(user);
	}
	socket *make(int proto, ucred *cr, int *error, bool with_thread = true)
	{
		socket *so = test_socket(raw_row(proto == 0 || proto == 58 || proto == 46 ? proto : 255), cr);
		thread td = {};
		td.td_ucred = cr;
		*error = rip6_usrreqs.pru_attach(so, proto, with_thread ? &td : nullptr);
		if (*error != 0) {
			test_socket_drop(so);
			return nullptr;
		}
		sotoinpcb(so)->inp_rtbl_idx = TABLE;
		open.push_back(so);
		return so;
	}
	socket *raw(int proto)
	{
		int e = -1;
		socket *so = make(proto, root, &e);
		EXPECT_EQ(e, 0);
		return so;
	}
	void close(socket *so)
	{
		std::erase(open, so);
		test_socket_close(so);
	}
	static size_t queued(socket *so)
	{
		size_t n = 0;
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt)
			n++;
		return n;
	}
	// The first record's data bytes.
	static bytes first(socket *so)
	{
		bytes d;
		mbuf *r = so->so_rcv.sb_mb;
		for (mbuf *m = r; m != nullptr; m = m->next)
			if (m->type == MT_DATA || m->type == MT_HEADER)
				d.insert(d.end(), m->data, m->data + m->len);
		return d;
	}
	int send(socket *so, const bytes &data, sockaddr_in6 *to)
	{
		return rip6_usrreqs.pru_send(so, 0, make_mbuf(data, 0), to ? sa(*to) : nullptr,
		    nullptr, nullptr);
	}
};

// A packet from the peer to us of next header nxt, its upper-layer bytes
// given; with sum_at >= 0 a right checksum is put there.
mbuf *
packet(uint8_t nxt, bytes upper, int sum_at = -1, uint32_t ifl = 0)
{
	ip6_pkt p;
	p.src = PEER;
	p.dst = OURS;
	p.nxt = nxt;
	p.payload = upper;
	mbuf *m = make_mbuf(p.bytes(), ifl);
	if (sum_at >= 0) {
		uint8_t s[2];
		be16_put(s, in6_cksum(m, nxt, 40, uint32_t(upper.size())));
		m_copyback(m, 40 + sum_at, 2, reinterpret_cast<const char *>(s));
	}
	return m;
}

int
input(mbuf *m, int proto)
{
	int off = 40;
	return rip6_input(&m, &off, proto);
}

// Only the super-user makes raw sockets, through every path: a thread
// given, or none (then the socket's own credential is asked).
TEST_F(Rip6Test, WhoMayMakeOne)
{
	struct row {
		const char *what;
		bool as_root, with_thread;
		int error;
	} rows[] = {
	    {"root with a thread", true, true, 0},
	    {"a user with a thread", false, true, EPERM},
	    {"root without a thread", true, false, 0},
	    {"a user without a thread", false, false, EPERM},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		int e = -1;
		socket *so = make(255, r.as_root ? root : user, &e, r.with_thread);
		EXPECT_EQ(e, r.error);
		EXPECT_EQ(so != nullptr, r.error == 0);
		if (so != nullptr) {
			inpcb *inp = sotoinpcb(so);
			EXPECT_EQ(inp->inp_vflag & INP_IPV6, INP_IPV6);
			EXPECT_EQ(inp->in6p_cksum, -1);
			EXPECT_EQ(inp->in6p_hops, -1);
			ASSERT_NE(inp->in6p_icmp6filt, nullptr);
			EXPECT_TRUE(icmp6_filter_passes(static_cast<icmp6_filter *>(inp->in6p_icmp6filt),
			    200));
			close(so);
		}
	}
}

TEST_F(Rip6Test, EveryMatchingSocketAndTheChecksum)
{
	socket *a = raw(89), *b = raw(89), *checked = raw(89), *other = raw(90);
	sotoinpcb(checked)->in6p_cksum = 2;
	bytes upper = {1, 2, 0, 0, 5, 6, 7, 8};
	uint64_t badsum = rip6stat.rip6s_badsum;
	EXPECT_EQ(input(packet(89, upper, 2, w.unit.unit.ifl_index), 89), IP6_INPUT_TAKEN);
	EXPECT_EQ(queued(a), 1u);
	EXPECT_EQ(queued(b), 1u);
	EXPECT_EQ(queued(checked), 1u);
	EXPECT_EQ(queued(other), 0u);
	// Each sees the upper-layer bytes, the IPv6 header removed.
	bytes got = first(a);
	ASSERT_EQ(got.size(), upper.size());
	EXPECT_EQ(got[4], 5);
	// A wrong checksum keeps the packet from the checking socket only.
	EXPECT_EQ(input(packet(89, upper, -1, w.unit.unit.ifl_index), 89), IP6_INPUT_TAKEN);
	EXPECT_EQ(queued(a), 2u);
	EXPECT_EQ(queued(checked), 1u);
	EXPECT_EQ(rip6stat.rip6s_badsum, badsum + 1);
}

TEST_F(Rip6Test, NextHeaderNobodyTakes)
{
	uint64_t nosock = rip6stat.rip6s_nosock;
	icmp6_last_error = {};
	EXPECT_EQ(input(packet(99, bytes(8, 1)), 99), IP6_INPUT_TAKEN);
	EXPECT_EQ(rip6stat.rip6s_nosock, nosock + 1);
	EXPECT_EQ(icmp6_last_error.type, ICMP6_PARAM_PROB);
	EXPECT_EQ(icmp6_last_error.code, ICMP6_PARAMPROB_NEXTHEADER);
	EXPECT_EQ(icmp6_last_error.param, 6);	// the IPv6 header's next-header byte
	// No next header: dropped without a word.
	icmp6_last_error = {};
	EXPECT_EQ(input(packet(59, bytes()), 59), IP6_INPUT_TAKEN);
	EXPECT_EQ(icmp6_last_error.type, 0);
	EXPECT_EQ(rip6stat.rip6s_nosock, nosock + 2);
}

TEST_F(Rip6Test, Icmp6FilterOption)
{
	socket *so = raw(58);
	icmp6_filter block = {};
	std::memset(&block, 0xff, sizeof block);
	block.icmp6_filt[129 >> 5] &= ~(1u << (129 & 31));
	struct row {
		const char *what;
		int level, name;
		size_t len;
		int error;
	} rows[] = {
	    {"the filter", 58, ICMP6_FILTER, sizeof block, 0},
	    {"short", 58, ICMP6_FILTER, 31, EMSGSIZE},
	    {"long", 58, ICMP6_FILTER, 33, EMSGSIZE},
	    {"another option", 58, 1, sizeof block, ENOPROTOOPT},
	    {"another level", 17, ICMP6_FILTER, sizeof block, EINVAL},
	};
	uint8_t buf[40];
	std::memcpy(buf, &block, sizeof block);
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		sockopt s = {SOPT_SET, r.level, r.name, buf, r.len, nullptr};
		EXPECT_EQ(rip6_ctloutput(so, &s), r.error);
	}
	icmp6_filter back = {};
	sockopt g = {SOPT_GET, 58, ICMP6_FILTER, &back, sizeof back, nullptr};
	ASSERT_EQ(rip6_ctloutput(so, &g), 0);
	EXPECT_EQ(std::memcmp(&back, &block, sizeof back), 0);
	// Echo replies do not reach it; requests do.
	bytes reply = {129, 0, 0, 0, 0, 1, 0, 1};
	mbuf *m = packet(58, reply);
	EXPECT_EQ(icmp6_rip6_input(&m, 40), IP6_INPUT_TAKEN);
	EXPECT_EQ(queued(so), 0u);
	bytes request = {128, 0, 0, 0, 0, 1, 0, 1};
	m = packet(58, request);
	EXPECT_EQ(icmp6_rip6_input(&m, 40), IP6_INPUT_TAKEN);
	EXPECT_EQ(queued(so), 1u);
}

TEST_F(Rip6Test, OutputChecksumOffsets)
{
	sockaddr_in6 to = sin6(PEER, 0);
	// ICMPv6 always at offset 2.
	socket *icmp = raw(58);
	ASSERT_EQ(send(icmp, bytes{128, 0, 0, 0, 0, 7, 0, 1}, &to), 0);
	ASSERT_EQ(sent.size(), 1u);
	{
		mbuf *m = make_mbuf(sent[0], 0);
		EXPECT_EQ(in6_cksum(m, 58, 40, 8), 0);
		m_freem(m);
		ip6_view v(sent[0].data());
		EXPECT_EQ(v.nxt(), 58);
		EXPECT_EQ(std::memcmp(v.src(), OURS.data(), 16), 0);
	}
	// Another protocol at its option's offset; the field must fit.
	socket *so = raw(89);
	sotoinpcb(so)->in6p_cksum = 4;
	EXPECT_EQ(send(so, bytes(5, 0), &to), EINVAL);
	ASSERT_EQ(send(so, bytes(6, 0), &to), 0);
	ASSERT_EQ(sent.size(), 2u);
	mbuf *m = make_mbuf(sent[1], 0);
	EXPECT_EQ(in6_cksum(m, 89, 40, 6), 0);
	m_freem(m);
	// None without the option.
	sotoinpcb(so)->in6p_cksum = -1;
	ASSERT_EQ(send(so, bytes(6, 0), &to), 0);
	EXPECT_EQ(sent.back()[44], 0);
	EXPECT_EQ(sent.back()[45], 0);
}

TEST_F(Rip6Test, SendAndBindRefusals)
{
	socket *so = raw(89);
	sockaddr_in6 to = sin6(PEER, 0);
	EXPECT_EQ(send(so, bytes(4, 0), nullptr), ENOTCONN);
	sockaddr_in6 bad = to;
	bad.sin6_len = 16;
	EXPECT_EQ(send(so, bytes(4, 0), &bad), EINVAL);
	bad = to;
	bad.sin6_family = AF_INET;
	EXPECT_EQ(send(so, bytes(4, 0), &bad), EAFNOSUPPORT);
	bad = to;
	bad.sin6_family = AF_UNSPEC;	// taken as IPv6
	EXPECT_EQ(send(so, bytes(4, 0), &bad), 0);
	EXPECT_EQ(rip6_usrreqs.pru_bind(so, sa(bad), nullptr), EADDRNOTAVAIL);
	bad.sin6_len = 20;
	EXPECT_EQ(rip6_usrreqs.pru_bind(so, sa(bad), nullptr), EINVAL);
	// Connected: an address is refused, none sends to the peer.
	ASSERT_EQ(rip6_usrreqs.pru_connect(so, sa(to), nullptr), 0);
	EXPECT_EQ(send(so, bytes(4, 0), &to), EISCONN);
	sent.clear();
	EXPECT_EQ(send(so, bytes(4, 0), nullptr), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(std::memcmp(ip6_view(sent[0].data()).dst(), PEER.data(), 16), 0);
	// Disconnecting removes the block.
	EXPECT_EQ(rip6_usrreqs.pru_disconnect(so), 0);
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(rip6_usrreqs.pru_disconnect(so), ENOTCONN);
}

// A socket may bind an address that is not ours, as raw sockets do; what
// it sends from there meets output's source checks all the same: a group
// as the source is refused there and counted.
TEST_F(Rip6Test, ForeignBindStillMeetsTheSourceChecks)
{
	socket *so = raw(89);
	sockaddr_in6 to = sin6(PEER, 0);
	struct row {
		const char *what;
		addr6 bound;
		int error;
	} rows[] = {
	    {"a group", a6({0xff05, 0, 0, 0, 0, 0, 1, 3}), EOPNOTSUPP},
	    {"an address not ours", FOREIGN, 0},
	    {"ours", OURS, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		sockaddr_in6 b = sin6(r.bound, 0);
		ASSERT_EQ(rip6_usrreqs.pru_bind(so, sa(b), nullptr), 0);
		EXPECT_EQ(std::memcmp(in6p_laddr(sotoinpcb(so)), r.bound.data(), 16), 0);
		sent.clear();
		uint64_t badscope = ip6stat.ip6s_badscope;
		EXPECT_EQ(send(so, bytes(8, 0), &to), r.error);
		EXPECT_EQ(sent.size(), r.error == 0 ? 1u : 0u);
		EXPECT_EQ(ip6stat.ip6s_badscope, badscope + (r.error != 0 ? 1 : 0));
		if (!sent.empty())
			EXPECT_EQ(std::memcmp(ip6_view(sent[0].data()).src(), r.bound.data(), 16), 0);
	}
}

} // namespace rip6_test
