#pragma once
// Turnstiles: the queue of threads blocked on one contested lock, with
// priority propagation to the owner. Every thread brings its own turnstile
// when it blocks, so none is allocated on the blocking path.
//
// Guarded by: the chain lock for the chain lists, free lists and pending
// queue; td_contested_lock for blocked queues, contested lists and owners.

#include "sys/proc.h"
#include "sys/queue.h"

namespace kernel {

struct turnstile {
	tailq_head<thread, &thread::td_lockq> ts_blocked;
	tailq_head<thread, &thread::td_lockq> ts_pending;
	list_entry<turnstile> ts_hash;	// in its chain, or in a free list
	list_entry<turnstile> ts_link;	// in the owner's contested list
	list_head<turnstile, &turnstile::ts_hash> ts_free;
	lock_object *ts_lockobj;
	thread *ts_owner;
};

void init_turnstiles();
void init_turnstile0(void *);
turnstile *turnstile_alloc();
void turnstile_free(turnstile *ts);
void turnstile_lock(lock_object *lock);
void turnstile_release(lock_object *lock);
turnstile *turnstile_lookup(lock_object *lock);
void turnstile_wait(lock_object *lock, thread *owner);
void turnstile_broadcast(turnstile *ts);
int turnstile_signal(turnstile *ts);
void turnstile_unpend(turnstile *ts);
void turnstile_claim(lock_object *lock);
thread *turnstile_head(turnstile *ts);
int turnstile_empty(turnstile *ts);
void turnstile_adjust(thread *td, u_char oldpri);
void turnstile_setowner(turnstile *ts, thread *owner);
void propagate_priority(thread *td);

} // namespace kernel
