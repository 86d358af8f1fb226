// Labelled next hops of ATM and frame-relay units: each carries its own
// link rewrite, derived once from its parent's IPv4 rewrite when it is
// made (the circuit's header followed by an LLC/SNAP or RFC 2427 SNAP
// header for MPLS), and output puts it in front of the labelled packet.

#include "nettag/tag_member.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_rw_nh.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const uint8_t atm_mpls_snap[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x88, 0x47};
const uint8_t fr_mpls_snap[6] = {0x80, 0x00, 0x00, 0x00, 0x88, 0x47};
constexpr uint8_t FR_NLPID_IP = 0xcc;
constexpr uint8_t FR_ENCAP_ETHERTYPE = 70;	// unit encapsulation

struct tag_rw_nh {
	tag_member_nh m;
	uint8_t rw[TAG_RW_MAX];
	uint8_t rw_len;
	ifl *unit;
	uint32_t vc_key;	// the parent's circuit, as the ATM layer counts it
};

tag_rw_nh *
rw_of(rnh *nh)
{
	return reinterpret_cast<tag_rw_nh *>(nh);
}

// The parent's IPv4 rewrite, as its family gives it; its length or 0.
int
parent_rewrite(rnh *parent, const uint8_t **rw)
{
	*rw = nullptr;
	const iff_procs *p = parent != nullptr && parent->rnh_iff != nullptr ?
	    parent->rnh_iff->iff_proc : nullptr;
	if (p == nullptr || p->getrewrite == nullptr || parent->rnh_type != RNH_UNICAST)
		return 0;
	const int n = p->getrewrite(parent, 0, rw);
	return *rw != nullptr && n > 0 && n <= TAG_RW_MAX ? n : 0;
}

// The release of these records tells them from every other labelled next
// hop on the same units (the labelled twins of Ethernet-over-ATM
// neighbours are the ARP layer's records).
void
rw_release(rnh *nh)
{
	tag_member_release(nh);
}

} // namespace

bool
tag_rw_nh_is(const rnh *nh)
{
	return nh != nullptr && nh->rnh_freefn == rw_release;
}

bool
tag_fr_encap(uint16_t e)
{
	switch (e) {
	case 5: case 10: case 28: case 48: case 49: case 50: case 65: case 66: case 67:
		return true;
	default:
		return false;
	}
}

tag_rw_medium
tag_rw_medium_of(const ifl *l)
{
	in_atm_unit u;
	if (in_atm_unit_of(l, &u))
		return u.corra ? TAG_RW_ATM_WIDE : TAG_RW_ATM;
	if (l != nullptr && l->ifl_ifd != nullptr && tag_fr_encap(l->ifl_ifd->ifd_encaps))
		return l->ifl_encaps == FR_ENCAP_ETHERTYPE ? TAG_RW_FR_ETHERTYPE : TAG_RW_FR;
	return TAG_RW_NONE;
}

int
tag_rw_build(tag_rw_medium md, uint8_t op, const uint8_t *prw, int plen, uint8_t *out)
{
	if (prw == nullptr || plen <= 0 || plen > TAG_RW_MAX)
		return -1;
	// Plain IP leaves with the parent's own encapsulation.
	if (op == TAGOP_IP) {
		memcpy(out, prw, size_t(plen));
		return plen;
	}
	switch (md) {
	case TAG_RW_ATM:
	case TAG_RW_ATM_WIDE: {
		const int n = md == TAG_RW_ATM_WIDE ? 8 : 4;
		if (plen < n)
			return -1;
		memcpy(out, prw, size_t(n));
		memcpy(out + n, atm_mpls_snap, sizeof atm_mpls_snap);
		return n + int(sizeof atm_mpls_snap);
	}
	case TAG_RW_FR_ETHERTYPE:
	case TAG_RW_FR: {
		if (plen != 4 && plen != 6)
			return -1;
		memcpy(out, prw, size_t(plen));
		if (md == TAG_RW_FR_ETHERTYPE) {
			out[plen - 2] = 0x88;
			out[plen - 1] = 0x47;
			return plen;
		}
		int n = plen;
		if (out[n - 1] == FR_NLPID_IP) {
			out[n - 1] = 0;
			if (out[n - 2] == 0)
				n -= 2;
		}
		memcpy(out + n, fr_mpls_snap, sizeof fr_mpls_snap);
		return n + int(sizeof fr_mpls_snap);
	}
	default:
		return -1;
	}
}

int
tag_rw_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw, uint32_t index, rnh **out)
{
	*out = nullptr;
	if (parent == nullptr || tag == nullptr || parent->rnh_type != RNH_UNICAST ||
	    parent->rnh_iff == nullptr)
		return EINVAL;
	ifl *l = parent->rnh_iff->iff_ifl;
	tagt d;
	memcpy(&d, tag, sizeof d);
	const uint8_t *prw;
	const int plen = parent_rewrite(parent, &prw);
	uint8_t rw[TAG_RW_MAX];
	const int n = tagt_valid(&d) ? tag_rw_build(tag_rw_medium_of(l), d.tagt_op, prw, plen, rw) :
	    0;
	if (n < 0)
		return EINVAL;
	rnh *shared = nullptr, *made = nullptr;
	const tag_nhreq_info info = {0, index};
	if (int e = tag_nhalloc(parent, &d, sizeof(tag_rw_nh), &info, &shared, &made))
		return e;
	if (shared != nullptr) {
		*out = shared;
		return 0;
	}
	tag_rw_nh *p = rw_of(made);
	memcpy(p->rw, rw, size_t(n));
	p->rw_len = uint8_t(n);
	p->unit = l;
	p->vc_key = in_atm_nh_key(parent);
	tag_member_attach(made, parent, AF_INET, gw, tag_rw_output);
	made->rnh_freefn = rw_release;
	*out = made;
	return 0;
}

namespace {

// What both media's sends share: the MPLS family and the link up, the label
// work, and the rewrite the frame leaves with (the parent's IPv4 one after a
// last pop). The packet ready for its header, or null with the result in
// *error (0 when the label work took the packet itself).
mbuf *
labelled(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags, const uint8_t **rw, int *len,
    int *error)
{
	tag_rw_nh *p = rw_of(nh);
	ifl *l = p->unit;
	*error = 0;
	if (l == nullptr || iff_by_index(l->ifl_index, AF_TAG_RT) == nullptr) {
		m_freem(m);
		*error = ENOPROTOOPT;
		return nullptr;
	}
	ifd *d = l->ifl_ifd;
	if (d == nullptr || (d->ifd_ifflags & 0xb) || (l->ifl_flags & 0x3)) {
		m_freem(m);
		*error = ENETDOWN;
		return nullptr;
	}
	uint8_t op = TAGOP_NONE;
	if ((m = tag_generic_output(nh, m, flags, &op, raw)) == nullptr)
		return nullptr;
	*rw = p->rw;
	*len = p->rw_len;
	if (op == TAGOP_POP)
		*len = parent_rewrite(p->m.held, rw);
	if (*len <= 0) {
		tagstat.tags_dropped++;
		m_freem(m);
		*error = EINVAL;
		return nullptr;
	}
	return m;
}

} // namespace

int
tag_atm_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw)
{
	const uint8_t *rw;
	int len, error;
	if ((m = labelled(nh, raw, m, flags, &rw, &len, &error)) == nullptr)
		return error;
	tag_rw_nh *p = rw_of(nh);
	int32_t sent;
	if ((error = tag_wan_frame_out(p->unit, m, rw, len, atm_max_linkhdr_len, &sent)) != 0)
		return error;
	// The circuit counts the frame too: a first-generation circuit by its
	// header word, a second-generation one by its parent's key.
	const uint32_t key = tag_rw_medium_of(p->unit) == TAG_RW_ATM_WIDE ? p->vc_key :
	    be32_get(rw);
	in_atm_count_output(p->unit, key, uint32_t(sent), 1);
	return 0;
}

int
tag_frame_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw)
{
	const uint8_t *rw;
	int len, error;
	if ((m = labelled(nh, raw, m, flags, &rw, &len, &error)) == nullptr)
		return error;
	// Frame relay counts three bytes beyond the frame, as PPP does.
	return tag_wan_frame_send(rw_of(nh)->unit, m, rw, len, 0, 3);
}

int
tag_rw_output(rnh *nh, mbuf *m, int flags)
{
	return tag_rw_raw_output(nh, nullptr, m, flags);
}

int
tag_rw_raw_output(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags)
{
	const tag_rw_medium md = tag_rw_medium_of(rw_of(nh)->unit);
	if (md == TAG_RW_ATM || md == TAG_RW_ATM_WIDE)
		return tag_atm_send(nh, m, flags, raw);
	return tag_frame_send(nh, m, flags, raw);
}

} // namespace kernel
