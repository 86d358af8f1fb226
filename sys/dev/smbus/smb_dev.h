#pragma once
// The "smb" character device: the chassis and platform daemons reach the
// system-management bus through it. A process sets its target (bus group,
// slave address, register, flags) with ioctls and reads or writes bytes;
// each process has one handle, and one transfer at a time owns the bus.

#include "dev/smbus/bus_handles.h"
#include "dev/smbus/smb_ctlr.h"

namespace kernel {

// One process's handle: every descriptor of the process shares it.
struct smb_sc {
	uint32_t pid;		// 0: free
	uint8_t addr;		// slave address
	uint8_t flags;		// SMB_SC_* below
	uint8_t reg;		// register offset while SMB_SC_REG is set
	uint8_t group;		// bus group, SMB_NO_GROUP for none
};
static_assert(sizeof(smb_sc) == 8);
static_assert(offsetof(smb_sc, addr) == 4);
static_assert(offsetof(smb_sc, group) == 7);

enum : uint8_t {
	SMB_SC_OWNER = BUS_SC_OWNER,	// this handle owns the bus
	SMB_SC_NOWAIT = BUS_SC_NOWAIT,	// fail with EWOULDBLOCK instead of waiting
	SMB_SC_BYTE = SMB_F_BYTE,
	SMB_SC_REG = SMB_F_SHORT,	// one-shot register offset pending
	SMB_SC_QUIET = SMB_F_QUIET,
};
constexpr uint8_t SMB_NO_GROUP = 127;
constexpr int SMB_HANDLES = 20;
constexpr int SMB_BUF_SIZE = 256;

// The handle table and the one transfer buffer all handles share:
// allocated at the first open, freed at the last close.
using smb_table = bus_table<smb_sc, SMB_HANDLES, SMB_BUF_SIZE>;
extern smb_table *smb_sc_head;
// Set while a transfer owns the bus; also the channel its waiters sleep on.
extern uint32_t smb_busy;

// The ioctl commands (group 'z').
constexpr u_long SMB_IOC_NOWAIT = 0x80047a01;	// int: set or clear SMB_SC_NOWAIT
constexpr u_long SMB_IOC_ADDR = 0x80017a02;	// u8: slave address
constexpr u_long SMB_IOC_BYTE = 0x80047a03;	// int: set or clear SMB_SC_BYTE
constexpr u_long SMB_IOC_REG = 0x80047a04;	// int: register offset of the next transfer
constexpr u_long SMB_IOC_STATS = 0xc0047a05;	// int: user address of a bus_stats
constexpr u_long SMB_IOC_GROUP = 0x80017a06;	// u8: bus group
constexpr u_long SMB_IOC_QUIET = 0x80017a09;	// u8: set or clear SMB_SC_QUIET

struct cdev;
// Creates the device node, once, and returns it; each SMBus host calls it
// when it attaches.
cdev *smb_drvinit();
// Destroys the node when there is one (a host that held it detaches).
void smb_drvdone();

struct thread;
// The handle of td's process, or null.
smb_sc *smb_get_scp(thread *td);
// Takes the bus for scp: 0, EWOULDBLOCK for a non-waiting handle, or the
// sleep's error.
int smb_request_bus(smb_sc *scp);
// Gives it back: 0, or EACCES when scp does not own it.
int smb_release_bus(smb_sc *scp);

} // namespace kernel
