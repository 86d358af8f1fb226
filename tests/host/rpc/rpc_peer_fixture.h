#pragma once
// A peer for the kernel RPC client over local stream sockets: the test's
// own thread listens on /rpc and answers record-marked calls; the client
// runs in a kernel thread. The clock moves only while the test's thread
// sleeps, so waits for the client go through finish().

// The client's headers name struct socket plainly: they come before the
// socket fixture, whose system-call wrappers hide it.
#include "nfs4client/nfs4_rpc.h"
#include "nfsclient/nfsmount.h"
#include "rpc/rpcclnt.h"

#include "../nfs/nfs_fixture.h"
#include "../socket/socket_fixture.h"
#include "machine/host_sched.h"
#include "nfs/xdr_subs.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/synch.h"

namespace kernel {

// The once-a-second wake-up reconnection and cancellation sleep on.
inline callout rpc_lbolt_tick;
inline void
rpc_lbolt_fire(void *)
{
	wakeup(&lbolt);
	callout_reset(&rpc_lbolt_tick, hz, rpc_lbolt_fire, nullptr);
}

struct RpcPeerTest : SocketTest {
	sockaddr_un sun = {};
	int lfd = -1;

	void SetUp() override
	{
		SocketTest::SetUp();
		static bool seeded;
		if (!seeded) {
			arc4_init(nullptr);
			seeded = true;
		}
		rpcclnt_init();
		callout_init(&rpc_lbolt_tick, CALLOUT_MPSAFE);
		callout_reset(&rpc_lbolt_tick, hz, rpc_lbolt_fire, nullptr);
		lfd = sock(AF_LOCAL, SOCK_STREAM);
		ASSERT_GE(lfd, 0);
		ASSERT_EQ(bind_path(lfd, "/rpc"), 0);
		ASSERT_EQ(do_listen(lfd, 4), 0);
		sun = path_addr("/rpc");
	}
	void TearDown() override
	{
		(void)callout_stop(&rpc_lbolt_tick);
		if (lfd >= 0)
			do_close(lfd);
		SocketTest::TearDown();
	}
	void start(void (*body)(void *), void *arg)
	{
		proc *p;
		ASSERT_EQ(kthread_create(body, arg, &p, 0, 0, "rpcclient"), 0);
	}
	// One record from the client: its words after the mark.
	std::vector<uint32_t> read_call(int fd)
	{
		uint8_t mark[4];
		EXPECT_EQ(recv_bytes(fd, mark, 4, MSG_WAITALL), 4);
		uint32_t m = fxdr_unsigned(mark);
		EXPECT_TRUE(m & 0x80000000u) << "one fragment, the last";
		std::vector<uint8_t> b(m & 0x7fffffffu);
		EXPECT_EQ(recv_bytes(fd, b.data(), b.size(), MSG_WAITALL), int(b.size()));
		std::vector<uint32_t> w;
		for (size_t i = 0; i + 4 <= b.size(); i += 4)
			w.push_back(fxdr_unsigned(&b[i]));
		return w;
	}
	// A record of the words, then pad zero bytes.
	void send_words(int fd, std::vector<uint32_t> words, size_t pad = 0)
	{
		std::vector<uint8_t> b = wire({ uint32_t(0x80000000u | (4 * words.size() + pad)) });
		for (uint32_t w : words) {
			std::vector<uint8_t> x = wire({ w });
			b.insert(b.end(), x.begin(), x.end());
		}
		b.resize(b.size() + pad);
		EXPECT_EQ(send_bytes(fd, b.data(), b.size()), int(b.size()));
	}
	void finish(const bool *done)
	{
		static int chan;
		for (int i = 0; i < 100 * hz && !*done; i++) {
			host_run_threads();
			if (!*done)
				(void)tsleep(&chan, PWAIT, "rpcwait", 1);
		}
		ASSERT_TRUE(*done);
	}
};

} // namespace kernel
