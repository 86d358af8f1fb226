#pragma once
// Named pipes: FIFO vnodes carry their data over a pair of connected
// local-domain stream sockets, made at the first open and released when
// the last reader and writer have closed.
//
// Locking: the reader and writer counts change only with the vnode locked
// exclusively; fifo_mtx also covers the increments and the whole sleep and
// wake-up handshake of open, so that a waiting opener cannot miss the
// other side's wake-up.

#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct file;
struct fileops;
struct filterops;
struct socket;
struct vnode;
struct vnodeops;

// Hung from the vnode's v_fifoinfo while the FIFO is open (malloc type
// "vnodes").
struct fifo_state {
	struct socket *fi_readsock;
	struct socket *fi_writesock;
	long fi_readers;
	long fi_writers;
};
static_assert(sizeof(fifo_state) == 16);

extern mtx fifo_mtx;
// The operations file systems that store FIFO nodes fall back on.
extern vnodeops fifo_specops;
// The file operations of an open FIFO.
extern fileops fifo_ops_f;
extern filterops fiforead_filtops, fifowrite_filtops, fifo_notsup_filtops;

// Prints ", fifo with N readers and M writers" (nothing without state).
void fifo_printinfo(vnode *vp);
// Start-up: sets up fifo_mtx (tests call it once).
void fifo_init(void *);

} // namespace kernel
