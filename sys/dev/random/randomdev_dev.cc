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
#include "machine/md_var.h"

namespace kernel {

// A sample takes a buffer from the free queue to its source's queue; the thread drains those
// queues, feeds the generator and gives the buffers back. A reseed calls back into
// random_yarrow_unblock, which marks the generator keyed and wakes sleeping readers and pollers.
// Device operations go through random_systat, filled in at module load, while kernel reads use the
// hook that random_yarrow_init installs. Set-up runs algorithm, callback, queues, thread, hooks,
// and teardown undoes them in exactly the reverse order.
MALLOC_DEFINE(M_ENTROPY, "entropy", "Entropy harvesting buffers");

void random_yarrow_write(void *buf, int count);

random_adaptor random_yarrow = {
	{}, "Software, Yarrow", 0, random_yarrow_init, random_yarrow_deinit,
	random_yarrow_block, random_yarrow_read, random_yarrow_write, random_yarrow_poll,
	random_yarrow_reseed,
};
// The Yarrow wait channel, its pollers and the seeded flag live in this copy; the template
// random_yarrow keeps its initial values.
random_adaptor random_systat;

namespace {

constexpr int DEV_NOT_HANDLED = -3;
// Enough to fill four source queues at RANDOM_FIFO_MAX: 4 * 256 = 1024. With none free a sample is
// dropped.
constexpr int EMPTYBUFFERS = 1024;
constexpr int RANDOM_BUFSIZE = 4096;

// A list linked through harvest::next, so an entry can be in one queue at a time. It has no lock
// of its own: once samples can arrive, the shared queues are changed under harvest_mtx. All zeroes
// is the empty queue.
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
			// A stale last would make the next put link behind the removed entry and leave first
			// null.
			if (first == nullptr)
				last = nullptr;
			count--;
		}
		return h;
	}
};

// Guards the free and source queues. Nothing that may sleep, such as malloc with M_WAITOK or a
// reseed, can run under it.
mtx harvest_mtx;
bool harvest_mtx_ready;
harvestqueue emptyfifo;
harvestqueue harvestfifo[ENTROPYSOURCE];
// 0 lets the thread run and -1 stops it; its address is also the sleep channel for both the thread
// and random_yarrow_deinit.
int random_kthread_control;
bool random_kthread_running;
mtx random_block_mtx;
bool random_block_mtx_ready;
// Set by the first reseed (or at once for a hardware generator): before
// it the software generator's key is a constant, so its output is never
// handed out, whatever the seeded flag has been set to.
bool random_keyed;
cdev *random_dev, *urandom_dev;

bool
random_ready()
{
	return random_systat.seeded && random_keyed;
}

void
random_kthread(void *)
{
	// The sleep lasts about a tenth of a second: hz 100 gives 10 ticks. An hz below 10 is rounded
	// up to 1 tick, since a timeout of 0 would mean no timeout.
	while (random_kthread_control == 0) {
		(void)random_kthread_pass();
		(void)tsleep(&random_kthread_control, 0, "-", hz / 10 > 0 ? hz / 10 : 1);
	}
	random_kthread_running = false;
	wakeup(&random_kthread_control);
	kthread_exit(0);
}

// What read_random calls while the software generator is installed: its
// output once it is keyed and seeded, the pre-seed pool before.
int
random_yarrow_read_kernel(void *buf, int count)
{
	if (!random_ready())
		return read_random_phony(buf, count);
	int done = 0;
	// random_yarrow_read may return only the tail of an earlier block: with 4 bytes left, a
	// request for 10 takes two rounds, 4 and then 6.
	while (done < count)
		done += random_yarrow_read(static_cast<uint8_t *>(buf) + done, count - done);
	return done;
}

int
random_read(cdev *, uio *uio, int flag)
{
	int error = 0;
	if (!random_ready() && random_systat.block != nullptr)
		error = random_systat.block(flag);
	if (error != 0)
		return error;
	auto *buf = static_cast<uint8_t *>(malloc(RANDOM_BUFSIZE, M_TEMP, M_WAITOK));
	while (uio->uio_resid > 0 && error == 0) {
		int c = uio->uio_resid < RANDOM_BUFSIZE ? uio->uio_resid : RANDOM_BUFSIZE;
		c = random_systat.read(buf, c);
		error = uiomove(buf, c, uio);
	}
	bzero(buf, RANDOM_BUFSIZE);
	free(buf, M_TEMP);
	return error;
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
		random_systat.write(buf, c);
	}
	bzero(buf, RANDOM_BUFSIZE);
	free(buf, M_TEMP);
	return error;
}

// A privileged writer closing the device forces a reseed.
int
random_close(cdev *, int flags, int, thread *td)
{
	if ((flags & FWRITE) && priv_check(td, PRIV_ROOT) == 0 &&
	    securelevel_gt(td->td_ucred, 0) == 0) {
		random_systat.reseed();
		// A Yarrow reseed has set both through its callback already; these lines cover an adaptor
		// whose reseed does not.
		random_keyed = true;
		random_systat.seeded = 1;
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
		if (random_ready() || random_systat.poll == nullptr)
			revents = events & (POLLIN | POLLRDNORM);
		else
			revents = random_systat.poll(events, td);
	}
	return revents;
}

} // namespace

cdevsw random_cdevsw = {
	.d_version = D_VERSION, .d_name = "random", .d_close = random_close,
	.d_read = random_read, .d_write = random_write, .d_ioctl = random_ioctl,
	.d_poll = random_poll
};

void
random_harvest_queues_init()
{
	if (!harvest_mtx_ready) {
		mtx_init(&harvest_mtx, "entropy harvest mutex", nullptr, MTX_SPIN);
		harvest_mtx_ready = true;
	}
	if (!random_block_mtx_ready) {
		mtx_init(&random_block_mtx, "random block", nullptr, MTX_DEF);
		random_block_mtx_ready = true;
	}
	// Runs on every call, unlike the mutex set-up, so each call must be matched by
	// random_harvest_queues_free or the free queue grows by another 1024.
	for (int i = 0; i < EMPTYBUFFERS; i++)
		emptyfifo.put(static_cast<harvest *>(malloc(sizeof(harvest), M_ENTROPY,
		    M_WAITOK | M_ZERO)));
}

void
random_harvest_queues_free()
{
	mtx_lock_spin(&harvest_mtx);
	// Entries are gathered here and freed after the unlock, because free may not be called with a
	// spin lock held.
	harvestqueue all = {};
	while (harvest *h = emptyfifo.take())
		all.put(h);
	for (harvestqueue &q : harvestfifo)
		while (harvest *h = q.take())
			all.put(h);
	mtx_unlock_spin(&harvest_mtx);
	while (harvest *h = all.take())
		free(h, M_ENTROPY);
	mtx_destroy(&harvest_mtx);
	harvest_mtx_ready = false;
	mtx_destroy(&random_block_mtx);
	random_block_mtx_ready = false;
	random_keyed = false;
}

void
random_harvest_internal(uint64_t counter, const void *entropy, u_int count, u_int bits,
    u_int frac, int source)
{
	if (source < 0 || source >= ENTROPYSOURCE)
		return;
	if (harvestfifo[source].count >= RANDOM_FIFO_MAX)
		return;	// a full queue drops without taking the lock
	mtx_spin_guard g(&harvest_mtx);
	// Checked again because another CPU may have filled the queue before the lock was taken.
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
	// Buffers are reused and random_process_event hashes the whole array, so a short sample must
	// not carry bytes of an older one.
	bzero(h->entropy, sizeof(h->entropy));
	bcopy(entropy, h->entropy, count < HARVESTSIZE ? count : HARVESTSIZE);
	harvestfifo[source].put(h);
}

int
random_harvest_queued(int source)
{
	mtx_spin_guard g(&harvest_mtx);
	return harvestfifo[source].count;
}

// n counts from 0. The entry still belongs to the queue and a later random_kthread_pass recycles
// it, so the pointer must not be kept across one.
const harvest *
random_harvest_peek(int source, int n)
{
	mtx_spin_guard g(&harvest_mtx);
	const harvest *h = harvestfifo[source].first;
	while (h != nullptr && n-- > 0)
		h = h->next;
	return h;
}

int
random_harvest_free_count()
{
	mtx_spin_guard g(&harvest_mtx);
	return emptyfifo.count;
}

int
random_kthread_pass()
{
	harvestqueue local = {};
	mtx_lock_spin(&harvest_mtx);
	for (harvestqueue &q : harvestfifo)
		while (harvest *h = q.take())
			local.put(h);
	mtx_unlock_spin(&harvest_mtx);
	// Runs unlocked because a reseed takes a sleep mutex. The list is walked rather than emptied,
	// so local.count still gives the total below.
	for (harvest *h = local.first; h != nullptr; h = h->next)
		random_process_event(h);
	int n = local.count;
	mtx_lock_spin(&harvest_mtx);
	while (harvest *h = local.take())
		emptyfifo.put(h);
	mtx_unlock_spin(&harvest_mtx);
	return n;
}

// The end of every reseed: the first one after the flag was cleared
// unblocks readers and pollers.
void
random_yarrow_unblock()
{
	random_keyed = true;
	if (!random_systat.seeded) {
		random_systat.seeded = 1;
		selwakeuppri(&random_systat.rsel, PUSER);
		wakeup(&random_systat);
	}
}

int
random_yarrow_block(int flags)
{
	int error = 0;
	mtx_lock(&random_block_mtx);
	// Tested again after each wakeup, since seeded may have been cleared meanwhile; a signal ends
	// the wait through PCATCH with msleep's error.
	while (!random_ready() && error == 0) {
		if (flags & IO_NDELAY) {
			error = EWOULDBLOCK;
			break;
		}
		printf("Entropy device is blocking.\n");
		error = msleep(&random_systat, &random_block_mtx, PUSER | PCATCH, "block", 0);
	}
	mtx_unlock(&random_block_mtx);
	return error;
}

int
random_yarrow_poll(int events, thread *td)
{
	int revents = 0;
	mtx_lock(&random_block_mtx);
	if (random_ready())
		revents = events & (POLLIN | POLLRDNORM);
	else
		selrecord(td, &random_systat.rsel);
	mtx_unlock(&random_block_mtx);
	return revents;
}

// Written data is offered 16 bytes at a time, with no entropy credited.
void
random_yarrow_write(void *buf, int count)
{
	auto *b = static_cast<const uint8_t *>(buf);
	for (int i = 0; i < count; i += HARVESTSIZE) {
		int n = count - i < HARVESTSIZE ? count - i : HARVESTSIZE;
		random_harvest_internal(rdtsc_if_present(), b + i, u_int(n), 0, 0, 0);
	}
}

void
random_yarrow_init()
{
	random_yarrow_init_alg();
	random_yarrow_reseeded = random_yarrow_unblock;
	random_harvest_queues_init();
	random_kthread_control = 0;
	random_kthread_running = true;
	proc *p;
	if (kthread_create(random_kthread, nullptr, &p, 0, 0, "yarrow") != 0)
		panic("Cannot create entropy maintenance thread.");
	// Last, because samples may arrive as soon as this is installed and need the queues ready.
	random_yarrow_init_harvester(random_harvest_internal, random_yarrow_read_kernel);
}

void
random_yarrow_deinit()
{
	random_yarrow_deinit_harvester();
	random_kthread_control = -1;
	wakeup(&random_kthread_control);
	// The queues and their locks may go only after the thread has left its loop, since a pass uses
	// both.
	while (random_kthread_running)
		(void)tsleep(&random_kthread_control, 0, "term", 0);
	random_harvest_queues_free();
	random_yarrow_reseeded = nullptr;
	random_yarrow_deinit_alg();
}

void
random_ident_hardware(random_adaptor *ra)
{
	*ra = random_nehemiah_probe() ? random_nehemiah : random_yarrow;
}

namespace {

int
random_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		random_ident_hardware(&random_systat);
		// The hardware generator was started at boot, to feed the pool.
		if (random_hardware() == nullptr || random_systat.read != random_hardware()->read)
			random_systat.init();
		// A generator other than Yarrow does not wait for a first reseed, so its output counts as
		// keyed at once.
		if (random_systat.read != random_yarrow.read)
			random_keyed = true;
		if (bootverbose)
			printf("random: <entropy source, %s>\n", random_systat.ident);
		random_dev = make_dev(&random_cdevsw, 0, 0, 0, 0666, "random");
		urandom_dev = make_dev_alias(random_dev, "urandom");
		return 0;
	case MOD_UNLOAD:
		if (random_hardware() == nullptr || random_systat.read != random_hardware()->read)
			random_systat.deinit();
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
