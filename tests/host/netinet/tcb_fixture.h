#pragma once
// Shared pieces of the control-block and timer tests: TCP started once,
// TCP sockets on tcbinfo with their blocks, a fake clock (ticks set by the
// test) and a timer fired as the callout wheel would fire it.

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "../kern/cred_fixture.h"
#include "../kern/socket_suite.h"
#include "pcb_fixture.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netkey/key.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace tcbtest {

using namespace kernel;

inline uint32_t
ip4(int a, int b, int c, int d)
{
	uint8_t x[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
	uint32_t v;
	std::memcpy(&v, x, 4);
	return v;
}

// The fake clock moves only when a test moves it.
inline void advance(int n) { ticks = ticks + n; }

inline uint16_t net16(int port) { return __builtin_bswap16(uint16_t(port)); }

class TcbTest : public ::testing::Test {
protected:
	ucred *root = nullptr;
	std::vector<socket *> open;

	static void SetUpTestSuite()
	{
		socket_suite_boot([] {
			arc4_init(nullptr);
			if (maxsockets == 0)
				maxsockets = 1024;
			key_init(nullptr);	// probes and resets look up their key
			tcp_init();
		});
	}
	void SetUp() override { root = make_cred(0); }
	void TearDown() override
	{
		while (!open.empty())
			release(open.back());
		crfree(root);
		// Time-wait records left by a case go with their blocks.
		while (tcp_timer_2msl_tw(1) != nullptr) {
		}
		EXPECT_EQ(tcbinfo.ipi_count, 0u);
	}

	static protosw *tcp_proto()
	{
		static pcbtest::proto entry{AF_INET, SOCK_STREAM, IPPROTO_TCP};
		return &entry.pr;
	}

	// A TCP socket with its PCB and control block; the test holds the
	// socket's reference, so the block may go before the socket.
	tcpcb *attach(ucred *cr = nullptr)
	{
		socket *so = test_socket(tcp_proto(), cr != nullptr ? cr : root);
		so->so_rtblindex = RTBLINDEX_NONE;
		EXPECT_EQ(in_pcballoc(so, &tcbinfo, "tcpinp"), 0);
		sotoinpcb(so)->inp_vflag |= INP_IPV4;	// as the attach request marks it
		open.push_back(so);
		tcpcb *tp = tcp_newtcpcb(sotoinpcb(so));
		EXPECT_NE(tp, nullptr);
		return tp;
	}
	// A connection between the two ends, in the connection hash.
	tcpcb *connected(uint32_t laddr, int lport, uint32_t faddr, int fport, int state)
	{
		tcpcb *tp = attach();
		inpcb *inp = tp->t_inpcb;
		inp->inp_laddr.ia4 = laddr;
		inp->inp_lport = net16(lport);
		inp->inp_faddr.ia4 = faddr;
		inp->inp_fport = net16(fport);
		EXPECT_EQ(in_pcbinshash(inp), 0);
		tp->t_state = state;
		return tp;
	}
	// Ends the socket: its block (when still there) and then the socket.
	void release(socket *so)
	{
		std::erase(open, so);
		if (inpcb *inp = sotoinpcb(so)) {
			if (tcpcb *tp = intotcpcb(inp)) {
				INP_LOCK(inp);
				(void)tcp_close(tp);
			} else {
				in_pcbdetach(inp);
			}
		}
		so->so_state |= SS_NOFDREF;
		so->so_count = 0;
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		sofree(so);
	}
	// The socket is gone from the test's hands once its block left it.
	socket *socket_of(tcpcb *tp) { return tp->t_inpcb->inp_socket; }
};

// Fires the timer as softclock does: the callout is active and no longer
// pending when the handler runs.
inline void
fire(callout *c, void (*fn)(void *), tcpcb *tp)
{
	(void)callout_stop(c);
	c->c_flags |= CALLOUT_ACTIVE;
	c->c_flags &= ~CALLOUT_PENDING;
	fn(tp);
}

} // namespace tcbtest
