// Socket readiness through kernel event queues: data arriving, the peer
// closing, pending connections on a listening socket, and the filters a
// socket refuses.

#include "../kqueue/kq_fixture.h"
#include "socket_fixture.h"

namespace kernel {
namespace {

class SocketKqTest : public SocketTest {
protected:
	void SetUp() override
	{
		SocketTest::SetUp();
		tq = kqueue_test_boot();
		taskqueue_kqueue = tq;
		ASSERT_EQ(kqueue_create(td, &kqfd, &kq), 0);
	}
	void TearDown() override
	{
		taskqueue_run(tq);
		SocketTest::TearDown();
	}
	int kevent(const std::vector<struct kevent> &changes, int nevents,
	    std::vector<struct kevent> *out)
	{
		kev_lists l;
		l.changes = changes;
		kevent_copyops ops = {&l, kev_lists::copyout, kev_lists::copyin};
		timespec zero = {0, 0};
		int error = kern_kevent(td, kqfd, int(changes.size()), nevents, &ops, &zero);
		if (out != nullptr)
			*out = l.events;
		return error;
	}
	int change(const struct kevent &k) { return kevent({k}, 0, nullptr); }
	std::vector<struct kevent> collect()
	{
		std::vector<struct kevent> ev;
		EXPECT_EQ(kevent({}, 8, &ev), 0);
		return ev;
	}
	static inline taskqueue *tq;
	int kqfd = -1;
	kqueue *kq = nullptr;
};

TEST_F(SocketKqTest, ArrivingDataMakesTheReceiverReadableWithItsByteCount)
{
	auto [a, b] = pair(SOCK_STREAM);
	ASSERT_EQ(change(kev(uintptr_t(b), EVFILT_READ, EV_ADD)), 0);
	EXPECT_NE(so_of(b)->so_rcv.sb_flags & SB_KNOTE, 0);
	EXPECT_TRUE(collect().empty());
	ASSERT_EQ(send_bytes(a, "hello", 5), 5);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, uintptr_t(b));
	EXPECT_EQ(ev[0].filter, EVFILT_READ);
	EXPECT_EQ(ev[0].data, 5);
	EXPECT_EQ(ev[0].flags & EV_EOF, 0);
	// Sent bytes are data, not control: stat agrees with the filter.
	struct stat st;
	ASSERT_EQ(soo_stat(fp_of(b), &st, td->td_ucred, td), 0);
	EXPECT_EQ(st.st_size, 5);
	char buf[8];
	ASSERT_EQ(recv_bytes(b, buf, sizeof buf), 5);
	EXPECT_TRUE(collect().empty());
	// A note with its own low-water mark waits for that many bytes.
	ASSERT_EQ(change(kev(uintptr_t(b), EVFILT_READ, EV_ADD, NOTE_LOWAT, 8)), 0);
	ASSERT_EQ(send_bytes(a, "abcde", 5), 5);
	EXPECT_TRUE(collect().empty());
	ASSERT_EQ(send_bytes(a, "fgh", 3), 3);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].data, 8);
	// Deleting the last note clears the buffer's event flag.
	ASSERT_EQ(change(kev(uintptr_t(b), EVFILT_READ, EV_DELETE)), 0);
	EXPECT_EQ(so_of(b)->so_rcv.sb_flags & SB_KNOTE, 0);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(SocketKqTest, PeerCloseReportsEndOfFile)
{
	auto [a, b] = pair(SOCK_STREAM);
	ASSERT_EQ(change(kev(uintptr_t(b), EVFILT_READ, EV_ADD)), 0);
	ASSERT_EQ(change(kev(uintptr_t(b), EVFILT_WRITE, EV_ADD)), 0);
	auto ev = collect();	// writable at once, with room to spare
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].filter, EVFILT_WRITE);
	EXPECT_GT(ev[0].data, 0);
	EXPECT_EQ(ev[0].flags & EV_EOF, 0);
	ASSERT_EQ(send_bytes(a, "xy", 2), 2);
	EXPECT_EQ(do_close(a), 0);
	ev = collect();
	ASSERT_EQ(ev.size(), 2u);
	for (const struct kevent &e : ev)
		EXPECT_EQ(e.flags & EV_EOF, EV_EOF) << "filter " << e.filter;
	const struct kevent &r = ev[0].filter == EVFILT_READ ? ev[0] : ev[1];
	EXPECT_EQ(r.filter, EVFILT_READ);
	EXPECT_EQ(r.data, 2);	// what is still queued
	// Closing the descriptor drops its notes from the buffers.
	EXPECT_EQ(do_close(b), 0);
	EXPECT_TRUE(collect().empty());
}

TEST_F(SocketKqTest, ListeningSocketReportsPendingConnections)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_GE(srv, 0);
	ASSERT_EQ(bind_path(srv, "/kqsrv"), 0);
	ASSERT_EQ(do_listen(srv, 5), 0);
	ASSERT_EQ(change(kev(uintptr_t(srv), EVFILT_READ, EV_ADD)), 0);
	EXPECT_TRUE(collect().empty());
	int c1 = sock(AF_LOCAL, SOCK_STREAM), c2 = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(connect_path(c1, "/kqsrv"), 0);
	ASSERT_EQ(connect_path(c2, "/kqsrv"), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].data, 2);
	int s1 = do_accept(srv), s2 = do_accept(srv);
	ASSERT_GE(s1, 0);
	ASSERT_GE(s2, 0);
	EXPECT_TRUE(collect().empty());
	for (int fd : {c1, c2, s1, s2, srv})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(SocketKqTest, OtherFiltersAreRefused)
{
	auto [a, b] = pair(SOCK_DGRAM);
	for (short filter : {EVFILT_VNODE, EVFILT_NETDEV})
		EXPECT_EQ(change(kev(uintptr_t(a), filter, EV_ADD)), EINVAL) << filter;
	EXPECT_EQ(change(kev(uintptr_t(a), EVFILT_AIO, EV_ADD)), ENXIO);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

} // namespace
} // namespace kernel
