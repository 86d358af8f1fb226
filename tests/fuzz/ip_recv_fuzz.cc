// Fuzz target for the IPv4 receive path: a datagram as a medium hands it
// to ip_recv_input, on a unit of a table with local, transit, mismatch and
// default routes and an input filter. The first byte picks the buffer size
// the datagram is split into (0: one buffer) and bit 7 fixes the header
// checksum so that mutations reach past it. Every datagram must be counted
// once: it lands on exactly one queue with no error word, or raises
// exactly one ipstat word besides the total, or draws one ICMP error; the
// queues, once drained, give back every buffer and next-hop reference.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "netinet/icmp/icmp_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ip_inqueue *const queues[] = {&splnet_Q, &splfwd_Q, &option_Q, &mismatch_Q};

void
fix_sum(std::vector<uint8_t> &b)
{
	if (b.size() < 20)
		return;
	size_t hl = size_t(b[0] & 0xf) * 4;
	if (hl < 20 || hl > b.size())
		return;
	b[10] = b[11] = 0;
	uint32_t sum = 0;
	for (size_t i = 0; i < hl; i += 2)
		sum += uint32_t(b[i] << 8 | b[i + 1]);
	sum = (sum >> 16) + (sum & 0xffff);
	sum = (sum >> 16) + (sum & 0xffff);
	b[10] = uint8_t(~sum >> 8);
	b[11] = uint8_t(~sum);
}

uint32_t icmp_errors;
void
count_error(mbuf *, int, int, uint32_t, int)
{
	icmp_errors++;
}

void
build_world()
{
	boot();
	install_filter();
	icmp_error_watch = count_error;
}

} // namespace

FUZZ_TARGET(build_world, 1, 4096)
{
	const uint8_t cfg = data[0];
	std::vector<uint8_t> b(data + 1, data + size);
	if (cfg & 0x80)
		fix_sum(b);
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t refs[2] = {W.host->rnh_refcnt, W.fwd->rnh_refcnt};
	const uint32_t icmp = icmp_errors;
	const std::vector<uint32_t> before = ipstat_words();
	int counts[4];
	for (int q = 0; q < 4; q++)
		counts[q] = queues[q]->ifq_count;

	mbuf *m = packet(b.data(), b.size(), size_t(cfg & 0x7f) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	ip_recv_input(m);

	const std::vector<uint32_t> after = ipstat_words();
	if (after[0] != before[0] + 1)
		fault("the total is not counted once");
	uint32_t words = 0;
	for (size_t i = 1; i < after.size(); i++)
		words += after[i] - before[i];
	int queued = 0;
	for (int q = 0; q < 4; q++)
		queued += queues[q]->ifq_count - counts[q];
	const uint32_t errors = icmp_errors - icmp;
	if (queued < 0 || queued > 1 || words > 1 || errors > 1 ||
	    uint32_t(queued) + words + errors != 1)
		fault("a datagram is not counted exactly once");
	drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (W.host->rnh_refcnt != refs[0] || W.fwd->rnh_refcnt != refs[1])
		fault("a next-hop reference was left behind");
}
