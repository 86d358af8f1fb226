// Fuzz target for the option processor: a datagram whose options come
// from the input, handed to ip_dooptions with the next hop its destination
// resolves to, under settings from the input; then the same option bytes
// as a socket's record through the checks, the reversal and the stored
// copy. Bytes: option words (low 4 bits, 1 to 10) and destination (bits
// 4-5: ours, transit, a host route, multicast), settings (bits 0-1
// process_options, 2 sourceroute, 3 accept_sourceroute, 4 a router-alert
// handler, 5 it takes the packet, 6 a receive-all socket), buffer size,
// record offset, then the options and the payload. Every packet must end
// counted or sent with a header whose checksum holds, and nothing may be
// left behind.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

int sent;
bool
sum_holds(const uint8_t *h, int hl)
{
	uint32_t s = 0;
	for (int i = 0; i < hl; i += 2)
		s += uint32_t(h[i] << 8 | h[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s == 0xffff;
}

int
checking_out(rnh *, mbuf *mv, int)
{
	auto *m = static_cast<mbuf *>(mv);
	sent++;
	const auto *h = mtod<const uint8_t *>(m);
	int hl = (h[0] & 0xf) * 4;
	if (m->len < hl || !sum_holds(h, hl))
		fault("a packet left with a header checksum that does not hold");
	m_freem(m);
	return 0;
}

bool take;
int
ra_handler(mbuf **m, int)
{
	if (take) {
		m_freem(*m);
		*m = nullptr;
		return 0;
	}
	return 1;
}

int errors;
void watch(mbuf *, int, int, uint32_t, int) { errors++; }

void
record_checks(const uint8_t *opts, uint16_t n, uint16_t x)
{
	uint8_t rec[4 + IP_MAXOPTLEN + 4];
	ip_optrec h = {n, x};
	memcpy(rec, &h, 4);
	memcpy(rec + 4, opts, n);
	int e1 = ip_checkoptions(rec, nullptr);
	int e2 = ip_checkopts(rec);
	if (e1 != 0 && e1 != 22)
		fault("ip_checkoptions: an error it may not give");
	if (e2 != 0 && e2 != 22 && e2 != 40 && e2 != 49)
		fault("ip_checkopts: an error it may not give");
	uint8_t inv[sizeof rec];
	memcpy(inv, rec, sizeof rec);
	(void)ip_invertoptions(inv, nullptr);
	ip_optrec hi;
	memcpy(&hi, inv, 4);
	if (hi.ior_len != n || (hi.ior_srpos != 0 && hi.ior_srpos + 4 > n))
		fault("a reversed record points outside its options");
	if (e1 == 0 && n != 0) {
		mbuf *m = ip_saveoptions(rec, nullptr, nullptr, M_DONTWAIT, 1);
		if (m == nullptr || m->len != n + 4 || memcmp(m->data, inv, size_t(n) + 4) != 0)
			fault("the stored copy is not the reversed record");
		m_free(m);
	}
}

void
build_world()
{
	boot();
	W.local->rnh_output = checking_out;
	W.fwd->rnh_output = checking_out;
	W.host->rnh_output = checking_out;
	icmp_error_watch = watch;
}

} // namespace

FUZZ_TARGET(build_world, 4, 2048)
{
	uint32_t words = data[0] & 0xf;
	if (words == 0 || words > 10)
		words = words == 0 ? 1 : 10;
	const uint32_t hl = 20 + 4 * words;
	std::vector<uint8_t> b = ip_packet(words, data + 4, size - 4);
	b[8] = 64;
	b[9] = 17;
	b[12] = 10, b[13] = 1, b[14] = 0, b[15] = 5;
	static const uint8_t dsts[4][4] = {{10, 1, 0, 1}, {10, 9, 3, 3}, {10, 7, 1, 1}, {224, 0, 0, 9}};
	int d = (data[0] >> 4) & 3;
	memcpy(&b[16], dsts[d], 4);
	b[10] = b[11] = 0;
	uint32_t s = 0;
	for (uint32_t i = 0; i < hl; i += 2)
		s += uint32_t(b[i] << 8 | b[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	be16_put(&b[10], uint16_t(~s));

	ip_doopts = data[1] & 3;
	ip_dosourceroute = (data[1] >> 2) & 1;
	ip_acceptsourceroute = (data[1] >> 3) & 1;
	ip_recv_ra_pkt[17] = (data[1] & 0x10) ? ra_handler : nullptr;
	take = (data[1] & 0x20) != 0;
	ip_recv_all[17] = (data[1] >> 6) & 1;
	rnh *nh = d == 0 ? W.local : d == 1 ? W.fwd : d == 2 ? W.host : W.t->rtb_nh_mcast;
	if (nh == nullptr)
		nh = W.fwd;

	const input_holdings held{nh};
	const uint32_t ended = ipstat.ips_optevents[7] + ipstat.ips_badoptions;
	sent = errors = 0;
	mbuf *m = packet(b.data(), b.size(), data[2], W.ifl_index());
	if (m == nullptr)
		return;
	ip_dooptions(nh, m, 1);
	uint32_t counted = ipstat.ips_optevents[7] + ipstat.ips_badoptions - ended;
	if (ip_doopts != 0 && counted == 0 && !(take && (data[1] & 0x10)))
		fault("a packet with options ended uncounted");
	if (counted > 1)
		fault("a packet was counted twice");
	if (errors > 1)
		fault("more than one error for a packet");
	held.check_returned();

	record_checks(&b[20], uint16_t(hl - 20), data[3]);
	ip_doopts = 1;
	ip_dosourceroute = ip_acceptsourceroute = 0;
	ip_recv_ra_pkt[17] = nullptr;
	ip_recv_all[17] = 0;
}
