// The driver's part of the chip table: the adapter RAM and the interrupt
// set up once the rings exist, and undone before they go.

#include "dev/yukon/if_ykvar.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
yk_intr(void *arg)
{
	Yk2IntServiceRoutine(static_cast<yk_context *>(arg));
}

} // namespace

int
SkGeAttachIrq(yk_context *c)
{
	// Host tests have no interrupt line: they run the routine themselves.
	if (c->dev == nullptr || c->irq == nullptr)
		return 0;
	return bus_setup_intr(c->dev, c->irq, INTR_TYPE_NET | INTR_MPSAFE, yk_intr, c,
	    &c->intr_cookie);
}

void
SkGeDetachIrq(yk_context *c)
{
	if (c->intr_cookie != nullptr)
		(void)bus_teardown_intr(c->dev, c->irq, c->intr_cookie);
	c->intr_cookie = nullptr;
}

int
SkGeDrvInit(yk_context *c)
{
	if (SkGeInitAssignRamToQueues(c, c->active, c->dual) != 0)
		return ENXIO;
	if (SkGeAttachIrq(c) != 0) {
		printf("%s: could not set up interrupt\n", "fxp");
		return ENXIO;
	}
	c->state |= YK_STATE_INTR;
	return 0;
}

void
SkGeDrvUnInit(yk_context *c)
{
	if (!(c->state & YK_STATE_INTR))
		return;
	SkGeDetachIrq(c);
	c->state &= ~YK_STATE_INTR;
}

void
SkGeFreePackets(mbuf *chain)
{
	m_freem_list(chain);
}

} // namespace kernel
