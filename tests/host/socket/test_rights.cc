// Control messages over local sockets: descriptors passed and read
// through, every error path leaving no reference behind, credentials and
// timestamps, and the collector of descriptors in flight.

#include "socket_fixture.h"
#include "../signal/sig_catch.h"
#include "machine/cpufunc.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

struct RightsTest : SocketTest {
	// Sends one byte with the given control buffer on s.
	int send_control(int s, const void *ctl, size_t ctllen, int flags = 0)
	{
		char byte = 'r';
		iovec iov{&byte, 1};
		msghdr msg{nullptr, 0, &iov, 1, const_cast<void *>(ctl), uint32_t(ctllen), 0};
		sendmsg_args a{s, host_user_ptr(&msg), flags};
		int error = sendmsg(td, &a);
		return error ? -error : int(td->td_retval[0]);
	}
	int send_fds(int s, std::vector<int> fds)
	{
		std::vector<uint8_t> buf(CMSG_SPACE(uint32_t(fds.size() * 4)));
		auto *cm = reinterpret_cast<cmsghdr *>(buf.data());
		cm->cmsg_len = CMSG_LEN(uint32_t(fds.size() * 4));
		cm->cmsg_level = SOL_SOCKET;
		cm->cmsg_type = SCM_RIGHTS;
		memcpy(CMSG_DATA(cm), fds.data(), fds.size() * 4);
		return send_control(s, buf.data(), cm->cmsg_len);
	}
	// Receives one byte; the control data lands in ctl.
	int recv_control(int s, std::vector<uint8_t> &ctl, int *flags = nullptr)
	{
		char byte;
		iovec iov{&byte, 1};
		msghdr msg{nullptr, 0, &iov, 1, ctl.empty() ? nullptr : ctl.data(),
			uint32_t(ctl.size()), 0};
		recvmsg_args a{s, host_user_ptr(&msg), 0};
		int error = recvmsg(td, &a);
		ctl.resize(msg.msg_controllen);
		if (flags != nullptr)
			*flags = msg.msg_flags;
		return error ? -error : int(td->td_retval[0]);
	}
	static std::vector<int> fds_in(const std::vector<uint8_t> &ctl)
	{
		std::vector<int> out;
		if (ctl.size() < sizeof(cmsghdr))
			return out;
		auto *cm = reinterpret_cast<const cmsghdr *>(ctl.data());
		if (cm->cmsg_type != SCM_RIGHTS)
			return out;
		size_t n = (cm->cmsg_len - sizeof(cmsghdr)) / 4;
		out.resize(n);
		memcpy(out.data(), ctl.data() + sizeof(cmsghdr), n * 4);
		return out;
	}
};

TEST_F(RightsTest, PassADescriptorAndReadThroughIt)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	file *fy = fp_of(y);
	ASSERT_EQ(send_fds(a, {y}), 1);
	EXPECT_EQ(fy->f_count, 2);
	EXPECT_EQ(fy->f_msgcount, 1);
	EXPECT_EQ(unp_rights, rights_before + 1);
	// The sender closes its copy; the one in flight keeps the file.
	EXPECT_EQ(do_close(y), 0);
	EXPECT_EQ(fy->f_count, 1);
	std::vector<uint8_t> ctl(64);
	ASSERT_EQ(recv_control(b, ctl), 1);
	std::vector<int> got = fds_in(ctl);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(fp_of(got[0]), fy);
	EXPECT_EQ(fy->f_count, 1);
	EXPECT_EQ(fy->f_msgcount, 0);
	EXPECT_EQ(unp_rights, rights_before);
	ASSERT_EQ(send_bytes(x, "through", 7), 7);
	char buf[8] = {};
	EXPECT_EQ(recv_bytes(got[0], buf, 7), 7);
	EXPECT_STREQ(buf, "through");
	for (int fd : {a, b, x, got[0]})
		EXPECT_EQ(do_close(fd), 0);
}

// Every refused control message leaves counts exactly as they were.
TEST_F(RightsTest, RefusedControlMessagesLeakNothing)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	test_object &o = object();
	int plain = open_test(&o);
	file *fx = fp_of(x);
	int count = fx->f_count;
	struct ctl_case {
		const char *what;
		std::vector<uint32_t> words;	// the control buffer, 32-bit words
		size_t len;	// bytes of it given
		int error;
	};
	const uint32_t L = SOL_SOCKET;
	const ctl_case cases[] = {
		{"a bad descriptor after a good one", {20, L, 1, uint32_t(x), 1000}, 20, EBADF},
		{"a file that may not be passed", {20, L, 1, uint32_t(x), uint32_t(plain)}, 20,
		    EOPNOTSUPP},
		{"a record shorter than its header", {8, L, 1}, 12, EINVAL},
		{"a record claiming more than the buffer holds", {24, L, 1, uint32_t(x), uint32_t(x)},
		    16, EINVAL},
		{"a buffer shorter than a header", {16, L, 1, uint32_t(x)}, 11, EINVAL},
		{"the wrong level", {16, 0, 1, uint32_t(x)}, 16, EINVAL},
		{"an unknown type", {16, L, 9, uint32_t(x)}, 16, EINVAL},
		{"good rights then a bad record", {16, L, 1, uint32_t(x), 16, L, 9, 0}, 32, EINVAL},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(send_control(a, c.words.data(), c.len), -c.error) << c.what;
		EXPECT_EQ(fx->f_count, count) << c.what;
		EXPECT_EQ(fx->f_msgcount, 0) << c.what;
		EXPECT_EQ(unp_rights, rights_before) << c.what;
	}
	// Nothing reached the peer.
	EXPECT_EQ(so_of(b)->so_rcv.sb_cc, 0u);
	for (int fd : {a, b, x, y, plain})
		EXPECT_EQ(do_close(fd), 0);
}

// Another thread of the receiver, waiting for its descriptor table, that
// lowers the process's descriptor limit once it gets the table: the hook
// runs at the first interrupt window after the rights message has left
// the receive buffer while the table is released.
filedesc *race_fdp;
sockbuf *race_sb;
u_int race_cc;
rlim_t race_limit;
bool race_done;

void
lower_limit_while_released()
{
	if (race_fdp == nullptr || race_done || race_fdp->fd_locked != 0 ||
	    race_sb->sb_cc >= race_cc)
		return;
	proc0.p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = race_limit;
	race_done = true;
}

TEST_F(RightsTest, LimitLoweredWhileTheTableGrowsFailsTheReceive)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	file *fy = fp_of(y);
	filedesc *fdp = proc0.p_fd;
	// Every slot of the table taken: the rights need it to grow.
	std::vector<int> held;
	while (fdp->fd_freefile < fdp->fd_nfiles) {
		dup_args d{u_int(y)};
		ASSERT_EQ(dup(td, &d), 0);
		held.push_back(int(td->td_retval[0]));
	}
	const int full = fdp->fd_nfiles;
	ASSERT_EQ(send_fds(a, {y, y}), 1);
	EXPECT_EQ(fy->f_msgcount, 2);
	rlim_t saved = proc0.p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	race_limit = rlim_t(full);
	race_done = false;
	race_sb = &so_of(b)->so_rcv;
	race_cc = race_sb->sb_cc;
	race_fdp = fdp;
	fdp->fd_wanted++;	// the other thread
	host_set_interrupt_hook(lower_limit_while_released);
	std::vector<uint8_t> ctl(64);
	int got = recv_control(b, ctl);
	host_set_interrupt_hook(nullptr);
	fdp->fd_wanted--;
	race_fdp = nullptr;
	proc0.p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = saved;
	EXPECT_TRUE(race_done) << "the receive never released the table";
	EXPECT_EQ(got, -EMSGSIZE);
	EXPECT_EQ(fy->f_msgcount, 0) << "the rights are released";
	EXPECT_EQ(unp_rights, rights_before);
	EXPECT_EQ(fdp->fd_freefile, full) << "no slot stays reserved";
	for (int fd : held)
		EXPECT_EQ(do_close(fd), 0);
	for (int fd : {a, b, x, y})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, RightsNobodyTakesAreReleased)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	file *fx = fp_of(x);
	// Received without a control buffer.
	ASSERT_EQ(send_fds(a, {x}), 1);
	std::vector<uint8_t> none;
	EXPECT_EQ(recv_control(b, none), 1);
	EXPECT_EQ(fx->f_count, 1);
	EXPECT_EQ(unp_rights, rights_before);
	// More descriptors than the receiver may open: both references go.
	ASSERT_EQ(send_fds(a, {x, y}), 1);
	rlim_t nofile = proc0.p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	int used = 0;
	for (int i = 0; i < proc0.p_fd->fd_nfiles; i++)
		used += proc0.p_fd->fd_ofiles[i] != nullptr;
	set_nofile(rlim_t(used + 1));
	std::vector<uint8_t> ctl(64);
	EXPECT_EQ(recv_control(b, ctl), -EMSGSIZE);
	set_nofile(nofile);
	EXPECT_EQ(fx->f_count, 1);
	EXPECT_EQ(fp_of(y)->f_count, 1);
	EXPECT_EQ(unp_rights, rights_before);
	// Still queued when the receiver closes: the flush releases them.
	ASSERT_EQ(send_fds(a, {x}), 1);
	EXPECT_EQ(do_close(b), 0);
	EXPECT_EQ(fx->f_count, 1);
	EXPECT_EQ(unp_rights, rights_before);
	for (int fd : {a, x, y})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, ControlTruncatedOnReceive)
{
	auto [a, b] = pair(SOCK_STREAM);
	uint32_t creds[3] = {12, SOL_SOCKET, SCM_CREDS};
	ASSERT_EQ(send_control(a, creds, sizeof creds), 1);
	std::vector<uint8_t> ctl(40);
	int flags = 0;
	ASSERT_EQ(recv_control(b, ctl, &flags), 1);
	EXPECT_NE(flags & MSG_CTRUNC, 0);
	EXPECT_EQ(ctl.size(), 40u);
	for (int fd : {a, b})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, CredentialsAndTimestamps)
{
	auto [a, b] = pair(SOCK_DGRAM);
	uint32_t req[6] = {12, SOL_SOCKET, SCM_CREDS, 12, SOL_SOCKET, SCM_TIMESTAMP};
	ASSERT_EQ(send_control(a, req, sizeof req), 1);
	std::vector<uint8_t> ctl(256);
	ASSERT_EQ(recv_control(b, ctl), 1);
	ASSERT_EQ(ctl.size(), CMSG_SPACE(sizeof(cmsgcred)) + CMSG_SPACE(8));
	auto *cm = reinterpret_cast<cmsghdr *>(ctl.data());
	EXPECT_EQ(cm->cmsg_type, SCM_CREDS);
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(sizeof(cmsgcred)));
	auto *cc = reinterpret_cast<cmsgcred *>(CMSG_DATA(cm));
	EXPECT_EQ(cc->cmcred_pid, proc0.p_pid);
	EXPECT_EQ(cc->cmcred_euid, td->td_ucred->cr_uid);
	auto *ts = reinterpret_cast<cmsghdr *>(ctl.data() + CMSG_SPACE(sizeof(cmsgcred)));
	EXPECT_EQ(ts->cmsg_type, SCM_TIMESTAMP);
	EXPECT_EQ(ts->cmsg_len, CMSG_LEN(8));
	// A receiver that asks for credentials gets them with every datagram.
	// Datagram sockets have no local options of their own; the flag is
	// set on the block as a protocol above would.
	int on = 1;
	EXPECT_EQ(setopt(b, 0, LOCAL_CREDS, &on, sizeof on), ENOPROTOOPT);
	sotounpcb(so_of(b))->unp_flags |= UNP_WANTCRED;
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(send_bytes(a, "d", 1), 1);
		ctl.assign(128, 0);
		ASSERT_EQ(recv_control(b, ctl), 1);
		ASSERT_GE(ctl.size(), sizeof(cmsghdr));
		cm = reinterpret_cast<cmsghdr *>(ctl.data());
		EXPECT_EQ(cm->cmsg_type, SCM_CREDS);
		EXPECT_EQ(cm->cmsg_len, 12u + 20 + 4 * u_int(td->td_ucred->cr_ngroups));
	}
	for (int fd : {a, b})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, StreamCredentialsOnlyOnTheFirstSend)
{
	auto [a, b] = pair(SOCK_STREAM);
	int on = 1;
	ASSERT_EQ(setopt(b, 0, LOCAL_CREDS, &on, sizeof on), 0);
	ASSERT_EQ(send_bytes(a, "1", 1), 1);
	ASSERT_EQ(send_bytes(a, "2", 1), 1);
	std::vector<uint8_t> ctl(128);
	ASSERT_EQ(recv_control(b, ctl), 1);
	EXPECT_GT(ctl.size(), 0u);
	ctl.assign(128, 0);
	ASSERT_EQ(recv_control(b, ctl), 1);
	EXPECT_EQ(ctl.size(), 0u);
	for (int fd : {a, b})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, PeerCredentials)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(srv, "/pc"), 0);
	ASSERT_EQ(do_listen(srv, 1), 0);
	int c = sock(AF_LOCAL, SOCK_STREAM);
	xucred xc{};
	int size = sizeof xc;
	EXPECT_EQ(getopt(c, 0, LOCAL_PEERCRED, &xc, &size), ENOTCONN);
	ASSERT_EQ(connect_path(c, "/pc"), 0);
	int s = do_accept(srv);
	ASSERT_GE(s, 0);
	size = sizeof xc;
	ASSERT_EQ(getopt(s, 0, LOCAL_PEERCRED, &xc, &size), 0);
	EXPECT_EQ(size, int(sizeof xc));
	EXPECT_EQ(xc.cr_uid, td->td_ucred->cr_uid);
	size = sizeof xc;
	ASSERT_EQ(getopt(c, 0, LOCAL_PEERCRED, &xc, &size), 0);	// the listener's
	int v = 1;
	EXPECT_EQ(setopt(s, 0, LOCAL_PEERCRED, &v, sizeof v), ENOPROTOOPT);
	EXPECT_EQ(setopt(s, 1, LOCAL_CREDS, &v, sizeof v), EINVAL);
	size = sizeof v;
	EXPECT_EQ(getopt(s, 0, 99, &v, &size), EOPNOTSUPP);
	for (int fd : {srv, c, s})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, ConnectWaitLeavesTheSocketConnecting)
{
	int srv = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(srv, "/cw"), 0);
	ASSERT_EQ(do_listen(srv, 1), 0);
	int c = sock(AF_LOCAL, SOCK_STREAM);
	int on = 1;
	ASSERT_EQ(setopt(c, 0, LOCAL_CONNWAIT, &on, sizeof on), 0);
	EXPECT_EQ(nbio(c), 0);
	EXPECT_EQ(connect_path(c, "/cw"), EINPROGRESS);
	EXPECT_NE(so_of(c)->so_state & SS_ISCONNECTING, 0);
	EXPECT_EQ(connect_path(c, "/cw"), EALREADY);
	for (int fd : {srv, c})
		EXPECT_EQ(do_close(fd), 0);
}

// Two sockets each holding the other in flight, closed by their owners:
// only the collector can reach them.
TEST_F(RightsTest, CollectorClosesUnreachableDescriptors)
{
	auto [a, b] = pair(SOCK_STREAM);
	int sockets = numopensockets;
	ASSERT_EQ(send_fds(a, {b}), 1);	// b's file in b's own buffer
	ASSERT_EQ(send_fds(b, {a}), 1);	// a's file in a's buffer
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
	EXPECT_EQ(numopensockets, sockets);	// nobody can receive them now
	EXPECT_EQ(unp_rights, rights_before + 2);
	// A reachable descriptor in flight stays.
	auto [x, y] = pair(SOCK_STREAM);
	auto [p, q] = pair(SOCK_STREAM);
	ASSERT_EQ(send_fds(x, {p}), 1);
	int recycled = unp_recycled, runs = unp_taskcount;
	unp_gc(nullptr, 0);
	EXPECT_EQ(unp_taskcount, runs + 1);
	EXPECT_EQ(unp_recycled, recycled + 2);
	EXPECT_EQ(numopensockets, sockets - 2 + 4);
	EXPECT_EQ(unp_rights, rights_before + 1);
	std::vector<uint8_t> ctl(64);
	ASSERT_EQ(recv_control(y, ctl), 1);
	std::vector<int> got = fds_in(ctl);
	ASSERT_EQ(got.size(), 1u);
	for (int fd : {x, y, p, q, got[0]})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, OldStyleAccessRights)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	char byte = 'o';
	iovec iov{&byte, 1};
	int rights = x;
	omsghdr om{nullptr, 0, &iov, 1, &rights, 4};
	osendmsg_args sa{a, host_user_ptr(&om), 0};
	ASSERT_EQ(osendmsg(td, &sa), 0);
	// It arrives as a 16-byte rights message.
	struct socket *so = so_of(b);
	ASSERT_NE(so->so_rcv.sb_mb, nullptr);
	EXPECT_EQ(so->so_rcv.sb_mb->type, MT_CONTROL);
	EXPECT_EQ(mtod<cmsghdr *>(so->so_rcv.sb_mb)->cmsg_len, 12u + sizeof(file *));
	int newfd = -1;
	omsghdr rm{nullptr, 0, &iov, 1, &newfd, 4};
	orecvmsg_args ra{b, host_user_ptr(&rm), 0};
	ASSERT_EQ(orecvmsg(td, &ra), 0);
	EXPECT_EQ(rm.msg_accrightslen, 4);
	ASSERT_GE(newfd, 0);
	EXPECT_EQ(fp_of(newfd), fp_of(x));
	for (int fd : {a, b, x, y, newfd})
		EXPECT_EQ(do_close(fd), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST_F(RightsTest, PeekingLeavesRightsInFlight)
{
	auto [a, b] = pair(SOCK_STREAM);
	auto [x, y] = pair(SOCK_STREAM);
	uint32_t creds[3] = {12, SOL_SOCKET, SCM_CREDS};
	ASSERT_EQ(send_control(a, creds, sizeof creds), 1);
	ASSERT_EQ(send_fds(a, {x}), 1);
	char byte;
	std::vector<uint8_t> ctl(128);
	iovec iov{&byte, 1};
	msghdr msg{nullptr, 0, &iov, 1, ctl.data(), uint32_t(ctl.size()), 0};
	recvmsg_args ra{b, host_user_ptr(&msg), MSG_PEEK};
	ASSERT_EQ(recvmsg(td, &ra), 0);
	EXPECT_EQ(msg.msg_controllen, CMSG_SPACE(sizeof(cmsgcred)));	// the credentials only
	ASSERT_EQ(recv_control(b, ctl), 1);	// consumes the credentials record
	msg = {nullptr, 0, &iov, 1, ctl.data(), uint32_t(ctl.size()), 0};
	ctl.assign(128, 0);
	msg.msg_control = ctl.data();
	ASSERT_EQ(recvmsg(td, &ra), 0);
	EXPECT_EQ(msg.msg_controllen, 0u);	// the rights are not shown
	EXPECT_EQ(unp_rights, rights_before + 1);
	ctl.assign(64, 0);
	ASSERT_EQ(recv_control(b, ctl), 1);
	std::vector<int> got = fds_in(ctl);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(fp_of(got[0]), fp_of(x));
	EXPECT_EQ(unp_rights, rights_before);
	for (int fd : {a, b, x, y, got[0]})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, SendCallArgumentChecks)
{
	auto [a, b] = pair(SOCK_STREAM);
	char byte = 'c';
	std::vector<iovec> iovs(1025, iovec{&byte, 1});
	msghdr msg{nullptr, 0, iovs.data(), 1025, nullptr, 0, 0};
	sendmsg_args sa{a, host_user_ptr(&msg), 0};
	EXPECT_EQ(sendmsg(td, &sa), EMSGSIZE);
	msg.msg_iovlen = 1;
	uint32_t small[3] = {12, SOL_SOCKET, SCM_CREDS};
	msg.msg_control = small;
	msg.msg_controllen = 11;
	EXPECT_EQ(sendmsg(td, &sa), EINVAL);
	std::vector<uint32_t> big(3000 / 4, 0);
	big[0] = 12;
	big[1] = SOL_SOCKET;
	big[2] = SCM_CREDS;
	msg.msg_control = big.data();
	msg.msg_controllen = 3000;
	EXPECT_EQ(sendmsg(td, &sa), EINVAL);
	// 2048 control bytes fit a cluster (and are refused as a malformed walk
	// only after being copied in).
	msg.msg_controllen = 2048;
	EXPECT_EQ(sendmsg(td, &sa), EINVAL);
	// The old-style address form: a 16-bit little-endian family.
	uint8_t old[16] = {1, 0, '/', 'o'};
	sockaddr *sa2;
	ASSERT_EQ(getsockaddr(&sa2, host_user_ptr(reinterpret_cast<sockaddr *>(old)), 4), 0);
	EXPECT_EQ(sa2->sa_len, 4);
	EXPECT_EQ(sa2->sa_family, AF_LOCAL);
	free(sa2, M_SONAME);
	std::vector<uint8_t> longest(255, 0);
	longest[1] = AF_LOCAL;
	ASSERT_EQ(getsockaddr(&sa2, host_user_ptr(reinterpret_cast<sockaddr *>(longest.data())), 255), 0);
	EXPECT_EQ(sa2->sa_len, 255);
	free(sa2, M_SONAME);
	EXPECT_EQ(getsockaddr(&sa2, host_user_ptr(reinterpret_cast<sockaddr *>(longest.data())), 256),
	    ENAMETOOLONG);
	EXPECT_EQ(getsockaddr(&sa2, host_user_ptr(reinterpret_cast<sockaddr *>(longest.data())), 1), EINVAL);
	for (int fd : {a, b})
		EXPECT_EQ(do_close(fd), 0);
}

TEST_F(RightsTest, BrokenPipeRaisesSigpipeUnlessAskedNotTo)
{
	auto [a, b] = pair(SOCK_STREAM);
	EXPECT_EQ(do_close(b), 0);
	// SIGPIPE is caught and blocked, so a posting stays pending to be seen.
	sig_catch_blocked catch_pipe(td, SIGNO_PIPE);
	sig_clear(&proc0, SIGNO_PIPE);
	EXPECT_EQ(send_bytes(a, "x", 1, MSG_NOSIGNAL), -EPIPE);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_PIPE));
	EXPECT_EQ(send_bytes(a, "x", 1), -EPIPE);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_PIPE));
	sig_clear(&proc0, SIGNO_PIPE);
	// Through the file's write as well.
	char c = 'w';
	iovec iov{&c, 1};
	uio u{&iov, 1, 0, 1, UIO_SYSSPACE, UIO_WRITE, td};
	EXPECT_EQ(fo_write(fp_of(a), &u, td->td_ucred, 0, td), EPIPE);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_PIPE));
	sig_clear(&proc0, SIGNO_PIPE);
	EXPECT_EQ(do_close(a), 0);
}

} // namespace
} // namespace kernel
