// The ISO sockets: ES-IS and IS-IS PDU sockets (the superuser's, every
// PDU to each socket with room, logical-router filtering) and raw CLNP
// sockets (their refusals, options and the PDUs they send).

#include "iso_fixture.h"
#include "../kern/cred_fixture.h"
#include "../kern/socket_suite.h"

#include "netiso/clnp_raw.h"
#include "netiso/esis.h"
#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace isotest;

namespace kernel {
MALLOC_DECLARE(M_SONAME);
extern protosw isosw[4];
extern pr_usrreqs esis_usrreqs;
}

namespace {

// Holds a superuser's and a plain user's credentials and the sockets a case opened. make records
// each socket it attaches in open, and TearDown detaches those that still have a protocol block,
// so a case may detach a socket itself.
class IsoSockets : public ::testing::Test {
protected:
	ucred *root = nullptr, *user = nullptr;
	std::vector<socket *> open;

	static void SetUpTestSuite()
	{
		// Suite set-up can run again in one process when tests are repeated, while these
		// initialisers are to run once.
		static bool done;
		if (!done) {
			socket_layer_init();
			malloc_init(M_SONAME);
			malloc_init(M_PCB);
			done = true;
		}
	}
	void SetUp() override
	{
		root = make_cred(0);
		user = make_cred(1001);
		captured.clear();
	}
	void TearDown() override
	{
		for (socket *so : open) {
			// Marks the socket as no longer held by a descriptor, the state a closing socket is in
			// when its protocol detaches.
			so->so_state |= SS_NOFDREF;
			if (so->so_pcb != nullptr)
				(void)so->so_proto->pr_usrreqs->pru_detach(so);
		}
		// The credentials go last because the sockets above were created with them.
		crfree(root);
		crfree(user);
		captured.clear();
	}
	// A socket of the switch row (0 ES-IS, 1 IS-IS, 3 raw CLNP).
	socket *make(int row, ucred *cr, int *error)
	{
		socket *so = test_socket(&isosw[row], cr);
		// Starts the socket outside any logical router. Cases that test the filter overwrite this
		// after make returns.
		so->so_rtblindex = RTBLINDEX_NONE;
		thread td = {};
		td.td_ucred = cr;
		*error = so->so_proto->pr_usrreqs->pru_attach(so, isosw[row].pr_protocol, &td);
		// A refused socket is dropped here and never enters open, so TearDown does not touch it.
		if (*error != 0) {
			test_socket_drop(so);
			return nullptr;
		}
		open.push_back(so);
		return so;
	}
	// A caller running with the credentials.
	static thread as(ucred *cr)
	{
		thread t = {};
		t.td_ucred = cr;
		return t;
	}
	// Follows nextpkt, which links records, so a PDU spread over several mbufs still counts as
	// one.
	static size_t queued(socket *so)
	{
		size_t n = 0;
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt)
			n++;
		return n;
	}
};

iso_link_address
sender(uint32_t index)
{
	iso_link_address a = {};
	a.sdl_len = ISO_LINKADDR_SIZE;
	a.sdl_family = ISO_AF_LINK;
	a.sdl_index = index;
	a.sdl_alen = 6;
	return a;
}

// Calls the raw CLNP option handler directly, so it is only for sockets of row 3. The const_cast
// is needed because the one sopt_val field serves both reading and writing.
int
setopt(socket *so, int name, const void *v, size_t len)
{
	sockopt o = {};
	o.sopt_dir = SOPT_SET;
	o.sopt_name = name;
	o.sopt_val = const_cast<void *>(v);
	o.sopt_valsize = len;
	return rclnp_ctloutput(so, &o);
}

} // namespace

TEST_F(IsoSockets, PduSocketsAreTheSuperusers)
{
	int e = -1;
	EXPECT_EQ(make(1, user, &e), nullptr);
	EXPECT_EQ(e, EACCES);
	EXPECT_NE(make(1, root, &e), nullptr);
	EXPECT_NE(make(0, root, &e), nullptr);
	// A raw CLNP socket reads and sends the router's PDUs: the superuser's too.
	EXPECT_EQ(make(3, user, &e), nullptr);
	// The refusal codes differ by protocol: EACCES for the PDU sockets, EPERM for raw CLNP.
	EXPECT_EQ(e, EPERM);
	EXPECT_NE(make(3, root, &e), nullptr);
}

// An ES-IS PDU that fails the checksum, version or type check is counted
// and dropped; a valid one reaches the socket.
TEST_F(IsoSockets, InvalidEsisPdusAreCountedAndDropped)
{
	iso_unit u("isosk9", &test_link_procs);
	int e = -1;
	socket *so = make(0, root, &e);
	ASSERT_NE(so, nullptr);
	iso_link_address from = sender(u.index());
	// A valid 14-byte PDU: byte 1 is its length, byte 2 the version, byte 4 the type, and bytes 7
	// and 8 a zero checksum, which means none is used. Each row below changes one byte, so only
	// one check can fail; 0x12 at byte 7 leaves a checksum that is no longer zero and does not
	// match.
	const bytes esh = {0x82, 14, 1, 0, 2, 0, 30, 0, 0, 4, 0x49, 0x00, 0x01, 0x11};
	struct row {
		const char *name;
		int at;
		uint8_t value;
		uint32_t esis_stat::*counter;
	} rows[] = {
		{"bad checksum", 7, 0x12, &esis_stat::es_badcsum},
		{"version 2", 2, 2, &esis_stat::es_badvers},
		{"type 3", 4, 3, &esis_stat::es_badtype},
	};
	for (const row &w : rows) {
		bytes pdu = esh;
		pdu[size_t(w.at)] = w.value;
		// The counters are global and keep their values between cases, so the change is compared
		// and not the total.
		const uint32_t before = esis_stat.*w.counter;
		EXPECT_EQ(clnl_protox[ISO9542_ESIS](chain_of(pdu, u.index()), &from), 1) << w.name;
		EXPECT_EQ(esis_stat.*w.counter, before + 1) << w.name;
		EXPECT_EQ(queued(so), 0u) << w.name;
	}
	// The unchanged PDU arrives at the same socket, which shows that the empty queue above came
	// from the checks and not from a socket unable to receive.
	EXPECT_EQ(clnl_protox[ISO9542_ESIS](chain_of(esh, u.index()), &from), 0);
	EXPECT_EQ(queued(so), 1u);
}

// The requests of a PDU socket: sense, shutdown and send are the
// superuser's; the address and connection requests are refused for all.
TEST_F(IsoSockets, PduSocketRequestsOfSuperuserAndOthers)
{
	int e = -1;
	socket *so = make(1, root, &e);
	ASSERT_NE(so, nullptr);
	thread as_user = as(user), td = as(root);
	thread *was = curthread;
	// Sense and shutdown take no thread argument, so the caller they judge is curthread. It must
	// be put back before the superuser's calls further down.
	curthread = &as_user;
	EXPECT_EQ(esis_usrreqs.pru_sense(so, nullptr), EACCES);
	EXPECT_EQ(esis_usrreqs.pru_shutdown(so), EACCES);
	// The refused shutdown must not have closed the sending side; the superuser's shutdown below
	// does close it.
	EXPECT_EQ(so->so_snd.sb_state & SBS_CANTSENDMORE, 0);
	iso_link_address to = sender(1);
	to.sdl_family = ISO_AF_LINKOUT;
	EXPECT_EQ(esis_usrreqs.pru_send(so, 0, chain_of(bytes(27, 0x83), 0),
		      reinterpret_cast<sockaddr *>(&to), nullptr, &as_user),
	    EACCES);
	curthread = was;
	EXPECT_EQ(esis_usrreqs.pru_sense(so, nullptr), 0);
	// The superuser passes the privilege check, so here the missing address is what fails.
	EXPECT_EQ(esis_usrreqs.pru_send(so, 0, chain_of(bytes(27, 0x83), 0), nullptr, nullptr, &td),
	    EINVAL);
	sockaddr *nam = nullptr;
	iso_link_address sa = sender(1);
	const int refused[] = {
		esis_usrreqs.pru_accept(so, &nam),
		esis_usrreqs.pru_bind(so, reinterpret_cast<sockaddr *>(&sa), &td),
		esis_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(&sa), &td),
		esis_usrreqs.pru_disconnect(so),
		esis_usrreqs.pru_listen(so, &td),
		esis_usrreqs.pru_peeraddr(so, &nam),
		esis_usrreqs.pru_rcvd(so, 0),
		esis_usrreqs.pru_rcvoob(so, nullptr, 0),
		esis_usrreqs.pru_sockaddr(so, &nam),
	};
	for (size_t i = 0; i < std::size(refused); i++)
		EXPECT_EQ(refused[i], EOPNOTSUPP) << "request " << i;
	// Accept, peeraddr and sockaddr were each given nam; a refused request must not store an
	// address in it.
	EXPECT_EQ(nam, nullptr);
	EXPECT_EQ(esis_usrreqs.pru_shutdown(so), 0);
	EXPECT_NE(so->so_snd.sb_state & SBS_CANTSENDMORE, 0);
	// Closing needs no privilege; a second detach finds no block.
	curthread = &as_user;
	EXPECT_EQ(esis_usrreqs.pru_detach(so), 0);
	// Privilege is checked before the protocol block: with the block gone a user still gets
	// EACCES, while the superuser below gets EINVAL.
	EXPECT_EQ(esis_usrreqs.pru_sense(so, nullptr), EACCES);
	curthread = was;
	EXPECT_EQ(esis_usrreqs.pru_sense(so, nullptr), EINVAL);
	EXPECT_EQ(esis_usrreqs.pru_detach(so), EINVAL);
}

TEST_F(IsoSockets, EveryIsisSocketWithRoomGetsEveryPdu)
{
	iso_unit u("isosk0", &test_link_procs);
	int e = -1;
	socket *a = make(1, root, &e), *b = make(1, root, &e), *lr3 = make(1, root, &e);
	ASSERT_TRUE(a && b && lr3);
	lr3->so_rtblindex = 3;	// a socket of logical router 3: not table 0's PDUs
	iso_link_address from = sender(u.index());
	ASSERT_EQ(esis_isis_input(chain_of(bytes(40, 0x83), u.index()), &from, 35), 0);
	EXPECT_EQ(queued(a), 1u);
	EXPECT_EQ(queued(b), 1u);
	EXPECT_EQ(queued(lr3), 0u);
	// A full buffer misses the PDU; the other still gets it.
	a->so_rcv.sb_hiwat = a->so_rcv.sb_cc;
	uint32_t full = esis_stat.es_full;
	ASSERT_EQ(esis_isis_input(chain_of(bytes(40, 0x83), u.index()), &from, 35), 0);
	EXPECT_EQ(queued(a), 1u);
	EXPECT_EQ(queued(b), 2u);
	// The counter rises by one, for a alone: lr3 is passed over by its logical router and does not
	// count as full.
	EXPECT_EQ(esis_stat.es_full, full + 1);
	// No ES-IS socket: an ES-IS PDU is not delivered.
	EXPECT_EQ(esis_isis_input(chain_of(bytes(40, 0x82), u.index()), &from, 34), 1);
}

TEST_F(IsoSockets, RawSocketRefusalsAndOptions)
{
	int e = -1;
	socket *so = make(3, root, &e);
	ASSERT_NE(so, nullptr);
	// The socket was opened by the superuser but the caller is a plain user. The sends below fail
	// on their address, whereas bind fails on the caller's privilege.
	thread td = as(user);
	iso_sockaddr dst = blank_siso;
	dst.siso_addr = {10, {0x49, 0, 2, 1, 2, 3, 4, 5, 6, 0}};
	// No address; another family; a 7-byte destination.
	mbuf *m = chain_of(bytes(8, 1), 0);
	EXPECT_EQ(rclnp_usrreqs.pru_send(so, 0, m, nullptr, nullptr, &td), ENOTCONN);
	iso_sockaddr inet = dst;
	inet.siso_family = 2;
	EXPECT_EQ(rclnp_usrreqs.pru_send(so, 0, chain_of(bytes(8, 1), 0),
	    reinterpret_cast<sockaddr *>(&inet), nullptr, &td), EAFNOSUPPORT);
	iso_sockaddr shorty = dst;
	// Only the length differs from the good destination. The code is ENAMETOOLONG even though 7
	// bytes is shorter than the 10 of dst.
	shorty.siso_addr.isoa_len = 7;
	EXPECT_EQ(rclnp_usrreqs.pru_send(so, 0, chain_of(bytes(8, 1), 0),
	    reinterpret_cast<sockaddr *>(&shorty), nullptr, &td), ENAMETOOLONG);
	// Binding a source is the superuser's.
	EXPECT_EQ(rclnp_usrreqs.pru_bind(so, reinterpret_cast<sockaddr *>(&dst), &td), EPERM);
	uint16_t bad = 0x4000;
	EXPECT_EQ(setopt(so, 1, &bad, sizeof bad), EINVAL);
	int zero = 0;
	// Option 30 is the lifetime, which the sending case below sets to 5; zero is refused.
	EXPECT_EQ(setopt(so, 30, &zero, sizeof zero), EINVAL);
	// The same value under an unknown option name gives ENOPROTOOPT, so the name decides here.
	EXPECT_EQ(setopt(so, 11, &zero, sizeof zero), ENOPROTOOPT);
}

TEST_F(IsoSockets, RawSocketSendsUnderItsSettings)
{
	iso_unit u("isosk1", &test_link_procs);
	const bytes net = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
	ASSERT_EQ(ifa_op(&u.fam, 1, net), 0);
	// The route covers 49 00 02, the first three bytes of the destination below, so the PDU sent
	// is caught in captured.
	capture_route out(default_table(), {0x49, 0x00, 0x02}, &u.fam);
	int e = -1;
	socket *so = make(3, root, &e);
	ASSERT_NE(so, nullptr);
	int five = 5;
	uint16_t noseg = CLNP_NO_SEG;
	ASSERT_EQ(setopt(so, 30, &five, sizeof five), 0);
	ASSERT_EQ(setopt(so, 1, &noseg, sizeof noseg), 0);
	iso_sockaddr dst = blank_siso;
	dst.siso_addr = {10, {0x49, 0, 2, 1, 2, 3, 4, 5, 6, 0}};
	thread td = {};
	td.td_ucred = root;
	ASSERT_EQ(rclnp_usrreqs.pru_send(so, 0, chain_of(bytes(8, 7), 0),
	    reinterpret_cast<sockaddr *>(&dst), nullptr, &td), 0);
	ASSERT_EQ(captured.size(), 1u);
	const bytes &p = captured[0].data;
	EXPECT_EQ(p[3], 5);			// the socket's lifetime
	EXPECT_EQ(p[4] & 0x80, 0);		// no segmentation
	EXPECT_EQ(p[4] & 0x1f, CLNP_DT);
	// Byte 1 is the header length, and the checksum covers the header only, not the 8 data bytes.
	EXPECT_TRUE(fletcher_ok(p.data(), p[1]));
	// The source: the table's primary address with selector 0.
	const int at = 9 + 1 + 10;
	ASSERT_EQ(p[at], net.size() + 1);
	EXPECT_EQ(bytes(p.begin() + at + 1, p.begin() + at + 1 + 9), net);
	EXPECT_EQ(p[at + 10], 0);
	// Takes back the address added at the start, as the default table is shared with the other
	// cases.
	EXPECT_EQ(ifa_op(&u.fam, 3, net), 0);
}

TEST_F(IsoSockets, RawSocketsTakeOnlyTheirTablesPdus)
{
	iso_unit u("isosk2", &test_link_procs);
	const bytes net = {0x49, 0x00, 0x01, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
	ifa *a = nullptr;
	ASSERT_EQ(ifa_op(&u.fam, 1, net, -1, 0, &a), 0);
	rnh *local = a->ifa_local_nh;
	ASSERT_EQ(local->rnh_type, RNH_LOCAL);
	constexpr int OPT_RTB = 3, OPT_IFINDEX = 7;
	// An opt of 0 means that no option is set, and value is then ignored. lr is stored straight
	// into the socket.
	struct row {
		const char *what;
		int opt;
		int value;
		uint16_t lr;
		bool gets;
	} rows[] = {
	    {"no filter", 0, 0, RTBLINDEX_NONE, true},
	    {"bound to this table", OPT_RTB, 0, RTBLINDEX_NONE, true},
	    {"bound to another table", OPT_RTB, 9, RTBLINDEX_NONE, false},
	    {"bound to the receiving unit", OPT_IFINDEX, int(u.index()), RTBLINDEX_NONE, true},
	    {"of logical router 0", 0, 0, 0, true},
	    {"of logical router 3", 0, 0, 3, false},
	};
	std::vector<socket *> socks;
	for (const row &w : rows) {
		int e = -1;
		socket *so = make(3, root, &e);
		ASSERT_NE(so, nullptr);
		so->so_rtblindex = w.lr;
		if (w.opt != 0)
			ASSERT_EQ(setopt(so, w.opt, &w.value, sizeof w.value), 0);
		socks.push_back(so);
	}
	pdu p;
	p.type = CLNP_DT;
	p.dst = net;
	p.dst.push_back(0);
	mbuf *m = chain_of(p.build(), u.index());
	// The input gets the matched next hop through its index in the packet header, so this must be
	// set before the PDU is handed over.
	m_pkthdr(m).rcv_nh_index = local->rnh_index;
	// The raw protocol's input, as the local delivery hands it PDUs.
	isosw[3].pr_input(m, 0);
	// One PDU was handed in, so each matching socket must have been given its own copy.
	for (size_t i = 0; i < socks.size(); i++) {
		SCOPED_TRACE(rows[i].what);
		EXPECT_EQ(queued(socks[i]), rows[i].gets ? 1u : 0u);
	}
	EXPECT_EQ(ifa_op(&u.fam, 3, net), 0);
}

namespace {

// The bytes of a value as it lies in memory.
template <class T>
bytes
raw(const T &v)
{
	const auto *p = reinterpret_cast<const uint8_t *>(&v);
	return bytes(p, p + sizeof v);
}

// One control message: its head, then the value, padded to 4.
bytes
cmsg(int level, int type, const bytes &value, int64_t len = -1)
{
	cmsghdr h = {};
	// Without len the message claims its true unpadded size: a 12-byte head and 3 bytes of value
	// claim 15 but occupy 16. A given len is written as it is, so a case can make a false claim;
	// being 64 bits wide, it holds 0xa9000010 without turning negative and being taken for the
	// default.
	h.cmsg_len = len >= 0 ? socklen_t(len) : socklen_t(sizeof h + value.size());
	h.cmsg_level = level;
	h.cmsg_type = type;
	bytes b = raw(h);
	b.insert(b.end(), value.begin(), value.end());
	b.resize(CMSG_ALIGN(b.size()));
	return b;
}

// Builds the first 8 bytes of a link address, with the index at byte 4 in host order. len is only
// what the address claims, so it may disagree with the 8 bytes present.
bytes
link_value(uint8_t len, uint8_t family, uint32_t index)
{
	bytes b = {len, family, 0, 0, 0, 0, 0, 0};
	memcpy(b.data() + 4, &index, 4);
	return b;
}

// The value is a whole iso_address whatever the length of a, so an empty a gives a full-sized
// value with length 0. a must fit in the address bytes.
bytes
address_value(const bytes &a)
{
	bytes b(sizeof(iso_address), 0);
	b[0] = uint8_t(a.size());
	std::copy(a.begin(), a.end(), b.begin() + 1);
	return b;
}

} // namespace

TEST_F(IsoSockets, RawSendControlMessagesAreReadAsTheyAreLaidOut)
{
	iso_unit u("isosk3", &test_link_procs);
	const bytes net = {0x49, 0x00, 0x01, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
	ASSERT_EQ(ifa_op(&u.fam, 1, net), 0);
	// mine adds a non-zero selector to the unit's address and is still accepted as local; other
	// differs in byte 3, inside the address itself, and is not.
	bytes mine = net, other = net;
	mine.push_back(0x21);
	other[3] = 0x45;
	other.push_back(0);
	const int L = CLNP_CMSG_LEVEL;
	// With a 12-byte head, 11 bytes of data or a claimed length of 11 is one short, and a claim of
	// 40 runs past the 16 bytes present. An rtbindex of -1 and interfaces of 0 are the results
	// when no message sets them.
	struct row {
		const char *what;
		bytes control;
		bool super;
		int error;
		int rtbindex;
		uint32_t rcvif, lookupif;
		bool has_src;
	} rows[] = {
	    {"shorter than a head", bytes(11, 0), true, EMSGSIZE, -1, 0, 0, false},
	    {"length below the head", cmsg(L, 3, raw<int32_t>(1), 11), true, EMSGSIZE, -1, 0, 0,
		false},
	    {"length past the chain", cmsg(L, 3, raw<int32_t>(1), 40), true, EMSGSIZE, -1, 0, 0,
		false},
	    {"length past the signed range", cmsg(L, 3, raw<int32_t>(1), 0xa9000010), true,
		EMSGSIZE, -1, 0, 0, false},
	    {"table index", cmsg(L, 3, raw<int32_t>(2)), false, 0, 2, 0, 0, false},
	    {"table index short", cmsg(L, 3, {1, 0}), true, EMSGSIZE, -1, 0, 0, false},
	    {"negative table index", cmsg(L, 3, raw<int32_t>(-1)), true, EINVAL, -1, 0, 0, false},
	    {"another level is skipped", cmsg(0, 3, raw<int32_t>(-1)), true, 0, -1, 0, 0, false},
	    {"unknown type is skipped", cmsg(L, 12, raw<int32_t>(-1)), true, 0, -1, 0, 0, false},
	    {"source by a user", cmsg(L, 5, address_value(mine)), false, EPERM, -1, 0, 0, false},
	    {"source cut short", cmsg(L, 5, raw<int32_t>(0)), true, EMSGSIZE, -1, 0, 0, false},
	    {"local source", cmsg(L, 5, address_value(mine)), true, 0, -1, 0, 0, true},
	    {"source not local", cmsg(L, 5, address_value(other)), true, EADDRNOTAVAIL, -1, 0,
		0, false},
	    {"empty source", cmsg(L, 5, address_value({})), true, 0, -1, 0, 0, true},
	    {"receiving interface", cmsg(L, 6, link_value(8, ISO_AF_LINK, 77)), false, 0, -1,
		77, 0, false},
	    {"lookup interface", cmsg(L, 7, link_value(8, ISO_AF_LINK, 78)), false, 0, -1, 0,
		78, false},
	    {"link address past its message", cmsg(L, 6, link_value(20, ISO_AF_LINK, 1)), true,
		EMSGSIZE, -1, 0, 0, false},
	    {"link address too short", cmsg(L, 6, link_value(6, ISO_AF_LINK, 1)), true, EINVAL,
		-1, 0, 0, false},
	    {"link address of another family", cmsg(L, 7, link_value(8, 2, 1)), true, EINVAL,
		-1, 0, 0, false},
	    {"quality of service short", cmsg(L, 8, {1}), true, EMSGSIZE, -1, 0, 0, false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		mbuf *c = chain_of(w.control, 0);
		// Apart from the EPERM row, the failing rows run as superuser, so lack of privilege cannot
		// be what stopped them.
		thread td = as(w.super ? root : user);
		clnp_control pc;
		EXPECT_EQ(clnp_parsecontrol(c, default_table(), &td, &pc), w.error);
		if (w.error == 0) {
			EXPECT_EQ(pc.rtbindex, w.rtbindex);
			EXPECT_EQ(pc.rcvif, w.rcvif);
			EXPECT_EQ(pc.lookupif, w.lookupif);
			EXPECT_EQ(pc.has_src, w.has_src);
		}
		// The chain is released here after success and failure alike, so the parser must leave it
		// to its caller.
		m_freem(c);
	}
	// Messages follow one another at their lengths rounded up to 4.
	bytes two = cmsg(L, 6, link_value(8, ISO_AF_LINK, 5));
	const bytes odd = cmsg(L, 12, {1, 2, 3});
	// 12 + 3 = 15 rounds up to 16. A parser stepping by 15 would read the next head one byte early
	// and miss the table index that follows.
	ASSERT_EQ(odd.size(), 16u);
	two.insert(two.end(), odd.begin(), odd.end());
	const bytes table = cmsg(L, 3, raw<int32_t>(4));
	two.insert(two.end(), table.begin(), table.end());
	const bytes last = cmsg(L, 7, link_value(8, ISO_AF_LINK, 6));
	two.insert(two.end(), last.begin(), last.end());
	mbuf *c = chain_of(two, 0);
	// A plain user is enough, as none of these four messages names a source.
	thread td = as(user);
	clnp_control pc;
	EXPECT_EQ(clnp_parsecontrol(c, default_table(), &td, &pc), 0);
	EXPECT_EQ(pc.rcvif, 5u);
	EXPECT_EQ(pc.rtbindex, 4);
	EXPECT_EQ(pc.lookupif, 6u);
	m_freem(c);
	EXPECT_EQ(ifa_op(&u.fam, 3, net), 0);
}

TEST_F(IsoSockets, RawReceiveNamesTheSenderAndTheReceivingUnit)
{
	pdu p;
	// Four different bytes in the interface index make its place and byte order visible in the
	// control message below.
	mbuf *m = chain_of(p.build(), 0x01020304);
	iso_sockaddr from;
	clnp_init_siso(&from, m);
	EXPECT_EQ(from.siso_family, AF_ISO);
	ASSERT_EQ(from.siso_addr.isoa_len, p.src.size());
	EXPECT_EQ(bytes(from.siso_addr.isoa_genaddr, from.siso_addr.isoa_genaddr + p.src.size()),
	    p.src);
	// No control message unless the socket asked for one.
	EXPECT_EQ(clnp_savecontrol(0x10, mtod<const uint8_t *>(m), m), nullptr);
	// Either flag alone asks for the message, and both give the same bytes.
	for (uint32_t flags : {0x1u, 0x8u}) {
		mbuf *c = clnp_savecontrol(flags, mtod<const uint8_t *>(m), m);
		ASSERT_NE(c, nullptr);
		// The length 20 is the 12-byte head plus an 8-byte link address. The numbers are laid out
		// little-endian, so index 0x01020304 ends the message as 4, 3, 2, 1.
		const bytes want = {20, 0, 0, 0, 31, 0, 0, 0, 9, 0, 0, 0, 8, ISO_AF_LINK, 0, 0,
		    4, 3, 2, 1};
		ASSERT_EQ(c->len, int(want.size()));
		EXPECT_EQ(bytes(mtod<uint8_t *>(c), mtod<uint8_t *>(c) + c->len), want);
		m_freem(c);
	}
	m_freem(m);
	// A header cut short names no sender.
	mbuf *cut = chain_of(bytes(5, 0x81), 0);
	// Filling from with 0xff first proves that the family and the zero length are written even
	// when the header cannot be read.
	memset(&from, 0xff, sizeof from);
	clnp_init_siso(&from, cut);
	EXPECT_EQ(from.siso_family, AF_ISO);
	EXPECT_EQ(from.siso_addr.isoa_len, 0);
	m_freem(cut);
}
