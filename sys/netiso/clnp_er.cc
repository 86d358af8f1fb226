// Error reports: every dropped PDU goes through clnp_discard with its
// reason; a PDU that asked for it gets a report back to its source,
// carrying the reason and the offending header, within a token bucket.

#include "netiso/clnp.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_debug.h"
#include "netiso/iso_var.h"

#include "net/rnh/rnh.h"
#include "netinet/ip/ip_var.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

int erpdutokenrate = 1000;
int erpdubucketsize = 5;
timeval erpdu_timestamp;
int32_t erpdu_tokens;

namespace {

constexpr uint8_t clnp_er_codes[22] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80, 0x81, 0x90,
	0x91, 0x92, 0x93, 0xa0, 0xa1, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xc0,
};

constexpr uint8_t er_template[CLNP_FIXLEN] = {0x81, 0, 1, 30, CLNP_ER, 0, 0, 0, 0};

bool
no_report_for(uint8_t reason)
{
	return reason == 0xb2 || reason == 0xb3;
}

} // namespace

int
clnp_er_index(uint8_t reason)
{
	for (int i = 0; i < int(sizeof clnp_er_codes); i++)
		if (clnp_er_codes[i] == reason)
			return i;
	return 22;
}

int
clnp_erpdu_overrate()
{
	if (erpdutokenrate <= 0)
		erpdutokenrate = 1000;
	if (erpdubucketsize <= 0)
		erpdubucketsize = 5;
	timeval now;
	getmicrouptime(&now);
	int64_t elapsed = int64_t(now.tv_sec) - erpdu_timestamp.tv_sec;
	if (now.tv_usec < erpdu_timestamp.tv_usec)
		elapsed--;
	// In 64 bits: a long idle time times the rate passes 32 bits.
	int64_t cap = int64_t(erpdutokenrate) * erpdubucketsize;
	if (cap > 0x7fffffff)
		cap = 0x7fffffff;
	int64_t tokens = int64_t(erpdu_tokens);
	// A bucket never used starts full: the first seconds after start-up
	// are not without reports.
	if (erpdu_timestamp.tv_sec == 0 && erpdu_timestamp.tv_usec == 0) {
		tokens = cap;
		erpdu_timestamp = now;
		elapsed = 0;
	}
	if (elapsed > 0) {
		tokens += elapsed * erpdutokenrate;
		erpdu_timestamp = now;
	}
	if (tokens > cap)
		tokens = cap;
	erpdu_tokens = int32_t(tokens);
	if (erpdu_tokens <= 0)
		return 1;
	erpdu_tokens--;
	return 0;
}

void
clnp_discard(mbuf *m, uint8_t reason)
{
	if (m == nullptr)
		return;
	if (iso_debug(D_DISCARD))
		printf("clnp_discard: m %p, reason 0x%x\n", static_cast<void *>(m), reason);
	if (m->len >= CLNP_FIXLEN) {
		const uint8_t *h = mtod<const uint8_t *>(m);
		if ((h[4] & CNF_TYPE) != CLNP_ER && (h[4] & CNF_ERR_OK) && !no_report_for(reason)) {
			clnp_emit_er(m, reason);
			return;
		}
	}
	m_freem(m);
}

namespace {

void
er_failed(mbuf *m)
{
	clnp_stat.cns_er_failed++;
	m_freem(m);
}

} // namespace

void
clnp_emit_er(mbuf *m, uint8_t reason)
{
	const uint8_t *h = mtod<const uint8_t *>(m);
	if (iso_debug(D_DISCARD))
		printf("clnp_emit_er: m %p, hdr len %d\n", static_cast<void *>(m), h[1]);
	// NSAP addresses have no group form; a PDU that arrived to a
	// link-level group address is the multicast one, and gets no report.
	if (m->flags & M_LINK_BMCAST) {
		er_failed(m);
		return;
	}
	if (clnp_erpdu_overrate()) {
		clnp_stat.cns_er_ratelimited++;
		m_freem(m);
		return;
	}
	const int hlen = h[1];
	clnp_parsed p;
	if (hlen < CLNP_FIXLEN || hlen > CLNP_HDR_MAX || hlen > m->len ||
	    clnp_parse(h, &p) == 4 || p.src == nullptr) {
		er_failed(m);
		return;
	}
	if (m_pkthdr(m).rcv_ifl_index == 0) {
		er_failed(m);
		return;
	}
	rtb *t = iso_rtb_lookup(0, 255, m_pkthdr(m).rcv_ifl_index, -1);
	if (t == nullptr) {
		er_failed(m);
		return;
	}
	// The offending PDU cut to its header.
	if (m->next != nullptr) {
		m_freem(m->next);
		m->next = nullptr;
	}
	m->len = hlen;
	m_pkthdr(m).len = hlen;
	const iso_address *pri = iso_primary(t);
	if (pri->isoa_len == 0 || pri->isoa_len >= ISO_ADDR_MAX) {
		er_failed(m);
		return;
	}
	uint8_t dst[ISO_ADDR_MAX];
	uint8_t dlen = p.src_len;
	memcpy(dst, p.src, dlen);
	const uint8_t slen = uint8_t(pri->isoa_len + 1);
	const int erhlen = CLNP_FIXLEN + 1 + dlen + 1 + slen + 4;
	m = m_prepend(m, erhlen, M_DONTWAIT);
	if (m == nullptr) {
		clnp_stat.cns_er_failed++;
		return;
	}
	m_pkthdr(m).len += erhlen;
	if (m->len < erhlen && (m = m_pullup(m, erhlen)) == nullptr) {
		clnp_stat.cns_er_failed++;
		return;
	}
	uint8_t *e = mtod<uint8_t *>(m);
	memcpy(e, er_template, CLNP_FIXLEN);
	int off = CLNP_FIXLEN;
	e[off++] = dlen;
	memcpy(e + off, dst, dlen);
	off += dlen;
	e[off++] = slen;
	memcpy(e + off, pri->isoa_genaddr, pri->isoa_len);
	e[off + pri->isoa_len] = 0;
	off += slen;
	e[off++] = CLNPOVAL_ERREAS;
	e[off++] = 2;
	e[off++] = reason;
	e[off++] = 0;
	e[1] = uint8_t(off);
	be16_put(e + 5, uint16_t(m_pkthdr(m).len));
	rnh *nh = nullptr;
	if (clnp_calculate_route(m, &nh) != 0 || nh == nullptr || nh->rnh_type == RNH_LOCAL) {
		er_failed(m);
		return;
	}
	iso_gen_csum(m, CLNP_CKSUM_OFF, off);
	if (iso_debug(D_DISCARD))
		printf("clnp_emit_er: packet routed to nh %x\n", nh->rnh_index);
	clnp_stat.cns_er_outhist[clnp_er_index(reason)]++;
	// The report leaves as our own.
	m->flags &= ~M_LINK_BMCAST;
	(void)nh->rnh_output(nh, m, CLNP_LOCAL);
}

void
clnp_er_input(mbuf *m, const iso_address *src, uint8_t reason)
{
	if (iso_debug(D_ERINPUT))
		printf("clnp_er_input: m %p, src %s, reason x%x\n", static_cast<void *>(m),
		    clnp_iso_addrp(src), reason);
	clnp_stat.cns_er_inhist[clnp_er_index(reason)]++;
	const int hlen = mtod<const uint8_t *>(m)[1];
	if (clnp_raw_input != nullptr)
		clnp_raw_input(m, hlen);
	else
		m_freem(m);
}

} // namespace kernel
