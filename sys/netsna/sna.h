#pragma once
// The SNA socket domain (family 11): SNA runs in a user-space daemon,
// which receives the SNA and LLC frames of Ethernet units and sends its
// own through one raw socket. Received frames wait on sna_intrq for
// software interrupt 22, which hands each to the socket with the
// receiving unit's index as control data; a send names its unit the same
// way. Sending puts frames onto the wire: the socket needs privilege.

#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct domain;
struct protosw;
struct pr_usrreqs;

extern ifqueue sna_intrq;
extern int snaqmaxlen;
extern int sna_max_intr_pkts;
extern u_long sna_sendspace, sna_recvspace;

// The one control block; its last word is the attached socket.
struct snacb {
	uint32_t snacb_spare[2];
	socket *snacb_socket;
};
static_assert(sizeof(snacb) == 12);
extern snacb *snacb_ptr;

// Control messages, level 0: type 1 on received frames, type 0 on sends;
// both {u32 length (20), u32 level, u32 type, u32 unit index, u32 0}.
enum : int32_t { SNA_CMSG_SEND = 0, SNA_CMSG_RECV = 1 };
constexpr uint32_t SNA_CMSG_LEN = 20;
// The unit flag of units that take SNA (the LLC2 units).
constexpr uint32_t IFL_SNA = 0x01000000;

void sna_init();
void snaintr(mbuf *m);
// 0, or 40 for a malformed message; *index stays 0 without an index.
[[nodiscard]] int parse_sna_control(const mbuf *control, uint32_t *index);
void make_sna_control(mbuf *m, uint32_t index);
// Consumes m, never control.
[[nodiscard]] int sna_output(mbuf *m, mbuf *control);

extern domain snadomain;
extern protosw snasw[1];
extern pr_usrreqs sna_usrreqs;

} // namespace kernel
