#pragma once
// System V message queues: the queue record of IPC_STAT and IPC_SET, the
// settings, and the system calls.

#include "sys/ipc.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

enum : int { MSG_NOERROR = 010000 };	// msgrcv truncates a long message
enum : uint16_t { MSG_LOCKED = 01000 };	// a sender works on the queue

struct msg;

// The user-visible queue record.
struct msqid_ds {
	ipc_perm msg_perm;
	msg *msg_first;
	msg *msg_last;
	uint32_t msg_cbytes;	// bytes queued
	uint32_t msg_qnum;	// messages queued
	uint32_t msg_qbytes;	// byte limit; 0 = slot free
	int32_t msg_lspid;
	int32_t msg_lrpid;
	int32_t msg_stime;
	int32_t msg_pad1;
	int32_t msg_rtime;
	int32_t msg_pad2;
	int32_t msg_ctime;
	int32_t msg_pad3;
	int32_t msg_pad4[4];
};
static_assert(sizeof(msqid_ds) == 84);
static_assert(offsetof(msqid_ds, msg_cbytes) == 24 && offsetof(msqid_ds, msg_lspid) == 36);
static_assert(offsetof(msqid_ds, msg_ctime) == 60);

// One message header.
struct msg {
	msg *msg_next;
	int32_t msg_type;	// at least 1
	uint16_t msg_ts;	// size in bytes
	int16_t msg_spot;	// first segment, -1 when none
	void *label;
};
static_assert(sizeof(msg) == 16);

struct msginfo_t {
	int msgmax, msgmni, msgmnb, msgtql, msgssz, msgseg;
};
extern msginfo_t msginfo;

struct msgget_args { int key; int msgflg; };
struct msgsnd_args { int msqid; user_ptr<const void> msgp; size_t msgsz; int msgflg; };
struct msgrcv_args { int msqid; user_ptr<void> msgp; size_t msgsz; long msgtyp; int msgflg; };
struct msgctl_args { int msqid; int cmd; user_ptr<msqid_ds> buf; };
struct msgsys_args { int which; int a2, a3, a4, a5, a6; };

[[nodiscard]] int msgget(thread *td, msgget_args *uap);
[[nodiscard]] int msgsnd(thread *td, msgsnd_args *uap);
[[nodiscard]] int msgrcv(thread *td, msgrcv_args *uap);
[[nodiscard]] int msgctl(thread *td, msgctl_args *uap);
[[nodiscard]] int msgsys(thread *td, msgsys_args *uap);
[[nodiscard]] int kern_msgctl(thread *td, int msqid, int cmd, msqid_ds *buf);

// Module load and unload (EBUSY while a queue is in use).
void msginit();
[[nodiscard]] int msgunload();

} // namespace kernel
