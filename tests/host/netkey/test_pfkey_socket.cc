// PF_KEY sockets end to end through the system calls: who receives a
// reply sent to one, to all and to the registered sockets, the kernel's
// own messages, promiscuous copies, refused writes, key-chain messages
// answered to their writer, and that only a privileged process gets a
// PF_KEY socket.

#include "pfkey_harness.h"
#include "netkey/key_keychain.h"
#include "../socket/socket_fixture.h"
#include "sys/socket.h"

namespace kernel {

// Drives the key socket layer through descriptors: a message is written on one socket, and the
// test then counts or reads what each socket has waiting. PfkeySocket supplies the open, write and
// read helpers on top of the socket fixture; reads do not block, so an empty queue is a result and
// not a wait. Counting drains a queue, which lets the next step start from empty sockets but makes
// the order of the steps part of each test.
extern domain keydomain;

namespace {

using keydb::msg;

class PfkeySocket : public SocketTest {
protected:
	void SetUp() override
	{
		SocketTest::SetUp();
		// The static outlives the fixture object, which is made anew for each test, so the domain
		// is added by the first test to run and not again.
		static bool added;
		if (!added) {
			net_add_domain(&keydomain);
			added = true;
		}
	}
	int open_key() { return sock(PF_KEY, SOCK_RAW, PF_KEY_V2); }
	int write_msg(int s, msg &m)
	{
		const std::vector<uint8_t> &b = m.whole();
		return send_bytes(s, b.data(), b.size());
	}
	// The next msg on a socket, or empty when none waits.
	std::vector<uint8_t> next(int s)
	{
		// Without this a read on an empty queue would wait. A failed read also comes back as an
		// empty vector.
		nbio(s);
		std::vector<uint8_t> buf(4096);
		int n = recv_bytes(s, buf.data(), buf.size());
		buf.resize(n > 0 ? size_t(n) : 0);
		return buf;
	}
	// Counts by reading, so the messages are gone afterwards; a test that needs their bytes calls
	// next first.
	int pending(int s)
	{
		int n = 0;
		while (!next(s).empty())
			n++;
		return n;
	}
};

TEST_F(PfkeySocket, RepliesGoToOneAllOrTheRegistered)
{
	int a = open_key(), b = open_key(), c = open_key();
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	ASSERT_GE(c, 0);
	msg flush_spd(SADB_X_SPDFLUSH, 0);
	ASSERT_EQ(write_msg(a, flush_spd), int(flush_spd.b.size()));
	for (int s : {a, b, c})
		EXPECT_EQ(pending(s), 1) << "SPDFLUSH goes to every socket";

	msg reg(SADB_REGISTER, SADB_SATYPE_ESP);
	ASSERT_GT(write_msg(a, reg), 0);
	std::vector<uint8_t> r = next(a);
	ASSERT_GE(r.size(), sizeof(sadb_msg));
	EXPECT_EQ(r[1], SADB_REGISTER);
	EXPECT_GT(r.size(), sizeof(sadb_msg)) << "with the supported algorithms";
	EXPECT_EQ(pending(b) + pending(c), 0) << "nobody else has registered";
	msg reg_ah(SADB_REGISTER, SADB_SATYPE_AH);
	ASSERT_GT(write_msg(c, reg_ah), 0);
	// The two registered for different SA types, so a registration is announced across types.
	EXPECT_EQ(pending(a), 1) << "a registered socket sees another's registration";
	EXPECT_EQ(pending(c), 1);
	EXPECT_EQ(pending(b), 0);

	msg getspi(SADB_GETSPI, SADB_SATYPE_ESP);
	getspi.addrs();
	ASSERT_GT(write_msg(b, getspi), 0);
	EXPECT_EQ(pending(b), 1);
	EXPECT_EQ(pending(a) + pending(c), 0) << "GETSPI answers its sender alone";

	// The kernel's acquire reaches the registered sockets only.
	keydb::secasindex x = {};
	x.proto = 50;
	for (uint8_t *sa : {x.src, x.dst}) {
		sa[0] = 16;
		sa[1] = 2;
		sa[4] = 10;
	}
	x.dst[7] = 9;
	ASSERT_EQ(keydb::key_acquire(&x, nullptr, 1), 0);
	EXPECT_EQ(pending(a), 1);
	EXPECT_EQ(pending(c), 1);
	EXPECT_EQ(pending(b), 0);
	// A closed socket leaves the register lists.
	ASSERT_EQ(do_close(a), 0);
	// Another destination, so this acquire is not a repeat of the first.
	x.dst[7] = 10;
	ASSERT_EQ(keydb::key_acquire(&x, nullptr, 1), 0);
	EXPECT_EQ(pending(c), 1);
	EXPECT_EQ(pending(b), 0);
	for (int s : {b, c})
		EXPECT_EQ(do_close(s), 0);
}

TEST_F(PfkeySocket, PromiscuousSocketsGetCopies)
{
	int p = open_key(), w = open_key();
	msg on(SADB_X_PROMISC, 1);
	ASSERT_GT(write_msg(p, on), 0);
	// The mode is already on when the reply goes out, so p gets the wrapped copy as well as the
	// plain message sent to every socket.
	EXPECT_EQ(pending(p), 2) << "its own switch-on, already as a copy and plain";
	EXPECT_EQ(pending(w), 1);
	msg flush(SADB_X_SPDFLUSH, 0);
	ASSERT_GT(write_msg(w, flush), 0);
	// The two reads run left to right, so first is the older message: the copy is queued ahead of
	// the plain one.
	std::vector<uint8_t> first = next(p), second = next(p);
	ASSERT_EQ(first.size(), 2 * sizeof(sadb_msg));
	EXPECT_EQ(first[1], SADB_X_PROMISC);
	// The length counts 8-byte units: a 24-byte wrapper and the 24-byte message in it make 48 / 8
	// = 6. Byte 24 + 1 is therefore the type of the wrapped message.
	EXPECT_EQ(first[4], 6) << "length of both headers";
	EXPECT_EQ(first[24 + 1], SADB_X_SPDFLUSH);
	ASSERT_EQ(second.size(), sizeof(sadb_msg));
	EXPECT_EQ(second[1], SADB_X_SPDFLUSH);
	EXPECT_EQ(pending(w), 1);
	// A msg to its sender alone is still copied to it.
	msg getspi(SADB_GETSPI, SADB_SATYPE_AH);
	getspi.addrs();
	ASSERT_GT(write_msg(w, getspi), 0);
	std::vector<uint8_t> copy = next(p);
	ASSERT_GT(copy.size(), sizeof(sadb_msg));
	EXPECT_EQ(copy[1], SADB_X_PROMISC);
	EXPECT_EQ(copy[24 + 1], SADB_GETSPI);
	EXPECT_EQ(pending(p), 0);
	EXPECT_EQ(pending(w), 1);
	for (int s : {p, w})
		EXPECT_EQ(do_close(s), 0);
}

TEST_F(PfkeySocket, RefusedWritesAndErrorReplies)
{
	int s = open_key(), other = open_key();
	msg m(SADB_X_SPDFLUSH, 0);
	// Completes m.b, which the rows below copy and then spoil in one place each.
	m.whole();
	// Two kinds of failure: a malformed message fails the write and queues nothing, while one that
	// parses but asks for something invalid is written in full, 24 bytes, and the error comes in
	// the reply.
	const struct {
		const char *what;
		std::vector<uint8_t> bytes;
		int result;	// the write's
		bool reply;
	} cases[] = {
		{"shorter than the header", std::vector<uint8_t>(m.b.begin(), m.b.begin() + 16),
		    -EINVAL, false},
		{"length field of 4 units", [&] { auto v = m.b; v[4] = 4; return v; }(), -EINVAL,
		    false},
		{"keytype 3", [&] { auto v = m.b; v[16] = 3; return v; }(), -EINVAL, false},
		{"an RFC-sized SA extension", [&] {
			 auto v = m.b;
			 v[1] = SADB_GET;
			 v[3] = SADB_SATYPE_AH;
			 uint8_t sa[16] = {2, 0, 1, 0};
			 v.insert(v.end(), sa, sa + sizeof sa);
			 // The length is made right again, 24 + 16 = 40 bytes or 5 units, so that only the
			 // size of the extension is left to refuse.
			 v[4] = uint8_t(v.size() / 8);
			 return v;
		 }(), -EINVAL, false},
		{"version 1", [&] { auto v = m.b; v[0] = 1; return v; }(), 24, true},
		{"GETSPI without SA type", [&] { auto v = m.b; v[1] = SADB_GETSPI; return v; }(), 24,
		    true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(send_bytes(s, c.bytes.data(), c.bytes.size()), c.result) << c.what;
		std::vector<uint8_t> r = next(s);
		EXPECT_EQ(!r.empty(), c.reply) << c.what;
		if (!r.empty())
			EXPECT_EQ(r[2], EINVAL) << c.what;
		EXPECT_EQ(pending(other), 0) << c.what;
	}
	for (int fd : {s, other})
		EXPECT_EQ(do_close(fd), 0);
}

// Keytype 2: the store answers the writer alone and the write carries
// the same result.
TEST_F(PfkeySocket, KeyChainMessagesAnswerTheirWriter)
{
	int s = open_key(), other = open_key();
	auto chain = [](uint32_t op, const char *name) {
		std::vector<uint8_t> v(sizeof(keychain_msghdr));
		keychain_msghdr h = {};
		h.kcm_version = 2;
		h.kcm_len = sizeof h / 8;
		h.kcm_keytype = 2;
		h.kcm_op = op;
		h.kcm_tolerance = 30;
		strncpy(h.kcm_keychain, name, KEYCHAIN_NAMELEN);
		memcpy(v.data(), &h, sizeof h);
		return v;
	};
	std::vector<uint8_t> add = chain(KEYCHAIN_ADD, "sock-chain");
	ASSERT_EQ(send_bytes(s, add.data(), add.size()), int(add.size()));
	std::vector<uint8_t> r = next(s);
	ASSERT_EQ(r.size(), sizeof(keychain_msghdr));
	EXPECT_EQ(r[2], 0);
	// Unlike the PF_KEY errors that come only in a reply, a failed key-chain operation shows
	// twice: in the write's result and in the reply that is still queued.
	EXPECT_EQ(send_bytes(s, add.data(), add.size()), -EEXIST);
	r = next(s);
	ASSERT_EQ(r.size(), sizeof(keychain_msghdr));
	EXPECT_EQ(r[2], EEXIST);
	EXPECT_EQ(pending(other), 0);
	// This fixture's own SetUp does not empty the key store, so the test takes its chain away
	// itself.
	std::vector<uint8_t> del = chain(KEYCHAIN_DELETE, "sock-chain");
	ASSERT_GT(send_bytes(s, del.data(), del.size()), 0);
	EXPECT_EQ(pending(s), 1);
	for (int fd : {s, other})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(PfkeySocket, OnlyAPrivilegedProcessGetsOne)
{
	ucred *saved = td->td_ucred;
	ucred *user = crget();
	user->cr_uid = user->cr_ruid = 1000;
	// Borrowed from the saved credential without a reference of its own, so it is cleared again
	// before crfree, which would otherwise release it.
	user->cr_uidinfo = saved->cr_uidinfo;
	td->td_ucred = user;
	int s = open_key();
	// Put back before the result is checked, so a failure cannot leave the thread running as uid
	// 1000.
	td->td_ucred = saved;
	user->cr_uidinfo = nullptr;
	crfree(user);
	EXPECT_EQ(s, -EPERM);
}

} // namespace
} // namespace kernel
