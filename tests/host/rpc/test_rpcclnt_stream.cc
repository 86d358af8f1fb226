// Calls of the kernel RPC client end to end over local stream sockets: the
// client runs in a kernel thread, the test's own thread is the server on
// the other end of the connection, reading record-marked calls and
// writing replies.
#include <gtest/gtest.h>

#include "rpc_peer_fixture.h"

namespace kernel {
namespace {

rpc_program prog = { 100003, 4, "NFSv4" };
rpc_auth auth_unix = { int32_t(RPCAUTH_UNIX) };

struct client_run {
	rpcclnt rpc = {};
	int error = -1;
	std::vector<uint8_t> result;	// the bytes after the RPC reply header
	bool done = false;
};

void
client_body(void *arg)
{
	auto *run = static_cast<client_run *>(arg);
	run->error = rpcclnt_connect(&run->rpc, curthread);
	if (run->error == 0) {
		mbuf *body = chain_of(wire({ 0xfeedf00d }));
		rpcreply reply = {};
		run->error = rpcclnt_request(&run->rpc, body, 1, curthread, curthread->td_ucred,
		    &reply);
		m_freem(body);
		if (run->error == 0) {
			mbuf *m = reply.result_pos.md;
			caddr_t p = reply.result_pos.dpos;
			for (; m != nullptr; m = m->next, p = m != nullptr ? m->data : nullptr)
				run->result.insert(run->result.end(), p, m->data + m->len);
		}
		m_freem(reply.mrep);
	}
	rpcclnt_disconnect(&run->rpc);
	run->done = true;
	kthread_exit(0);
}

struct RpcStreamTest : RpcPeerTest {
	client_run run;

	void SetUp() override
	{
		RpcPeerTest::SetUp();
		ASSERT_EQ(rpcclnt_setup(&run.rpc, &prog, reinterpret_cast<sockaddr *>(&sun),
		    SOCK_STREAM, 0, &auth_unix, 32768, 8192, 0), 0);
		run.rpc.timeo = 100000;	// the timer stays out of the way
		run.rpc.retry = 10;
	}
	void start_client() { start(client_body, &run); }
	void finish() { RpcPeerTest::finish(&run.done); }
};

TEST_F(RpcStreamTest, CallAndReplyWithAStrayReplyBetween)
{
	start_client();
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	std::vector<uint32_t> call = read_call(c);
	ASSERT_GE(call.size(), 11u);
	EXPECT_EQ(std::vector<uint32_t>(call.begin() + 1, call.begin() + 6),
	    (std::vector<uint32_t>{ 0, 2, 100003, 4, 1 }));
	EXPECT_EQ(call[6], 1u) << "AUTH_UNIX";
	EXPECT_EQ(call.back(), 0xfeedf00du);
	uint32_t stray_before = rpcstats.rpcunexpected;
	send_words(c, { call[0] + 1, 1, 0, 0, 0, 0, 0x99 });	// no such call
	send_words(c, { call[0], 1, 0, 0, 0, 0, 0x1234 });
	finish();
	EXPECT_EQ(run.error, 0);
	EXPECT_EQ(run.result, wire({ 0x1234 }));
	EXPECT_EQ(rpcstats.rpcunexpected, stray_before + 1);
	do_close(c);
}

TEST_F(RpcStreamTest, RecordLengthBoundAndReconnect)
{
	// 33172 bytes is the largest reply; one more is refused, the stream is
	// built again and the call goes out once more on the new one.
	const struct { uint32_t len; bool refused; } cases[] = { { 33172, false },
		{ 33173, true } };
	for (auto k : cases) {
		run.done = false;
		run.result.clear();
		start_client();
		int c = do_accept(lfd);
		ASSERT_GE(c, 0);
		std::vector<uint32_t> call = read_call(c);
		ASSERT_FALSE(call.empty());
		// Room for the whole record at once, as a TCP peer has in the
		// client's receive buffer.
		int sndbuf = 70000;
		ASSERT_EQ(setopt(c, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
		std::vector<uint32_t> head = { call[0], 1, 0, 0, 0, 0, 0x55 };
		send_words(c, head, k.len - 4 * head.size());
		int c2 = -1;
		if (k.refused) {
			c2 = do_accept(lfd);
			ASSERT_GE(c2, 0) << "the client connects again";
			std::vector<uint32_t> again = read_call(c2);
			ASSERT_FALSE(again.empty());
			EXPECT_EQ(again[0], call[0]) << "the same call, resent";
			send_words(c2, { call[0], 1, 0, 0, 0, 0, 0x66 });
		}
		finish();
		EXPECT_EQ(run.error, 0) << k.len;
		ASSERT_GE(run.result.size(), 4u);
		EXPECT_EQ(std::vector<uint8_t>(run.result.begin(), run.result.begin() + 4),
		    wire({ k.refused ? 0x66u : 0x55u })) << k.len;
		if (!k.refused)
			EXPECT_EQ(run.result.size(), size_t(k.len - 24));
		do_close(c);
		if (c2 >= 0)
			do_close(c2);
	}
}

TEST_F(RpcStreamTest, ASoftCallOnAVanishedServerEndsAndFreesBothLocks)
{
	run.rpc.flags |= RPCCLNT_SOFT;
	run.rpc.retry = 2;
	run.rpc.timeo = 50;	// half a second
	start_client();
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	std::vector<uint32_t> call = read_call(c);
	ASSERT_FALSE(call.empty());
	// The server goes away: a record it cannot mean, and nothing listens.
	do_close(lfd);
	lfd = -1;
	send_words(c, { 0x7fffffff });
	do_close(c);
	finish();
	EXPECT_EQ(run.error, EINTR) << "ended by its retry limit";
	EXPECT_FALSE(run.rpc.flags & RPCCLNT_SNDLOCK) << "the send lock is free again";
	EXPECT_FALSE(run.rpc.flags & RPCCLNT_RCVLOCK);
}

} // namespace
} // namespace kernel
