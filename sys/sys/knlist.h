#pragma once
// The note list that every watchable object embeds (its select record
// carries one); the services on it are in sys/event.h.

namespace kernel {

struct knote;

// A note list, embedded in every watchable object. The lock operations
// take kl_lockarg; knlist_init's defaults lock a mutex.
struct knlist {
	struct knote *kl_first;	// singly linked through kn_selnext
	void (*kl_lock)(void *);
	void (*kl_unlock)(void *);
	int (*kl_locked)(void *);
	void *kl_lockarg;
};

} // namespace kernel
