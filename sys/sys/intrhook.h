#pragma once
// Interrupt-driven configuration hooks: drivers that finish configuring
// their devices only once interrupts run register a hook during start-up;
// start-up waits until every hook has been disestablished.

#include "sys/queue.h"

namespace kernel {

// Owned by the driver; unlocked (start-up and configuration paths only).
struct intr_config_hook {
	tailq_entry<intr_config_hook> ich_links;
	void (*ich_func)(void *arg);
	void *ich_arg;
};
static_assert(sizeof(intr_config_hook) == 16);

// 0, or 1 (with a message) for a hook that is already established. After
// start-up the hook runs at once and the call returns when all hooks are
// gone again.
int config_intrhook_establish(intr_config_hook *hook);
// Panics for a hook that is not established.
void config_intrhook_disestablish(intr_config_hook *hook);
void run_interrupt_driven_config_hooks(void *);

} // namespace kernel
