// Socket options at the socket level, the router's own among them, the
// listen-queue sysctl, and accept filters.

#include "socket_fixture.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace kernel {
namespace {

using SockoptTest = SocketTest;

TEST_F(SockoptTest, FlagOptionsSetAndClearTheirBit)
{
	int s = sock(AF_LOCAL, SOCK_STREAM);
	for (int opt : std::initializer_list<int>{int(SO_DEBUG), int(SO_REUSEADDR), SO_KEEPALIVE, SO_DONTROUTE, SO_BROADCAST,
		 SO_USELOOPBACK, SO_OOBINLINE, SO_REUSEPORT, SO_TIMESTAMP, SO_NOSIGPIPE, SO_BINTIME,
		 SO_SRCADDR_RTB}) {
		int on = 7, got = 0, size = sizeof got;
		ASSERT_EQ(setopt(s, SOL_SOCKET, opt, &on, sizeof on), 0) << opt;
		EXPECT_EQ(getopt(s, SOL_SOCKET, opt, &got, &size), 0) << opt;
		EXPECT_EQ(got, opt) << opt;
		int off = 0;
		ASSERT_EQ(setopt(s, SOL_SOCKET, opt, &off, sizeof off), 0) << opt;
		EXPECT_EQ(getopt(s, SOL_SOCKET, opt, &got, &size), 0) << opt;
		EXPECT_EQ(got, 0) << opt;
	}
	int v = 1, size = sizeof v;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_DEBUG, &v, 2), EINVAL);	// too short
	EXPECT_EQ(setopt(s, SOL_SOCKET, 0x4242, &v, sizeof v), ENOPROTOOPT);
	EXPECT_EQ(getopt(s, SOL_SOCKET, 0x4242, &v, &size), ENOPROTOOPT);
	EXPECT_EQ(setopt(s, 6, 1, &v, sizeof v), EINVAL);	// the local protocol's: level 0 only
	int d = sock(AF_LOCAL, SOCK_DGRAM);
	EXPECT_EQ(setopt(d, 6, 1, &v, sizeof v), ENOPROTOOPT);	// no protocol options at all
	EXPECT_EQ(do_close(d), 0);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_DEBUG, nullptr, 4), EFAULT);
	EXPECT_EQ(do_close(s), 0);
}

// Options that are read-only refuse a set.
TEST_F(SockoptTest, ReadOnlyOptions)
{
	int s = sock(AF_LOCAL, SOCK_DGRAM);
	int v = 1;
	for (int opt : std::initializer_list<int>{int(SO_ACCEPTCONN), int(SO_ERROR), SO_TYPE, SO_PEERLABEL, SO_LISTENQLIMIT,
		 SO_LISTENQLEN, SO_LISTENINCQLEN, SO_PCBHANDLE})
		EXPECT_EQ(setopt(s, SOL_SOCKET, opt, &v, sizeof v), ENOPROTOOPT) << opt;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_LABEL, &v, sizeof v), EOPNOTSUPP);
	int size = sizeof v;
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_TYPE, &v, &size), 0);
	EXPECT_EQ(v, SOCK_DGRAM);
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_PCBHANDLE, &v, &size), 0);
	EXPECT_EQ(uint32_t(v), uint32_t(uintptr_t(so_of(s)->so_pcb)));
	so_of(s)->so_error = ECONNRESET;
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_ERROR, &v, &size), 0);
	EXPECT_EQ(v, ECONNRESET);
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_ERROR, &v, &size), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(SockoptTest, LingerAndLowWaterMarks)
{
	int s = sock(AF_LOCAL, SOCK_STREAM);
	linger l{1, 30};
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
	linger got{};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_LINGER, &got, &size), 0);
	EXPECT_EQ(got.l_onoff, SO_LINGER);
	EXPECT_EQ(got.l_linger, 30);
	int v = 1 << 20;
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_SNDLOWAT, &v, sizeof v), 0);
	EXPECT_EQ(so_of(s)->so_snd.sb_lowat, int(so_of(s)->so_snd.sb_hiwat));
	v = 100;
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof v), 0);
	size = sizeof v;
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_RCVLOWAT, &v, &size), 0);
	EXPECT_EQ(v, 100);
	v = 0;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof v), EINVAL);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF, &v, sizeof v), EINVAL);
	EXPECT_EQ(do_close(s), 0);
}

struct timeo_case {
	int32_t sec, usec;
	int error;
	int ticks;
};

TEST_F(SockoptTest, TimeOuts)
{
	int s = sock(AF_LOCAL, SOCK_STREAM);
	const timeo_case cases[] = {
		{0, 1, 0, 1},
		{1, 0, 0, hz},
		{2, 500000, 0, 2 * hz + 500000 / tick},
		{-1, 0, EDOM, 0},
		{0, 1000000, EDOM, 0},
		{0, -1, EDOM, 0},
		{INT32_MAX / hz + 1, 0, EDOM, 0},
	};
	for (const auto &c : cases) {
		timeval tv{c.sec, c.usec};
		so_of(s)->so_rcv.sb_timeo = 0;
		EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), c.error) << c.sec;
		EXPECT_EQ(so_of(s)->so_rcv.sb_timeo, c.ticks) << c.sec << "," << c.usec;
	}
	timeval tv{3, 0};
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv), 0);
	timeval got{};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_SNDTIMEO, &got, &size), 0);
	EXPECT_EQ(got.tv_sec, 3);
	EXPECT_EQ(got.tv_usec, 0);
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(SockoptTest, RouterOptions)
{
	int s = sock(AF_LOCAL, SOCK_STREAM);
	int v = 3, size = sizeof v;
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_PKTMARK, &v, sizeof v), 0);
	EXPECT_EQ(so_of(s)->so_pktmark, 3);
	v = 4;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_PKTMARK, &v, sizeof v), EINVAL);
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_RTBLINDEX, &v, &size), 0);
	EXPECT_EQ(v, 255);
	v = 255;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RTBLINDEX, &v, sizeof v), EINVAL);
	v = 5;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RTBLINDEX, &v, sizeof v), 0);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RTBLINDEX, &v, sizeof v), EADDRINUSE);
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_RTBLINDEX, &v, &size), 0);
	EXPECT_EQ(v, 5);
	v = 1;
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF_PKTFLAG, &v, sizeof v), 0);
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_SNDBUF_PKTFLAG, &v, &size), 0);
	EXPECT_EQ(v, SB_PKTFLAG);
	uint8_t rec[IPSEC_SAINFO_RECLEN] = {};
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_IPSEC_SAINFO, rec, sizeof rec), EINVAL);
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_IPSEC_SAINFO, rec, &size), ENOPROTOOPT);
	// Close-on-disconnect: on the list once however often it is set.
	int t = sock(AF_LOCAL, SOCK_STREAM);
	v = 1;
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, sizeof v), 0);
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, sizeof v), 0);
	ASSERT_EQ(setopt(t, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, sizeof v), 0);
	int n = 0;
	for (struct socket *so = close_on_disconnect_list; so != nullptr; so = so->so_cod_next)
		n++;
	EXPECT_EQ(n, 2);
	EXPECT_EQ(close_on_disconnect_list, so_of(t));
	v = 0;
	ASSERT_EQ(setopt(t, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, sizeof v), 0);
	EXPECT_EQ(close_on_disconnect_list, so_of(s));
	EXPECT_EQ(so_of(s)->so_cod_next, nullptr);
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, &size), ENOPROTOOPT);
	// A socket on the list leaves it when released.
	EXPECT_EQ(do_close(s), 0);
	EXPECT_EQ(close_on_disconnect_list, nullptr);
	EXPECT_EQ(do_close(t), 0);
}

TEST_F(SockoptTest, CloseReSocketsShutsDownTheList)
{
	auto [a, b] = pair(SOCK_STREAM);
	int v = 1;
	ASSERT_EQ(setopt(a, SOL_SOCKET, SO_CLOSE_ON_DISCONNECT, &v, sizeof v), 0);
	close_re_sockets();
	EXPECT_NE(so_of(a)->so_snd.sb_state & SBS_CANTSENDMORE, 0);
	EXPECT_NE(so_of(a)->so_rcv.sb_state & SBS_CANTRCVMORE, 0);
	char c;
	EXPECT_EQ(recv_bytes(b, &c, 1), 0);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(SockoptTest, SomaxconnLimits)
{
	int saved = somaxconn;
	for (int bad : {0, 65536, -1}) {
		int v = bad;
		EXPECT_EQ(kernel_sysctlbyname(td, "kern.ipc.somaxconn", nullptr, nullptr, &v,
		    sizeof v, nullptr, 0), EINVAL) << bad;
	}
	int v = 1000;
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.ipc.somaxconn", nullptr, nullptr, &v, sizeof v,
	    nullptr, 0), 0);
	EXPECT_EQ(somaxconn, 1000);
	somaxconn = saved;
	int s = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(bind_path(s, "/l"), 0);
	ASSERT_EQ(do_listen(s, 1000), 0);
	EXPECT_EQ(so_of(s)->so_qlimit, somaxconn);
	EXPECT_EQ(do_close(s), 0);
}

// A test filter: holds every connection until released by hand.
int filter_calls;
void *filter_create(struct socket *, char *arg) { return strcmp(arg, "refuse") ? arg : nullptr; }
void filter_callback(struct socket *, void *, int) { filter_calls++; }
int filter_destroys;
void filter_destroy(struct socket *) { filter_destroys++; }

TEST_F(SockoptTest, AcceptFilters)
{
	static accept_filter proto = {"testf", filter_callback, filter_create, filter_destroy,
		nullptr};
	if (accept_filt_get("testf") == nullptr)
		ASSERT_EQ(accept_filt_generic_mod_event(nullptr, MOD_LOAD, &proto), 0);
	EXPECT_EQ(accept_filt_generic_mod_event(nullptr, MOD_LOAD, &proto), EEXIST);
	int s = sock(AF_LOCAL, SOCK_STREAM);
	accept_filter_arg afa{};
	strcpy(afa.af_name, "testf");
	strcpy(afa.af_arg, "hold");
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &afa, sizeof afa), EINVAL);	// not listening
	EXPECT_EQ(so_of(s)->so_accf, nullptr);
	ASSERT_EQ(bind_path(s, "/af"), 0);
	ASSERT_EQ(do_listen(s, 4), 0);
	accept_filter_arg other = afa;
	strcpy(other.af_name, "nosuch");
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &other, sizeof other), ENOENT);
	strcpy(other.af_name, "testf");
	strcpy(other.af_arg, "refuse");
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &other, sizeof other), EINVAL);
	// A longer value is cut to the record, both strings terminated.
	std::vector<char> longval(300, 'q');
	memcpy(longval.data(), "testf", 6);
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, longval.data(), int(longval.size())), 0);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &afa, sizeof afa), EINVAL);	// a second
	accept_filter_arg got{};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &got, &size), 0);
	EXPECT_STREQ(got.af_name, "testf");
	EXPECT_STREQ(got.af_arg, "testf");	// the name copy the filter keeps
	// A connection goes to the filter instead of the accept queue.
	int calls = filter_calls;
	int c = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_EQ(connect_path(c, "/af"), 0);
	EXPECT_EQ(filter_calls, calls + 1);
	EXPECT_EQ(so_of(s)->so_qlen, 0);
	EXPECT_EQ(so_of(s)->so_incqlen, 1);
	// Removal, then a new selection.
	int destroys = filter_destroys;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, nullptr, 0), 0);
	EXPECT_EQ(filter_destroys, destroys + 1);
	EXPECT_EQ(so_of(s)->so_options & SO_ACCEPTFILTER, 0);
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &got, &size), EINVAL);
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &afa, sizeof afa), 0);
	EXPECT_EQ(do_close(c), 0);
	EXPECT_EQ(do_close(s), 0);
	// Unloading is refused unless allowed; a deleted filter is revived.
	EXPECT_EQ(accept_filt_generic_mod_event(nullptr, MOD_UNLOAD, &proto), EOPNOTSUPP);
	accept_filt_unloadable = 1;
	EXPECT_EQ(accept_filt_generic_mod_event(nullptr, MOD_UNLOAD, &proto), 0);
	accept_filt_unloadable = 0;
	EXPECT_EQ(accept_filt_get("testf")->accf_callback, nullptr);
	EXPECT_EQ(accept_filt_del("nosuch"), ENOENT);
	EXPECT_EQ(accept_filt_generic_mod_event(nullptr, MOD_LOAD, &proto), 0);
	EXPECT_EQ(accept_filt_get("testf")->accf_callback, filter_callback);
}

} // namespace
} // namespace kernel
