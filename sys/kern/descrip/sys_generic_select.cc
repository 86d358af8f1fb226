// select and poll: scan the descriptors through their poll operations and
// sleep on the "select" channel until a recorded object wakes the thread,
// a collision wakes every selecting thread, or the time-out passes.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/selinfo.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"

namespace kernel {

// Implements select and poll on one shared wait loop. Each call copies its descriptor list into a
// kernel buffer, on the stack when it is small, turns the time-out into an absolute deadline and
// runs select_loop with its own scan function. An object that is not ready records the thread
// during the scan, and its later wake-up clears TDF_SELECT or raises nselcoll. The loop checks
// both under sellock before it sleeps, so a wake-up between scan and sleep is not lost. Results
// are copied out only when the loop ends without error.
MALLOC_DEFINE(M_SELECT, "select", "select() buffer");
MALLOC_DECLARE(M_TEMP);

namespace {

constexpr int NFDBITS = 32;
constexpr int32_t DAY = 86400;

// The time-out is kept as a point in uptime, so repeated sleeps after wake-ups do not stretch the
// total wait.
struct deadline {
	bool set = false;
	timeval at = {};

	// A null tv leaves set false, which means no limit. A zero time-out gives a deadline of now,
	// so the first ticks call returns -1 and the loop ends after one scan.
	int arm(timeval *tv)
	{
		if (tv == nullptr)
			return 0;
		if (int error = itimerfix(tv))
			return error;
		getmicrouptime(&at);
		at.tv_sec += tv->tv_sec;
		at.tv_usec += tv->tv_usec;
		// One carry is enough, as both parts are below a million: 5 s 700000 plus 0 s 600000
		// becomes 6 s 300000.
		if (at.tv_usec >= 1000000) {
			at.tv_sec++;
			at.tv_usec -= 1000000;
		}
		set = true;
		return 0;
	}
	// Ticks to sleep: 0 without a deadline, -1 once it has passed.
	int ticks() const
	{
		if (!set)
			return 0;
		timeval now;
		getmicrouptime(&now);
		if (now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_usec >= at.tv_usec))
			return -1;
		timeval left = {at.tv_sec - now.tv_sec, at.tv_usec - now.tv_usec};
		// Borrows a second: from 5 s 700000 to 6 s 300000 the difference is first 1 s -400000,
		// then 0 s 600000.
		if (left.tv_usec < 0) {
			left.tv_sec--;
			left.tv_usec += 1000000;
		}
		if (left.tv_sec > DAY)
			return DAY * hz;
		return tvtohz(&left);
	}
};

// The scan-and-sleep loop shared by select and poll.
template <typename Scan>
int
select_loop(thread *td, const deadline &dl, Scan scan)
{
	int error = 0;
	// Called without sellock, which clear_selinfo_list takes itself; the same holds for the call
	// after the loop.
	clear_selinfo_list(td);
	mtx_lock(&sellock);
	for (;;) {
		// The count is sampled and the flag set before sellock is released. doselwakeup changes
		// both under that lock, so a wake-up during the scan shows in the test below.
		u_int ncoll = nselcoll;
		mtx_lock_spin(&sched_lock);
		td->td_flags |= TDF_SELECT;
		mtx_unlock_spin(&sched_lock);
		// Released for the scan because the poll operations take sellock through selrecord.
		mtx_unlock(&sellock);
		int found = 0;
		error = scan(&found);
		mtx_lock(&sellock);
		if (error || found)
			break;
		// Tested before the race check, so a steady stream of wake-ups cannot keep the loop going
		// past its deadline.
		int timo = dl.ticks();
		if (timo < 0)
			break;
		// A wake-up raced with the scan: scan again.
		if (!(td->td_flags & TDF_SELECT) || nselcoll != ncoll)
			continue;
		error = timo > 0 ? cv_timedwait_sig(&selwait, &sellock, timo) :
		    cv_wait_sig(&selwait, &sellock);
		// A wake-up only says that something changed; the next scan finds out what.
		if (error == 0)
			continue;
		break;
	}
	mtx_unlock(&sellock);
	// Records still naming this thread must go, or a later wake-up would act on a thread that has
	// stopped selecting.
	clear_selinfo_list(td);
	mtx_lock_spin(&sched_lock);
	td->td_flags &= ~TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
	if (error == ERESTART)
		error = EINTR;
	if (error == EWOULDBLOCK)
		error = 0;
	return error;
}

// Only sets bits in obits, so the caller must clear them first. A descriptor ready in two sets
// counts twice.
int
selscan(thread *td, uint32_t **ibits, uint32_t **obits, int nfd, int *found)
{
	static const int flag[3] = {POLLRDNORM, POLLWRNORM, POLLRDBAND};
	filedesc *fdp = td->td_proc->p_fd;
	int n = 0;
	FILEDESC_LOCK(fdp);
	for (int msk = 0; msk < 3; msk++) {
		if (ibits[msk] == nullptr)
			continue;
		for (int i = 0; i < nfd; i += NFDBITS) {
			uint32_t bits = ibits[msk][i / NFDBITS];
			while (bits != 0) {
				int j = __builtin_ctz(bits);
				// Drops the lowest set bit, so binary 1010 yields 1 and then 3.
				bits &= bits - 1;
				int fd = i + j;
				// Bits come in rising order, so the first one at or past nfd ends the word: with
				// nfd 35, bit 3 of the second word stops it.
				if (fd >= nfd)
					break;
				file *fp;
				// One closed descriptor fails the whole select, whereas pollscan marks just that
				// entry.
				if (fd >= fdp->fd_nfiles || (fp = fdp->fd_ofiles[fd]) == nullptr) {
					FILEDESC_UNLOCK(fdp);
					return EBADF;
				}
				if (fo_poll(fp, flag[msk], td->td_ucred, td)) {
					obits[msk][fd / NFDBITS] |= 1u << (fd % NFDBITS);
					n++;
				}
			}
		}
	}
	FILEDESC_UNLOCK(fdp);
	*found = n;
	return 0;
}

int
pollscan(thread *td, pollfd *fds, u_int nfd, int *found)
{
	filedesc *fdp = td->td_proc->p_fd;
	int n = 0;
	FILEDESC_LOCK(fdp);
	for (u_int i = 0; i < nfd; i++, fds++) {
		if (fds->fd >= fdp->fd_nfiles) {
			fds->revents = POLLNVAL;
			// An invalid entry counts as found, so poll returns at once and does not sleep on it.
			n++;
		} else if (fds->fd < 0) {
			fds->revents = 0;
		} else if (file *fp = fdp->fd_ofiles[fds->fd]; fp == nullptr) {
			fds->revents = POLLNVAL;
			n++;
		} else {
			fds->revents = short(fo_poll(fp, fds->events, td->td_ucred, td));
			if (fds->revents != 0)
				n++;
		}
	}
	FILEDESC_UNLOCK(fdp);
	*found = n;
	return 0;
}

} // namespace

int
kern_select(thread *td, int nd, void *in, void *ou, void *ex, timeval *tvp)
{
	if (nd < 0)
		return EINVAL;
	filedesc *fdp = td->td_proc->p_fd;
	if (fdp == nullptr)
		return EBADF;
	FILEDESC_LOCK_FAST(fdp);
	if (nd > fdp->fd_nfiles)
		nd = fdp->fd_nfiles;
	FILEDESC_UNLOCK_FAST(fdp);

	void *sets[3] = {in, ou, ex};
	int nbufbytes = 0;
	// Each set given needs an input and an output half. For nd 100 a half is 4 words or 16 bytes,
	// so three sets take 96 bytes and fit the stack buffer.
	for (void *s : sets)
		if (s != nullptr)
			nbufbytes += 2 * ((nd + NFDBITS - 1) / NFDBITS) * int(sizeof(uint32_t));
	int ni = ((nd + NFDBITS - 1) / NFDBITS) * int(sizeof(uint32_t));
	uint32_t s_selbits[256 / sizeof(uint32_t)];
	uint32_t *selbits = s_selbits;
	if (nbufbytes > int(sizeof(s_selbits)))
		selbits = static_cast<uint32_t *>(malloc(nbufbytes, M_SELECT, M_WAITOK));
	// Output halves first, then the input halves.
	uint32_t *ibits[3] = {}, *obits[3] = {};
	char *sbp = reinterpret_cast<char *>(selbits);
	for (int k = 0; k < 3; k++) {
		if (sets[k] == nullptr)
			continue;
		obits[k] = reinterpret_cast<uint32_t *>(sbp);
		sbp += ni;
	}
	int error = 0;
	for (int k = 0; k < 3; k++) {
		if (sets[k] == nullptr)
			continue;
		ibits[k] = reinterpret_cast<uint32_t *>(sbp);
		sbp += ni;
		if (error == 0)
			error = copyin(user_ptr<const void>::from_raw(sets[k]), ibits[k], ni);
		bzero(obits[k], ni);
	}
	deadline dl;
	if (error == 0)
		error = dl.arm(tvp);
	if (error == 0)
		error = select_loop(td, dl, [&](int *found) {
			return selscan(td, ibits, obits, nd, found);
		});
	if (error == 0) {
		int n = 0;
		for (int k = 0; k < 3; k++)
			if (obits[k] != nullptr)
				for (int w = 0; w < ni / 4; w++)
					n += __builtin_popcount(obits[k][w]);
		// Counted from the output sets; after a time-out they are all clear, and the user gets 0
		// and empty sets.
		td->td_retval[0] = n;
		for (int k = 0; k < 3 && error == 0; k++)
			if (sets[k] != nullptr)
				error = copyout(obits[k], user_ptr<void>::from_raw(sets[k]), ni);
	}
	if (selbits != s_selbits)
		free(selbits, M_SELECT);
	return error;
}

int
select(thread *td, select_args *uap)
{
	timeval tv, *tvp = nullptr;
	if (uap->tv != nullptr) {
		if (int error = copyin(uap->tv, &tv, sizeof(tv)))
			return error;
		tvp = &tv;
	}
	return kern_select(td, uap->nd, uap->in.raw(), uap->ou.raw(), uap->ex.raw(), tvp);
}

int
poll(thread *td, poll_args *uap)
{
	u_int nfds = uap->nfds;
	proc *p = td->td_proc;
	if (p->p_fd == nullptr)
		return EBADF;
	// Any process may poll at least 1024 entries.
	mtx_lock(&p->p_mtx);
	rlim_t soft = p->p_limit != nullptr ? lim_cur(p, RLIMIT_NOFILE) : maxfilesperproc;
	mtx_unlock(&p->p_mtx);
	// Bounded before the allocation below.
	if (uint64_t(nfds) > uint64_t(soft) && nfds > 1024)
		return EINVAL;
	pollfd smallbits[32];
	pollfd *bits = smallbits;
	size_t ni = nfds * sizeof(pollfd);
	if (nfds > 32)
		bits = static_cast<pollfd *>(malloc(ni, M_TEMP, M_WAITOK));
	int error = copyin(uap->fds, bits, ni);
	deadline dl;
	if (error == 0 && uap->timeout != INFTIM) {
		// Milliseconds split into seconds and microseconds: 1500 becomes 1 s 500000. INFTIM skips
		// this and leaves the deadline unset.
		timeval tv = {uap->timeout / 1000, (uap->timeout % 1000) * 1000};
		error = dl.arm(&tv);
	}
	int found = 0;
	if (error == 0)
		error = select_loop(td, dl, [&](int *f) {
			int e = pollscan(td, bits, nfds, f);
			found = *f;
			return e;
		});
	if (error == 0) {
		td->td_retval[0] = found;
		error = copyout(bits, uap->fds, ni);
	}
	if (bits != smallbits)
		free(bits, M_TEMP);
	return error;
}

int
openwlt_poll(thread *td, poll_args *uap)
{
	return poll(td, uap);
}

} // namespace kernel
