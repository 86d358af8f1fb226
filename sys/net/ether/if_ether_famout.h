#pragma once
// What every family's Ethernet binding does to send: the MTU the device
// carries, the drop of a packet the unit cannot send, the link header
// put in front, fragmenting above the family MTU, the neighbour's
// replication record and the notice of a neighbour's changed address.
// The family gives its fragmenter and its counters; the neighbour caches
// keep the rewrites. Runs in the sender's thread, no lock of its own.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct iff;
struct ifl;
struct mbuf;

// The largest MTU the device carries: its frame less its link header.
uint32_t ether_fam_mtu_limit(const ifd *d);
// The device's own address; zeros for a device without one.
const uint8_t *ether_fam_lladdr(const ifd *d);
// 0 when the unit can send; otherwise m is dropped, counted among the
// device's output drops, with ENETDOWN or ENOBUFS (blocked output).
int ether_fam_down_check(ifd *d, ifl *l, mbuf *m);

struct ether_fam_ops {
	// Cuts m into fragments of at most mtu bytes, each behind the link
	// header; flags as the family's output took them. Takes m.
	int (*fragment)(mbuf *m, int flags, uint32_t mtu, int hdrlen, const uint8_t *hdr,
	    mbuf **list);
	// Sends each of the list (none trimmed); after an error the rest go.
	int (*flush)(mbuf *list, int trim, int (*send)(void *ifd, mbuf *m), void *ifd);
	// Counts a packet dropped for want of a buffer.
	void (*nobufs)();
};

// Sends m through f's unit behind the hdrlen bytes of hdr (none: 0),
// fragmented above f's MTU; group marks it and its fragments as link
// broadcast or multicast with flag. Takes m.
int ether_fam_send(const ether_fam_ops *ops, iff *f, mbuf *m, int flags, const uint8_t *hdr,
    int hdrlen, int32_t group);
// m behind the header through unit l, not fragmented. Takes m.
int ether_fam_send_frame(const ether_fam_ops *ops, ifl *l, mbuf *m, const uint8_t *hdr,
    int hdrlen);

// The family's part of an interface change: mask bit 0x8, the
// addresses changed; bit 0x4, the device's MTU, which lowers a family
// MTU above it.
void ether_fam_ifchange(iff *f, uint32_t mask, void (*addrchange)(iff *f),
    int (*iffchange)(iff *f, uint32_t mtu, uint64_t flags, uint32_t flags2));

// A neighbour's new link address: 0 when mac holds it already, else it is
// copied there and logged under the protocol and the neighbour's address
// text (none: null), and 1.
int ether_fam_rewrite_update(uint8_t *mac, const uint8_t *lladdr, const char *proto,
    const char *addr);
// The replication record of a neighbour of that address, written into rec
// (76 bytes) and given in *out: its length (with out null, the length alone).
int ether_fam_replication(const uint8_t *mac, uint8_t *rec, uint8_t **out);

} // namespace kernel
