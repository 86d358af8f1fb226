#pragma once
// The client's I/O daemons and their tables, kept under Giant.

#include "sys/types.h"

namespace kernel {

struct nfsmount;
struct proc;

inline constexpr int NFS_MAXASYNCDAEMON = 64;

// 1 when the slot is taken by a daemon thread.
extern int nfs_asyncdaemon[NFS_MAXASYNCDAEMON];
// The daemon's process while it is idle, else null.
extern proc *nfs_iodwant[NFS_MAXASYNCDAEMON];
// The mount the daemon serves, or null.
extern nfsmount *nfs_iodmount[NFS_MAXASYNCDAEMON];
extern int nfs_numasync;
extern unsigned nfs_iodmin, nfs_iodmax, nfs_iodmaxidle;
extern int nfs_defect;

// Starts one daemon: its slot, or -1 when none can be had. Giant held.
[[nodiscard]] int nfs_nfsiodnew();
// A daemon's body; never returns.
void nfssvc_iod(void *instance);
// The daemons' end at the file system's teardown: no more are allowed,
// the idle ones are woken and the caller sleeps ("ioddie") until the last
// has left. The limit is then given back, for a later start.
void nfs_iod_uninit();

} // namespace kernel
