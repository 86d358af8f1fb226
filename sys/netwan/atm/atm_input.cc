// The ATM input: circuit and unit checks, counting, and the
// demultiplexing by unit encapsulation (atm_input.h).

#include "netwan/atm/atm_input.h"
#include "vlx/vlx_prodinfo.h"

#include "netwan/atm/atm_oamcell.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/wan_rx_log.h"

#include "net/if_var.h"
#include "netinet/in_arp.h"
#include "netinet/ip/ip_var.h"
#include "netiso/clnp.h"
#include "netinet6/ip6_var.h"
#include "netccc/ccc_media.h"
#include "nettag/tag_input.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Turns a punted frame into a call or queue entry for the protocol its circuit carries. atm_input
// makes the front of the frame contiguous, finds circuit and unit from the cookie, counts the
// frame and fills one rx, which the per-encapsulation functions then strip and pass on. Counting
// comes before demultiplexing, so rx::drop and the full-queue paths take the count back. ILMI
// cells go through atm_ilmi_q to atm_intr, which looks the circuit up again; atm_input_init must
// have set that queue up first.
ifqueue atm_ilmi_q;
int atm_max_intr_pkts = 50;
// Filled by position: IPv4, IPv6, MPLS, cross-connect, then null for VPLS, PPPoE control and
// multilink; the two PPPoE session hooks are not listed and so start null too.
atm_input_hooks atm_inputs = {ip_recv_input, ip6_recv_input, tag_recv_input, ccc_atm_input,
    nullptr, nullptr, nullptr};

SYSCTL_DECL(_net_link_atm);
SYSCTL_INT(_net_link_atm, OID_AUTO, atm_max_intr_pkts, CTLFLAG_RW, &atm_max_intr_pkts, 0, "");

namespace {

enum : int { AF_V4 = 2, AF_ISO = 7, AF_V6 = 28, AF_MPLS = 37 };
// Bytes made contiguous before parsing; the deepest read made here through rx::p() is the PPPoE
// session id, which ends at byte 36.
constexpr uint32_t PULLUP = 64;

const uint8_t snap_routed[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
// The first six bytes are compared with memcmp; the last two are tested apart, since 0x01 is
// accepted there as well as 0x07.
const uint8_t snap_bridged[8] = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07};

bool
has(ifl *l, int af)
{
	return iff_find(l, af) != nullptr;
}

// A received frame on its way through the demultiplexer.
struct rx {
	ifd *d;
	aifd *a;
	ifl *l;
	vpci_node *n;
	mbuf *m;
	int32_t counted;	// bytes counted on the unit and circuit

	const uint8_t *p() const { return mtod<const uint8_t *>(m); }
	// Length of the first mbuf, not of the packet: the size checks guard reads through p(), which
	// must stay inside it.
	uint32_t first() const { return uint32_t(m->len); }
	void strip(uint32_t k) { m_adj(m, int(k)); }

	// Undoes the input counting: the frame is dropped after all.
	void uncount() { atm_count_input(l, n, -counted, -1); }
	// Returns 0, not an error: the frame was consumed and classified, and the loss shows in
	// aifd_ierrors.
	int drop()
	{
		uncount();
		a->aifd_ierrors++;
		m_freem(m);
		return 0;
	}
	int deliver(void (*in)(mbuf *))
	{
		in(m);
		return 0;
	}
	// Queues on q for netisr n; a full queue is counted on it.
	int enqueue(ifqueue *q, int n)
	{
		if (q->ifq_len >= q->ifq_maxlen || q->ifq_count >= q->ifq_maxcount) {
			uncount();
			q->ifq_drops++;
			m_freem(m);
			return ENOBUFS;
		}
		if (!ifq_enqueue(q, m, false)) {
			uncount();
			m_freem(m);
			return ENOBUFS;
		}
		schednetisr(n);
		return 0;
	}
	int to_iso() { return enqueue(&esisintrq, NETISR_ISO); }
};

bool
nlpid_iso(uint8_t b)
{
	return b >= 0x81 && b <= 0x83;
}

// An NLPID-addressed payload: IPv6, ISO (header left in place), IPv4.
int
by_nlpid(rx &r, uint8_t nlpid, uint32_t hdr)
{
	// A known NLPID is not enough, the unit must have the family too; a 0xcc payload on a unit
	// without IPv4 runs through to the drop.
	if (nlpid == 0x8e && has(r.l, AF_V6)) {
		r.strip(hdr);
		return r.deliver(atm_inputs.ip6);
	}
	if (nlpid_iso(nlpid) && has(r.l, AF_ISO))
		return r.to_iso();
	if (nlpid == 0xcc && has(r.l, AF_V4)) {
		r.strip(hdr);
		return r.deliver(atm_inputs.ip);
	}
	return r.drop();
}

int
llc_snap(rx &r)
{
	// Leaves just the eight LLC/SNAP bytes in front of the payload.
	r.strip(r.a->aifd_linkhdr - 8);
	const uint8_t *p = r.p();
	if (r.first() > 8 && memcmp(p, snap_routed, 6) == 0) {
		switch (be16_get(p + 6)) {
		case 0x86dd:
			if (!has(r.l, AF_V6))
				return r.drop();
			r.strip(8);
			return r.deliver(atm_inputs.ip6);
		case 0x0800:
			if (!has(r.l, AF_V4))
				return r.drop();
			r.strip(8);
			return r.deliver(atm_inputs.ip);
		case 0x0806:
			// atm_arp frees or sends the mbuf and keeps its own counters, so the input count
			// stands even for a rejected request.
			atm_arp(r.m, r.l, r.n);
			return 0;
		case 0x8847:
		case 0x8848:
			// As every other medium: a unit without MPLS takes no labels,
			// which could carry the payload past its input filter.
			if (!has(r.l, AF_MPLS))
				return r.drop();
			r.strip(8);
			return r.deliver(atm_inputs.mpls);
		default:
			return r.drop();
		}
	}
	// ISO behind the routed NLPID LLC header.
	if (r.first() > 4 && p[0] == 0xfe && p[1] == 0xfe && p[2] == 0x03 && nlpid_iso(p[3]) &&
	    has(r.l, AF_ISO))
		return r.to_iso();
	return r.drop();
}

int
vc_mux(rx &r)
{
	// One protocol per circuit: the unit's first family in this order.
	static constexpr int order[] = {AF_V4, AF_V6, AF_ISO, AF_MPLS};
	int af = 0;
	// Nothing in the frame names its protocol, so configuration decides: on a unit with both IPv4
	// and IPv6 all frames go to IPv4.
	for (int f : order) {
		if (has(r.l, f)) {
			af = f;
			break;
		}
	}
	if (af == 0)
		return r.drop();
	r.strip(r.a->aifd_linkhdr);
	switch (af) {
	case AF_ISO:
		return r.to_iso();
	case AF_V4:
		return r.deliver(atm_inputs.ip);
	case AF_V6:
		return r.deliver(atm_inputs.ip6);
	default:
		return r.deliver(atm_inputs.mpls);
	}
}

// A network-layer packet of an open multilink member link that names an
// existing bundle.
bool
bundle_data(ifl *l, const sppp *sp, const sppp_verdict &v)
{
	if (l->ifl_encaps != ATMU_PPP_MLLLC || atm_inputs.mlppp_member == nullptr ||
	    v.action == SPPP_SMALL || sp == nullptr || sp->pp_lcp != UPPP_ST_OPEN)
		return false;
	switch (v.proto) {
	case PPP_IP:
	case PPP_ISO:
	case PPP_IPV6:
	case PPP_MPLS_UC:
	case PPP_MPLS_MC:
		return uppp_ifl_get_mlppp_bundle(l) != nullptr;
	default:
		return false;
	}
}

int
ppp(rx &r, uint32_t c)
{
	r.strip(c);
	if (r.l->ifl_encaps != ATMU_PPP_VCMUX) {
		// A frame too short for a header gives 0, which matches neither form and ends in the
		// invalid-header branch.
		const uint16_t h = r.first() >= 2 ? be16_get(r.p()) : 0;
		if (h == 0x03cf) {
			// At least three bytes must remain behind the header, room for a two-byte protocol and
			// some payload; the LLC form below asks the same with 6 - 4.
			if (r.first() <= 4) {
				if (ppp_debug)
					kern_log(LOG_DEBUG, "%s: atmppp: packet too small (%d).\n", r.d->ifd_name,
				    int(m_pkthdr(r.m).len));
				r.uncount();
				m_freem(r.m);
				return 0;
			}
			r.strip(2);
		} else if (h == 0xfefe) {
			if (r.first() <= 6) {
				if (ppp_debug)
					kern_log(LOG_DEBUG, "%s: atmpppllc: packet too small (%d).\n",
				    r.d->ifd_name, int(m_pkthdr(r.m).len));
				r.uncount();
				m_freem(r.m);
				return 0;
			}
			r.strip(4);
		} else {
			if (ppp_debug)
				kern_log(LOG_DEBUG, "%s: atmppp: invalid packet header (0x%04x).\n",
				    r.d->ifd_name, h);
			r.uncount();
			m_freem(r.m);
			return 0;
		}
	}
	const sppp *sp = sppp_of(r.l->ifl_index);
	const bool devdown = (r.d->ifd_devflags & 0x8) != 0;
	const sppp_verdict v = sppp_classify(sp, false, devdown, r.p(), r.first());
	if (v.action == SPPP_QUEUE) {
		r.strip(v.strip);
		return r.enqueue(&sppp_intrq, NETISR_PPP);
	}
	// A member link's data belongs to its bundle, whose control
	// protocols are open, not the link's.
	if (bundle_data(r.l, sp, v))
		return atm_inputs.mlppp_member(r.l, r.m);
	// A range test: it relies on the enumerators from SPPP_TO_IP to SPPP_TO_ISO being consecutive
	// and all deliverable.
	if (v.action < SPPP_TO_IP || v.action > SPPP_TO_ISO) {
		if (v.action == SPPP_ISO_PAD && ppp_debug)
			kern_log(LOG_DEBUG, "%s: atmppp ISO inp   : too many pad bytes!\n",
			    r.d->ifd_name);
		return r.drop();
	}
	if (v.action == SPPP_TO_ISO)
		return r.to_iso();
	sppp_deliver(v.action, r.m, v.strip);
	return 0;
}

int
ether(rx &r, uint32_t c)
{
	r.strip(c);
	const uint8_t *p = r.p();
	if (r.first() <= 24 || memcmp(p, snap_bridged, 6) != 0 || p[6] != 0 ||
	    (p[7] != 0x07 && p[7] != 0x01))
		return r.drop();
	// Ten bytes of LLC/SNAP and padding plus two six-byte addresses put the Ethernet type at 22
	// and the payload at 24.
	const uint16_t type = be16_get(p + 22);
	if (type == 0x0800 && has(r.l, AF_V4)) {
		r.strip(24);
		return r.deliver(atm_inputs.ip);
	}
	// ARP, with its link header, once the ARP layer has its queue.
	if (type == 0x0806 && has(r.l, AF_V4) && arpinit_done)
		return r.enqueue(&arpintrq, NETISR_ARP);
	if (wan_rx_log_allows())
		kern_log(LOG_DEBUG, "%s: EOA: Unknown EOA packet\n", "atm_input");
	return r.drop();
}

// The platforms whose cards hand PPPoE session frames to this engine.
bool
pppoe_session_platform()
{
	return vlx_product_type == 7 || vlx_product_type == 8 || vlx_product_type == 10 ||
	    vlx_product_type == 12;
}

// Counted from the unstripped frame: an eight-byte card header plus the type's offset of 22 that
// ether() uses.
constexpr uint32_t PPPOE_ETYPE_AT = 30;
constexpr uint32_t PPPOE_SESSION_END = 6;	// ethertype, version and type, code, session id
constexpr uint16_t ETHERTYPE_PPPOE_SESSION = 0x8864;

int
pppoe(rx &r, uint32_t c)
{
	if (pppoe_session_platform() && r.first() >= PPPOE_ETYPE_AT + 2) {
		const uint8_t *p = r.p() + PPPOE_ETYPE_AT;
		const uint16_t type = be16_get(p);
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: (%s.%d) PPPOE: eth type=0x%x \n", "atm_input",
			    r.d->ifd_name, int(r.l->ifl_unit), unsigned(type));
		if (type == ETHERTYPE_PPPOE_SESSION) {
			// The session id follows the version, type and code.
			if (r.first() < PPPOE_ETYPE_AT + PPPOE_SESSION_END)
				return r.drop();
			const uint16_t session = uint16_t(p[4] << 8 | p[5]);
			ifl *pp = atm_inputs.pppoe_session_unit != nullptr ?
			    atm_inputs.pppoe_session_unit(r.l, session) : nullptr;
			if (ppp_debug)
				kern_log(LOG_DEBUG, "%s: (%s.%d) pp_ifl index %u\n", "atm_input",
				    r.d->ifd_name, int(r.l->ifl_unit), pp != nullptr ? pp->ifl_index : 0u);
			if (pp == nullptr || atm_inputs.pppoe_input == nullptr)
				return r.drop();
			// From here on the frame names the session unit as its receiver, not the ATM unit;
			// nothing has been stripped from it.
			m_pkthdr(r.m).rcv_ifl_index = pp->ifl_index;
			return atm_inputs.pppoe_input(pp->ifl_ifd, r.m);
		}
	}
	r.strip(c);
	const uint8_t *p = r.p();
	if (!(r.d->ifd_devflags & 0x3) && r.first() > 24 && memcmp(p, snap_bridged, 6) == 0 &&
	    p[6] == 0 && (p[7] == 0x07 || p[7] == 0x01) && atm_inputs.pppoe_control != nullptr) {
		// Drops the LLC/SNAP and padding, so the control input sees the Ethernet header first.
		r.strip(10);
		return atm_inputs.pppoe_control(r.l, r.m);
	}
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: PPPoEoA: Unknown packet\n", "atm_input");
	return r.drop();
}

int
handoff(rx &r, int (*fn)(ifl *, mbuf *))
{
	if (fn == nullptr)
		return r.drop();
	// The card header is still in front here; nothing has been stripped for these encapsulations.
	return fn(r.l, r.m);
}

} // namespace

bool
atm_card_hdr(bool gen2, const uint8_t *p, uint32_t len, uint32_t *cookie, bool *cell)
{
	// On failure neither output is written.
	if (len < (gen2 ? 8u : 4u))
		return false;
	if (gen2) {
		*cookie = uint32_t(be16_get(p + 4)) << 16;
		*cell = (p[2] & 0x3f) == 8 || (p[2] & 0x3f) == 5;
	} else {
		// Without gen2 the cookie is the raw four bytes in memory order, while the gen2 cookie is
		// built from bytes 4 and 5: 0x12 0x34 give 0x12340000.
		memcpy(cookie, p, 4);
		*cell = (p[0] & 0xe0) == 0x80;
	}
	return true;
}

int
atm_input(ifd *d, mbuf *m)
{
	rx r = {d, atm_ifd(d), nullptr, nullptr, m, 0};
	const int32_t total = m_pkthdr(m).len;
	// A null aifd stops the test before the pullup, leaving r.m set and still to be freed;
	// m_pullup frees the chain itself when it fails and returns null.
	if (r.a == nullptr || (r.m = m_pullup(m, total < int32_t(PULLUP) ? total : PULLUP)) ==
	    nullptr) {
		if (r.m != nullptr)
			m_freem(r.m);
		return ENETDOWN;
	}
	uint32_t cookie = 0;
	bool cell = false;
	// Failures up to here are freed without uncount(), as nothing has been counted. Flag 0x2 stops
	// everything, 0x1 lets PPP units and cells through, 0x8 PPP units alone.
	if (!atm_card_hdr(r.a->aifd_gen != 0, r.p(), r.first(), &cookie, &cell) ||
	    (r.l = atm_vpci_find(d, cookie, nullptr, &r.n, 1)) == nullptr || r.n == nullptr ||
	    (r.a->aifd_gen && !(r.n->vn_flags & VN_COOKIE_OK)) || (r.l->ifl_flags & 0x2) ||
	    ((r.l->ifl_flags & 0x1) && !atmu_ppp(r.l->ifl_encaps) && !cell) ||
	    ((r.l->ifl_flags & 0x8) && !atmu_ppp(r.l->ifl_encaps))) {
		m_freem(r.m);
		return ENETDOWN;
	}
	// Kept because stripping shortens the packet, and uncount() must take back the same number.
	r.counted = total;
	atm_count_input(r.l, r.n, total, 1);
	if (cell) {
		// The device index, not the unit's: atm_intr passes it to ifd_by_index.
		m_pkthdr(r.m).rcv_ifl_index = d->ifd_index;
		const bool ilmi = r.l->ifl_unit == ATM_ILMI_UNIT && (r.n->vn_flags & VN_ILMI);
		return ilmi ? r.enqueue(&atm_ilmi_q, NETISR_ATM) : r.enqueue(&atm_oam_q, NETISR_OAM);
	}
	m_pkthdr(r.m).rcv_ifl_index = r.l->ifl_index;
	m_pkthdr(r.m).rcv_nh_index = null_nh_idx;
	// c covers the card header alone, h the whole link header with its LLC part.
	const uint32_t c = r.a->aifd_gen ? 8 : 4;
	const uint32_t h = r.a->aifd_linkhdr;
	switch (r.l->ifl_encaps) {
	case ATMU_SNAP:
		return llc_snap(r);
	case ATMU_NLPID_LLC:
		r.strip(h - 4);
		if (r.first() <= 4 || r.p()[0] != 0xfe || r.p()[1] != 0xfe || r.p()[2] != 0x03)
			return r.drop();
		return by_nlpid(r, r.p()[3], 4);
	case ATMU_NLPID:
		r.strip(h - 4);
		if (r.first() <= 2 || r.p()[0] != 0x03)
			return r.drop();
		return by_nlpid(r, r.p()[1], 2);
	case ATMU_VCMUX:
		return vc_mux(r);
	case ATMU_PPP_VCMUX:
	case ATMU_PPP_LLC:
	case ATMU_PPP_MLLLC:
		return ppp(r, c);
	case ATMU_CCC:
	case ATMU_TCC:
	case ATMU_CCC43:
	case ATMU_CCC56:
		return handoff(r, atm_inputs.ccc);
	case ATMU_VPLS:
		return handoff(r, atm_inputs.vpls);
	case ATMU_CELL_RELAY:
		kern_log(LOG_WARNING, "ATM:(%s.%d) received packet on ifl with atm-ccc-cell-relay "
		    "encaps\n", d->ifd_name, int(r.l->ifl_unit));
		m_freem(r.m);
		return EPROTONOSUPPORT;
	case ATMU_ETHER:
		return ether(r, c);
	case ATMU_PPPOE:
		return pppoe(r, c);
	default:
		(void)r.drop();
		return EPROTONOSUPPORT;
	}
}

void
atm_intr(mbuf *m)
{
	ifd *d = ifd_by_index(m_pkthdr(m).rcv_ifl_index);
	aifd *a = d != nullptr ? atm_ifd(d) : nullptr;
	const int32_t total = m_pkthdr(m).len;
	uint32_t cookie = 0;
	bool cell = false;
	if (a == nullptr || (m = m_pullup(m, total < 8 ? total : 8)) == nullptr ||
	    !atm_card_hdr(a->aifd_gen != 0, mtod<const uint8_t *>(m), uint32_t(m->len), &cookie,
	    &cell)) {
		if (m != nullptr)
			m_freem(m);
		return;
	}
	vpci_node *n = nullptr;
	// Looked up afresh, as the queue carries no circuit and the unit may have changed meanwhile.
	ifl *l = atm_vpci_find(d, cookie, nullptr, &n, 1);
	if (l == nullptr || n == nullptr) {
		a->aifd_unknown_vc++;
		m_freem(m);
		return;
	}
	// Flag 0x1 overrides the others: 0x1 and 0x3 pass, 0x2 and 0x8 do not.
	if (!((l->ifl_flags & 0x1) || !(l->ifl_flags & 0xb)) || atm_usr_response == nullptr) {
		m_freem(m);
		return;
	}
	// Cuts the eight-byte header to four, so that either generation has four bytes to be
	// overwritten with the device index.
	if (a->aifd_gen)
		m_adj(m, 4);
	const uint32_t idx = d->ifd_index;
	memcpy(mtod<uint8_t *>(m), &idx, 4);
	atm_usr_response(d, m, n->vn_vpci, 0);
}

void
atm_input_init()
{
	atm_oam_queue_init();
	// The netisr table itself tells whether this ran before, so a second call does not
	// reinitialise a live queue.
	if (netisrs[NETISR_ATM].queue == &atm_ilmi_q)
		return;
	ifq_init(&atm_ilmi_q, "atm_ilmi_q", 51200, 100, atm_max_intr_pkts);
	netisr_register(NETISR_ATM, atm_intr, &atm_ilmi_q, NETISR_QUOTA);
}

namespace {

// With the other link-layer netisrs, before any card hands up a frame.
void
atm_input_boot(void *)
{
	atm_input_init();
}
SYSINIT(atm_input, SI_SUB_PROTO_DOMAIN, SI_ORDER_SECOND, atm_input_boot, nullptr);

} // namespace

} // namespace kernel
