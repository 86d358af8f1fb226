// MPLS input: a labelled packet from a medium or from the engines, its
// label stack at the first byte. Explicit nulls go to IPv4 and IPv6, LSP
// pings whose TTL runs out to UDP, expiring TTLs to the TTL queue, the
// rest to the label lookup. Every byte is read only after the packet was
// found to hold it.

#include "nettag/tag_icmp.h"
#include "nettag/tag_input.h"
#include "nettag/tag_lookup.h"
#include "nettag/tag_var.h"

#include "net/rnh/rnh.h"
#include "netinet/ip/ip_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MTAG_PFE_RECEIVE = 44;	// the engines' receive tag (cookie 0)
constexpr uint16_t LSP_PING_PORT = 3503, BFD_CONTROL_PORT = 3784;
constexpr uint32_t LSI_LABEL_FIRST = 16, LSI_LABEL_LAST = 2047;

void
drop(mbuf *m, uint32_t &counter)
{
	counter++;
	m_freem(m);
}

uint32_t
entry_label(const uint8_t *e)
{
	return be32_get(e) >> 12;
}

bool
entry_bottom(const uint8_t *e)
{
	return (e[2] & 0x1) != 0;
}

// Removes the top entry of an explicit-null packet and makes its IPv4
// header contiguous: the packet, or null (gone, counted).
mbuf *
pop_to_ipv4(mbuf *m, uint8_t *ttl)
{
	*ttl = mtod<const uint8_t *>(m)[3];
	m_adj(m, 4);
	if ((m = tag_pullup(m, 20)) == nullptr) {
		tagstat.tags_toosmall++;
		return nullptr;
	}
	int hlen = (mtod<const uint8_t *>(m)[0] & 0xf) * 4;
	if (hlen < 20) {
		drop(m, tagstat.tags_ipv4null_badsum);
		return nullptr;
	}
	if ((m = tag_pullup(m, hlen)) == nullptr) {
		tagstat.tags_toosmall++;
		return nullptr;
	}
	return m;
}

} // namespace

mbuf *
tag_pullup(mbuf *m, int len)
{
	if (m_pkthdr(m).len < len) {
		m_freem(m);
		return nullptr;
	}
	return m->len >= len ? m : m_pullup(m, len);
}

mbuf *
tagpkt_get_no_of_labels(mbuf *m, int *count)
{
	if (count == nullptr) {
		m_freem(m);
		return nullptr;
	}
	*count = 0;
	for (int n = 1;; n++) {
		if ((m = tag_pullup(m, 4 * n)) == nullptr)
			return nullptr;
		if (entry_bottom(mtod<const uint8_t *>(m) + 4 * (n - 1))) {
			*count = n;
			return m;
		}
	}
}

mbuf *
tag_check_lsp_ping(mbuf *m, bool *is_ping, int *count)
{
	*is_ping = false;
	if ((m = tagpkt_get_no_of_labels(m, count)) == nullptr) {
		tagstat.tags_dropped++;
		tagstat.tags_badlabel++;
		return nullptr;
	}
	int stack = 4 * *count;
	if ((m = tag_pullup(m, stack + 20)) == nullptr) {
		tagstat.tags_dropped++;
		tagstat.tags_toosmall++;
		return nullptr;
	}
	const uint8_t *ip = mtod<const uint8_t *>(m) + stack;
	if ((ip[0] >> 4) != 4 || ip[9] != 17)
		return m;
	int hlen = (ip[0] & 0xf) * 4;
	if (hlen < 20)
		return m;
	if ((m = tag_pullup(m, stack + hlen + 8)) == nullptr) {
		tagstat.tags_dropped++;
		tagstat.tags_toosmall++;
		return nullptr;
	}
	uint16_t dport = be16_get(mtod<const uint8_t *>(m) + stack + hlen + 2);
	*is_ping = dport == LSP_PING_PORT || dport == BFD_CONTROL_PORT;
	return m;
}

void
tag_recv_0(mbuf *m)
{
	if (!entry_bottom(mtod<const uint8_t *>(m)))
		return drop(m, tagstat.tags_badlabel);
	uint8_t ttl;
	if ((m = pop_to_ipv4(m, &ttl)) == nullptr)
		return;
	auto *ip = mtod<uint8_t *>(m);
	int hlen = (ip[0] & 0xf) * 4;
	if (!tag_ipv4_sum_ok(ip, hlen))
		return drop(m, tagstat.tags_ipv4null_badsum);
	tagstat.tags_ipv4null++;
	ip[8] = ttl;
	tag_ipv4_set_sum(ip, hlen);
	ip_recv_input(m);
}

void
tag_recv_1(mbuf *m)
{
	tagstat.tags_ralert++;
	drop(m, tagstat.tags_dropped);
}

void
tag_recv_2(mbuf *m)
{
	if (!entry_bottom(mtod<const uint8_t *>(m)))
		return drop(m, tagstat.tags_badlabel);
	m_adj(m, 4);
	tagstat.tags_ipv6null++;
	ip6_recv_input(m);
}

void
tag_recv_lsp_ping(mbuf *m, int n)
{
	tagstat.tags_lspping++;
	int stack = 4 * n;
	if ((m = tag_pullup(m, stack + 20)) == nullptr) {
		tagstat.tags_dropped++;
		tagstat.tags_toosmall++;
		return;
	}
	mbuf *labels = m_get(M_DONTWAIT, MT_DATA);
	if (labels == nullptr || stack > int(MLEN)) {
		m_freem(labels);
		return drop(m, tagstat.tags_dropped);
	}
	memcpy(labels->data, m->data, size_t(stack));
	labels->len = stack;
	m_adj(m, stack);
	udp_input(m, (mtod<const uint8_t *>(m)[0] & 0xf) * 4, labels);
}

void
tag_recv_input(mbuf *m)
{
	// A packet taken off an lsi label with more labels below comes round
	// again here, as a loop: its stack may be as deep as the packet is
	// long.
again:
	tagstat.tags_rcvd++;
	if ((m = tag_pullup(m, 4)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	bool ping = false;
	int count = 0;
	if ((m = tag_check_lsp_ping(m, &ping, &count)) == nullptr)
		return;
	if (!ping)
		if (m_tag *t = m_tag_locate(m, 0, MTAG_PFE_RECEIVE, nullptr))
			m_tag_delete(m, t);
	const uint8_t *top = mtod<const uint8_t *>(m);
	uint32_t label = entry_label(top);
	uint8_t ttl = top[3];
	if (ttl < 2 && tag_decrement_ttl && ping)
		return tag_recv_lsp_ping(m, count);
	switch (label) {
	case 0: return tag_recv_0(m);
	case 1: return tag_recv_1(m);
	case 2: return tag_recv_2(m);
	}
	if (label >= LSI_LABEL_FIRST && label <= LSI_LABEL_LAST && !ping) {
		if ((m = lsi_take(m)) == nullptr)
			return;
		goto again;
	}
	if (ttl < 2 && tag_decrement_ttl) {
		tagstat.tags_ttlexpired++;
		if (tag_icmpreply)
			(void)tag_NQ(&tagttlQ, m);
		else
			drop(m, tagstat.tags_dropped);
		return;
	}
	uint8_t key[TAG_KEY_BYTES];
	tag_encodekey_fromtag(key, m_pkthdr(m).rcv_ifl_index, top);
	tag_rtlookup(key, m);
}

int
tag_recv_output(rnh *, mbuf *m, int flags)
{
	if (!(flags & TAG_OUT_RECEIVED)) {
		m_freem(m);
		return EADDRNOTAVAIL;
	}
	if ((m = tag_pullup(m, 4)) == nullptr) {
		tagstat.tags_toosmall++;
		return 0;
	}
	switch (entry_label(mtod<const uint8_t *>(m))) {
	case 0:
		tag_recv_0(m);
		return 0;
	case 2:
		tag_recv_2(m);
		return 0;
	case 1:
		break;
	default:
		drop(m, tagstat.tags_dropped);
		return 0;
	}
	// Router alerts: the first other label below them is looked up, the
	// alerts staying on the packet.
	for (int n = 1;; n++) {
		if (entry_bottom(mtod<const uint8_t *>(m) + 4 * (n - 1))) {
			drop(m, tagstat.tags_badlabel);
			return 0;
		}
		if ((m = tag_pullup(m, 4 * (n + 1))) == nullptr) {
			tagstat.tags_badlabel++;
			return 0;
		}
		const uint8_t *e = mtod<const uint8_t *>(m) + 4 * n;
		uint32_t label = entry_label(e);
		if (label == 1)
			continue;
		if (label == 0) {
			drop(m, tagstat.tags_badlabel);
			return 0;
		}
		tagstat.tags_ralert++;
		uint8_t key[TAG_KEY_BYTES];
		tag_encodekey_fromtag(key, m_pkthdr(m).rcv_ifl_index, e);
		tag_rtlookup(key, m);
		return 0;
	}
}

void
tag_queued_output(mbuf *m, int flags)
{
	rnh *nh = rnh_lookup(m_pkthdr(m).rcv_nh_index);
	if (nh == nullptr || (nh->rnh_flags & 0x2) || nh->rnh_output == nullptr)
		return drop(m, tagstat.tags_dropped);
	nh->rnh_packets++;
	nh->rnh_bytes += uint64_t(m_pkthdr(m).len);
	(void)nh->rnh_output(nh, m, flags);
}

} // namespace kernel
