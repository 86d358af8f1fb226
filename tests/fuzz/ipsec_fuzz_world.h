#pragma once
// The delivery side the IPsec input fuzz targets share: what the stack
// hands up, at once to the transport or through the IPv4 and IPv6 input
// queues, lands in one sink that frees it and notes its length, so that a
// target can check that a delivered packet is shorter than what arrived
// and that no buffer leaked.

#include <cstddef>
#include <cstdlib>

#include "../host/net/ifq_drain.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"

namespace ipsec_fuzz {

using namespace kernel;

inline ifqueue q4, q6;
inline size_t arrived, delivered_len;
inline bool delivered;

inline void
take(mbuf *m, int)
{
	delivered = true;
	delivered_len = size_t(m_pkthdr(m).len);
	m_freem(m);
}

inline void
queued(mbuf *m)
{
	take(m, 0);
}

// The sink as UDP's input and as both families' input queues (named
// name4 and name6).
inline void
sink_boot(const char *name4, const char *name6)
{
	ip_protox[17] = 16;
	inetsw[16].pr_input = take;
	ifq_init(&q4, name4, 1 << 20, 64, 64);
	ifq_init(&q6, name6, 1 << 20, 64, 64);
	netisr_register(NETISR_IP, queued, &q4, NETISR_QUOTA);
	netisr_register(NETISR_IPV6, queued, &q6, NETISR_QUOTA);
}

// Hands what the input queues hold to the sink.
inline void
drain()
{
	for (ifqueue *q : {&q4, &q6})
		nettest::drain_queue(*q, [](mbuf *m) { take(m, 0); });
}

// After one input: drains the queues, then aborts when a packet came out
// no shorter than it went in or the buffers in use are not mbufs again.
inline void
check_after(u_int mbufs)
{
	drain();
	if (delivered && delivered_len >= arrived)
		abort();
	if (mbstat.m_mbufs != mbufs)
		abort();
}

} // namespace ipsec_fuzz
