// Fuzz target for the NFS client's transport: what a server writes lands
// on the mount's socket, whose upcall takes it (TCP: the record mark, then
// the record; UDP: each datagram) and matches each reply to a queued call
// by its transaction id. The first byte picks: bit 0 UDP, bit 1 a second
// mount with a call of the same id. The rest is cut into the server's
// writes (each a 16-bit big-endian length and the bytes; on UDP each a
// datagram), and a TCP server closes its end at the end. A reply reaches
// only a call of the mount whose socket brought it, its cursor stays on
// the reply's chain, the congestion window stays in its bounds, and every
// mbuf comes back once the replies are freed.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nfs/xdr_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfsmount.h"
#include "sock_pair_fuzz.h"
#include "sys/mutex.h"

using namespace kernel;

namespace {

constexpr int CALLS = 3;	// on the first mount, ids 1 to 3

struct mount_world {
	nfsmount nm{};
	socket *client = nullptr, *server = nullptr;
	nfsreq calls[CALLS]{};
	int ncalls = 0;

	void open(int type, int ncall)
	{
		memset(static_cast<void *>(&nm), 0, sizeof nm);
		mtx_init(&nm.tcp_lock, "nfstcp", nullptr, MTX_DEF);
		nm.sock_type = type;
		nm.tcp_flags = NFS_TCP_EXPECT_RPCMARKER;
		nm.cwnd = NFS_INITCWND;
		client = sockfuzz::pair(type, &server);
		nm.rpc_socket = client;
		ncalls = ncall;
		for (int i = 0; i < ncall; i++) {
			nfsreq &r = calls[i];
			r = nfsreq{};
			r.nm = &nm;
			uint32_t xid = uint32_t(i + 1);
			txdr_unsigned(&r.xid, xid);
			// The first call timed (READ), the others not; all sent.
			r.procnum = i == 0 ? 6 : 0;
			r.req_flags = (i == 0 ? R_TIMING : 0) | R_SENT;
			nm.sent += NFS_CWNDSCALE;
			mtx_guard g(&nfs_reqq_mtx);
			nfs_reqq.insert_tail(&r);
		}
		client->so_upcallarg = &nm;
		client->so_upcall = type == SOCK_STREAM ? nfs_clnt_tcp_soupcall :
		    nfs_clnt_udp_soupcall;
		client->so_rcv.sb_flags |= SB_UPCALL;
	}

	// The checks of what the replies did, then everything released.
	void close(bool wrote)
	{
		for (int i = 0; i < ncalls; i++) {
			nfsreq &r = calls[i];
			{
				mtx_guard g(&nfs_reqq_mtx);
				nfs_reqq.remove(&r);
			}
			if (r.reply == nullptr)
				continue;
			if (!wrote)
				sockfuzz::fault("a reply from another mount's socket");
			bool on_chain = false;
			for (mbuf *m = r.reply; m != nullptr; m = m->next)
				if (m == r.reply_pos.md && r.reply_pos.dpos >= m->data &&
				    r.reply_pos.dpos <= m->data + m->len)
					on_chain = true;
			if (!on_chain)
				sockfuzz::fault("reply cursor off its chain");
			m_freem(r.reply);
		}
		if (nm.sent < 0 || nm.cwnd < 1 || nm.cwnd > NFS_MAXCWND)
			sockfuzz::fault("congestion window out of its bounds");
		client->so_upcall = nullptr;
		client->so_rcv.sb_flags &= ~SB_UPCALL;
		(void)soclose(client);
		(void)soclose(server);
		mtx_destroy(&nm.tcp_lock);
	}
};

mount_world first, second;

void
build_world()
{
	sockfuzz::boot();
	nfs_socket_init();
}

} // namespace

FUZZ_TARGET(build_world, 1, 140000)
{
	const int type = (data[0] & 1) ? SOCK_DGRAM : SOCK_STREAM;
	const bool two = data[0] & 2;
	sockfuzz::balanced([&] {
		first.open(type, CALLS);
		if (two)
			second.open(type, 1);
		sockfuzz::serve(first.server, data + 1, size - 1);
		if (type == SOCK_STREAM)
			(void)soshutdown(first.server, SHUT_WR);
		first.close(true);
		if (two)
			second.close(false);
	});
}
