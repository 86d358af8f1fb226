// What an IPv6 link output runs before it fragments and sends: the
// family's output and dialer filters, then the services hand-off; and the
// marking of locally originated traffic.

#include "netinet6/ip6_output.h"

#include "net/if_var.h"
#include "net/route/route_families.h"
#include "net/route/rt_cos.h"
#include "netinet/in_dfw.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "netinet/services/in_services.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The packet tag that marks transit traffic.
constexpr int MTAG_TRANSIT = 28;
// Where the family keeps its output and dialer filter indexes.
constexpr int IFF_OUTPUT_FILTER_OFF = 8, IFF_DIALER_FILTER_OFF = 38;

uint16_t
filter_at(const iff *f, int off)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + off, sizeof v);
	return v;
}

// Runs one output filter: 1 when the packet is gone or taken.
int
run_filter(uint16_t index, mbuf *m, iff *f)
{
	int verdict = in6_dfw_match(index, m, f, nullptr, 1);
	if (verdict != IN_DFW_ACCEPT && verdict != IN_DFW_REJECTED)
		m_freem(m);
	return verdict != IN_DFW_ACCEPT ? 1 : 0;
}

} // namespace

int
ip6_output_features(iff *f, mbuf *m, uint8_t flags, uint8_t *handed)
{
	*handed = 0;
	if (f != nullptr && f->iff_af == AF_INET6_RT) {
		if (uint16_t idx = filter_at(f, IFF_OUTPUT_FILTER_OFF); idx != 0 && run_filter(idx, m, f))
			return 1;
		if (f->iff_ifl != nullptr && ifl_is_dialer(f->iff_ifl))
			if (uint16_t idx = filter_at(f, IFF_DIALER_FILTER_OFF);
			    idx != 0 && run_filter(idx, m, f))
				return 1;
	}
	rnh *svc = nullptr;
	if (in6_services_output_check(f, m, &svc) == 0)
		return 0;
	if (svc == nullptr)
		return 1;
	*handed = 1;
	m_pkthdr(m).lookup_ifl_index = f != nullptr && f->iff_ifl != nullptr ?
	    f->iff_ifl->ifl_index : 0;
	return in6_services_rnhoutput_internal(svc, m, flags, 1, nullptr);
}

void
set_local_traffic_ip6_dscp_bits(mbuf *m, uint8_t *h)
{
	if (!(lt_feature_status & 1))
		return;
	if (m_pkthdr(m).tags != nullptr && m_tag_find(m, MTAG_TRANSIT, nullptr) != nullptr)
		return;
	// The traffic class spans the low nibble of byte 0 and the high one
	// of byte 1.
	uint8_t tclass = uint8_t((h[0] & 0x0f) << 4 | h[1] >> 4);
	tclass = uint8_t((tclass & 3) | uint8_t(lt_dscp << 2));
	h[0] = uint8_t((h[0] & 0xf0) | tclass >> 4);
	h[1] = uint8_t((h[1] & 0x0f) | uint8_t(tclass << 4));
}

int
ip6_copyexthdr(mbuf **out, const uint8_t *hdr, int len)
{
	*out = nullptr;
	if (len < 0 || len > MCLBYTES)
		return ENOBUFS;
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	if (len > m_trailingspace(m)) {
		m_clget(m, M_DONTWAIT);
		if (len > m_trailingspace(m)) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	memcpy(mtod<uint8_t *>(m), hdr, size_t(len));
	m->len = len;
	*out = m;
	return 0;
}

int
ip6_splithdr(mbuf *m, mbuf **out)
{
	*out = m;
	if (m->len <= IP6_HDRLEN)
		return 0;
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	if (h == nullptr) {
		m_freem(m);
		*out = nullptr;
		return ENOBUFS;
	}
	m_move_pkthdr(h, m);
	memcpy(mtod<uint8_t *>(h), mtod<const uint8_t *>(m), IP6_HDRLEN);
	h->len = IP6_HDRLEN;
	m->data += IP6_HDRLEN;
	m->len -= IP6_HDRLEN;
	h->next = m;
	*out = h;
	return 0;
}

} // namespace kernel
