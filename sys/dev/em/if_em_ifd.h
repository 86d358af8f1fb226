#pragma once
// The fields of the interface model's device record (ifd) that the
// routing engine's Ethernet drivers set and read, with the send queue the
// output method fills and the start routine drains.
//
// The interface model owns the full record; until it is in the tree this
// is the part the driver uses, kept as the first member of the adapter so
// that the adapter and its ifd stay one object.

#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ifd;

enum : uint16_t {
	IFD_UP = 0x1,
	IFD_RUNNING = 0x2,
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

struct ifd {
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
	int (*ifd_output)(ifd *ifdp, mbuf *m);
	void (*ifd_input)(ifd *ifdp, mbuf *m);
	int (*ifd_stat)(ifd *ifdp, int kind);
	int (*ifd_mfilter)(ifd *ifdp);
};

} // namespace kernel
