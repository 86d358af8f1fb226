// Level-0 control messages of Internet sockets: the send parameters a raw
// or UDP send gives as control data, the forwarding-engine tag given as a
// message, and the received tag handed to the socket as one.

#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"
#include "netinet/ip/ip_pfetag.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "netinet/in_rtable.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/priv.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

constexpr uint32_t CMSG_HDR = 12;
constexpr uint32_t PFE_TAG_CMSG = 119;
constexpr uint8_t AF_LINK_RT = 18;

uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

uint32_t
word_at(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

struct cmsg_view {
	const uint8_t *p;	// the message
	uint32_t len, level, type;
	const uint8_t *data() const { return p + CMSG_HDR; }
};

// The next message of the walk: 1 with *c filled, 0 at the end, or the
// error 40 for a length below the header or beyond the bytes left.
int
cmsg_next(const uint8_t *base, uint32_t total, uint32_t *off, cmsg_view *c)
{
	if (*off > total || total - *off < CMSG_HDR)
		return 0;
	const uint8_t *p = base + *off;
	uint32_t len = word_at(p);
	if (len < CMSG_HDR || len > total - *off)
		return -EMSGSIZE;
	*c = {p, len, word_at(p + 4), word_at(p + 8)};
	uint32_t step = align4(len);
	*off = step > total - *off ? total : *off + step;
	return 1;
}

// The logical router of the PCB's socket (255: none).
uint8_t
pcb_lrid(const inpcb *pcb)
{
	return pcb->inp_socket != nullptr ? uint8_t(pcb->inp_socket->so_rtblindex) :
	    LOGICAL_ROUTER_ID_UNSPEC;
}

socket *
pcb_socket(const inpcb *pcb)
{
	return pcb != nullptr ? pcb->inp_socket : nullptr;
}

// A link-level address record {len, family, u16, u32 index}: its index,
// or an error.
int
link_record(const cmsg_view &c, uint32_t *index)
{
	if (c.len < CMSG_HDR + 1 || c.len < CMSG_HDR + c.data()[0])
		return EMSGSIZE;
	if (c.data()[0] < 8 || c.data()[1] != AF_LINK_RT)
		return EINVAL;
	*index = word_at(c.data() + 4);
	return 0;
}

struct send_walk {
	uint32_t out_ifl = null_ifl_idx;	// from an earlier type 107
	uint16_t tindex = 0;			// from an earlier type 109
	mbuf *opts = nullptr;			// options this walk stored
};

// Types 7 and 24: 0 with the source taken or the message ignored, else
// the error.
int
source_rule(const cmsg_view &c, const send_walk &w, int skip, int *src_given, uint32_t *src,
    inpcb *pcb)
{
	if (c.len < CMSG_HDR + 4)
		return EMSGSIZE;
	uint32_t a = word_at(c.data());
	if (a == 0) {	// "no source": nothing to check
		if (src != nullptr)
			*src = 0;
		if (src_given != nullptr)
			*src_given = 1;
		return 0;
	}
	if (src == nullptr)
		return 0;
	if (pcb == nullptr)
		return EINVAL;
	socket *so = pcb->inp_socket;
	if (so == nullptr || priv_check_cred(so->so_cred, PRIV_NETINET_SETSRC, 0) != 0)
		return EPERM;
	if (!skip) {
		in_pcb_rtb key = {pcb->inp_ifl_idx, pcb->inp_rtbl_idx, pcb_lrid(pcb)};
		rtb *t = in_rtb_lookup(AF_INET_RT, &key, w.out_ifl, w.tindex, null_ifl_idx);
		rt *r = t != nullptr ? ip_rtfind(c.data(), 7, null_ifl_idx, 0, 0, t) : nullptr;
		if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_LOCAL)
			return c.type == 24 ? EADDRNOTAVAIL : 0;
	}
	*src = a;
	if (src_given != nullptr)
		*src_given = 1;
	return 0;
}

int
parse_one(const cmsg_view &c, send_walk &w, uint16_t *tindex, uint32_t *out_ifl,
    uint32_t *rcvidx, int skip, int *src_given, uint32_t *src, int *nh_given,
    uint32_t *nh_addr, mbuf **opts, const uint8_t **labels, inpcb *pcb, uint8_t *ttl)
{
	switch (c.type) {
	case 6: {
		if (c.len < CMSG_HDR + sizeof(ip_optrec))
			return EMSGSIZE;
		ip_optrec h;
		memcpy(&h, c.data(), sizeof h);
		if (c.len < h.ior_len + 16u)
			return EMSGSIZE;
		if (int e = ip_checkopts(c.data()))
			return e;
		if (opts != nullptr) {
			// A fresh buffer: what *opts held is the caller's. A second
			// message replaces the first one's.
			mbuf *m = ip_saveoptions(c.data(), nullptr, w.opts, M_DONTWAIT, 0);
			w.opts = m;
			if (m == nullptr)
				return ENOBUFS;
			*opts = m;
		}
		return 0;
	}
	case 7:
	case 24:
		return source_rule(c, w, skip, src_given, src, pcb);
	case 106:
	case 107: {
		uint32_t index;
		if (int e = link_record(c, &index))
			return e;
		if (c.type == 106) {
			if (rcvidx == nullptr)
				return 0;
			if (int e = ip_rcvif_permitted(pcb_socket(pcb)))
				return e;
			*rcvidx = index;
		} else {
			if (index != null_ifl_idx)
				if (int e = ip_rtbl_permitted(pcb_socket(pcb),
				    in_rtb_lookup(AF_INET_RT, nullptr, index, 0, null_ifl_idx)))
					return e;
			w.out_ifl = index;
			if (out_ifl != nullptr)
				*out_ifl = index;
		}
		return 0;
	}
	case 109:
	case 116: {
		if (c.len < CMSG_HDR + 4)
			return EMSGSIZE;
		int32_t v = int32_t(word_at(c.data()));
		if (v < 0)
			return EINVAL;
		if (c.type == 109) {
			if (v != 0)
				if (int e = ip_rtbl_permitted(pcb_socket(pcb),
				    rt_table_find(AF_INET_RT, uint16_t(v))))
					return e;
			w.tindex = uint16_t(v);
			if (tindex != nullptr)
				*tindex = uint16_t(v);
		} else if (ttl != nullptr) {
			*ttl = uint8_t(v);
		}
		return 0;
	}
	case 111:
		if (c.len < CMSG_HDR + 4)
			return EMSGSIZE;
		if (nh_addr != nullptr)
			*nh_addr = word_at(c.data());
		if (nh_given != nullptr)
			*nh_given = 1;
		return 0;
	case 112: {
		if (c.len < CMSG_HDR + 8)
			return EMSGSIZE;
		uint32_t count = c.data()[1];
		if (count == 0 || c.len < count * 4 + 16)
			return EINVAL;
		if (labels != nullptr)
			*labels = c.data();
		return 0;
	}
	default:
		return 0;
	}
}

} // namespace

int
ip_parsecontrol(mbuf *control, uint16_t *tindex, uint32_t *out_ifl, uint32_t *rcvidx,
    int skip, int *src_given, uint32_t *src, int *nh_given, uint32_t *nh_addr, mbuf **opts,
    const uint8_t **labels, inpcb *pcb, uint8_t *ttl)
{
	if (src_given != nullptr)
		*src_given = 0;
	if (nh_given != nullptr)
		*nh_given = 0;
	if (control == nullptr || control->len < int32_t(CMSG_HDR))
		return 0;
	const auto *base = mtod<const uint8_t *>(control);
	uint32_t total = uint32_t(control->len);
	send_walk w;
	mbuf *caller_opts = opts != nullptr ? *opts : nullptr;
	cmsg_view c;
	int error = 0;
	for (uint32_t off = 0;;) {
		int r = cmsg_next(base, total, &off, &c);
		if (r <= 0) {
			error = -r;
			break;
		}
		if (c.level != 0)
			continue;
		if ((error = parse_one(c, w, tindex, out_ifl, rcvidx, skip, src_given, src,
		    nh_given, nh_addr, opts, labels, pcb, ttl)) != 0)
			break;
	}
	// A refused send keeps no options of its own.
	if (error != 0 && w.opts != nullptr) {
		m_free(w.opts);
		*opts = caller_opts;
	}
	return error;
}

int
parse_cmsg_to_mtag(mbuf *control, mbuf *m, const uint8_t *labels, int so_options)
{
	if (control == nullptr)
		return 0;
	const auto *base = mtod<const uint8_t *>(control);
	uint32_t total = control->len > 0 ? uint32_t(control->len) : 0;
	cmsg_view c;
	for (uint32_t off = 0;;) {
		int r = cmsg_next(base, total, &off, &c);
		if (r <= 0)
			return -r;
		if (c.level != 0 || c.type != PFE_TAG_CMSG) {
			if (ip_cmsg_platform_dependent_pfe_tag_handler != nullptr)
				ip_cmsg_platform_dependent_pfe_tag_handler(c.p, control, m, labels,
				    so_options);
			continue;
		}
		if (c.len < CMSG_HDR + 6)
			return EMSGSIZE;
		uint16_t n;
		memcpy(&n, c.data() + 4, 2);
		if (c.len < n + 48u)
			return EMSGSIZE;
		if (word_at(c.data()) != PFE_TAG_MAGIC_SEND)
			return EINVAL;
		if (m_tag *t = m_tag_alloc(0, MTAG_PFE, n + int(sizeof(pfe_tag)), M_DONTWAIT)) {
			memcpy(t + 1, c.data(), n + sizeof(pfe_tag));
			m_tag_prepend(m, t);
		}
		return 0;
	}
}

void
parse_mtag_to_cmsg(mbuf **control, mbuf *m)
{
	if (m_pkthdr(m).tags == nullptr)
		return;
	m_tag *t = m_tag_find(m, MTAG_PFE, nullptr);
	if (t == nullptr || t->len < sizeof(pfe_tag) || pfe_tag_data(t)->pt_magic != PFE_TAG_MAGIC_RECV)
		return;
	uint32_t n = pfe_tag_data(t)->pt_varlen;
	if (n > t->len - sizeof(pfe_tag))	// a variable part the tag does not hold
		return;
	uint32_t mlen = n + 48;
	mbuf *c = *control;
	uint32_t at = 0;
	if (c != nullptr) {
		const auto *base = mtod<const uint8_t *>(c);
		uint32_t total = c->len > 0 ? uint32_t(c->len) : 0;
		cmsg_view v;
		for (uint32_t off = 0; cmsg_next(base, total, &off, &v) > 0;)
			at = off;
		at = align4(at);
	} else if ((c = m_get(M_DONTWAIT, MT_CONTROL)) == nullptr) {
		return;
	}
	// The message must fit behind the others in the one buffer; when it
	// does not, the tag stays on the packet and goes with it.
	char *start = m_storage(c);
	uint32_t used = uint32_t(c->data - start);
	if (used + at + align4(mlen) > m_capacity(c)) {
		if (*control == nullptr)
			m_free(c);
		return;
	}
	uint8_t *p = mtod<uint8_t *>(c) + at;
	uint32_t hdr[3] = {mlen, 0, PFE_TAG_CMSG};
	memcpy(p, hdr, sizeof hdr);
	memcpy(p + CMSG_HDR, t + 1, sizeof(pfe_tag) + n);
	c->len = int32_t(align4(at + mlen));
	*control = c;
	m_tag_delete(m, t);
}

} // namespace kernel
