#pragma once
// The buffer cache's queues and their locks, shared by the cache core,
// the buffer daemon and the cluster code. Lock order: bqlock before
// nblock; under bqlock buffer and vnode locks are only tried.

#include "sys/buf.h"
#include "sys/mutex.h"
#include "sys/queue.h"

namespace kernel {

struct proc;

using bufqueue = tailq_head<buf, &buf::b_freelist>;
extern bufqueue bufqueues[BUFFER_QUEUES];
extern mtx bqlock;	// "buf queue lock"
extern mtx nblock;	// "needsbuffer lock"

// The buffer daemon's process, null until it has started.
extern proc *bufdaemonproc;
// Creates the running-space and daemon locks (from bufinit).
void bufdaemon_locks_init();
// Wakes the daemon when numdirtybuffers has reached the midpoint of the
// dirty marks, or at once (bd_speedup).
void bd_wakeup_midpoint();
void bd_speedup();
// Wakes the writers waiting for buffer space (needsbuffer 0x8).
void bufspacewakeup();
// Charges one block input or output (RU_INBLOCK, RU_OUBLOCK) to the
// process the current thread runs for; the idle thread has none to charge.
void count_block_io(int which);

} // namespace kernel
