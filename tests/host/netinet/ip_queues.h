#pragma once
// The IPv4 input queues and statistics as tests and fuzz targets read them:
// every queued packet released with the next-hop reference it holds, and
// the statistics as words to compare before and after.

#include <cstring>
#include <vector>

#include "net/netisr.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "sys/mbuf.h"

namespace ipqueues {

using namespace kernel;

inline std::vector<uint32_t>
ipstat_words()
{
	std::vector<uint32_t> w(sizeof(ipstat) / 4);
	std::memcpy(w.data(), &ipstat, sizeof ipstat);
	return w;
}

// Releases every packet queued on q and, with refs, the next-hop
// reference it holds.
inline void
drain(ip_inqueue *q, bool refs = true)
{
	while (mbuf *m = ifq_dequeue(q)) {
		if (refs)
			if (rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index))
				ip_nh_unref(nh);
		m_freem(m);
	}
}

// Every input queue drained; the mismatch queue's packets hold no
// reference.
inline void
drain_all()
{
	drain(&splnet_Q);
	drain(&splfwd_Q);
	drain(&option_Q);
	drain(&mismatch_Q, false);
}

} // namespace ipqueues
