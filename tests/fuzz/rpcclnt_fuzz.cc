// Fuzz target for the kernel RPC client's receive side: what a server
// writes lands on the client's socket, which the client reads (TCP: the
// record mark, then exactly the record; UDP: each datagram), matches to a
// waiting call by transaction id, and whose header it parses. The first
// byte picks: bit 0 UDP, bit 1 a second client with a call of the same
// id, bit 2 one message at a time (the caller takes every reply in turn)
// rather than a wait for the first call's. The rest is cut into the
// server's writes (each a 16-bit big-endian length and the bytes; on UDP
// each a datagram), and the server then closes its end; the reconnection
// a broken stream asks for finds no server. A reply reaches only a call of
// the client whose socket brought it; a parsed reply's results and
// verifier lie on its chain; and every mbuf and socket comes back.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nfs/xdr_subs.h"
#include "rpc/rpcclnt.h"
#include "sock_pair_fuzz.h"
#include "sys/mutex.h"

using namespace kernel;

namespace {

constexpr int CALLS = 3;	// on the first client, ids 1 to 3
rpc_program prog = {100003, 4, "fuzz"};
rpc_auth auth = {0};
// A family no domain of the host serves: a reconnection fails at once.
sockaddr nowhere = {sizeof(sockaddr), 2, {}};

bool
on_chain(mbuf *chain, const rpc_pos &pos)
{
	for (mbuf *m = chain; m != nullptr; m = m->next)
		if (m == pos.md && pos.dpos >= m->data && pos.dpos <= m->data + m->len)
			return true;
	return false;
}

struct client_world {
	rpcclnt rpc{};
	socket *server = nullptr;
	rpctask calls[CALLS]{};
	int ncalls = 0;

	void open(int type, int ncall)
	{
		rpc = rpcclnt{};
		if (rpcclnt_setup(&rpc, &prog, &nowhere, type, 0, &auth, 32768, 8192,
		    RPCCLNT_SOFT) != 0)
			sockfuzz::fault("client set-up");
		rpc.socket = sockfuzz::pair(type, &server);
		rpc.proto_flags = rpc.socket->so_proto->pr_flags;
		rpc.cwnd = RPC_INITCWND;
		rpc.retry = 1;
		ncalls = ncall;
		mtx_guard g(&Giant);
		for (int i = 0; i < ncall; i++) {
			rpctask &t = calls[i];
			t = rpctask{};
			t.client = &rpc;
			txdr_unsigned(&t.xid, uint32_t(i + 1));
			t.procnum = 1;
			t.retry = 1;
			t.task_flags = TASK_SENT | (i == 0 ? TASK_TIMING : 0);
			// A datagram client that finds nothing more gives up rather
			// than wait for the timer.
			if (type == SOCK_DGRAM)
				t.task_flags |= TASK_SOFTTERM;
			rpc.sent += RPC_CWNDSCALE;
			rpctask_q.insert_tail(&t);
		}
	}

	void close(bool wrote)
	{
		for (int i = 0; i < ncalls; i++) {
			rpctask &t = calls[i];
			{
				mtx_guard g(&Giant);
				rpctask_q.remove(&t);
			}
			if (t.reply == nullptr)
				continue;
			if (!wrote)
				sockfuzz::fault("a reply from another client's socket");
			if (!on_chain(t.reply, t.reply_pos))
				sockfuzz::fault("reply cursor off its chain");
			rpcreply r{};
			if (rpcclnt_parse_reply(&t, &r) == 0) {
				if (!on_chain(t.reply, r.result_pos) || !on_chain(t.reply, r.verf_pos))
					sockfuzz::fault("results off the reply's chain");
			}
			m_freem(t.reply);
		}
		if (rpc.cwnd < 1 || rpc.cwnd > RPC_MAXCWND)
			sockfuzz::fault("congestion window out of its bounds");
		// A broken stream was closed by the reconnection.
		rpcclnt_disconnect(&rpc);
		(void)soclose(server);
	}
};

client_world first, second;

void
build_world()
{
	sockfuzz::boot();
	rpcclnt_init();
}

} // namespace

FUZZ_TARGET(build_world, 1, 140000)
{
	const int type = (data[0] & 1) ? SOCK_DGRAM : SOCK_STREAM;
	const bool two = data[0] & 2, one_at_a_time = data[0] & 4;
	sockfuzz::balanced([&] {
		first.open(type, CALLS);
		if (two)
			second.open(type, 1);
		sockfuzz::serve(first.server, data + 1, size - 1);
		(void)soshutdown(first.server, SHUT_WR);
		if (type == SOCK_DGRAM)
			socantrcvmore(first.rpc.socket);
		rpctask &waiter = first.calls[CALLS - 1];
		if (one_at_a_time) {
			waiter.task_flags |= TASK_GETONEREP;
			for (int i = 0; i < 64 && waiter.reply == nullptr; i++)
				if (rpcclnt_reply(&waiter, curthread) != 0)
					break;
		} else {
			(void)rpcclnt_reply(&waiter, curthread);
		}
		first.close(true);
		if (two)
			second.close(false);
	});
}
