#pragma once
// The Ethernet diagnostics engine the routing engine's ports share: test
// modes, and trains of test frames sent from a user buffer that must come
// back, in order, into another. A driver reaches it through its own
// diagnostics device and plugs in through three callbacks.
//
// Locking: the port's adapter lock (the block's `lock`) is held by the
// caller of every entry but fxp_diag_recv, which the receive path calls
// with it released and which takes it itself. A sender sleeps with it as
// interlock.

#include "sys/bus.h"
#include "sys/types.h"

namespace kernel {

struct em_ifd;
struct mbuf;
struct mtx;

constexpr int FXP_DIAG_MAX_FRAMES = 500;
constexpr uint32_t FXP_DIAG_MIN_LEN = 46;
constexpr uint32_t FXP_DIAG_MAX_LEN = 524288;
constexpr uint32_t FXP_DIAG_PAYLOAD = 1500;
constexpr int FXP_DIAG_HDR = 14;
constexpr uint16_t MT_DIAG = 91;
constexpr uint8_t FXP_DIAG_TYPE0 = 0xad, FXP_DIAG_TYPE1 = 0xde;

// Mode kinds: loopback, promiscuous diagnostics, and (query only) either.
enum : int { FXP_DIAG_LOOPBACK = 1, FXP_DIAG_PROMISC = 2, FXP_DIAG_ANY = 3 };

struct fxp_diag_callbacks {
	int (*is_mode)(void *adapter, int kind);
	void (*set_mode)(void *adapter, int kind, int on);
	void (*start)(em_ifd *ifdp);	// adapter lock held
};

// One per port, inside the adapter record.
struct fxp_diag_state {
	uint32_t busy;		// a send waits for its frames
	mtx *lock;		// the adapter lock
	em_ifd *ifd;		// the port: its address and its send queue
	uint8_t dest_addr[6];
	mbuf *recv[FXP_DIAG_MAX_FRAMES];
	uint32_t expected;	// frames still to come back
	uint32_t sent;		// frames of the running send
};

// The user's send request.
struct fxp_diag_send_req {
	uint32_t tx_buf;
	uint32_t rx_buf;
	uint32_t len;
};
static_assert(sizeof(fxp_diag_send_req) == 12);
static_assert(offsetof(fxp_diag_send_req, len) == 8);

// The diagnostics devices' commands: group 'z', number, direction and
// argument size.
constexpr u_long
fxp_diag_cmd(u_long dir, u_long len, u_long num)
{
	return dir | (len & 0x1fff) << 16 | u_long('z') << 8 | num;
}
constexpr u_long FXP_IOC_VOID = 0x20000000, FXP_IOC_IN = 0x80000000,
    FXP_IOC_INOUT = 0xc0000000;

// A register or configuration access: offset in, value in or out.
struct fxp_diag_rw {
	uint32_t offset;
	uint32_t value;
};
static_assert(sizeof(fxp_diag_rw) == 8);

enum : u_long {
	FXP_DIAG_PCI_READ = fxp_diag_cmd(FXP_IOC_INOUT, 8, 1),
	FXP_DIAG_PCI_WRITE = fxp_diag_cmd(FXP_IOC_IN, 8, 2),
	FXP_DIAG_REG_READ = fxp_diag_cmd(FXP_IOC_INOUT, 8, 3),
	FXP_DIAG_REG_WRITE = fxp_diag_cmd(FXP_IOC_IN, 8, 4),
	FXP_DIAG_LOOPBACK_SET = fxp_diag_cmd(FXP_IOC_IN, 4, 7),
	FXP_DIAG_LOOPBACK_SEND = fxp_diag_cmd(FXP_IOC_IN, 12, 8),
	FXP_DIAG_RESET = fxp_diag_cmd(FXP_IOC_VOID, 0, 9),
	FXP_DIAG_PROMISC_SET = fxp_diag_cmd(FXP_IOC_IN, 4, 10),
	FXP_DIAG_PROMISC_SEND = fxp_diag_cmd(FXP_IOC_IN, 12, 11),
	FXP_DIAG_SET_DEST = fxp_diag_cmd(FXP_IOC_IN, 6, 12),
};
static_assert(FXP_DIAG_PCI_READ == 0xc0087a01);
static_assert(FXP_DIAG_REG_WRITE == 0x80087a04);
static_assert(FXP_DIAG_LOOPBACK_SEND == 0x800c7a08);
static_assert(FXP_DIAG_RESET == 0x20007a09);
static_assert(FXP_DIAG_PROMISC_SET == 0x80047a0a);
static_assert(FXP_DIAG_SET_DEST == 0x80067a0c);

// Prepares a port's block: its lock, its port and the first destination.
void fxp_diag_init(fxp_diag_state *d, mtx *lock, em_ifd *ifdp);
[[nodiscard]] int fxp_diag_set_mode(void *adapter, fxp_diag_state *d,
    const fxp_diag_callbacks *cb, int kind, int on);
[[nodiscard]] int fxp_diag_send(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb,
    int kind, const fxp_diag_send_req *rq);
[[nodiscard]] int fxp_diag_send_buf(void *adapter, fxp_diag_state *d,
    const fxp_diag_callbacks *cb, const fxp_diag_send_req *rq, bool use_dest);
// 1 when the engine took the frame (in a diagnostics mode it takes every
// frame), 0 when the port should deliver it.
int fxp_diag_recv(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, mbuf *m);
int fxp_diag_recv_locked(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb,
    mbuf *m);
[[nodiscard]] int fxp_diag_set_dest_addr(fxp_diag_state *d, const uint8_t *addr);

// What fxp_diag_ioctl answers for a command that is the device's own.
constexpr int FXP_DIAG_OWN_COMMAND = -1;
// The commands every diagnostics device serves alike (adapter lock held):
// configuration reads and writes of the PCI function dev, the two test
// modes and their trains, the test frames' destination. Their error, or
// FXP_DIAG_OWN_COMMAND for any other command.
[[nodiscard]] int fxp_diag_ioctl(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb,
    device_t dev, u_long cmd, caddr_t data);
// A port going away: the frames still held are freed (takes the lock).
void fxp_diag_drop_frames(fxp_diag_state *d);

} // namespace kernel
