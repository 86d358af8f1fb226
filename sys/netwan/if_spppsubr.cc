// Synchronous PPP input, the sppp soft interrupt, unit up and down, and
// the registry of unit records (if_spppsubr.h). Frames come from the
// engines: the framing is read only within the bytes received.

#include "netwan/if_spppsubr.h"

#include "netwan/if_uppp_opts.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/if_pointchange.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_uppp_cp.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_mlppp.h"
#include "net/if_gen.h"
#include "netwan/if_uppp_switch.h"
#include "netwan/if_uppp_opts.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "netiso/iso_sppp.h"
#include "nettag/tag_input.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Sorts received PPP frames into data for the network layers and control packets for a soft
// interrupt, and keeps the table of unit records. A device input finds the unit, sppp_unit_input
// asks sppp_classify for a verdict, and the frame is delivered, queued on sppp_intrq or released.
// sppp_softintr later finds the unit again by the index stored in the packet and passes it to the
// daemon path or the Cisco HDLC code. sppp_init must have run before anything is queued. sppp_up
// and sppp_down change the flags that these paths test.
ifqueue sppp_intrq;
int sppp_max_intr_pkts = 50;
int sppp_max_loop_cnt = 1;
void (*sppp_mpls_input)(mbuf *m) = tag_sppp_input;
void (*sppp_iso_input)(mbuf *m) = iso_sppp_input;

// The node and net.link.ppp.debug come with the IPv4 PPP binding.
SYSCTL_DECL(_net_link_ppp);
SYSCTL_INT(_net_link_ppp, OID_AUTO, loop_thresh, CTLFLAG_RW, &sppp_max_loop_cnt, 0, "");
SYSCTL_INT(_net_link_ppp, OID_AUTO, sppp_max_intr_pkts, CTLFLAG_RW, &sppp_max_intr_pkts, 0, "");

namespace {

constexpr int SPPP_QBYTES = 25000, SPPP_QPACKETS = 250;
constexpr uint8_t MEDIA_MULTI = 56;	// several PPP units on one device
// Records hang in chains by unit index modulo 64, so units 5 and 69 share bucket 5 and a lookup
// must still compare the full index.
constexpr uint32_t NBUCKETS = 64;
sppp *buckets[NBUCKETS];

bool
is_control(uint16_t proto)
{
	switch (proto) {
	case PPP_LCP:
	case PPP_CHAP:
	case PPP_PAP:
	case PPP_IPCP:
	case PPP_IPV6CP:
	case PPP_TAGCP:
	case PPP_OSINLCP:
		return true;
	default:
		return false;
	}
}

void
sppp_boot(void *)
{
	sppp_init();
}
SYSINIT(sppp_isr, SI_SUB_PROTO_DOMAIN, SI_ORDER_THIRD, sppp_boot, nullptr);

// Expects a single reason; a combination of bits gives "unknown".
const char *
reason_text(int reason)
{
	switch (reason) {
	case SPPP_R_HARD:
		return "hard down";
	case SPPP_R_DOWN:
		return "down";
	case SPPP_R_LINK:
		return "link down";
	case SPPP_R_ADMIN:
		return "admin down";
	default:
		return "unknown";
	}
}

} // namespace

sppp_verdict
sppp_classify(const sppp *sp, bool agg, bool linkdown, const uint8_t *p, uint32_t len)
{
	sppp_verdict v = {SPPP_SMALL, 0, 0};
	// Address and control bytes are optional, so they are skipped only when both are present. ac
	// remembers where the protocol field starts.
	uint32_t at = (len >= 2 && p[0] == 0xff && p[1] == 0x03) ? 2 : 0;
	const uint32_t ac = at;
	if (len <= at)
		return v;
	// An odd first byte is a protocol field compressed to one byte: 21 means 0x0021. FF 03 00 21
	// takes the other branch and leaves at at 4, the start of the IP packet.
	if (p[at] & 0x01) {
		v.proto = p[at];
		at += 1;
	} else {
		if (len < at + 2)
			return v;
		v.proto = be16_get(p + at);
		at += 2;
	}
	if (len <= at)
		return v;
	// Tested before any state, since control packets must pass while LCP is still closed or the
	// link is marked down; otherwise the link could not open. FF 03 C0 21 gives strip 2, leaving
	// C0 21 in front.
	if (is_control(v.proto)) {
		// Control packets keep their protocol field.
		v.action = (agg && v.proto == PPP_LCP) ? SPPP_UNKNOWN : agg ? SPPP_UNKNOWN : SPPP_QUEUE;
		v.strip = ac;
		return v;
	}
	const bool lcp_open = agg || (sp != nullptr && sp->pp_lcp == UPPP_ST_OPEN);
	auto open = [&](uint8_t st) { return agg || st == UPPP_ST_OPEN; };
	v.strip = at;
	switch (v.proto) {
	case PPP_IP:
		v.action = SPPP_TO_IP;
		// The null test must come first, because the next branch reads the record.
		if (sp == nullptr && !agg)
			v.action = SPPP_CLOSED;
		else if (!agg && !open(sp->pp_ipcp))
			v.action = SPPP_CLOSED;
		break;
	case PPP_IPV6:
		v.action = (agg || (sp != nullptr && open(sp->pp_ipv6cp))) ? SPPP_TO_IP6 : SPPP_CLOSED;
		break;
	case PPP_MPLS_UC:
	case PPP_MPLS_MC:
		v.action = (agg || (sp != nullptr && open(sp->pp_tagcp))) ? SPPP_TO_MPLS : SPPP_CLOSED;
		break;
	case PPP_ISO: {
		v.action = (agg || (sp != nullptr && open(sp->pp_osinlcp))) ? SPPP_TO_ISO : SPPP_CLOSED;
		// Up to three zero bytes before an ISO packet are padding and are stripped: with at 2 and
		// two zeros, strip becomes 4. A fourth zero turns an otherwise deliverable frame into
		// SPPP_ISO_PAD.
		uint32_t pad = 0;
		while (at + pad < len && p[at + pad] == 0 && pad < 4)
			pad++;
		if (pad >= 4)
			v.action = v.action == SPPP_TO_ISO ? SPPP_ISO_PAD : v.action;
		else
			v.strip += pad;
		break;
	}
	default:
		v.action = SPPP_UNKNOWN;
		v.strip = 0;
		return v;
	}
	// An open network protocol is not enough: LCP must be open too. The link-down bit closes data
	// on the aggregate input as well, though that input skips the LCP and network protocol states.
	if (v.action != SPPP_ISO_PAD && (!lcp_open || linkdown))
		v.action = SPPP_CLOSED;
	if (v.action == SPPP_CLOSED || v.action == SPPP_ISO_PAD || v.strip >= len)
		v.strip = v.strip >= len && v.action != SPPP_CLOSED && v.action != SPPP_ISO_PAD ? 0 : v.strip;
	if (v.action >= SPPP_TO_IP && v.action <= SPPP_TO_ISO && v.strip >= len)
		v.action = SPPP_SMALL;
	return v;
}

void
sppp_init()
{
	// The registered queue itself marks that this has run, so a second call does not reinitialise
	// a queue in use.
	if (netisrs[NETISR_PPP].queue == &sppp_intrq)
		return;
	ifq_init(&sppp_intrq, "sppp_intrq", SPPP_QBYTES, SPPP_QPACKETS, sppp_max_intr_pkts);
	netisr_register(NETISR_PPP, sppp_softintr, &sppp_intrq, NETISR_QUOTA);
	uppp_proto_init();
	uppp_switch_init();
}

bool
sppp_enqueue(mbuf *m)
{
	// The per-run budget follows its knob: sppp_max_intr_pkts + 1.
	sppp_intrq.ifq_quota = sppp_max_intr_pkts;
	const int e = netisr_queue(NETISR_PPP, m);
	if (e == ENOBUFS && ppp_debug)
		kern_log(LOG_ERR, "%s: protocol queue overflow\n", __func__);
	return e == 0;
}

ifl *
sppp_input_unit(ifd *d, mbuf *m, bool by_index)
{
	ifl *l = nullptr;
	if (by_index) {
		l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
		// An index naming a unit of another device is treated as no unit, so a frame cannot enter
		// through a device it does not belong to.
		if (l != nullptr && l->ifl_ifd != d)
			l = nullptr;
	} else {
		// Takes the first unit in the device's tree. The cast requires the tree node to sit at the
		// very start of ifl.
		patnode *n = patricia_find_next(&d->ifd_units, nullptr);
		l = n != nullptr ? reinterpret_cast<ifl *>(n) : nullptr;
		if (l != nullptr)
			m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	}
	if (l == nullptr || (l->ifl_flags & UPPP_IFL_DOWN) || sppp_is_backup()) {
		m_freem(m);
		return nullptr;
	}
	return l;
}

void
sppp_deliver(sppp_action a, mbuf *m, uint32_t strip)
{
	m_adj(m, int(strip));
	void (*to)(mbuf *) = a == SPPP_TO_IP ? ip_recv_input : a == SPPP_TO_IP6 ? ip6_recv_input :
	    a == SPPP_TO_MPLS ? sppp_mpls_input : a == SPPP_TO_ISO ? sppp_iso_input : nullptr;
	if (to != nullptr)
		to(m);
	else
		m_freem(m);
}

int
sppp_unit_input(ifd *d, ifl *l, mbuf *m, bool agg)
{
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	// The classifier reads through a plain pointer, so the front of the frame must be contiguous.
	// Sixteen bytes cover FF 03, a 2-byte protocol and four pad bytes. m_pullup frees the chain
	// when it fails, so nothing is left to release.
	if ((m = m_pullup(m, len < 16 ? int(len) : 16)) == nullptr)
		return 0;
	// The soft interrupt finds the unit by this index, so it must be set before the frame is
	// queued.
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	const sppp *sp = sppp_of(l->ifl_index);
	const bool linkdown = (d->ifd_ifflags & UPPP_IFL_LINKDOWN) != 0;
	const auto *p = reinterpret_cast<const uint8_t *>(m->data);
	const uint32_t n = uint32_t(m->len) < len ? uint32_t(m->len) : len;
	const sppp_verdict v = sppp_classify(sp, agg, linkdown, p, n);
	// Cases that return have given the frame away; those that break fall to the m_freem below.
	// Mixing the two would leak the frame or free it twice.
	switch (v.action) {
	case SPPP_QUEUE:
		m_adj(m, int(v.strip));
		return sppp_enqueue(m) ? 0 : ENOBUFS;
	case SPPP_TO_IP:
	case SPPP_TO_IP6:
	case SPPP_TO_MPLS:
	case SPPP_TO_ISO:
		sppp_deliver(v.action, m, v.strip);
		return 0;
	case SPPP_UNKNOWN:
		ifd_count_odrop(d);
		break;
	case SPPP_SMALL:
		if (ppp_debug)
			kern_log(LOG_ERR, "%s: sppp  inp packet too small (%d).\n", d->ifd_name, int(len));
		break;
	case SPPP_ISO_PAD:
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: sppp ISO inp   : too many pad bytes!\n", d->ifd_name);
		break;
	case SPPP_CLOSED:
		break;
	}
	m_freem(m);
	return 0;
}

namespace {

int
input_common(ifd *d, mbuf *m, bool agg)
{
	// The packet's own index is used only on a device of medium 56 outside the aggregate input;
	// otherwise the device's first unit takes the frame.
	ifl *l = sppp_input_unit(d, m, !agg && d->ifd_media[0] == MEDIA_MULTI);
	if (l != nullptr)
		(void)sppp_unit_input(d, l, m, agg);
	return 0;
}

} // namespace

int
sppp_input(ifd *d, mbuf *m)
{
	return input_common(d, m, false);
}

int
sppp_agg_input(ifd *d, mbuf *m)
{
	return input_common(d, m, true);
}

void
sppp_softintr(mbuf *m)
{
	// Looked up afresh, because the unit may have been detached while the packet waited in the
	// queue.
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	if (sp == nullptr) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%u: sppp inp: couldn't get ifl!\n",
			    unsigned(m_pkthdr(m).rcv_ifl_index));
		m_freem(m);
		return;
	}
	if (!(sp->pp_mode & SPPP_MODE_CISCO)) {
		uppp_ifl_sendto_daemon(l, m);
		return;
	}
	// Cisco HDLC: the 4-byte header, then the SLARP packet.
	uint8_t buf[64];
	// At most 64 bytes after the header are copied for the keepalive code, and m is freed here. On
	// the PPP path above, m belongs to uppp_ifl_sendto_daemon instead.
	const int n = m_pkthdr(m).len;
	if (n > 4) {
		const int take = n - 4 < int(sizeof(buf)) ? n - 4 : int(sizeof(buf));
		m_copydata(m, 4, take, buf);
		sppp_cisco_input(l, sp, buf, uint32_t(take));
	}
	m_freem(m);
}

int
sppp_attach(ifl *l, bool cisco)
{
	if (sppp_of(l->ifl_index) != nullptr)
		return EEXIST;
	sppp *sp = sppp_alloc(l->ifl_index, cisco);
	if (sp == nullptr)
		return ENOMEM;
	sppp *&b = buckets[l->ifl_index % NBUCKETS];
	sp->pp_hnext = b;
	b = sp;
	return 0;
}

void
sppp_detach(ifl *l)
{
	for (sppp **pp = &buckets[l->ifl_index % NBUCKETS]; *pp != nullptr; pp = &(*pp)->pp_hnext) {
		if ((*pp)->pp_ifl_index == l->ifl_index) {
			sppp *sp = *pp;
			*pp = sp->pp_hnext;
			// The record leaves the keepalive list before it is freed, or the timer would later
			// follow a dangling pointer.
			sppp_delifl_from_list(sp);
			sppp_free(sp);
			return;
		}
	}
}

sppp *
sppp_of(uint32_t index)
{
	for (sppp *sp = buckets[index % NBUCKETS]; sp != nullptr; sp = sp->pp_hnext)
		if (sp->pp_ifl_index == index)
			return sp;
	return nullptr;
}

int
sppp_linfo(ifl *l, void *buf, int privileged)
{
	// The state container and the options the daemon reads back of a PPP
	// unit, then a bundle member's link index and link next hop.
	const sppp *sp = sppp_of(l->ifl_index);
	const bool ppp = sp != nullptr && !(sp->pp_mode & SPPP_MODE_CISCO);
	uint8_t type = 1;
	// Null buffers make these calls measure only, and a caller first asks for the total, then
	// passes a buffer. Cisco HDLC units and units without a record have no PPP items and
	// contribute just the bundle part.
	const uint32_t need = ppp ? uppp_ifl_info(1, l, sp, &type, nullptr, 0) : 0;
	const uint32_t opts = ppp ? uppp_ifl_ppp_options_info(l, &type, nullptr, 0, false) : 0;
	const uint32_t objs = ml_iflinfo(1, l, nullptr, 0);
	if (buf == nullptr)
		return int(need + opts + objs);
	auto *b = static_cast<uint8_t *>(buf);
	uint32_t n = 0;
	if (ppp) {
		n = uppp_ifl_info(1, l, sp, &type, b, need);
		n += uppp_ifl_ppp_options_info(l, &type, b, n, privileged != 0);
	}
	if (objs != 0) {
		if_info area = {b, uint16_t(n), IFINFO_TLVS};
		n += ml_iflinfo(1, l, &area, n);
	}
	return int(n);
}

int
sppp_iffinfo(int op, iff *f, void *buf, int)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	const sppp *sp = uppp_iff_info_present(l) ? sppp_of(l->ifl_index) : nullptr;
	if (sp == nullptr || (sp->pp_mode & SPPP_MODE_CISCO))
		return 0;
	uint8_t type = 1;
	const uint32_t need = uppp_iff_info(op, f, sp, &type, nullptr, 0);
	if (buf == nullptr || need == 0)
		return int(need);
	// Written, the information's format.
	return uppp_iff_info(op, f, sp, &type, static_cast<uint8_t *>(buf), need) != 0 ? type : 0;
}

void
sppp_up(ifl *l, int reason)
{
	ifd *d = l->ifl_ifd;
	sppp *sp = sppp_of(l->ifl_index);
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s.%u: 0x%x (flags were 0x%x) up.\n", d->ifd_name, l->ifl_unit,
		    unsigned(reason), unsigned(l->ifl_flags));
	// Outside multilink the link state belongs to the device, so the unit's own flags stay
	// untouched.
	if (reason == SPPP_R_LINK && !is_mp_ppp_ifl(l)) {
		d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
		if (!(d->ifd_ifflags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN)))
			ifd_change(d, 2);
		agg_linkstate_ifd_change(d);
	} else {
		// The reason value is used directly as a flag mask, so the SPPP_R values must match the
		// unit's flag bits. Flags 0x9 with SPPP_R_HARD become 0x8.
		l->ifl_flags &= ~uint32_t(reason);
		if (!(l->ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN)))
			ifl_change(l, 1);
	}
	// Keepalive counts start afresh so that misses from before do not count against the new run. A
	// Cisco HDLC unit keeps pp_myseq, its own sequence number.
	if (sp != nullptr) {
		sp->pp_loops = 0;
		sp->pp_unanswered = 0;
		sp->pp_mismatch = 0;
		sp->pp_alive_down = 0;
		sp->pp_yourseq = 0;
		if (!(sp->pp_mode & SPPP_MODE_CISCO))
			sp->pp_myseq = 0;
		sppp_addifl_to_list(sp, sppp_ka_now());
	}
}

void
sppp_down(ifl *l, int reason)
{
	ifd *d = l->ifl_ifd;
	// An administratively down device ignores further reasons, and no flag changes.
	if (d->ifd_ifflags & UPPP_IFL_ADMINDOWN)
		return;
	if (ppp_debug) {
		const sppp *sp = sppp_of(l->ifl_index);
		kern_log(LOG_DEBUG, "%s.%u: %s (flags were 0x%x) %s.\n", d->ifd_name, l->ifl_unit,
		    sp != nullptr && (sp->pp_mode & SPPP_MODE_CISCO) ? "Cisco HDLC" : "sppp",
		    unsigned(l->ifl_flags), reason_text(reason));
	}
	if (reason == SPPP_R_LINK && !is_mp_ppp_ifl(l)) {
		const uint32_t was = d->ifd_ifflags;
		d->ifd_ifflags |= UPPP_IFL_LINKDOWN;
		// Only the first loss on a device that was otherwise up is announced; later calls just set
		// the bit again.
		if (!(was & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN | UPPP_IFL_LINKDOWN))) {
			ifd_change(d, 2);
			agg_linkstate_ifd_change(d);
		}
		return;
	}
	const uint32_t was = l->ifl_flags;
	l->ifl_flags |= uint32_t(reason);
	// Hard down is news even to a unit that is already down or link down, so only an earlier hard
	// down silences it. For the other reasons an earlier down or link down does. A unit with just
	// UPPP_IFL_DOWN set thus reports SPPP_R_HARD once, but not a second SPPP_R_DOWN.
	const bool wasdown = reason == SPPP_R_HARD ? (was & UPPP_IFL_HARDDOWN) != 0 :
	    (was & (UPPP_IFL_DOWN | UPPP_IFL_LINKDOWN)) != 0;
	if (!wasdown) {
		ifl_change(l, 1);
		agg_linkstate_ifl_change(l);
	}
}

} // namespace kernel
