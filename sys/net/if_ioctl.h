#pragma once
// The classic socket ioctls on interfaces (group 'i'): the interface list,
// flags and addresses, mapped onto devices and their units. The records
// cross into user memory, so their layouts are fixed.

#include "sys/socket.h"
#include "sys/types.h"

namespace kernel {

struct socket;
struct thread;
struct ifqueue;

constexpr int IFREQ_NAMSIZ = 60;

// The 76-byte interface request: a device name, or a device name, a dot
// and a unit; then a socket address or the flags word.
struct ifreq {
	char ifr_name[IFREQ_NAMSIZ];
	union {
		sockaddr ifru_addr;
		uint16_t ifru_flags;
		uint8_t ifru_raw[16];
	} ifr_ifru;
};
static_assert(sizeof(ifreq) == 76);
static_assert(offsetof(ifreq, ifr_ifru) == 60);

// The list request: in, the space at ifc_buf; out, the bytes written.
struct ifconf {
	int ifc_len;
	char *ifc_buf;	// user address
};
static_assert(sizeof(ifconf) == 8);
static_assert(offsetof(ifconf, ifc_buf) == 4);

constexpr u_long IFIOC_IN = 0x80000000, IFIOC_INOUT = 0xc0000000;
constexpr u_long
ifioc(u_long dir, u_long n, u_long size)
{
	return dir | (size << 16) | (u_long('i') << 8) | n;
}

enum : u_long {
	SIOCSIFADDR = ifioc(IFIOC_IN, 12, sizeof(ifreq)),
	OSIOCGIFADDR = ifioc(IFIOC_INOUT, 13, sizeof(ifreq)),
	SIOCSIFDSTADDR = ifioc(IFIOC_IN, 14, sizeof(ifreq)),
	OSIOCGIFDSTADDR = ifioc(IFIOC_INOUT, 15, sizeof(ifreq)),
	SIOCSIFFLAGS = ifioc(IFIOC_IN, 16, sizeof(ifreq)),
	SIOCGIFFLAGS = ifioc(IFIOC_INOUT, 17, sizeof(ifreq)),
	OSIOCGIFBRDADDR = ifioc(IFIOC_INOUT, 18, sizeof(ifreq)),
	SIOCSIFBRDADDR = ifioc(IFIOC_IN, 19, sizeof(ifreq)),
	OSIOCGIFCONF = ifioc(IFIOC_INOUT, 20, sizeof(ifconf)),
	OSIOCGIFNETMASK = ifioc(IFIOC_INOUT, 21, sizeof(ifreq)),
	SIOCSIFNETMASK = ifioc(IFIOC_IN, 22, sizeof(ifreq)),
	SIOCGIFMETRIC = ifioc(IFIOC_INOUT, 23, sizeof(ifreq)),
	SIOCSIFMETRIC = ifioc(IFIOC_IN, 24, sizeof(ifreq)),
	SIOCGIFADDR = ifioc(IFIOC_INOUT, 33, sizeof(ifreq)),
	SIOCGIFDSTADDR = ifioc(IFIOC_INOUT, 34, sizeof(ifreq)),
	SIOCGIFBRDADDR = ifioc(IFIOC_INOUT, 35, sizeof(ifreq)),
	SIOCGIFCONF = ifioc(IFIOC_INOUT, 36, sizeof(ifconf)),
	SIOCGIFNETMASK = ifioc(IFIOC_INOUT, 37, sizeof(ifreq)),
	SIOCADDMULTI = ifioc(IFIOC_IN, 49, sizeof(ifreq)),
	SIOCDELMULTI = ifioc(IFIOC_IN, 50, sizeof(ifreq)),
	SIOCGIFMTU = ifioc(IFIOC_INOUT, 51, sizeof(ifreq)),
	SIOCSIFMTU = ifioc(IFIOC_IN, 52, sizeof(ifreq)),
	SIOCGIFPHYS = ifioc(IFIOC_INOUT, 53, sizeof(ifreq)),
	SIOCSIFPHYS = ifioc(IFIOC_IN, 54, sizeof(ifreq)),
};

// Flags of the get-flags answer.
enum : uint16_t {
	IFF_UP = 0x1,
	IFF_BROADCAST = 0x2,
	IFF_LOOPBACK = 0x8,
	IFF_PTP = 0x10,
	IFF_RUNNING = 0x40,
	IFF_PROMISC_Q = 0x100,
	IFF_ALLMULTI_Q = 0x200,
	IFF_SIMPLEX = 0x800,
	IFF_MULTICAST = 0x8000,
};

// Socket ioctls of group 'i'; data is the kernel copy of the request.
// Called under Giant by the socket file operations.
[[nodiscard]] int ifioctl(socket *so, u_long cmd, caddr_t data, thread *td);
// The interface list into the user buffer the list request names.
[[nodiscard]] int ifconf(socket *so, u_long cmd, caddr_t data);

// Empties an interface queue, counting every packet as a drop.
void ifqflush(ifqueue *q);

} // namespace kernel
