// Boot self-test of the IPv4 filter adapter in the running kernel: filter
// programs in the store judge IPv4 packets built in mbufs (a counted TCP
// accept, a UDP reject answered through ICMP, a routing instance, a
// missing filter), and the firewall log line of an ICMP echo is written.

#include "selftest.h"
#include "net/dfw/dfw_store.h"
#include "netinet/in_dfw.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t INDEX = 11;

// Term 0 (accept, counted) when the protocol (record byte 20 of layout
// version 2) is 6; else term 1: reject with code 13, or the routing
// instance "vrf-a" when route is set.
dfw_program_header *
program(bool route, uint32_t *size)
{
	const uint32_t words[] = {
		1 | 20u << 6 | 1u << 12 | 6u << 24,	// protocol 6, else skip one
		8 | 0u << 10,
		8 | 1u << 10,
	};
	const uint32_t e = 8, f = 4, g = 12, trailer = 4, nri = route ? 1 : 0;
	*size = uint32_t(sizeof(dfw_program_header)) + 2 * DFW_TERM_LEN + nri * DFW_RI_LEN +
	    DFW_COUNTER_LEN + e + f + g + sizeof(words) + trailer;
	auto *b = static_cast<uint8_t *>(malloc(*size, M_IPFW, M_WAITOK | M_ZERO));
	auto *h = reinterpret_cast<dfw_program_header *>(b);
	h->dph_magic = DFW_MAGIC;
	h->dph_version = 2 << 4 | DFW_VERSION;
	h->dph_keykind = 2;
	h->dph_namelen = 5;
	bcopy("lo0-v", h->dph_name, 5);
	h->dph_id[0] = route ? 2 : 1;
	h->dph_term_size = 2 * DFW_TERM_LEN;
	h->dph_ri_size = nri * DFW_RI_LEN;
	h->dph_counter_size = DFW_COUNTER_LEN;
	h->dph_e_size = e;
	h->dph_f_size = f;
	h->dph_g_size = g;
	h->dph_text_size = sizeof(words);
	h->dph_trailer_size = trailer;
	uint8_t *p = b + sizeof(dfw_program_header);
	host32_put(p + DFW_T_FLAGS, DFW_TF_COUNT);
	host32_put(p + DFW_T_TERMOFF, 1 * 4);
	p += DFW_TERM_LEN;
	p[DFW_T_ACTION] = route ? DFW_ROUTE : DFW_REJECT;
	p[DFW_T_CLASS] = 13;
	host32_put(p + DFW_T_TERMOFF, 2 * 4);
	p += DFW_TERM_LEN;
	if (route) {
		p[DFW_RI_NAMELEN] = 5;
		bcopy("vrf-a", p + DFW_RI_NAME, 5);
		p += DFW_RI_LEN;
	}
	p[DFW_C_NAMELEN] = 3;
	bcopy("tcp", p + DFW_C_NAME, 3);
	p += DFW_COUNTER_LEN + e + f + g;
	bcopy(words, p, sizeof(words));
	return h;
}

mbuf *
packet(uint8_t proto)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	uint8_t *ip = mtod<uint8_t *>(m);
	memset(ip, 0, 28);
	ip[0] = 0x45;
	be16_put(ip + 2, 28);
	ip[8] = 64;
	ip[9] = proto;
	const uint8_t src[4] = {192, 0, 2, 1}, dst[4] = {192, 0, 2, 2};
	memcpy(ip + 12, src, 4);
	memcpy(ip + 16, dst, 4);
	ip[20] = 8;	// an echo request, or ports 2048 -> 0
	m->len = 28;
	m_pkthdr(m).len = 28;
	return m;
}

int
judge(uint8_t proto, in_dfw_result *res)
{
	mbuf *m = packet(proto);
	const int v = in_dfw_match(INDEX, m, nullptr, res, 0);
	if (v != IN_DFW_REJECTED)
		m_freem(m);
	return v;
}

bool
install(bool route)
{
	uint32_t size;
	dfw_program_header *h = program(route, &size);
	int e = dfw_image_prepare(size, h);
	if (e == 0)
		e = dfw_request(1, 2, INDEX, h, nullptr, nullptr, nullptr);
	if (e != 0)
		free(h, M_IPFW);
	return e == 0;
}

void
in_dfw_selftest(void *)
{
	if (!selftest_enabled("in_dfw"))
		return;
	bool ok = true;
	const int missing = judge(6, nullptr);
	ok = ok && install(false);
	const int tcp = judge(6, nullptr), udp = judge(17, nullptr);
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, INDEX));
	dfw_layout L;
	dfw_layout_of(e->dfw_dph, &L);
	const uint32_t counted = host32_get(reinterpret_cast<uint8_t *>(e->dfw_dph) + L.counters +
	    DFW_C_PACKETS);
	printf("selftest: in_dfw missing %d tcp %d udp %d counted %u\n", missing, tcp, udp,
	    counted);
	ok = ok && missing == IN_DFW_ACCEPT && tcp == IN_DFW_ACCEPT && udp == IN_DFW_REJECTED &&
	    counted == 1;
	(void)dfw_request(3, 2, INDEX, nullptr, nullptr, nullptr, nullptr);
	ok = ok && install(true);
	in_dfw_result res = {};
	const int ri = judge(17, &res);
	const int out = judge(17, nullptr);
	char name[8] = {};
	if (res.name != nullptr && res.namelen < sizeof name)
		memcpy(name, res.name, res.namelen);
	printf("selftest: in_dfw instance %d kind %u name %s output %d\n", ri, res.kind, name,
	    out);
	ok = ok && ri == IN_DFW_INSTANCE && res.kind == 1 && res.namelen == 5 &&
	    out == IN_DFW_DISCARD;
	(void)dfw_request(3, 2, INDEX, nullptr, nullptr, nullptr, nullptr);
	mbuf *m = packet(1);
	uint8_t F[IN_DFW_FIELDS];
	int hlen = 0;
	if (in_dfw_fields(m, nullptr, 0, F, &hlen) == 0)
		in_dfw_alert(F, 0);
	m_freem(m);
	printf("selftest: in_dfw %s\n", ok ? "passed" : "FAILED");
}

} // namespace

SYSINIT(in_dfw_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, in_dfw_selftest, nullptr);

} // namespace kernel
