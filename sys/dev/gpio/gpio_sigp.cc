// The daemons a board handler signals: one entry per process, newest
// first, with the events it asked for and those it has not yet read.

#include "dev/gpio/gpio_board.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"

namespace kernel {

gpio_sigp *tavrel_gpio_sigps;
gpio_sigp *gpio_kontron_sigps;

namespace {

proc *
caller(thread *td)
{
	return td != nullptr ? td->td_proc : nullptr;
}

gpio_sigp *
find(gpio_sigp *list, proc *p)
{
	for (; list != nullptr; list = list->next)
		if (list->p == p)
			return list;
	return nullptr;
}

} // namespace

void
gpio_remove_sigp(gpio_sigp **list, proc *p)
{
	for (gpio_sigp **pp = list; *pp != nullptr; pp = &(*pp)->next) {
		if ((*pp)->p == p) {
			gpio_sigp *e = *pp;
			*pp = e->next;
			free(e, M_DEVBUF);
			return;
		}
	}
}

int
gpio_common_ioctl(gpio_sigp **list, u_long cmd, caddr_t data, thread *td,
    uint32_t shared_pending)
{
	proc *p = caller(td);
	if (cmd == GPIO_REGISTER) {
		const gpio_sig_req *r = reinterpret_cast<const gpio_sig_req *>(data);
		// A signal the system does not have is refused here, never sent.
		if (r->signal == 0 || r->signal > uint32_t(SIGNO_MAX))
			return EINVAL;
		if (p == nullptr)
			return EINVAL;
		gpio_remove_sigp(list, p);
		auto *e = static_cast<gpio_sigp *>(malloc(sizeof(gpio_sigp), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		e->p = p;
		e->mask = r->mask;
		e->signal = int(r->signal);
		e->pending = 0;
		e->next = *list;
		*list = e;
		return 0;
	}
	if (cmd == GPIO_GET_EVENTS) {
		uint32_t *out = reinterpret_cast<uint32_t *>(data);
		*out = 0;
		if (gpio_sigp *e = find(*list, p)) {
			*out = (e->pending | shared_pending) & e->mask;
			e->pending = 0;
		}
		return 0;
	}
	return ENOTTY;
}

void
gpio_signal_sigp(gpio_sigp *e)
{
	mtx_lock(&e->p->p_mtx);
	psignal(e->p, e->signal);
	mtx_unlock(&e->p->p_mtx);
}

int
gpio_signal_sigps(gpio_sigp *list, uint32_t events, uint32_t pending)
{
	int sent = 0;
	for (gpio_sigp *e = list; e != nullptr; e = e->next) {
		uint32_t bits = (events | pending) & e->mask;
		if (bits == 0)
			continue;
		e->pending |= bits;
		gpio_signal_sigp(e);
		sent++;
	}
	return sent;
}

} // namespace kernel
