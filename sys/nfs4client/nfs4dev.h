#pragma once
// The upcall device "nfs4": kernel callers queue a message and sleep; the
// one user daemon that holds the device open fetches it with one ioctl and
// answers with another, which wakes the caller.

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct thread;

inline constexpr uint32_t NFS4DEV_VERSION = 0x30174;
inline constexpr int NFS4DEV_MSGDATALEN = 352;
inline constexpr int NFS4DEV_MAXREPLY = 350;
enum : uint32_t { NFS4DEV_TYPE_IDMAP = 0, NFS4DEV_TYPE_MAX = 2 };

struct nfs4dev_msg {
	uint32_t msg_vers;
	uint32_t msg_type;
	uint32_t msg_xid;
	int32_t msg_error;
	uint32_t msg_len;
	uint8_t msg_data[NFS4DEV_MSGDATALEN];
};
static_assert(sizeof(nfs4dev_msg) == 372);
static_assert(offsetof(nfs4dev_msg, msg_len) == 16 && offsetof(nfs4dev_msg, msg_data) == 20);

// Ioctl commands: group 'C', one message each way.
inline constexpr u_long NFS4DEVIOCGET = 0x41744300;	// fetch (out)
inline constexpr u_long NFS4DEVIOCPUT = 0x81744301;	// reply (in)

// How long a caller waits for the daemon before it gives up with
// ETIMEDOUT, in seconds: a daemon that never answers cannot hold a mount.
inline constexpr int NFS4DEV_TIMEOUT = 10;

struct nfs4dev_upcall {
	nfs4dev_msg up_msg;
	void *up_rep;		// the caller's reply buffer
	size_t *up_replen;	// in: its size; out: the length received
	uint32_t up_copied;	// non-zero: answered
	int32_t up_error;	// non-zero: failed
	tailq_entry<nfs4dev_upcall> up_entry;
};

extern cdev *nfs4device;

void nfs4dev_init();
void nfs4dev_uninit();
// Kernel side: data (a kernel buffer of datalen bytes) goes up; the answer
// comes back into rep, *replen bytes at most.
[[nodiscard]] int nfs4dev_call(uint32_t type, const void *data, size_t datalen, void *rep,
    size_t *replen);
void nfs4dev_purge();

// Device entry points.
int nfs4dev_open(cdev *dev, int flags, int fmt, thread *td);
int nfs4dev_close(cdev *dev, int flags, int fmt, thread *td);
int nfs4dev_ioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
int nfs4dev_poll(cdev *dev, int events, thread *td);

} // namespace kernel
