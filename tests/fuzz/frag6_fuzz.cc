// Fuzz target for reassembly: the input is a train of fragments of one
// source and destination, each a length byte and that many bytes of
// fragment header and data (the IPv6 header is built around it, its
// payload length from the record, bit 7 of the length byte marking it
// CE; the length's low two bits pick the buffers, 3 a receive cluster).
// Every result must be a kept, dropped or whole packet whose payload
// length matches its bytes; after every fragment the queues' counts match
// what their chains hold, stay inside the bounds (small ones set here so
// that inputs reach them) and hold no cluster; once the train is drained,
// the queue counts are zero and every buffer is back.

#include "fuzz_once.h"
#include "fuzz_untraced.h"
#include "inet6_fuzz_boot.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

void
set_bounds()
{
	ip6_frag_bounds.datagram_frags = 12;
	ip6_frag_bounds.datagram_bytes = 16 * MSIZE;
	ip6_frag_bounds.frags = 24;
	ip6_frag_bounds.bytes = 40 * MSIZE;
}

// A check of the harness's own after every fragment, not a path of the
// code under test: untraced, it no longer takes a quarter of the time.
FUZZ_UNTRACED void
check_held()
{
	frag_held all = {};
	for (struct ip6q *q = ip6q.ip6q_next; q != &ip6q; q = q->ip6q_next) {
		frag_held d = {};
		for (ip6asfrag *af = q->ip6q_down; af != nullptr; af = af->ip6af_up) {
			d.frags++;
			for (mbuf *m = af->ip6af_m; m != nullptr; m = m->next) {
				if (m->flags & M_EXT)
					fault("a small fragment holds a cluster");
				d.bytes += MSIZE;
			}
		}
		if (d.frags != q->ip6q_held.frags || d.bytes != q->ip6q_held.bytes)
			fault("a queue's counts do not match its fragments");
		if (frag_datagram_over(&ip6_frag_bounds, &d))
			fault("a queue holds more than a packet's bound");
		all.frags += d.frags;
		all.bytes += d.bytes;
	}
	if (all.frags != ip6_frag_bounds.held.frags || all.bytes != ip6_frag_bounds.held.bytes)
		fault("the queues' counts do not match what they hold");
	if (frag_queue_over(&ip6_frag_bounds))
		fault("the queues hold more than their bound");
}

// The fragment in a receive cluster.
mbuf *
in_cluster(const std::vector<uint8_t> &b)
{
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m == nullptr)
		return nullptr;
	m_pkthdr(m).rcv_ifl_index = W.ifl_index();
	m->len = 0;
	if (!m_append(m, int(b.size()), b.data())) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

void
build_world()
{
	boot();
	set_bounds();
}

} // namespace

FUZZ_TARGET(build_world, 0, 8192)
{
	const u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	size_t at = 0;
	while (at < size) {
		size_t n = data[at] & 0x7f;
		bool ce = (data[at] & 0x80) != 0;
		at++;
		if (n > size - at)
			n = size - at;
		std::vector<uint8_t> b(40);
		b[0] = 0x60;
		b[1] = ce ? 0x30 : 0x10;
		b[4] = uint8_t(n >> 8);
		b[5] = uint8_t(n);
		b[6] = 44;
		b[7] = 64;
		b[8] = 0x20;
		b[24] = 0x20;
		b[39] = 1;
		b.insert(b.end(), data + at, data + at + n);
		at += n;
		mbuf *m = (n & 3) == 3 ? in_cluster(b) :
				       packet(b.data(), b.size(), (n & 3) * 12, W.ifl_index());
		if (m == nullptr)
			continue;
		int off = 40;
		int r = frag6_input(&m, &off, 44);
		check_held();
		if (r == IP6_INPUT_KEPT || r == IP6_INPUT_DROPPED) {
			if (m != nullptr)
				fault("a kept or dropped fragment is still the caller's");
			continue;
		}
		if (m == nullptr || r < 0 || r > 255)
			fault("a whole packet is missing");
		const uint8_t *ip = mtod<const uint8_t *>(m);
		if (m->len < 40 || (ip[4] << 8 | ip[5]) + 40 != m_pkthdr(m).len)
			fault("the payload length does not match the packet");
		m_freem(m);
	}
	frag6_drain();
	if (frag6_nfragpackets != 0 || ip6_frag_bounds.held.frags != 0)
		fault("the queue counts are not zero after a drain");
	if (mbstat.m_mbufs != mbufs || mbstat.m_mclusts != clusters)
		fault("a buffer was left behind");
}
