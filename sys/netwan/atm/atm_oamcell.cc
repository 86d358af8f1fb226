// OAM cells: templates, the cell decoder, send, receive and the OAM input
// queue (atm_oamcell.h).

#include "netwan/atm/atm_oamcell.h"

#include "netwan/atm/atm_oam.h"

#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Builds, sends and answers OAM cells on ATM circuits. Arriving cells wait on atm_oam_q;
// atm_oam_intr finds the circuit from the packet's cookie, and atm_recv_oam checks the cell, then
// feeds the state machine, echoes a loopback request or passes an answer to a user reader. Cells
// made here are copied from two shared payload templates behind a device header from
// atm_oam_cookie_hdr. The device's aifd_gen selects the cookie layout and whether the CRC-10 is
// written and checked here.
ifqueue atm_oam_q;
int atmoam_max_intr_pkts = 50;
void (*atm_usr_response)(ifd *d, mbuf *m, uint32_t key, uint8_t tag);

SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, atm, CTLFLAG_RW, nullptr, "ATM");
SYSCTL_INT(_net_link_atm, OID_AUTO, atmoam_max_intr_pkts, CTLFLAG_RW, &atmoam_max_intr_pkts, 0,
    "");

namespace {

constexpr int CELL = 52, PAYLOAD = 48;
constexpr int32_t M_LINKHDR_DONE = 0x200;	// the frame carries its link header
constexpr uint16_t PIC_661 = 661;
constexpr uint16_t CRC10_POLY = 0x633;	// x^10 + x^9 + x^5 + x^4 + x + 1

uint8_t atm_oamloop_payld[PAYLOAD];
uint8_t atm_oamrdi_payld[PAYLOAD];
bool templates_built;

void
build_templates()
{
	// Both the queue setup and the sender call this, so a cell can go out before the input queue
	// exists.
	if (templates_built)
		return;
	templates_built = true;
	memset(atm_oamloop_payld, 0, sizeof atm_oamloop_payld);
	// Type 1 in the high nibble, function 8 in the low one. Byte 1 marks a request; bytes 2 to 5
	// are the correlation tag, of which the sender changes only byte 2.
	atm_oamloop_payld[0] = 0x18;
	atm_oamloop_payld[1] = 0x01;
	memset(atm_oamloop_payld + 6, 0xff, 16);
	memset(atm_oamloop_payld + 22, 0xff, 16);
	memset(atm_oamloop_payld + 38, 0x6a, 10);
	memset(atm_oamrdi_payld, 0x6a, 46);
	// One payload serves RDI (0x11) and AIS (0x10): the sender rewrites the low nibble before it
	// copies the template.
	atm_oamrdi_payld[0] = 0x11;
	atm_oamrdi_payld[46] = atm_oamrdi_payld[47] = 0;
}

aifd *
dev_of(const vpci_node *n)
{
	return n->dn_ifl != nullptr ? atm_ifd(n->dn_ifl->ifl_ifd) : nullptr;
}

int
hdrlen(const aifd *a, const vpci_node *n)
{
	return n->vn_hdrlen != 0 ? n->vn_hdrlen : a->aifd_gen ? 8 : 4;
}

void
count(atm_oam_count &c)
{
	c.n++;
	c.last = uint32_t(time_second);
}

uint32_t
vpi8(const vpci_node *n)
{
	return (n->vn_vpci >> 16) & 0xff;
}

uint32_t
cell_header(const vpci_node *n, int type)
{
	const uint32_t vpi = vpi8(n), vci = n->vn_vpci & 0xffff;
	if (type == 0 && n->dn_ifl->ifl_encaps == ATMU_CELL_RELAY) {
		const aifl *u = atm_ifl(n->dn_ifl);
		if (n->vn_flags & VN_TRUNK)
			return vpi << 25 | 0x40;
		if (u != nullptr && u->al_cellmode == 1)
			return vpi << 20 | 0x40;
	}
	// VCI 4 carries the path's own (F4) flow, so its payload type stays 0. Other circuits get
	// payload type 5, end-to-end OAM, which is 0xa once shifted past the CLP bit: VPI 1, VCI 100
	// gives 0x0010064a.
	if (vci == 4)
		return vpi << 20 | 4 << 4;
	return vpi << 20 | vci << 4 | 0xa;
}

// Hands a finished frame to the device; counts it on success.
int
transmit(ifd *d, vpci_node *n, mbuf *m, int len)
{
	m->len = len;
	m_pkthdr(m).len = len;
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = n->dn_ifl != nullptr ? n->dn_ifl->ifl_index : null_ifl_idx;
	m->flags |= M_LINKHDR_DONE;
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return 0;
	}
	if (d->ifd_m.output(d, m) != 0)
		return 0;
	atm_count_output(n->dn_ifl, n, uint32_t(len - 1), 1);
	return len - 1;
}

} // namespace

uint16_t
atm_crc10(const uint8_t *payload)
{
	// Long division, highest bit first: whenever bit 10 of the remainder gets set, the polynomial
	// is XORed in, which keeps r below 0x400.
	uint32_t r = 0;
	for (int i = 0; i < PAYLOAD; i++) {
		for (int b = 7; b >= 0; b--) {
			r = r << 1 | ((payload[i] >> b) & 1);
			if (r & 0x400)
				r ^= CRC10_POLY;
		}
	}
	return uint16_t(r);
}

void
atm_crc10_set(uint8_t *payload)
{
	// The check field has to be zero while the remainder is taken; putting the remainder there
	// then makes the whole payload divide evenly. Byte 46 keeps its upper six bits: a remainder of
	// 0x2a5 adds 0x02 there and stores 0xa5 in byte 47.
	payload[46] &= 0xfc;
	payload[47] = 0;
	const uint16_t r = atm_crc10(payload);
	payload[46] |= uint8_t(r >> 8);
	payload[47] = uint8_t(r);
}

atm_oam_verdict
atm_oam_decode(const uint8_t *cell, uint32_t len, bool crc, atm_oam_cellinfo *out)
{
	*out = {};
	// Ten bytes reach to the end of the tag: 4 of header, 2 of type, function and indication, 4 of
	// tag. The CRC needs all 52, as its field comes last.
	if (len < 4 + 6 || (crc && len < CELL))
		return OAMV_SHORT;
	const uint8_t *p = cell + 4;
	out->hdr = be32_get(cell);
	out->type = p[0] >> 4;
	out->func = p[0] & 0xf;
	memcpy(out->tag, p + 2, 4);
	// Tested after out is filled, so the fields can be read even when the CRC is bad.
	if (crc && atm_crc10(p) != 0)
		return OAMV_BADCRC;
	switch (out->type) {
	case 1:
		break;
	case 2:
	case 8:
	case 15:
		return OAMV_OTHER;
	default:
		return OAMV_IGNORED;
	}
	switch (out->func) {
	case 0:
		return OAMV_AIS;
	case 1:
		return OAMV_RDI;
	case 4:
		return OAMV_OTHER;
	case 8:
		return p[1] != 0 ? OAMV_LB_REQ : OAMV_LB_ANS;
	default:
		return OAMV_BADFUNC;
	}
}

int
atm_oam_cookie_hdr(const vpci_node *n, uint8_t *out, bool user)
{
	// The circuit must have its dn_ifl and the device its ATM data, as neither is tested here. The
	// output buffer needs room for 12 bytes.
	const ifl *l = n->dn_ifl;
	const aifd *a = dev_of(n);
	const ifd *d = l->ifl_ifd;
	int at;
	if (!a->aifd_gen) {
		memcpy(out, &n->vn_cookie, 4);
		out[0] = uint8_t((out[0] & ~0x60) | 0x80);
		at = 4;
	} else {
		uint32_t w = n->vn_cookie;
		if (l->ifl_encaps == ATMU_ETHER)
			w &= ~0x3fu;
		if (d->ifd_pictype == PIC_661) {
			w = (w & ~0x3f83u) | 0x600;
		} else {
			// Bits 6 to 10 are cleared first so that cookie bits cannot mix with the mark:
			// 0x123407c0 on a unit with flag 0x1 becomes 0x12340340.
			w &= ~0x7c0u;
			w |= (l->ifl_flags & 0x1) ? 0x340 : (l->ifl_flags & 0x6) ? 0x540 : 0x300;
		}
		uint32_t w2 = n->vn_cookie2 & ~0x70u;
		w2 |= (l->ifl_encaps == ATMU_CELL_RELAY && d->ifd_pictype != PIC_661) ? 0x10 : 0x20;
		be32_put(out, w);
		be32_put(out + 4, w2);
		at = 8;
	}
	if (d->ifd_pictype != PIC_661 && (l->ifl_flags & 0x7)) {
		// Cells made or echoed here get the marked word. A user's cell gets it only with unit flag
		// 0x1; with 0x2 or 0x4 alone the word is present but zero.
		const bool mark = !user || (l->ifl_flags & 0x1);
		out[at] = mark ? 0x08 : 0;
		out[at + 1] = mark ? 0x38 : 0;
		out[at + 2] = out[at + 3] = 0;
		at += 4;
	}
	return at;
}

int
atm_send_oamcell(vpci_node *n, int type)
{
	ifl *l = n->dn_ifl;
	if (l == nullptr)
		return 0;
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr || (d->ifd_devflags & 0x2))
		return 0;
	build_templates();
	const uint8_t *tmpl = nullptr;
	if (type == 8) {
		atm_vci_oam *v = n->oam != nullptr ? n->oam->vci_oam : nullptr;
		// Wraps from 255 to 1, so 0 is not used. The number advances even if the cell then fails
		// to go out.
		if (v != nullptr)
			v->seq = v->seq >= 255 ? 1 : uint8_t(v->seq + 1);
		atm_oamloop_payld[2] = v != nullptr ? v->seq : 1;
		tmpl = atm_oamloop_payld;
	} else if (type == 1) {
		atm_oamrdi_payld[0] = uint8_t((atm_oamrdi_payld[0] & 0xf0) | 1);
		tmpl = atm_oamrdi_payld;
	} else if (type == 0) {
		const aifl *u = atm_ifl(l);
		if (l->ifl_encaps != ATMU_CELL_RELAY || (u != nullptr && u->al_cellmode == 4))
			return 0;
		atm_oamrdi_payld[0] = uint8_t(atm_oamrdi_payld[0] & 0xf0);
		tmpl = atm_oamrdi_payld;
	} else {
		return 0;
	}
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return 0;
	auto *p = mtod<uint8_t *>(m);
	int at = atm_oam_cookie_hdr(n, p, false);
	be32_put(p + at, cell_header(n, type));
	uint8_t *pl = p + at + 4;
	memcpy(pl, tmpl, PAYLOAD);
	if (a->aifd_gen)
		atm_crc10_set(pl);
	// Without aifd_gen the last two payload bytes, where the check field sits, are left off: a
	// 4-byte cookie and no extra word give 4 + 4 + 46 = 54 bytes.
	const int len = at + 4 + (a->aifd_gen ? PAYLOAD : PAYLOAD - 2);
	return transmit(d, n, m, len);
}

int
if_oam_output(ifd *d, const uint8_t *rq, vpci_node *n)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr || n->dn_ifl == nullptr)
		return EINVAL;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	auto *p = mtod<uint8_t *>(m);
	const int at = atm_oam_cookie_hdr(n, p, true);
	// Reads bytes 44 to 95 of the request, so the caller must supply at least 96. The cell keeps
	// the header and check field it came with.
	memcpy(p + at, rq + 44, CELL);
	const int len = at + CELL - (a->aifd_gen ? 0 : 2);
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENXIO;
	}
	m->len = m_pkthdr(m).len = len;
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = n->dn_ifl->ifl_index;
	m->flags |= M_LINKHDR_DONE;
	if (const int e = d->ifd_m.output(d, m); e != 0)
		return e;
	atm_count_output(n->dn_ifl, n, uint32_t(len - 1), 1);
	count(n->vn_oamstats.lb_sent);
	return 0;
}

void
atm_recv_oam(ifd *d, ifl *l, mbuf *m, uint32_t key, vpci_node *n)
{
	aifd *a = atm_ifd(d);
	if (atm_oam_rx_process_disable || a == nullptr) {
		m_freem(m);
		return;
	}
	const int off = hdrlen(a, n) + ((l->ifl_flags & 0x7) ? 4 : 0);
	const int total = m_pkthdr(m).len;
	if (total <= off) {
		m_freem(m);
		return;
	}
	const int want = total < off + CELL ? total : off + CELL;
	// m_pullup frees the packet when it fails, so there is nothing left to release.
	if ((m = m_pullup(m, want)) == nullptr)
		return;
	auto *p = mtod<uint8_t *>(m);
	uint8_t *cell = p + off;
	atm_oam_cellinfo ci;
	const atm_oam_verdict v = atm_oam_decode(cell, uint32_t(want - off), a->aifd_gen != 0, &ci);
	atm_oam_stats &st = n->vn_oamstats;
	const uint32_t vpi = (n->vn_vpci >> 16) & 0xfff, vci = n->vn_vpci & 0xffff;
	switch (v) {
	case OAMV_SHORT:
	case OAMV_BADCRC:
		a->aifd_oam_bad++;
		break;
	case OAMV_IGNORED:
		break;
	case OAMV_OTHER:
		count(st.other_rcvd);
		break;
	case OAMV_AIS:
		// A passive circuit only counts AIS; otherwise the state machine is told and the far end
		// gets an RDI in return.
		if (!(n->vn_flags & VN_PASSIVE_OAM)) {
			(void)atm_handle_vc_ais_active_state(n, l, d);
			if (atm_oam_send(n, 1) > 0)
				count(st.rdi_sent);
		}
		count(st.ais_rcvd);
		break;
	case OAMV_RDI:
		if (!(n->vn_flags & VN_PASSIVE_OAM))
			(void)atm_handle_vc_rdi_active_state(n, l, d);
		count(st.rdi_rcvd);
		break;
	case OAMV_LB_REQ: {
		// Clears the loopback indication, payload byte 1, which turns the request into an answer.
		// The CRC covers this byte and so is redone below.
		cell[5] = 0;
		count(st.lb_rcvd);
		if (want - off < CELL && a->aifd_gen)
			break;
		if (a->aifd_gen)
			atm_crc10_set(cell + 4);
		uint8_t hdr[12];
		const int at = atm_oam_cookie_hdr(n, hdr, false);
		int len = want;
		if (at == off) {
			memcpy(p, hdr, size_t(at));
		} else {
			// The new header may differ in length from the received one. The cell moves first,
			// because a longer header would overwrite its start.
			memmove(p + at, cell, size_t(want - off));
			memcpy(p, hdr, size_t(at));
			len = at + (want - off);
		}
		if (len < total)
			m_adj(m, len - total);
		if (transmit(d, n, m, len) > 0)
			count(st.lb_sent);
		return;
	}
	case OAMV_LB_ANS:
		count(st.lb_rcvd);
		// Loopback cells from atm_send_oamcell have 0 in the last tag byte, so a 1 there tells
		// answers to user requests apart from answers to the periodic ones.
		if (ci.tag[3] == 1) {
			if (a->aifd_oam_output == nullptr || atm_usr_response == nullptr)
				break;
			if (a->aifd_gen)
				m_adj(m, 4);
			atm_usr_response(d, m, key, ci.tag[0]);
			return;
		}
		if (n->oam != nullptr && n->oam->vci_oam != nullptr) {
			// The cell header yields 8 bits of VPI while the circuit's has 12, so only the low 8
			// are compared: 0x105 matches 0x05.
			const uint32_t rvpi = (ci.hdr >> 20) & 0xff, rvci = (ci.hdr >> 4) & 0xffff;
			if (rvpi != (vpi & 0xff) || rvci != vci) {
				kern_log(LOG_WARNING, "atm_recv_oam:(%s) oam cell hdr with vc id(%u.%u) does "
				    "not match expected vc id(%u.%u)\n", d->ifd_name, rvpi, rvci, vpi, vci);
				break;
			}
			// A different sequence number is only logged; the answer still counts for the circuit.
			if (ci.tag[0] != n->oam->vci_oam->seq)
				kern_log(LOG_DEBUG, "atm_recv_oam:(%s) unexpected sequence no(%d) in oam f5 "
				    "loopback cell received on vpi=%d vci=%d\n", d->ifd_name, ci.tag[0],
				    int(vpi), int(vci));
			atm_handle_vc_loop_up(n, l, d);
			break;
		}
		kern_log(LOG_DEBUG, "atm_recv_oam:(%s) OAM F5 loopback response received on oam "
		    "disabled VC (%d.%d)\n", d->ifd_name, int(vpi), int(vci));
		if (a->aifd_oam_output != nullptr && atm_usr_response != nullptr) {
			atm_usr_response(d, m, key, ci.tag[0]);
			return;
		}
		break;
	case OAMV_BADFUNC:
		a->aifd_oam_bad++;
		kern_log(LOG_DEBUG, "atm_recv_oam:(%s) incorrect oam cell (func type %d) received on "
		    "vpi=%d vci=%d\n", d->ifd_name, ci.func, int(vpi), int(vci));
		break;
	}
	m_freem(m);
}

void
atm_oam_intr(mbuf *m)
{
	ifd *d = ifd_by_index(m_pkthdr(m).rcv_ifl_index);
	aifd *a = d != nullptr ? atm_ifd(d) : nullptr;
	if (a == nullptr || m_pkthdr(m).len < 8 || (m = m_pullup(m, 8)) == nullptr) {
		// m is null here only when m_pullup failed and has already freed the packet.
		if (m != nullptr)
			m_freem(m);
		return;
	}
	const auto *p = mtod<const uint8_t *>(m);
	uint32_t key;
	if (a->aifd_gen)
		key = uint32_t(be16_get(p + 4)) << 16;
	else
		memcpy(&key, p, 4);
	if (a->aifd_porttype != 0)
		key &= 0xffff0000;
	vpci_node *n = nullptr;
	ifl *l = atm_vpci_find(d, key, nullptr, &n, 1);
	if (l == nullptr || n == nullptr) {
		a->aifd_oam_novc++;
		m_freem(m);
		return;
	}
	// Flag 0x1 lets the cell through whatever else is set; without it, 0x2 or 0x8 drops the cell.
	if ((l->ifl_flags & 0x1) || !(l->ifl_flags & 0xb))
		atm_recv_oam(d, l, m, key, n);
	else
		m_freem(m);
}

void
atm_oam_queue_init()
{
	// The registered queue itself serves as the mark that setup was done. Lists and sender are put
	// in place before the handler is registered, so the first packet finds them ready.
	if (netisrs[NETISR_OAM].queue == &atm_oam_q)
		return;
	build_templates();
	atm_oaminit();
	atm_oam_send = atm_send_oamcell;
	ifq_init(&atm_oam_q, "atm_oam_q", 12000, 200, atmoam_max_intr_pkts);
	netisr_register(NETISR_OAM, atm_oam_intr, &atm_oam_q, NETISR_QUOTA);
}

} // namespace kernel
