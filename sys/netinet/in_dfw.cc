// The IPv4 filter adapter: the packet's fields, the record of the
// program's layout version, the executor's run and what its verdict does
// to the packet.

#include "netinet/in_dfw.h"

#include "net/bpfdesc.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_view.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t IPPROTO_TCP_NUM = 6;
constexpr uint8_t REJECT_TCP_RESET = 255;
constexpr uint8_t KEYKIND_IPV4 = 2;

} // namespace

int
in_dfw_fields(const mbuf *m, const iff *f, int output, uint8_t *F, int *hlen)
{
	memset(F, 0, IN_DFW_FIELDS);
	*hlen = 0;
	uint8_t ip[IP_HLEN];
	if (!(m->flags & M_PKTHDR) || m_copydata_nopanic(m, 0, IP_HLEN, ip) != 0)
		return EINVAL;
	const ipv4_view v(ip);
	const int hl = v.hlen();
	if (hl < IP_HLEN)
		return EINVAL;
	const pkthdr &ph = m->M_dat.mh.hdr;
	const uint16_t off = v.off();
	const bool later_fragment = (off & 0x1fff) != 0;
	F[IN_DFW_F_CLASS] = !output && f != nullptr ? f->iff_filters[4] : 0;
	be16_put(F + IN_DFW_F_LEN, uint16_t(ph.len));
	F[IN_DFW_F_LONGHDR] = hl > IP_HLEN ? 0x80 : 0;
	be32_put(F + IN_DFW_F_IFL, ph.rcv_ifl_index);
	memcpy(F + IN_DFW_F_DST, v.dst(), 4);
	memcpy(F + IN_DFW_F_SRC, v.src(), 4);
	F[IN_DFW_F_PROTO] = v.protocol();
	F[IN_DFW_F_TOS] = v.tos();
	F[IN_DFW_F_TTL] = v.ttl();
	memcpy(F + IN_DFW_F_OFF, ip + offsetof(ipv4_wire, off), 2);
	F[IN_DFW_F_OPTIONS] = uint8_t((m->flags >> 11) & 0x7f);
	if (!later_fragment) {
		// Bytes the chain does not hold stay 0.
		for (int i = 0; i < 4; i++)
			(void)m_copydata_nopanic(m, hl + i, 1, F + IN_DFW_F_TRANSPORT + i);
		(void)m_copydata_nopanic(m, hl + int(offsetof(tcphdr, th_flags)), 1,
		    F + IN_DFW_F_TCPFLAGS);
	}
	*hlen = later_fragment ? IP_HLEN : hl;
	return 0;
}

uint32_t
in_dfw_record(uint32_t version, const uint8_t *F, uint8_t *r)
{
	memset(r, 0, IN_DFW_RECORD_MAX);
	const uint8_t *len = F + IN_DFW_F_LEN;
	switch (version) {
	case 0:
		r[0] = F[0];
		r[1] = F[1];
		memcpy(r + 2, len, 2);
		r[4] = F[6];
		r[5] = F[7] | F[34];
		memcpy(r + 6, F + 8, 2);
		memcpy(r + 8, F + IN_DFW_F_DST, 9);	// destination, source, protocol
		memcpy(r + 17, F + IN_DFW_F_TRANSPORT, 8);	// transport bytes, F25-28
		r[25] = F[IN_DFW_F_TOS];
		memcpy(r + 26, F + IN_DFW_F_OFF, 2);
		r[28] = F[IN_DFW_F_TCPFLAGS];
		return 29;
	case 1: {
		r[0] = F[0];
		r[1] = F[1];
		const uint16_t l = be16_get(len);
		be16_put(r + 2, uint16_t(l + (l <= 52 ? 12 : 14)));
		r[6] = F[7] ? 0x20 : 0;
		r[7] = F[9];
		r[8] = F[8];
		memcpy(r + 12, F + IN_DFW_F_DST, 13);	// addresses, protocol, transport
		r[25] = F[IN_DFW_F_TOS];
		memcpy(r + 26, F + IN_DFW_F_OFF, 2);
		r[28] = F[IN_DFW_F_TCPFLAGS];
		r[29] = F[IN_DFW_F_OPTIONS];
		r[30] = F[IN_DFW_F_TTL];
		return 31;
	}
	case 2:
		r[0] = F[1];
		r[1] = F[0];
		r[2] = F[2];
		r[3] = F[3];
		r[6] = F[6];
		r[7] = F[7] ? 0x10 : 0;
		memcpy(r + 8, len, 2);
		memcpy(r + 10, F + 8, 2);
		memcpy(r + 12, F + IN_DFW_F_DST, 17);	// through F25-28
		r[29] = F[IN_DFW_F_TOS];
		memcpy(r + 30, F + IN_DFW_F_OFF, 2);
		r[32] = F[IN_DFW_F_TCPFLAGS];
		r[33] = F[IN_DFW_F_OPTIONS];
		r[34] = F[IN_DFW_F_TTL];
		return 35;
	case 3:
		r[0] = F[1];
		r[1] = F[0];
		r[2] = F[2];
		r[3] = F[3];
		r[5] = F[6];
		r[7] = F[7] | F[34];
		r[9] = F[9];
		r[10] = F[8];
		memcpy(r + 11, len, 2);
		memcpy(r + 16, F + IN_DFW_F_DST, 17);	// through F25-28
		r[33] = F[IN_DFW_F_TOS];
		memcpy(r + 34, F + IN_DFW_F_OFF, 2);
		r[36] = F[IN_DFW_F_TCPFLAGS];
		r[37] = F[IN_DFW_F_OPTIONS];
		r[38] = F[IN_DFW_F_TTL];
		return 39;
	default:
		return 0;
	}
}

int
in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, filter));
	if (e == nullptr || e->dfw_dph == nullptr)
		return IN_DFW_ACCEPT;
	const dfw_program_header *h = e->dfw_dph;
	const uint32_t version = h->dph_version >> 4;
	// Later layouts, and images kept only for the forwarding engines
	// (never validated for running), are not run here.
	if (version > 3 || h->dph_flavor == DFW_FLAVOR_RELAY)
		return IN_DFW_ACCEPT;
	uint8_t F[IN_DFW_FIELDS], rec[IN_DFW_RECORD_MAX];
	int hlen = 0;
	// A program validated for another family's key, or a packet without a
	// whole header, cannot be judged: fail closed.
	if (h->dph_keykind != KEYKIND_IPV4 || in_dfw_fields(m, f, output, F, &hlen) != 0)
		return IN_DFW_DISCARD;
	const uint32_t n = in_dfw_record(version, F, rec);
	if (n != dfw_key_length(h))
		return IN_DFW_DISCARD;
	uint8_t code = 0;
	int sample = 0;
	dfw_ri_out ri = {0, nullptr};
	const int v = dfw_match(filter, h, n, rec, IN_DFW_FIELDS, F, in_dfw_police, in_dfw_alert,
	    in_dfw_dialer, &code, f != nullptr ? f->iff_ifl : nullptr,
	    result != nullptr ? &ri : nullptr, output, &sample);
	if (version == 2 && sample == 1) {
		// Without memory the packet simply goes untagged.
		if (m_tag *t = m_tag_alloc(0, MTAG_DFW_SAMPLE, 0, M_DONTWAIT); t != nullptr)
			m_tag_prepend(m, t);
	}
	if (v == DFW_ACCEPT)
		return IN_DFW_ACCEPT;
	if (v == DFW_ROUTE && result != nullptr) {
		result->kind = 1;
		result->name = ri.name;
		result->namelen = ri.name != nullptr ? ri.len : 0;
		return IN_DFW_INSTANCE;
	}
	if (ifd_local.ifd_bpf != nullptr)
		bpf_ifdmtap(&ifd_local, m, 1);
	if (v != DFW_REJECT)
		return IN_DFW_DISCARD;
	if (code == REJECT_TCP_RESET && F[IN_DFW_F_PROTO] == IPPROTO_TCP_NUM)
		tcp_sendreset(m, hlen);
	else
		icmp_error(m, ICMP_UNREACH, code, 0, 0);
	return IN_DFW_REJECTED;
}

} // namespace kernel
