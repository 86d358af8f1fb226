// Local sockets end to end in one process: pairs, datagrams with their
// record boundaries, path binding, connection queues with a backlog,
// shutdown, flow control, polling and stat.

#include <vector>

#include "socket_fixture.h"
#include "sys/filio.h"
#include "sys/poll.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

using LocalTest = SocketTest;

TEST_F(LocalTest, StreamPairCarriesBytesBothWays)
{
	auto [a, b] = pair(SOCK_STREAM);
	EXPECT_EQ(send_bytes(a, "hello", 5), 5);
	EXPECT_EQ(send_bytes(a, " world", 6), 6);
	int n = -1;
	EXPECT_EQ(fo_ioctl(fp_of(b), FIONREAD, &n, td->td_ucred, td), 0);
	EXPECT_EQ(n, 11);
	char buf[32] = {};
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), 11);
	EXPECT_STREQ(buf, "hello world");
	EXPECT_EQ(send_bytes(b, "back", 4), 4);
	EXPECT_EQ(recv_bytes(a, buf, 2), 2);
	EXPECT_EQ(recv_bytes(a, buf, 2), 2);
	EXPECT_EQ(memcmp(buf, "ck", 2), 0);
	// Nothing queued on a non-blocking socket.
	EXPECT_EQ(nbio(a), 0);
	EXPECT_EQ(recv_bytes(a, buf, sizeof buf), -EWOULDBLOCK);
	EXPECT_EQ(recv_bytes(a, buf, sizeof buf, MSG_DONTWAIT), -EWOULDBLOCK);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(LocalTest, DatagramPairKeepsRecordBoundaries)
{
	auto [a, b] = pair(SOCK_DGRAM);
	EXPECT_EQ(send_bytes(a, "one", 3), 3);
	EXPECT_EQ(send_bytes(a, "second", 6), 6);
	char buf[32] = {};
	msghdr msg{};
	iovec iov{buf, 4};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	recvmsg_args ra{b, host_user_ptr(&msg), 0};
	ASSERT_EQ(recvmsg(td, &ra), 0);
	EXPECT_EQ(td->td_retval[0], 3);
	EXPECT_EQ(msg.msg_flags & MSG_TRUNC, 0);
	// A datagram longer than the request is cut and the rest dropped.
	iov = {buf, 4};
	msg.msg_flags = 0;
	ASSERT_EQ(recvmsg(td, &ra), 0);
	EXPECT_EQ(td->td_retval[0], 4);
	EXPECT_NE(msg.msg_flags & MSG_TRUNC, 0);
	EXPECT_EQ(nbio(b), 0);
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), -EWOULDBLOCK);
	// The largest datagram is the send reservation.
	std::vector<char> big(unpdg_sendspace + 1, 'x');
	EXPECT_EQ(send_bytes(a, big.data(), big.size()), -EMSGSIZE);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(LocalTest, DatagramAddressing)
{
	int r = sock(AF_LOCAL, SOCK_DGRAM);
	int s = sock(AF_LOCAL, SOCK_DGRAM);
	ASSERT_EQ(bind_path(r, "/dg"), 0);
	// The generic send wants an address before the protocol sees it.
	EXPECT_EQ(send_bytes(s, "x", 1), -EDESTADDRREQ);
	sockaddr_un to = path_addr("/dg");
	sendto_args sa{s, host_user_ptr("ping"), 4, 0, host_user_ptr(reinterpret_cast<sockaddr *>(&to)), to.sun_len};
	ASSERT_EQ(sendto(td, &sa), 0);
	char buf[8] = {};
	sockaddr_un from{};
	int fromlen = sizeof from;
	recvfrom_args ra{r, host_user_ptr(buf), sizeof buf, 0, host_user_ptr(reinterpret_cast<sockaddr *>(&from)), host_user_ptr(&fromlen)};
	ASSERT_EQ(recvfrom(td, &ra), 0);
	EXPECT_EQ(td->td_retval[0], 4);
	EXPECT_EQ(from.sun_family, AF_LOCAL);	// the nameless address: s is unbound
	EXPECT_EQ(fromlen, 16);
	// A connected datagram socket refuses an address.
	ASSERT_EQ(connect_path(s, "/dg"), 0);
	EXPECT_EQ(sendto(td, &sa), EISCONN);
	EXPECT_EQ(send_bytes(s, "pong", 4), 4);
	EXPECT_EQ(do_close(r), 0);
	// The peer went away: the connected sender was dropped.
	EXPECT_EQ(send_bytes(s, "gone", 4), -ECONNRESET);
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(LocalTest, BindErrors)
{
	int s = sock(AF_LOCAL, SOCK_STREAM);
	int t = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(s, "/sock"), 0);
	EXPECT_EQ(bind_path(s, "/other"), EINVAL);	// bound already
	EXPECT_EQ(bind_path(t, "/sock"), EADDRINUSE);
	sockaddr_un empty{2, AF_LOCAL, {}};
	bind_args ba{t, host_user_ptr(reinterpret_cast<sockaddr *>(&empty)), 2};
	EXPECT_EQ(bind(td, &ba), EINVAL);
	// Paths end at the address record's size, though a socket address
	// may be up to 255 bytes long.
	uint8_t longaddr[120] = {};
	longaddr[0] = sizeof longaddr;
	longaddr[1] = AF_LOCAL;
	memset(longaddr + 2, 'p', sizeof longaddr - 2);
	longaddr[2] = '/';
	ba = {t, host_user_ptr(reinterpret_cast<sockaddr *>(longaddr)), int(sizeof longaddr)};
	EXPECT_EQ(bind(td, &ba), EINVAL);
	ba.namelen = 256;
	EXPECT_EQ(bind(td, &ba), ENAMETOOLONG);
	EXPECT_EQ(do_listen(t, 5), EINVAL);	// not bound
	EXPECT_EQ(do_close(s), 0);
	EXPECT_EQ(do_close(t), 0);
}

TEST_F(LocalTest, ConnectErrors)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	int dg = sock(AF_LOCAL, SOCK_DGRAM);
	int c = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(srv, "/quiet"), 0);
	ASSERT_EQ(bind_path(dg, "/dgram"), 0);
	socket_add_plain_file(rootmp, "plain");
	EXPECT_EQ(connect_path(c, "/quiet"), ECONNREFUSED);	// not listening
	EXPECT_EQ(connect_path(c, "/dgram"), EPROTOTYPE);
	EXPECT_EQ(connect_path(c, "/plain"), ENOTSOCK);
	EXPECT_EQ(connect_path(c, "/nothing"), ENOENT);
	for (int fd : {srv, dg, c})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(LocalTest, AcceptWithABacklog)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(srv, "/srv"), 0);
	EXPECT_EQ(do_accept(srv), -EINVAL);	// not listening
	ASSERT_EQ(do_listen(srv, 2), 0);
	EXPECT_EQ(so_of(srv)->so_qlimit, 2);
	EXPECT_EQ(nbio(srv), 0);
	EXPECT_EQ(do_accept(srv), -EWOULDBLOCK);
	// The queue takes up to one and a half times its limit.
	std::vector<int> clients;
	for (int i = 0; i < 4; i++) {
		int c = sock(AF_LOCAL, SOCK_STREAM);
		ASSERT_EQ(connect_path(c, "/srv"), 0) << i;
		EXPECT_NE(so_of(c)->so_state & SS_ISCONNECTED, 0);
		clients.push_back(c);
	}
	int extra = sock(AF_LOCAL, SOCK_STREAM);
	EXPECT_EQ(connect_path(extra, "/srv"), ECONNREFUSED);
	int qlen = 0, size = sizeof qlen;
	EXPECT_EQ(getopt(srv, SOL_SOCKET, SO_LISTENQLEN, &qlen, &size), 0);
	EXPECT_EQ(qlen, 4);
	// Accept them in order; each talks to its own client.
	for (int i = 0; i < 4; i++) {
		int s = do_accept(srv);
		ASSERT_GE(s, 0);
		char msg = char('a' + i);
		ASSERT_EQ(send_bytes(clients[size_t(i)], &msg, 1), 1);
		char got = 0;
		EXPECT_EQ(recv_bytes(s, &got, 1), 1);
		EXPECT_EQ(got, msg);
		// The accepted side sees the listener's address; the client
		// is nameless.
		sockaddr_un sun{};
		int len = sizeof sun;
		getsockname_args ga{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sun)), host_user_ptr(&len)};
		EXPECT_EQ(getsockname(td, &ga), 0);
		EXPECT_STREQ(sun.sun_path, "/srv");
		len = sizeof sun;
		getpeername_args pa{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sun)), host_user_ptr(&len)};
		EXPECT_EQ(getpeername(td, &pa), 0);
		EXPECT_EQ(len, 16);
		EXPECT_EQ(do_close(s), 0);
		// The client's peer is gone: end of file, then a broken pipe.
		EXPECT_EQ(recv_bytes(clients[size_t(i)], &got, 1), 0);
		int no = 1;
		ASSERT_EQ(setopt(clients[size_t(i)], SOL_SOCKET, SO_NOSIGPIPE, &no, sizeof no), 0);
		EXPECT_EQ(send_bytes(clients[size_t(i)], "x", 1), -EPIPE);
	}
	EXPECT_EQ(do_accept(srv), -EWOULDBLOCK);
	for (int c : clients)
		EXPECT_EQ(do_close(c), 0);
	EXPECT_EQ(do_close(extra), 0);
	EXPECT_EQ(do_close(srv), 0);
}

TEST_F(LocalTest, ClosingAListenerAbortsItsQueue)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(srv, "/q"), 0);
	ASSERT_EQ(do_listen(srv, -1), 0);
	EXPECT_EQ(so_of(srv)->so_qlimit, somaxconn);
	int c1 = sock(AF_LOCAL, SOCK_STREAM), c2 = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(connect_path(c1, "/q"), 0);
	ASSERT_EQ(connect_path(c2, "/q"), 0);
	int before = numopensockets;
	EXPECT_EQ(do_close(srv), 0);
	EXPECT_EQ(numopensockets, before - 3);
	char b;
	EXPECT_EQ(recv_bytes(c1, &b, 1), 0);	// aborted: end of file
	EXPECT_EQ(do_close(c1), 0);
	EXPECT_EQ(do_close(c2), 0);
}

TEST_F(LocalTest, ShutdownAndStat)
{
	auto [a, b] = pair(SOCK_STREAM);
	stat st{};
	EXPECT_EQ(fo_stat(fp_of(a), &st, td->td_ucred, td), 0);
	EXPECT_EQ(st.st_mode, S_IFSOCK | 0666);
	EXPECT_NE(st.st_ino, 0u);
	uint32_t ino = st.st_ino;
	EXPECT_EQ(fo_stat(fp_of(a), &st, td->td_ucred, td), 0);
	EXPECT_EQ(st.st_ino, ino);
	shutdown_args sa{a, SHUT_WR};
	EXPECT_EQ(shutdown(td, &sa), 0);
	char buf[4];
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), 0);
	int no = 1;
	ASSERT_EQ(setopt(a, SOL_SOCKET, SO_NOSIGPIPE, &no, sizeof no), 0);
	EXPECT_EQ(send_bytes(a, "x", 1), -EPIPE);
	sa = {b, SHUT_RD};
	EXPECT_EQ(shutdown(td, &sa), 0);
	EXPECT_EQ(fo_stat(fp_of(b), &st, td->td_ucred, td), 0);
	EXPECT_EQ(st.st_mode, S_IFSOCK | 0222);	// receive side shut and empty
	sa = {b, 3};
	EXPECT_EQ(shutdown(td, &sa), EINVAL);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(LocalTest, FlowControlMovesTheWritersLimit)
{
	auto [a, b] = pair(SOCK_STREAM);
	EXPECT_EQ(nbio(a), 0);
	struct socket *so = so_of(a);
	u_int hiwat = so->so_snd.sb_hiwat;
	std::vector<char> chunk(1000, 'z');
	int sent = 0;
	for (;;) {
		int n = send_bytes(a, chunk.data(), chunk.size());
		if (n < 0) {
			EXPECT_EQ(n, -EWOULDBLOCK);
			break;
		}
		sent += n;
		ASSERT_LT(sent, 1 << 20);
	}
	// The writer stopped when its limit had fallen to what the peer holds.
	EXPECT_EQ(u_int(sent), so_of(b)->so_rcv.sb_cc);
	EXPECT_LT(so->so_snd.sb_hiwat, hiwat);
	std::vector<char> buf(3000);
	EXPECT_EQ(recv_bytes(b, buf.data(), buf.size()), 3000);
	EXPECT_EQ(so->so_snd.sb_hiwat, hiwat - u_int(sent) + 3000);
	while (recv_bytes(b, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
	}
	EXPECT_EQ(so->so_snd.sb_hiwat, hiwat);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

// A protocol that keeps in the send buffer what it is given, as a reliable
// stream protocol does until the peer acknowledges it.
int
keep_send(struct socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	if (control != nullptr)
		m_freem(control);
	sbappendstream(&so->so_snd, m);
	return 0;
}

// A chain the kernel hands in is held to the send space like a write: it
// goes whole or, when it may not wait, not at all, so the buffer never
// holds more than its limit.
TEST_F(LocalTest, KernelChainsAreHeldToTheSendSpace)
{
	struct {
		const char *what;
		long queued;	// bytes sent first, from the limit's end (-1: none)
		long extra;	// the chain's length past the free space
		int want;
	} cases[] = {
	    {"a chain of the whole limit", -1, 0, 0},
	    {"a chain into a full buffer", 0, 1, EWOULDBLOCK},
	    {"a chain of exactly the room left", 100, 0, 0},
	    {"a chain one byte past it", 100, 1, EWOULDBLOCK},
	    {"a chain far past it", 100, 3000, EWOULDBLOCK},
	};
	for (auto &c : cases) {
		auto [a, b] = pair(SOCK_STREAM);
		struct socket *so = so_of(a);
		protosw *real = so->so_proto;
		protosw proto = *real;
		pr_usrreqs ops = *real->pr_usrreqs;
		ops.pru_send = keep_send;
		proto.pr_usrreqs = &ops;
		so->so_proto = &proto;
		long hiwat = long(so->so_snd.sb_hiwat);
		auto chain = [](long len) {
			std::vector<char> data(size_t(len), 'k');
			return m_devget(data.data(), int(len), 0, 0, nullptr);
		};
		if (c.queued >= 0)
			ASSERT_EQ(sosend(so, nullptr, nullptr, chain(hiwat - c.queued), nullptr,
				      MSG_DONTWAIT, td), 0) << c.what;
		long space = sbspace(&so->so_snd);
		long len = space + c.extra;
		ASSERT_GT(len, 0) << c.what;
		u_int held = so->so_snd.sb_cc;
		EXPECT_EQ(sosend(so, nullptr, nullptr, chain(len), nullptr, MSG_DONTWAIT, td), c.want)
		    << c.what << " (" << len << " bytes, " << space << " free)";
		EXPECT_EQ(so->so_snd.sb_cc, held + (c.want == 0 ? u_int(len) : 0u)) << c.what;
		EXPECT_LE(long(so->so_snd.sb_cc), hiwat) << c.what;
		so->so_proto = real;
		EXPECT_EQ(do_close(a), 0);
		EXPECT_EQ(do_close(b), 0);
	}
}

TEST_F(LocalTest, PollReportsReadiness)
{
	auto [a, b] = pair(SOCK_STREAM);
	file *fa = fp_of(a), *fb = fp_of(b);
	EXPECT_EQ(fo_poll(fb, POLLIN | POLLOUT, td->td_ucred, td), POLLOUT);
	EXPECT_EQ(send_bytes(a, "x", 1), 1);
	EXPECT_EQ(fo_poll(fb, POLLIN | POLLRDNORM, td->td_ucred, td), POLLIN | POLLRDNORM);
	shutdown_args sa{a, SHUT_WR};
	EXPECT_EQ(shutdown(td, &sa), 0);
	EXPECT_EQ(fo_poll(fa, POLLOUT, td->td_ucred, td), POLLOUT);	// send side shut
	char c;
	EXPECT_EQ(recv_bytes(b, &c, 1), 1);
	EXPECT_EQ(fo_poll(fb, POLLIN, td->td_ucred, td), POLLIN);	// end of file
	EXPECT_EQ(fo_poll(fb, POLLINIGNEOF, td->td_ucred, td), 0);
	clear_selinfo_list(td);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

// A poll that finds nothing leaves the thread on the receive buffer's
// select channel; the peer's write takes it off.
TEST_F(LocalTest, PollersAreWokenByThePeersTransfer)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto *sb_ = static_cast<struct socket *>(fp_of(b)->f_data);
	EXPECT_EQ(fo_poll(fp_of(b), POLLIN, td->td_ucred, td), 0);
	EXPECT_TRUE(sb_->so_rcv.sb_flags & SB_SEL);
	EXPECT_EQ(sb_->so_rcv.sb_sel.si_thread, td);
	EXPECT_EQ(send_bytes(a, "x", 1), 1);
	EXPECT_FALSE(sb_->so_rcv.sb_flags & SB_SEL);
	EXPECT_EQ(sb_->so_rcv.sb_sel.si_thread, nullptr);

	// Once woken it is recorded again by the next poll that finds nothing.
	char c;
	EXPECT_EQ(recv_bytes(b, &c, 1), 1);
	EXPECT_EQ(fo_poll(fp_of(b), POLLIN, td->td_ucred, td), 0);
	EXPECT_EQ(sb_->so_rcv.sb_sel.si_thread, td);
	EXPECT_EQ(send_bytes(a, "y", 1), 1);
	EXPECT_EQ(sb_->so_rcv.sb_sel.si_thread, nullptr);
	clear_selinfo_list(td);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(LocalTest, SocketCreationErrors)
{
	EXPECT_EQ(sock(AF_LOCAL, SOCK_RAW), -EPROTONOSUPPORT);
	EXPECT_EQ(sock(AF_LOCAL, SOCK_SEQPACKET), -EPROTONOSUPPORT);
	EXPECT_EQ(sock(AF_LOCAL, SOCK_STREAM, 7), -EPROTONOSUPPORT);
	EXPECT_EQ(sock(99, SOCK_STREAM), -EPROTONOSUPPORT);
	int s = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_GE(s, 0);
	char buf[4];
	EXPECT_EQ(recv_bytes(s, buf, sizeof buf), -ENOTCONN);
	EXPECT_EQ(send_bytes(s, buf, sizeof buf), -ENOTCONN);
	// A descriptor that is no socket.
	test_object &o = object();
	int f = open_test(&o);
	EXPECT_EQ(send_bytes(f, buf, 1), -ENOTSOCK);
	EXPECT_EQ(send_bytes(1000, buf, 1), -EBADF);
	EXPECT_EQ(do_close(f), 0);
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(LocalTest, ReadAndWriteThroughTheFile)
{
	auto [a, b] = pair(SOCK_STREAM);
	char out[] = "file io";
	iovec iov{out, 7};
	uio u{&iov, 1, 0, 7, UIO_SYSSPACE, UIO_WRITE, td};
	EXPECT_EQ(fo_write(fp_of(a), &u, td->td_ucred, 0, td), 0);
	EXPECT_EQ(u.uio_resid, 0);
	char in[8] = {};
	iovec iov2{in, 7};
	uio u2{&iov2, 1, 0, 7, UIO_SYSSPACE, UIO_READ, td};
	EXPECT_EQ(fo_read(fp_of(b), &u2, td->td_ucred, 0, td), 0);
	EXPECT_STREQ(in, "file io");
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST_F(LocalTest, ControlBlockListsExportEveryBlock)
{
	ASSERT_EQ(unp_count, 0);
	std::vector<int> fds;
	for (int i = 0; i < 3; i++) {
		auto [a, b] = pair(SOCK_STREAM);
		fds.push_back(a);
		fds.push_back(b);
	}
	auto [d1, d2] = pair(SOCK_DGRAM);
	fds.push_back(d1);
	fds.push_back(d2);
	ASSERT_EQ(bind_path(fds[0], "/listed"), 0);
	size_t len = 0;
	ASSERT_EQ(kernel_sysctlbyname(td, "net.local.stream.pcblist", nullptr, nullptr, nullptr, 0,
	    &len, 0), 0);
	EXPECT_EQ(len, 48u + 9 * 776);	// 8 blocks and room to grow
	std::vector<uint8_t> buf(len);
	ASSERT_EQ(kernel_sysctlbyname(td, "net.local.stream.pcblist", buf.data(), &len, nullptr, 0,
	    &len, 0), 0);
	ASSERT_EQ(len, 2 * sizeof(xunpgen) + 6 * sizeof(xunpcb));
	auto *gen = reinterpret_cast<xunpgen *>(buf.data());
	EXPECT_EQ(gen->xug_len, 24u);
	EXPECT_EQ(gen->xug_count, 8u);
	bool saw_path = false;
	for (int i = 0; i < 6; i++) {
		auto *xu = reinterpret_cast<xunpcb *>(buf.data() + sizeof(xunpgen) + i * sizeof(xunpcb));
		EXPECT_EQ(xu->xu_len, 776u);
		EXPECT_EQ(xu->xu_socket.xso_len, 108u);
		EXPECT_EQ(xu->xu_socket.so_type, SOCK_STREAM);
		EXPECT_EQ(xu->xu_socket.xso_family, uint32_t(AF_LOCAL));
		saw_path |= memcmp(xu->xu_addr + 2, "/listed", 7) == 0;
	}
	EXPECT_TRUE(saw_path);
	len = buf.size();
	ASSERT_EQ(kernel_sysctlbyname(td, "net.local.dgram.pcblist", buf.data(), &len, nullptr, 0,
	    &len, 0), 0);
	EXPECT_EQ(len, 2 * sizeof(xunpgen) + 2 * sizeof(xunpcb));
	int v = 1;
	EXPECT_EQ(kernel_sysctlbyname(td, "net.local.dgram.pcblist", nullptr, nullptr, &v,
	    sizeof v, nullptr, 0), EPERM);
	for (int fd : fds)
		EXPECT_EQ(do_close(fd), 0);
}

} // namespace
} // namespace kernel
