#pragma once
// System V IPC: the permission record every facility's objects carry, the
// identifier form, the flags and commands the three facilities share, and
// the permission check.

#include "sys/types.h"

namespace kernel {

struct thread;
struct ucred;

using key_t = int32_t;

// The user-visible permission record (part of every object's record).
struct ipc_perm {
	uint16_t cuid;	// creator's uid
	uint16_t cgid;	// creator's gid
	uint16_t uid;	// owner's uid
	uint16_t gid;	// owner's gid
	uint16_t mode;	// 0777 plus facility flags above them
	uint16_t seq;	// sequence number of the slot, 0 .. 0x7fff
	key_t key;
};
static_assert(sizeof(ipc_perm) == 16);
static_assert(offsetof(ipc_perm, mode) == 8);
static_assert(offsetof(ipc_perm, key) == 12);

constexpr key_t IPC_PRIVATE = 0;
// Flags of the get calls and the access asked of ipcperm.
enum : int {
	IPC_R = 0400, IPC_W = 0200, IPC_M = 010000,
	IPC_CREAT = 01000, IPC_EXCL = 02000, IPC_NOWAIT = 04000,
};
// Control commands.
enum : int { IPC_RMID = 0, IPC_SET = 1, IPC_STAT = 2, IPC_INFO = 3 };

// An identifier is (sequence << 16) | table index.
constexpr int ipcid_to_ix(int id) { return id & 0xffff; }
constexpr int ipcid_to_seq(int id) { return (id >> 16) & 0xffff; }
constexpr int ixseq_to_ipcid(int ix, const ipc_perm &perm) { return (perm.seq << 16) | ix; }

// 0, or EPERM / EACCES when the caller may not have the access asked.
[[nodiscard]] int ipcperm(thread *td, ipc_perm *perm, int mode);
// ENOSYS for a jailed caller while jails may not use System V IPC.
[[nodiscard]] int ipc_jail_check(thread *td);
// EOVERFLOW when the caller's uid or group does not fit the record's 16-bit
// fields: an object it made would be recorded as another user's.
[[nodiscard]] int ipc_perm_fits(ucred *cred);
// Fills a new object's permission record for the caller (ipc_perm_fits
// said it fits).
void ipc_perm_create(ipc_perm *perm, ucred *cred, key_t key, int mode);

} // namespace kernel
