#pragma once
// The syncer's work list, least form: buffer objects with dirty buffers
// wait on a wheel of one-second slots. The syncer process that turns the
// wheel arrives with the syncer.

#include "sys/buf.h"
#include "sys/mutex.h"
#include "sys/queue.h"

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

} // namespace kernel
