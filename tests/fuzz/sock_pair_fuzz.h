// What the RPC transport fuzz targets share: the host kernel with the
// local socket domain, a connected pair of local sockets standing in for
// the connection to a server (stream for TCP, datagram for UDP), and the
// input's bytes written into the server's end as the server would write
// them, so that the client's end takes them as they land.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "../host/kern/cred_fixture.h"
#include "../host/socket/socket_malloc.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
extern domain localdomain;
}

namespace sockfuzz {

using namespace kernel;

[[noreturn]] inline void
fault(const char *what)
{
	__builtin_printf("fuzz: %s\n", what);
	std::abort();
}

inline void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	thread0.td_ucred = make_cred(0);
	socket_malloc_init();
	domaininit(nullptr);
	net_add_domain(&localdomain);
}

// A connected pair of the type: the client's end, and the server's in
// *server (a datagram pair is connected both ways). Both buffers hold more than the largest record a client takes,
// so that a write of the whole input never waits.
inline socket *
pair(int type, socket **server)
{
	socket *a, *b;
	if (socreate(AF_LOCAL, &a, type, 0, thread0.td_ucred, &thread0) != 0 ||
	    socreate(AF_LOCAL, &b, type, 0, thread0.td_ucred, &thread0) != 0 ||
	    soconnect2(a, b) != 0 || (type == SOCK_DGRAM && soconnect2(b, a) != 0) ||
	    soreserve(a, 140000, 140000) != 0 ||
	    soreserve(b, 140000, 140000) != 0)
		fault("socket pair");
	*server = b;
	return a;
}

// n bytes from the server's end: one write on a stream, one datagram on a
// datagram socket. False when the socket refused them.
inline bool
server_write(socket *server, const uint8_t *p, size_t n)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m->len = 0;
	if (n > 0)
		m_copyback(m, 0, int(n), p);
	m_pkthdr(m).len = int(n);
	return sosend(server, nullptr, nullptr, m, nullptr, MSG_DONTWAIT, &thread0) == 0;
}

// The server's writes: big-endian 16-bit length-prefixed pieces of the
// input, each one write (a length past the end takes what is left).
inline void
serve(socket *server, const uint8_t *p, size_t n)
{
	while (n >= 2) {
		size_t len = size_t(p[0]) << 8 | p[1];
		p += 2;
		n -= 2;
		if (len > n)
			len = n;
		(void)server_write(server, p, len);
		p += len;
		n -= len;
	}
}

// Runs one input's exchange, which must give back every mbuf and socket
// it took.
template <typename Fn>
inline void
balanced(Fn &&exchange)
{
	const u_int mbufs = mbstat.m_mbufs;
	const int sockets = numopensockets;
	exchange();
	if (mbstat.m_mbufs != mbufs)
		fault("mbufs left behind");
	if (numopensockets != sockets)
		fault("sockets left behind");
}

} // namespace sockfuzz
