#pragma once
// The port-side fields of an em port that the interface model's device
// record does not hold: device flags, down reasons, link state, counters,
// addresses, the send queue the output method fills and the start routine
// drains, and the driver's own methods. The adapter carries the model's
// record first and this one beside it.

#include "net/if_var.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct em_ifd;

enum : uint16_t {
	IFD_UP = 0x1,

	IFD_LINKDOWN = 0x10,
	IFD_OACTIVE = 0x200,
	IFD_ALLMULTI_NEEDED = 0x400,
	IFD_PROMISC_NEEDED = 0x800,
};
enum : uint32_t {
	IFD_DOWN_LINK = 0x1,
	IFD_DOWN_ADMIN = 0x2,
	IFD_DOWN_PROMISC = 0x100,
	IFD_DOWN_ALLMULTI = 0x200,
};
// Change-mask bits of ifd_change.
enum : uint32_t {
	IFD_CHANGE_FLAGS = 0x2,
	IFD_CHANGE_MEDIA = 0x4,
	IFD_CHANGE_LLADDR = 0x8,
	IFD_CHANGE_SNMP = 0x2000,
	IFD_CHANGE_LINK = 0x4000,
};

struct ifd_sndq {
	mbuf *ifq_head;
	mbuf *ifq_tail;
	uint32_t ifq_len;	// queued bytes
	uint32_t ifq_packets;
	uint32_t ifq_maxlen;	// byte limit
	uint32_t ifq_maxpackets;
	uint32_t ifq_drops;
	mtx ifq_mtx;
};

// Appends one packet to the send queue under the queue's own lock; limits
// are the caller's to check.
inline void
ifd_sndq_enqueue(ifd_sndq *q, mbuf *m)
{
	mtx_lock(&q->ifq_mtx);
	m->nextpkt = nullptr;
	if (q->ifq_tail != nullptr)
		q->ifq_tail->nextpkt = m;
	else
		q->ifq_head = m;
	q->ifq_tail = m;
	q->ifq_len += uint32_t(m->M_dat.mh.hdr.len);
	q->ifq_packets++;
	mtx_unlock(&q->ifq_mtx);
}

// Puts a packet the start routine could not hand on back at the head of
// the send queue, under the queue's own lock.
inline void
ifd_sndq_prepend(ifd_sndq *q, mbuf *m)
{
	mtx_lock(&q->ifq_mtx);
	m->nextpkt = q->ifq_head;
	q->ifq_head = m;
	if (q->ifq_tail == nullptr)
		q->ifq_tail = m;
	q->ifq_len += uint32_t(m->M_dat.mh.hdr.len);
	q->ifq_packets++;
	mtx_unlock(&q->ifq_mtx);
}

// Drops every queued packet (a link loss, a diagnostics mode taking the
// port).
inline void
ifd_sndq_flush(ifd_sndq *q)
{
	mtx_lock(&q->ifq_mtx);
	mbuf *m = q->ifq_head;
	q->ifq_head = q->ifq_tail = nullptr;
	q->ifq_len = 0;
	q->ifq_packets = 0;
	mtx_unlock(&q->ifq_mtx);
	while (m != nullptr) {
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		m_freem(m);
		m = next;
	}
}

struct re_slot_map;
// The unit an enabled entry of a PCI slot map gives the port at bus,
// slot and function, or -1 when no enabled entry before the map's end
// names it.
int em_slot_map_unit(const re_slot_map *map, uint8_t bus, uint8_t slot, uint8_t function);

struct em_ifd {
	char ifd_name[16];
	uint16_t ifd_index;
	uint16_t ifd_flags;
	uint32_t ifd_down_reason;
	uint8_t ifd_fpc_slot;
	uint32_t ifd_mtu;
	uint64_t ifd_speed;	// bits per second
	uint8_t ifd_duplex;
	uint16_t ifd_media_flags;
	uint32_t ifd_snmp_index;
	uint64_t ifd_ipackets, ifd_ibytes, ifd_opackets, ifd_obytes;
	uint32_t ifd_ierrors, ifd_iqdrops, ifd_oerrors, ifd_collisions;
	uint8_t ifd_lladdr[6];
	uint8_t ifd_hwaddr[6];
	ifd_sndq ifd_snd;
	void *ifd_softc;
	int (*ifd_output)(em_ifd *ifdp, mbuf *m);
	void (*ifd_input)(em_ifd *ifdp, mbuf *m);
	int (*ifd_stat)(em_ifd *ifdp, int kind);
	int (*ifd_mfilter)(em_ifd *ifdp);
};

// Reports a change of a port that is in the interface model: the model's
// record reads the port's down reasons and flags from the port's own.
inline void
em_ifd_model_change(kernel::ifd *model, const em_ifd *port, uint32_t mask)
{
	model->ifd_ifflags = port->ifd_down_reason;
	model->ifd_devflags = port->ifd_flags;
	ifd_change(model, mask);
}

// Takes the head packet off the port's send queue under the queue's
// lock, or null; the output-busy flag clears once both counts are below
// their limits again.
mbuf *ifd_sndq_dequeue(em_ifd *ifdp);

// The output methods' queueing: a packet that finds the queue at a limit
// still goes in and sets the output-busy flag; with the flag already set
// it is counted as a drop, freed, and ENOBUFS returned. 0 once queued.
[[nodiscard]] int ifd_sndq_admit(em_ifd *ifdp, mbuf *m);

// The checks every configuration request of a routing-engine Ethernet
// port passes first: EOPNOTSUPP for an operation other than a change,
// ENOTTY with an information list, EINVAL for a link address record or a
// media record out of range (the speeds of a 10/100 port, with
// 1000000000 for a gigabit one; MTU 0 or 1514; the mode and duplex
// bytes' ranges). With 0: the down-reason bits a request may set (by the
// platform's replica capability and the device's privacy), the wanted
// word, and the requested address when it differs from the port's (else
// null).
struct ifd_config_req;
struct ifd_media_req;
struct re_port_config {
	uint32_t settable, want;
	const uint8_t *addr;
};
[[nodiscard]] int re_port_config_check(kernel::ifd *model, const em_ifd *port, int op,
    const ifd_config_req *rq, bool gigabit, re_port_config *out);
// Forced media: the request's speed, duplex and media flags become the
// adapter's configured ones and the port's.
void re_port_store_media(em_ifd *port, const ifd_media_req *m, uint64_t *speed, uint8_t *duplex,
    uint16_t *flags);
// Sets the wanted settable bits of the port's down-reason word, and the
// first unit's word the same without the link bit.
void re_port_set_down_reason(kernel::ifd *model, em_ifd *port, uint32_t settable, uint32_t want);
// A new station address enters the 802 filter before the old one leaves:
// the add's error is returned; a failed removal is fatal, named after the
// caller.
[[nodiscard]] int re_port_station_move(kernel::ifd *model, const uint8_t *old, const uint8_t *addr,
    const char *who);

} // namespace kernel
