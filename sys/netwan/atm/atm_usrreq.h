#pragma once
// The ATM control socket (family 30) of the ILMI and OAM daemon.

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct socket;
struct vpci_node;

// One socket's block, on atmsocb_list in creation order.
struct atmsocb {
	tailq_entry<atmsocb> list;
	struct socket *so;
	uint32_t bound_kind;		// the delivery kind it takes: 0 ILMI
	int32_t pid;			// the creating process
	uint32_t bound_vpci;		// VPI bits 16-27, VCI bits 0-15
};
extern tailq_head<atmsocb, &atmsocb::list> atmsocb_list;
extern u_long atm_sendspace, atm_recvspace;

// What the daemon writes (host order): this head, then the payload.
struct atm_ctl_hdr {
	uint16_t ch_len;		// the whole write
	uint8_t ch_type;		// ATM_CTL_*
	uint8_t ch_pad1;
	uint16_t ch_unit;
	uint16_t ch_pad2;
	uint32_t ch_vpci;
	uint32_t ch_pad3;
	uint32_t ch_kind;		// the kind to bind
	char ch_name[20];		// the device, not terminated
	uint16_t ch_namelen;
	uint16_t ch_paylen;
};
static_assert(sizeof(atm_ctl_hdr) == 44);
static_assert(__builtin_offsetof(atm_ctl_hdr, ch_vpci) == 8);
static_assert(__builtin_offsetof(atm_ctl_hdr, ch_kind) == 16);
static_assert(__builtin_offsetof(atm_ctl_hdr, ch_namelen) == 40);
constexpr uint32_t ATM_CTL_HDR_LEN = 44, ATM_CTL_CELL_LEN = 52;
enum : uint8_t { ATM_CTL_OAM = 1, ATM_CTL_ILMI = 4, ATM_CTL_BIND = 7 };
constexpr uint32_t ATM_ILMI_VCI = 16;

// A received cell or message to the first socket bound to its circuit
// and kind (any first socket for the ILMI circuit); dropped without one
// or when its buffer is full. Consumes m.
void atm_usr_deliver(ifd *d, mbuf *m, uint32_t vpci, uint8_t kind);

// One write of the socket: its head checked, the socket bound to the
// circuit named, the cell or message sent. Consumes m. ENOBUFS for a
// first buffer shorter than the head, EINVAL for a bad length or type,
// ENOENT no such device, ENODEV not ATM, ENOTCONN the device down or the
// unit or circuit missing or not open, EOPNOTSUPP no OAM output.
[[nodiscard]] int atm_output(mbuf *m, struct socket *so);
// The same without consuming m, binding cb when given (the fuzz target
// calls it).
[[nodiscard]] int atm_output_request(mbuf *m, atmsocb *cb);
struct atm_ctl_hdr;
[[nodiscard]] int atm_send_ilmimsg(ifd *d, ifl *l, mbuf *msg, const atm_ctl_hdr &h,
    vpci_node *n);

extern struct domain atmdomain;

} // namespace kernel
