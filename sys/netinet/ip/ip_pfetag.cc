// The forwarding-engine tag of sent packets: built or refreshed at each
// output, copied onto every fragment, and made from a type-107 control
// message. Every allocation is made without waiting; a failure leaves the
// packet without a tag (or with its old one).

#include "netinet/ip/ip_pfetag.h"

#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_view.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one tag per sent packet in step with its IPv4 header. A control message may create the tag
// first; the output handler then finds it and fills in length, table and bound interface without
// losing the requested one, and after fragmentation the first fragment's tag is spread over the
// list. The handlers are reached through hook pointers, which ip_pfetag_hooks_init sets by product
// type.
int usp_parse_cmsg_debug;
int ip_l3_offset_calc_debug;
void (*ip_cmsg_platform_dependent_pfe_tag_handler)(const uint8_t *, mbuf *, mbuf *,
    const uint8_t *, int);

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, usp_parse_cmsg_debug, CTLFLAG_RW, &usp_parse_cmsg_debug, 0,
    "");
SYSCTL_INT(_net_inet_ip, OID_AUTO, l3_offset_calc_debug, CTLFLAG_RW, &ip_l3_offset_calc_debug,
    0, "");

namespace {

constexpr uint32_t SO_DONTROUTE_BIT = 0x10;

// The tag is not yet on any packet: the caller must prepend it once filled in.
m_tag *
new_tag()
{
	m_tag *t = m_tag_alloc(0, MTAG_PFE, sizeof(pfe_tag), M_DONTWAIT);
	if (t != nullptr)
		*pfe_tag_data(t) = pfe_tag_new;
	return t;
}

// The total length of the IPv4 header at off in the packet's first buffer.
uint32_t
ip_total(mbuf *m, int off)
{
	// The total length sits in header bytes 2 and 3, so four bytes must lie in the first buffer:
	// with off 14, m->len must be at least 18. Otherwise the length is reported as 0.
	if (off < 0 || m->len < off + 4)
		return 0;
	const auto *h = mtod<const uint8_t *>(m) + off;
	return uint32_t(ipv4_view(h).len());
}

} // namespace

void *
usp_add_update_pfe_tag(mbuf *m, rtb *table, rt *, uint32_t flags, inpcb *pcb, int family)
{
	if (family != AF_INET_RT)
		return nullptr;
	m_tag *t = m_tag_find(m, MTAG_PFE, nullptr);
	bool fresh = t == nullptr;
	if (fresh && (t = new_tag()) == nullptr)
		return nullptr;
	pfe_tag *p = pfe_tag_data(t);
	// A tag that came from an engine describes the receive side, so all of it is reset except word
	// 16, which moves to word 20. A tag with another magic keeps its fields, among them the
	// interface a control message asked for.
	if (!fresh && p->pt_magic == PFE_TAG_MAGIC_RECV) {
		uint32_t kept = p->pt_word16;
		*p = pfe_tag_new;
		p->pt_word20 = kept;
	}
	p->pt_ip_len = ip_total(m, 0);
	// Only an unset table index is filled in; one already in the tag wins over the table passed
	// here.
	if (p->pt_rtbl_idx == 0)
		p->pt_rtbl_idx = table != nullptr ? table->rtb_index : 0;
	// An unbound socket (index 0) leaves the word at "none".
	if (p->pt_bound_ifl == PFE_TAG_NO_IFL && pcb != nullptr && pcb->inp_ifl_idx != 0)
		p->pt_bound_ifl = pcb->inp_ifl_idx;
	// Only RSVP gets the flag, either as IP protocol 46 or as UDP to RSVP_PORT_UDP. The port ends
	// four bytes into the UDP header, so a 20-byte IP header needs 24 bytes in the first buffer.
	if ((flags & IP_ROUTETOIF) && m->len >= IP_HLEN) {
		const auto *h = mtod<const uint8_t *>(m);
		int hl = ipv4_view(h).hlen();
		if (ipv4_view(h).protocol() == 46)
			p->pt_flags |= PFE_TAG_F_DONTROUTE;
		else if (ipv4_view(h).protocol() == 17 && m->len >= hl + 4 &&
		    udp_view(h + hl).dport() == RSVP_PORT_UDP)
			p->pt_flags |= PFE_TAG_F_DONTROUTE;
	}
	// Marking the tag as sent also keeps a second pass through here from resetting it as a
	// received one.
	p->pt_magic = PFE_TAG_MAGIC_SEND;
	p->pt_varlen = 0;
	// A tag that was found is already on the packet's chain; prepending it again would corrupt the
	// chain.
	if (fresh)
		m_tag_prepend(m, t);
	return t;
}

void
usp_add_update_pfe_tag_in_ip_frag(mbuf *first, int offset)
{
	static const char fn[] = "usp_add_update_pfe_tag_in_ip_frag";
	m_tag *t = m_tag_find(first, MTAG_PFE, nullptr);
	if (t == nullptr) {
		if (ip_l3_offset_calc_debug)
			kern_log(LOG_DEBUG, "%s: pfe_tag not found in first frag, bailing out\n", fn);
		return;
	}
	pfe_tag *p = pfe_tag_data(t);
	// Taken by value before the length below changes; fragments without a tag start from this
	// copy.
	pfe_tag copy = *p;
	if (ip_l3_offset_calc_debug)
		kern_log(LOG_DEBUG, "%s: Copied from first frag tag_magic: 0x%x, len:%u, offset:%u\n",
		    fn, p->pt_magic, unsigned(p->pt_varlen), p->pt_ip_len);
	// Each fragment has its own total length, read behind the link header of offset bytes.
	p->pt_ip_len = ip_total(first, offset);
	if (ip_l3_offset_calc_debug)
		kern_log(LOG_DEBUG, "%s: New ip_len for first frag with mbuf:%p, is: %u\n", fn,
		    static_cast<void *>(first), p->pt_ip_len);
	int number = 2;
	for (mbuf *f = first->nextpkt; f != nullptr; f = f->nextpkt, number++) {
		m_tag *ft = m_tag_find(f, MTAG_PFE, nullptr);
		bool fresh = ft == nullptr;
		if (fresh) {
			// If this fails, the fragment goes on untagged and the loop moves to the next one.
			ft = m_tag_alloc(0, MTAG_PFE, sizeof(pfe_tag), M_DONTWAIT);
			if (ip_l3_offset_calc_debug)
				kern_log(LOG_DEBUG, "%s: New tag alloc for frag %d\n", fn, number);
			if (ft == nullptr)
				continue;
			*pfe_tag_data(ft) = copy;
		}
		// A fragment that already had a tag keeps its other fields; only length, magic and
		// variable length are renewed.
		pfe_tag *q = pfe_tag_data(ft);
		uint32_t before = q->pt_magic;
		q->pt_ip_len = ip_total(f, offset);
		if (ip_l3_offset_calc_debug)
			kern_log(LOG_DEBUG, "%s: ip_len for mbuf:%p, frag:%d is %u,with magic: 0x%x\n",
			    fn, static_cast<void *>(f), number, q->pt_ip_len, before);
		q->pt_magic = PFE_TAG_MAGIC_SEND;
		q->pt_varlen = 0;
		if (fresh)
			m_tag_prepend(f, ft);
	}
}

void
usp_parse_cmsg_to_pfe_tag(const uint8_t *cmsg, mbuf *, mbuf *m, const uint8_t *labels,
    int so_options)
{
	// Copied out rather than cast, so cmsg needs no alignment. The words are length, level and
	// type; the length must cover the 12-byte header and 8 data bytes, 20 in all.
	uint32_t hdr[3];
	memcpy(hdr, cmsg, sizeof hdr);
	// The caller checked the message lies within the control data; the
	// record's index needs 8 data bytes.
	if (hdr[1] != 0 || hdr[2] != 107 || hdr[0] < 12 + 8)
		return;
	m_tag *t = new_tag();
	if (t == nullptr)
		return;
	pfe_tag *p = pfe_tag_data(t);
	p->pt_magic = PFE_TAG_MAGIC_SEND;
	// The interface index is the second data word, at byte 16 of the message.
	memcpy(&p->pt_cmsg_ifl, cmsg + 12 + 4, 4);
	// The flag needs both label instructions and the socket's don't-route option; either alone
	// leaves it clear.
	if (labels != nullptr && (uint32_t(so_options) & SO_DONTROUTE_BIT))
		p->pt_flags |= PFE_TAG_F_DONTROUTE;
	if (usp_parse_cmsg_debug)
		kern_log(LOG_DEBUG, "%s: Adding ifl_idx:%u into pfe_tag\n",
		    "usp_parse_cmsg_to_pfe_tag", p->pt_cmsg_ifl);
	m_tag_prepend(m, t);
}

void
ip_pfetag_hooks_init()
{
	int p = vlx_product_type;
	// Types 29 and 30 fall between the two tests and get no hooks.
	bool l3 = (p >= 24 && p <= 28) || p == 31 || p == 32;
	// The other platforms get null stored explicitly, so callers must test each hook before use.
	ip_platform_dependent = l3 ? ip_l3output_required : nullptr;
	ip_output_platform_dependent_pfe_tag_handler = l3 ? usp_add_update_pfe_tag : nullptr;
	ip_fragment_platform_dependent_pfe_tag_handler =
	    l3 ? usp_add_update_pfe_tag_in_ip_frag : nullptr;
	ip_cmsg_platform_dependent_pfe_tag_handler = l3 ? usp_parse_cmsg_to_pfe_tag : nullptr;
}

} // namespace kernel
