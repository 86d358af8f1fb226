// Fuzz target for the reassembly queue: a stream of fragments of up to
// four datagrams, each a 4-byte record {bits 0-1 datagram, bit 2 more
// fragments, bits 3-7 length in 8-byte units less one (64-byte units in a
// cluster); offset word (13 bits, 8-byte units); bytes cut off the end
// (low 3 bits), header option words (bits 3-4), small buffers (bit 6), in
// a receive cluster (bit 7)}. Every payload byte carries a value of its
// datagram and offset, so any datagram the queue hands back must hold
// exactly those bytes, with a total length that matches its chain. Every
// fragment is counted once; after every fragment the queue's counts match
// what its chains hold and stay inside the bounds, small ones set here so
// that inputs reach them (no run ends with more clusters held than the
// bound allows); and nothing is left behind once the queue is flushed.

#include "fuzz_once.h"
#include "fuzz_untraced.h"
#include "inet_fuzz_boot.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

// The harness's own loops over every byte and buffer are checks, not paths
// of the code under test: traced, they took most of each input's time and
// taught the fuzzer nothing.
#define UNTRACED FUZZ_UNTRACED

// The byte at offset off of datagram d, for every offset a fragment can
// reach (13 bits of 8-byte units and a fragment's length), made once so
// that a fragment's bytes are one copy and a datagram's one comparison.
constexpr uint32_t pattern_span = 0x2000 * 8 + 32 * 64;

UNTRACED const uint8_t *
pattern(uint32_t d)
{
	static const std::vector<std::vector<uint8_t>> all = [] {
		std::vector<std::vector<uint8_t>> p(4, std::vector<uint8_t>(pattern_span));
		for (uint32_t d = 0; d < 4; d++)
			for (uint32_t off = 0; off < pattern_span; off++)
				p[d][off] = uint8_t(d * 61 + off * 7 + (off >> 8));
		return p;
	}();
	return all[d].data();
}

// One fragment of datagram d: a header of hl bytes with no-operation
// options, and len bytes of the datagram's pattern from offset off.
UNTRACED std::vector<uint8_t>
fragment(uint32_t d, uint32_t mf, uint32_t off, uint32_t hl, uint32_t len)
{
	std::vector<uint8_t> b(hl + len, 0);
	b[0] = uint8_t(0x40 | hl / 4);
	be16_put(&b[2], uint16_t(hl + len));
	be16_put(&b[4], uint16_t(0x4400 + d));
	be16_put(&b[6], uint16_t((mf ? 0x2000 : 0) | off));
	b[8] = 64;
	b[9] = 17;
	b[12] = 192, b[13] = 0, b[14] = 2, b[15] = 1;
	memcpy(&b[16], our_ip, 4);
	for (uint32_t i = 20; i < hl; i++)
		b[i] = 1;
	memcpy(b.data() + hl, pattern(d) + off * 8, len);
	return b;
}

UNTRACED void
check_whole(mbuf *m, uint32_t d)
{
	const int32_t len = m_pkthdr(m).len;
	if (len < 20 || len > 65535 || m_length(m, nullptr) != len)
		fault("a whole datagram's length does not match its chain");
	std::vector<uint8_t> b(static_cast<size_t>(len));
	m_copydata(m, 0, len, b.data());
	const uint32_t hl = uint32_t(b[0] & 0xf) * 4;
	if (be16_get(&b[2]) != uint32_t(len) || hl < 20 || hl > uint32_t(len))
		fault("a whole datagram's header does not match it");
	if ((be16_get(&b[6]) & 0x3fff) != 0)
		fault("a whole datagram is still marked as a fragment");
	if (uint32_t(len) - hl > pattern_span ||
	    memcmp(b.data() + hl, pattern(d), uint32_t(len) - hl) != 0)
		fault("a whole datagram holds bytes of no fragment");
}

// Fragments of up to 2 KB in clusters: the bounds admit a few of them.
constexpr int CLUSTER_FRAG = MCLBYTES + 2 * MSIZE;

void
set_bounds()
{
	ip_frag_bounds.datagram_frags = 48;
	ip_frag_bounds.datagram_bytes = 4 * CLUSTER_FRAG;
	ip_frag_bounds.frags = 96;
	ip_frag_bounds.bytes = 6 * CLUSTER_FRAG;
}

// The queue's counts against what its chains hold, and the bounds.
UNTRACED void
check_held()
{
	uint32_t bytes = 0, frags = 0, clusters = 0;
	int entries = 0;
	for (ipq *q = ip_frag_timeout.first; q != nullptr; q = q->ipq_age_next) {
		uint32_t b = 0;
		for (mbuf *r = q->ipq_runs; r != nullptr; r = ipq_run_next(r))
			for (mbuf *m = r; m != nullptr; m = m->next) {
				b += MSIZE + ((m->flags & M_EXT) ? m_capacity(m) : 0);
				clusters += (m->flags & M_EXT) ? 1 : 0;
			}
		if (b != q->ipq_held.bytes)
			fault("an entry's byte count does not match its chains");
		if (q->ipq_held.frags > uint32_t(ip_frag_bounds.datagram_frags) ||
		    b > uint32_t(ip_frag_bounds.datagram_bytes))
			fault("an entry holds more than a datagram's bound");
		bytes += b;
		frags += q->ipq_held.frags;
		entries++;
	}
	if (bytes != ip_frag_bounds.held.bytes || frags != ip_frag_bounds.held.frags || entries != nipq)
		fault("the queue's counts do not match its entries");
	if (bytes > uint32_t(ip_frag_bounds.bytes) || frags > uint32_t(ip_frag_bounds.frags))
		fault("the queue holds more than its bound");
	if (clusters > uint32_t(ip_frag_bounds.bytes) / MCLBYTES)
		fault("the queue holds more clusters than its bound allows");
}

void
build_world()
{
	boot();
	set_bounds();
}

} // namespace

FUZZ_TARGET(build_world, 0, 4096)
{
	const u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	const uint32_t fragments = ipstat.ips_fragments;
	uint32_t fed = 0;
	for (size_t at = 0; at + 4 <= size; at += 4) {
		const uint8_t *r = data + at;
		const uint32_t d = r[0] & 3, mf = (r[0] >> 2) & 1;
		const uint32_t off = uint32_t(r[1] << 8 | r[2]) & 0x1fff;
		const bool clustered = (r[3] & 0x80) != 0;
		uint32_t len = ((r[0] >> 3) + 1u) * (clustered ? 64u : 8u);
		if (!mf)
			len -= r[3] & 7;
		const uint32_t hl = 20 + 4 * ((r[3] >> 3) & 3u);
		std::vector<uint8_t> b = fragment(d, mf, off, hl, len);
		mbuf *m = nullptr;
		if (clustered) {
			m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
			if (m != nullptr) {
				m_pkthdr(m).rcv_ifl_index = W.ifl_index();
				m->len = 0;
				m_pkthdr(m).len = 0;
				if (!m_append(m, int(b.size()), b.data())) {
					m_freem(m);
					m = nullptr;
				}
			}
		} else {
			m = packet(b.data(), b.size(), 64 + (r[3] & 0x40), W.ifl_index());
		}
		if (m == nullptr)
			continue;
		fed++;
		if (mbuf *whole = ip_reass(m, int(hl))) {
			check_whole(whole, d);
			m_freem(whole);
		}
		check_held();
	}
	if (ipstat.ips_fragments - fragments != fed)
		fault("a fragment is not counted once");
	flush_reass();
	if (mbstat.m_mbufs != mbufs || mbstat.m_mclusts != clusters)
		fault("a buffer was left behind");
}
