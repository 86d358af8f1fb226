// The user requests of raw sockets, and the local domain's raw entry that
// brings the raw control-block layer up with the domain.

#include <gtest/gtest.h>

#include "sys/raw_cb.h"	// before the socket calls: their socket() hides the type
#include "socket_fixture.h"

namespace kernel {
namespace {

// Family number of the test's private domain, repeated in the addresses the send test passes.
constexpr int RAWFAM = 15;

mbuf *sent;		// what the protocol's output routine was given
sockaddr *faddr_seen;	// the foreign address during that call

// Keeps the packet instead of freeing it, so a test whose send succeeds must release sent itself.
// The foreign address is sampled here because an unconnected send has it in the control block only
// while this call runs.
int
record_output(mbuf *m, struct socket *so)
{
	sent = m;
	faddr_seen = static_cast<rawcb *>(so->so_pcb)->rcb_faddr;
	return 0;
}

// Assembles a raw socket by hand around its own domain and protosw, so that the tests can call
// raw_usrreqs directly instead of going through the system calls.
class RawUsrreqTest : public SocketTest {
protected:
	domain dom = {};
	protosw pr = {};
	struct socket *so = nullptr;
	rawcb *rp = nullptr;

	void SetUp() override
	{
		SocketTest::SetUp();
		malloc_init(M_PCB);
		dom.dom_family = RAWFAM;
		pr.pr_domain = &dom;
		pr.pr_output = record_output;
		pr.pr_usrreqs = &raw_usrreqs;
		so = soalloc(M_NOWAIT);
		ASSERT_NE(so, nullptr);
		so->so_proto = &pr;
		so->so_cred = crhold(td->td_ucred);
		so->so_count = 1;
		// Attach refuses a socket whose so_pcb is null, so the block has to be in place first.
		// M_ZERO leaves rcb_faddr null, which is the unconnected state the tests start from.
		rp = static_cast<rawcb *>(malloc(sizeof(rawcb), M_PCB, M_NOWAIT | M_ZERO));
		so->so_pcb = rp;
		ASSERT_EQ(raw_usrreqs.pru_attach(so, 7, td), 0);
		sent = nullptr;
		faddr_seen = nullptr;
	}

	void TearDown() override
	{
		// A socket whose block is already gone must not be detached a second time.
		if (so->so_pcb != nullptr)
			raw_detach(rp);
		sodealloc(so);
		SocketTest::TearDown();
	}

	// An 8-byte packet whose mbuf length and header length agree. The bytes themselves are left
	// unset, as no test reads them.
	mbuf *packet()
	{
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->len = m_pkthdr(m).len = 8;
		return m;
	}
};

TEST_F(RawUsrreqTest, RequestsWithoutAControlBlockAreRefused)
{
	struct socket bare = {};
	sockaddr *nam = nullptr;
	EXPECT_EQ(raw_usrreqs.pru_attach(&bare, 0, nullptr), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_abort(&bare), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_detach(&bare), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_disconnect(&bare), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_peeraddr(&bare, &nam), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_sockaddr(&bare, &nam), EINVAL);
	EXPECT_EQ(raw_usrreqs.pru_shutdown(&bare), EINVAL);
	// Sampled before packet() allocates, so equal counts afterwards mean that send freed what it
	// refused.
	u_int mbufs = mbstat.m_mbufs;
	EXPECT_EQ(raw_usrreqs.pru_send(&bare, 0, packet(), nullptr, nullptr, nullptr), EINVAL);
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "the refused packet is released";
}

TEST_F(RawUsrreqTest, UnconnectedAndUnsupportedRequests)
{
	sockaddr *nam = nullptr;
	// The calls run in the order listed while the array is built, and the results are compared
	// later. The refused detach comes first and must leave the control block usable for the rest.
	struct {
		const char *what;
		int got, want;
	} cases[] = {
	    {"detach without a peer", raw_usrreqs.pru_detach(so), ENOTCONN},
	    {"disconnect without a peer", raw_usrreqs.pru_disconnect(so), ENOTCONN},
	    {"peer address without a peer", raw_usrreqs.pru_peeraddr(so, &nam), ENOTCONN},
	    {"own address without one", raw_usrreqs.pru_sockaddr(so, &nam), EINVAL},
	    {"bind", raw_usrreqs.pru_bind(so, nullptr, td), EINVAL},
	    {"connect", raw_usrreqs.pru_connect(so, nullptr, td), EINVAL},
	    {"accept", raw_usrreqs.pru_accept(so, &nam), EOPNOTSUPP},
	    {"control", raw_usrreqs.pru_control(so, 0, nullptr, nullptr, td), EOPNOTSUPP},
	    {"listen", raw_usrreqs.pru_listen(so, td), EOPNOTSUPP},
	    {"rcvd", raw_usrreqs.pru_rcvd(so, 0), EOPNOTSUPP},
	    {"rcvoob", raw_usrreqs.pru_rcvoob(so, nullptr, 0), EOPNOTSUPP},
	    {"connect2", raw_usrreqs.pru_connect2(so, so), EOPNOTSUPP},
	    {"sense", raw_usrreqs.pru_sense(so, nullptr), 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
	EXPECT_EQ(nam, nullptr);
}

TEST_F(RawUsrreqTest, SendsReachTheOutputRoutine)
{
	// A length of 4 covers the length byte, the family byte and two bytes of address.
	static sockaddr dst = {4, RAWFAM, {1, 2}};
	static sockaddr peer = {4, RAWFAM, {3, 4}};
	u_int mbufs = mbstat.m_mbufs;

	// Unconnected: an address is needed, and stands in for this send only.
	EXPECT_EQ(raw_usrreqs.pru_send(so, 0, packet(), nullptr, nullptr, td), ENOTCONN);
	EXPECT_EQ(sent, nullptr);
	mbuf *m = packet();
	EXPECT_EQ(raw_usrreqs.pru_send(so, 0, m, &dst, nullptr, td), 0);
	EXPECT_EQ(sent, m);
	EXPECT_EQ(faddr_seen, &dst);
	EXPECT_EQ(rp->rcb_faddr, nullptr);
	m_freem(sent);
	// Cleared so that the null check after the EISCONN case shows that neither refused send in
	// between reached the output routine.
	sent = nullptr;

	// Control data with content is refused, and both chains released.
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	control->len = 4;
	EXPECT_EQ(raw_usrreqs.pru_send(so, 0, packet(), &dst, control, td), EOPNOTSUPP);

	// Connected: an address on the send is refused; without one it goes.
	rp->rcb_faddr = &peer;
	EXPECT_EQ(raw_usrreqs.pru_send(so, 0, packet(), &dst, nullptr, td), EISCONN);
	EXPECT_EQ(sent, nullptr);
	EXPECT_EQ(raw_usrreqs.pru_send(so, 0, packet(), nullptr, nullptr, td), 0);
	EXPECT_EQ(faddr_seen, &peer);
	m_freem(sent);
	// Six mbufs were allocated above, five packets and one control. The test freed the two that
	// reached the output routine, so send must have freed the other four.
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every refused packet released";

	sockaddr *nam = nullptr;
	ASSERT_EQ(raw_usrreqs.pru_peeraddr(so, &nam), 0);
	EXPECT_EQ(memcmp(nam, &peer, 4), 0);
	// The address handed back is an allocated copy, not the static peer, and the caller has to
	// free it.
	free(nam, M_SONAME);
	EXPECT_EQ(raw_usrreqs.pru_shutdown(so), 0);
	EXPECT_TRUE(so->so_snd.sb_state & SBS_CANTSENDMORE);
	// The block only borrowed the static peer, so TearDown gets it back unconnected.
	rp->rcb_faddr = nullptr;
}

TEST_F(RawUsrreqTest, TheLocalDomainCarriesTheRawEntry)
{
	const protosw *raw = nullptr;
	for (protosw *p = localdomain.dom_protosw; p < localdomain.dom_protoswNPROTOSW; p++)
		if (p->pr_usrreqs == &raw_usrreqs)
			raw = p;
	ASSERT_NE(raw, nullptr);
	EXPECT_EQ(raw->pr_type, 0);
	EXPECT_EQ(raw->pr_flags, 0);
	EXPECT_EQ(raw->pr_ctlinput, raw_ctlinput);
	EXPECT_EQ(raw->pr_init, raw_init);
	// No socket type reaches it.
	struct socket *none = nullptr;
	// Type 3 does not match the entry's pr_type of 0, and the failed create must leave the
	// caller's pointer alone.
	EXPECT_EQ(socreate(AF_LOCAL, &none, 3, 0, td->td_ucred, td), EPROTONOSUPPORT);
	EXPECT_EQ(none, nullptr);
}

} // namespace
} // namespace kernel
