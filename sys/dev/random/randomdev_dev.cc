// The "random" device (alias "urandom") over the Yarrow generator, the
// harvest queues that take samples from any context without sleeping, and
// the "yarrow" thread that feeds them to the generator.

#include "dev/random/randomdev.h"
#include "dev/random/yarrow.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "machine/cpufunc.h"

namespace kernel {

MALLOC_DEFINE(M_ENTROPY, "entropy", "Entropy harvesting buffers");

namespace {

constexpr int DEV_NOT_HANDLED = -3;
constexpr int EMPTYBUFFERS = 1024;
constexpr int RANDOM_FIFO_MAX = 256;
constexpr int RANDOM_BUFSIZE = 4096;

struct harvestqueue {
	int count;
	harvest *first, *last;
	void put(harvest *h)
	{
		h->next = nullptr;
		if (last != nullptr)
			last->next = h;
		else
			first = h;
		last = h;
		count++;
	}
	harvest *take()
	{
		harvest *h = first;
		if (h != nullptr) {
			first = h->next;
			if (first == nullptr)
				last = nullptr;
			count--;
		}
		return h;
	}
};

mtx harvest_mtx;
harvestqueue emptyfifo;
harvestqueue harvestfifo[ENTROPYSOURCE];
int random_kthread_control;
selinfo random_rsel;
mtx random_block_mtx;
cdev *random_dev, *urandom_dev;

void
random_harvest_internal(uint64_t counter, const void *entropy, u_int count, u_int bits,
    u_int frac, int source)
{
	if (source < 0 || source >= ENTROPYSOURCE)
		return;
	if (harvestfifo[source].count >= RANDOM_FIFO_MAX)
		return;	// a full queue drops without taking the lock
	mtx_spin_guard g(&harvest_mtx);
	if (harvestfifo[source].count >= RANDOM_FIFO_MAX)
		return;
	harvest *h = emptyfifo.take();
	if (h == nullptr)
		return;
	h->somecounter = counter;
	h->size = int(count);
	h->bits = int(bits);
	h->frac = int(frac);
	h->source = source;
	bzero(h->entropy, sizeof(h->entropy));
	bcopy(entropy, h->entropy, count < HARVESTSIZE ? count : HARVESTSIZE);
	harvestfifo[source].put(h);
}

void
random_kthread(void *)
{
	while (random_kthread_control == 0) {
		harvestqueue local = {};
		mtx_lock_spin(&harvest_mtx);
		for (harvestqueue &q : harvestfifo)
			while (harvest *h = q.take())
				local.put(h);
		mtx_unlock_spin(&harvest_mtx);
		for (harvest *h = local.first; h != nullptr; h = h->next)
			random_process_event(h);
		mtx_lock_spin(&harvest_mtx);
		while (harvest *h = local.take())
			emptyfifo.put(h);
		mtx_unlock_spin(&harvest_mtx);
		(void)tsleep(&random_kthread_control, 0, "-", hz / 10 > 0 ? hz / 10 : 1);
	}
	random_kthread_control = 0;
	wakeup(&random_kthread_control);
	kthread_exit(0);
}

// The end of every reseed: the first one unblocks readers and pollers.
void
random_yarrow_unblock()
{
	if (!random_generator_seeded) {
		random_generator_seeded = 1;
		selwakeuppri(&random_rsel, PUSER);
		wakeup(&random_generator_seeded);
	}
}

int
random_yarrow_block(int flags)
{
	int error = 0;
	mtx_lock(&random_block_mtx);
	while (!random_generator_seeded && error == 0) {
		if (flags & IO_NDELAY) {
			error = EWOULDBLOCK;
			break;
		}
		printf("Entropy device is blocking.\n");
		error = msleep(&random_generator_seeded, &random_block_mtx, PUSER | PCATCH,
		    "block", 0);
	}
	mtx_unlock(&random_block_mtx);
	return error;
}

int
random_read(cdev *, uio *uio, int flag)
{
	int error = 0;
	if (!random_generator_seeded)
		error = random_yarrow_block(flag);
	if (error != 0)
		return error;
	auto *buf = static_cast<uint8_t *>(malloc(RANDOM_BUFSIZE, M_TEMP, M_WAITOK));
	while (uio->uio_resid > 0 && error == 0) {
		int c = uio->uio_resid < RANDOM_BUFSIZE ? uio->uio_resid : RANDOM_BUFSIZE;
		c = random_yarrow_read(buf, c);
		error = uiomove(buf, c, uio);
	}
	bzero(buf, RANDOM_BUFSIZE);
	free(buf, M_TEMP);
	return error;
}

// Written data is offered 16 bytes at a time, with no entropy credited.
void
random_yarrow_write(const uint8_t *buf, int count)
{
	for (int i = 0; i < count; i += HARVESTSIZE) {
		int n = count - i < HARVESTSIZE ? count - i : HARVESTSIZE;
		random_harvest_internal(rdtsc(), buf + i, u_int(n), 0, 0, 0);
	}
}

int
random_write(cdev *, uio *uio, int)
{
	int error = 0;
	auto *buf = static_cast<uint8_t *>(malloc(RANDOM_BUFSIZE, M_TEMP, M_WAITOK));
	while (uio->uio_resid > 0) {
		int c = uio->uio_resid < RANDOM_BUFSIZE ? uio->uio_resid : RANDOM_BUFSIZE;
		error = uiomove(buf, c, uio);
		if (error != 0)
			break;
		random_yarrow_write(buf, c);
	}
	free(buf, M_TEMP);
	return error;
}

// A privileged writer closing the device forces a reseed.
int
random_close(cdev *, int flags, int, thread *td)
{
	if ((flags & FWRITE) && priv_check(td, PRIV_ROOT) == 0 &&
	    securelevel_gt(td->td_ucred, 0) == 0) {
		random_yarrow_reseed();
		random_yarrow_unblock();
	}
	return 0;
}

int
random_ioctl(cdev *, u_long cmd, caddr_t, int, thread *)
{
	if (cmd == FIOASYNC || cmd == FIONBIO)
		return 0;
	return DEV_NOT_HANDLED;
}

int
random_poll(cdev *, int events, thread *td)
{
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		mtx_lock(&random_block_mtx);
		if (random_generator_seeded)
			revents = events & (POLLIN | POLLRDNORM);
		else
			selrecord(td, &random_rsel);
		mtx_unlock(&random_block_mtx);
	}
	return revents;
}

cdevsw random_cdevsw = [] {
	cdevsw c{};
	c.d_version = D_VERSION;
	c.d_name = "random";
	c.d_close = random_close;
	c.d_read = random_read;
	c.d_write = random_write;
	c.d_ioctl = random_ioctl;
	c.d_poll = random_poll;
	return c;
}();

void
random_yarrow_init()
{
	random_yarrow_init_alg();
	random_yarrow_reseeded = random_yarrow_unblock;
	mtx_init(&harvest_mtx, "entropy harvest mutex", nullptr, MTX_SPIN);
	mtx_init(&random_block_mtx, "random block", nullptr, MTX_DEF);
	for (int i = 0; i < EMPTYBUFFERS; i++)
		emptyfifo.put(static_cast<harvest *>(malloc(sizeof(harvest), M_ENTROPY,
		    M_WAITOK | M_ZERO)));
	proc *p;
	if (kthread_create(random_kthread, nullptr, &p, 0, 0, "yarrow") != 0)
		panic("Cannot create entropy maintenance thread.");
	random_reap_func = random_harvest_internal;
}

int
random_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		random_yarrow_init();
		if (bootverbose)
			printf("random: <entropy source, %s>\n", "Software, Yarrow");
		random_dev = make_dev(&random_cdevsw, 0, 0, 0, 0666, "random");
		urandom_dev = make_dev_alias(random_dev, "urandom");
		return 0;
	case MOD_UNLOAD:
		random_reap_func = nullptr;
		random_kthread_control = -1;
		while (random_kthread_control != 0)
			(void)tsleep(&random_kthread_control, 0, "term", 0);
		destroy_dev(random_dev);
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t random_mod = {"random", random_modevent, nullptr};

} // namespace

DECLARE_MODULE(random, random_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
