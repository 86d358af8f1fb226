// The one-second interface timer: media modules put countdown timers on
// one list, and the timer calls each callback when its countdown runs out.

#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

iftimer *iftimer_list;
uint32_t if_slowtimo_ticks;
static callout if_slowtimo_ch;

void
iftimer_add(iftimer *t)
{
	t->it_next = iftimer_list;
	iftimer_list = t;
}

void
iftimer_remove(iftimer *t)
{
	iftimer **p = &iftimer_list;
	while (*p != nullptr && *p != t)
		p = &(*p)->it_next;
	if (*p == nullptr)
		panic("iftimer_remove not on list");
	*p = t->it_next;
	t->it_next = nullptr;
	t->it_timer = 0;
}

void
if_slowtimo_tick()
{
	if_slowtimo_ticks++;
	for (iftimer *t = iftimer_list; t != nullptr;) {
		// A callback may take its own timer off the list.
		iftimer *next = t->it_next;
		if (t->it_timer != 0 && --t->it_timer == 0 && t->it_func != nullptr) {
			if (ifd *d = ifd_by_index(t->it_ifdindex))
				t->it_func(d);
		}
		t = next;
	}
}

static void
if_slowtimo(void *)
{
	if_slowtimo_tick();
	(void)callout_reset(&if_slowtimo_ch, hz, if_slowtimo, nullptr);
}

void
if_slowtimo_start()
{
	callout_init(&if_slowtimo_ch, 0);
	(void)callout_reset(&if_slowtimo_ch, hz, if_slowtimo, nullptr);
}

} // namespace kernel
