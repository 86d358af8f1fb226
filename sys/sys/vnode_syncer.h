#pragma once
// The syncer's work list: buffer objects with dirty buffers wait on a
// wheel of one-second slots that the "syncer" process turns; the "vnlru"
// process keeps the vnode population near kern.maxvnodes.

#include "sys/buf.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/vnode.h"

namespace kernel {

constexpr int SYNCER_MAXDELAY = 32;
using synclist = list_head<bufobj, &bufobj::bo_synclist>;
extern synclist syncer_workitem_pending[SYNCER_MAXDELAY];
extern int syncer_delayno;
extern int syncer_worklist_len;
extern mtx sync_mtx;
extern int filedelay, dirdelay, metadelay;

void syncer_init(void *);
// Schedules bo delay seconds ahead; bo's lock held.
void vn_syncer_add_to_worklist(bufobj *bo, int delay);
// Takes bo off the wheel; bo's lock held.
void vn_syncer_remove(bufobj *bo);

// Rounds the syncer is to run at once, at most syncdelay / 2 pending;
// counted in stat_rush_requests (sync_mtx).
extern int rushjob, stat_rush_requests, syncdelay;
// Syncer vnodes on the wheel (sync_mtx).
extern int sync_vnode_count;
// Asks the syncer to hurry: 1 when a rush was granted.
int speedup_syncer();

// Syncer states.
enum : int { SYNCER_RUNNING = 0, SYNCER_SHUTTING_DOWN = 1, SYNCER_FINAL_DELAY = 2 };
// Quick rounds, a quarter second each, after the wheel has emptied at shutdown.
constexpr int SYNCER_SHUTDOWN_SPEEDUP = 4;
extern int syncer_maxdelay;
extern int syncer_state;
extern vnodeops sync_vnodeops;
struct proc;
struct thread;
struct mount;
struct vnodeops;
extern proc *updateproc;
extern proc *vnlruproc;
extern int vnlru_nowhere;
// Creates mp's syncer vnode and puts it on the wheel, spread over it.
[[nodiscard]] int vfs_allocate_syncvnode(mount *mp);
// Flushes one object of the wheel (sync_mtx held): 1 when it must wait.
int sync_vnode(bufobj *bo, thread *td);
// The body of the "syncer" process, and its shutdown hook.
void sched_sync(void *);
void syncer_shutdown(void *arg, int howto);
// The body of the "vnlru" process; a reclaim pass over one mount's
// vnodes (returns the count reclaimed); a try to recycle one held vnode:
// 0, EWOULDBLOCK or EBUSY.
void vnlru_proc(void *);
int vlrureclaim(mount *mp);
[[nodiscard]] int vtryrecycle(vnode *vp);
// Recycles up to count vnodes from the free-list head (its mutex held).
void vnlru_free(int count);
// Set by allocators waiting for the recycler, which they sleep on.
extern int vnlruproc_sig;
// The mount's vnode list as a tail queue over its head fields.
using mnt_vnode_list = tailq_head<vnode, &vnode::v_mntlink>;
mnt_vnode_list *mntlist(mount *mp);

} // namespace kernel
