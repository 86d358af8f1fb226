// Interrupt-driven configuration hooks.

#include "sys/intrhook.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Holds up boot until the registered hooks have finished. run_hooks_and_wait calls the hooks on
// the list in order of registration and then sleeps on the list head until it is empty;
// config_intrhook_disestablish takes a hook off and wakes that sleeper. A hook that is never
// disestablished therefore stops boot for good.
static tailq_head<intr_config_hook, &intr_config_hook::ich_links> intr_config_hook_list =
    {nullptr, &intr_config_hook_list.tqh_first};

static void
run_hooks_and_wait()
{
	// A function may disestablish its own hook: read the successor first.
	intr_config_hook *next;
	for (intr_config_hook *h = intr_config_hook_list.first(); h; h = next) {
		next = intr_config_hook_list.next(h);
		h->ich_func(h->ich_arg);
	}
	// Timeout 0 sleeps until a wakeup; several hooks may remain, so test again.
	while (!intr_config_hook_list.empty())
		(void)msleep(&intr_config_hook_list, nullptr, PCONFIG, "conifhk", 0);
}

void
run_interrupt_driven_config_hooks(void *)
{
	run_hooks_and_wait();
}
SYSINIT(intr_config_hooks, SI_SUB_INT_CONFIG_HOOKS, SI_ORDER_FIRST,
    run_interrupt_driven_config_hooks, nullptr);

int
config_intrhook_establish(intr_config_hook *hook)
{
	for (intr_config_hook *h = intr_config_hook_list.first(); h;
	    h = intr_config_hook_list.next(h)) {
		if (h == hook) {
			printf("config_intrhook_establish: establishing an already established hook.\n");
			return 1;
		}
	}
	intr_config_hook_list.insert_tail(hook);
	// After boot the caller runs the pass itself and waits here.
	if (cold == 0)
		run_hooks_and_wait();
	return 0;
}

void
config_intrhook_disestablish(intr_config_hook *hook)
{
	intr_config_hook *h;
	for (h = intr_config_hook_list.first(); h; h = intr_config_hook_list.next(h))
		if (h == hook)
			break;
	if (h == nullptr)
		panic("config_intrhook_disestablish: disestablishing an unestablished hook");
	intr_config_hook_list.remove(hook);
	wakeup(&intr_config_hook_list);
}

} // namespace kernel
