// Inverse ARP on frame-relay units (RFC 2390): a request on a unit that
// has it enabled and an IPv4 family is answered with the unit's address
// on the DLCI the request came by. Replies are checked and dropped: the
// next hops of a unit come from its configuration, never from the wire.

#include "netwan/fr/fr_var.h"

#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint16_t HW_FR = 15, OP_INREQUEST = 8, OP_INREPLY = 9;
constexpr int ARP_LEN = 20;	// with 2-byte hardware and 4-byte protocol addresses
constexpr int HDR_LEN = 10;	// address, UI, pad, SNAP with the ARP Ethertype

} // namespace

void
fr_arp(mbuf *m, ifl *l, uint32_t hdlci)
{
	fr_unit *fu = fr_unit_of(l);
	if (fu == nullptr) {
		m_freem(m);
		return;
	}
	auto &c = fu->fu_inarp;
	c.received++;
	c.recv_at = uint32_t(time_second);
	iff *f = iff_find(l, 2);
	uint32_t *drop = nullptr;
	uint8_t a[ARP_LEN];
	if (!(l->ifl_flags & FR_IFL_INARP))
		drop = &c.invalid;
	else if (f == nullptr)
		drop = &c.nofamily;
	else if (m_pkthdr(m).len < ARP_LEN || (m = m_pullup(m, ARP_LEN)) == nullptr)
		drop = &c.malformed;
	if (drop == nullptr) {
		memcpy(a, m->data, ARP_LEN);
		const uint16_t op = be16_get(a + 6);
		if (be16_get(a) != HW_FR || (op != OP_INREQUEST && op != OP_INREPLY))
			drop = &c.invalid;
		else if (be16_get(a + 2) != 0x0800)
			drop = &c.proto;
		else if (op == OP_INREPLY)
			drop = a[4] == 2 && a[5] == 4 ? &c.received : &c.malformed;
		else if (a[5] != 4)
			drop = &c.plen;
		else if (a[4] != 2)
			drop = &c.hlen;
	}
	if (drop != nullptr) {
		if (drop != &c.received)
			(*drop)++;
		if (m != nullptr)
			m_freem(m);
		return;
	}
	// The answer in place of the request: our address as sender, the
	// requester's as target. The sender hardware address is the DLCI's
	// own Q.922 address; the target's stays as received.
	uint8_t r[HDR_LEN + ARP_LEN];
	const uint32_t key = fr_dlci_key(hdlci);
	r[0] = uint8_t(key >> 24);
	r[1] = uint8_t(key >> 16);
	r[2] = 0x03;
	r[3] = 0x00;
	r[4] = 0x80;
	r[5] = r[6] = r[7] = 0;
	r[8] = 0x08;
	r[9] = 0x06;
	uint8_t *q = r + HDR_LEN;
	memcpy(q, a, 8);
	q[6] = 0;
	q[7] = OP_INREPLY;
	q[8] = r[0];
	q[9] = r[1];
	memset(q + 10, 0, 4);
	if (f->iff_addrs != nullptr)
		memcpy(q + 10, f->iff_addrs->ifa_addr, 4);
	memcpy(q + 14, a + 14, 2);	// target hardware address
	memcpy(q + 16, a + 10, 4);	// target protocol: the requester
	m_freem(m);
	ifd *d = l->ifl_ifd;
	if (d->ifd_m.output == nullptr)
		return;
	mbuf *out = m_devget(reinterpret_cast<const char *>(r), int(sizeof r), 0, 0, nullptr);
	if (out == nullptr)
		return;
	m_pkthdr(out).lookup_ifl_index = l->ifl_index;
	m_pkthdr(out).rcv_ifl_index = 0;
	if (d->ifd_m.output(d, out) == 0) {
		c.replies++;
		c.reply_at = uint32_t(time_second);
	}
}

} // namespace kernel
