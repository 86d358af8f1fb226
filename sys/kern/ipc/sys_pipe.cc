// Pipes: creation, buffers, the endpoint lock, read, write and close.
// The direct-write path is in sys_pipe_direct.cc, the control operations
// and event filters in sys_pipe_ops.cc.

#include "sys/pipe.h"

#include "sys/errno.h"
#include "sys/param.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/signal.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "vm/uma.h"
#include "vm/vm_kern.h"
#include "machine/atomic.h"

namespace kernel {

int amountpipes;
int amountpipekva;
int pipefragretry;
int pipeallocfail;
int piperesizefail;
int piperesizeallowed = 1;

SYSCTL_DECL(_kern_ipc);

SYSCTL_LONG(_kern_ipc, OID_AUTO, maxpipekva, CTLFLAG_RD | CTLFLAG_TUN, &maxpipekva, 0,
    "Pipe KVA limit");
SYSCTL_INT(_kern_ipc, OID_AUTO, pipes, CTLFLAG_RD, &amountpipes, 0, "Current # of pipes");
SYSCTL_INT(_kern_ipc, OID_AUTO, pipekva, CTLFLAG_RD, &amountpipekva, 0, "Pipe KVA usage");
SYSCTL_INT(_kern_ipc, OID_AUTO, pipefragretry, CTLFLAG_RD, &pipefragretry, 0,
    "Pipe allocation retries due to fragmentation");
SYSCTL_INT(_kern_ipc, OID_AUTO, pipeallocfail, CTLFLAG_RD, &pipeallocfail, 0,
    "Pipe allocation failures");
SYSCTL_INT(_kern_ipc, OID_AUTO, piperesizefail, CTLFLAG_RD, &piperesizefail, 0,
    "Pipe resize failures");
SYSCTL_INT(_kern_ipc, OID_AUTO, piperesizeallowed, CTLFLAG_RW, &piperesizeallowed, 0,
    "Pipe resizing allowed");

namespace {

uma_zone_t pipe_zone;

// The counters are shared by every pair, so not under any pair's mutex.
void
count_add(int *counter, int v)
{
	atomic_add_int(reinterpret_cast<volatile u_int *>(counter), u_int(v));
}

caddr_t
pipe_map_alloc(u_int size)
{
	if (pipe_map == nullptr)
		return nullptr;
	return reinterpret_cast<caddr_t>(kmem_alloc(pipe_map, size));
}

void
pipe_map_free(caddr_t addr, u_int size)
{
	kmem_free(pipe_map, vm_offset_t(addr), size);
}

int
pipe_zone_ctor(void *mem, int, void *, int)
{
	auto *pp = static_cast<pipepair *>(mem);
	pipe_end *ends[2] = {&pp->pp_rpipe, &pp->pp_wpipe};
	for (pipe_end *p : ends) {
		*p = pipe_end{};	// the pair's mutex is the zone init's and stays
		getnanotime(&p->pipe_ctime);
		p->pipe_atime = p->pipe_mtime = p->pipe_ctime;
		p->pipe_pair = pp;
		p->pipe_present = 1;
	}
	pp->pp_rpipe.pipe_peer = &pp->pp_wpipe;
	pp->pp_wpipe.pipe_peer = &pp->pp_rpipe;
	pp->pp_label = 0;
	count_add(&amountpipes, 2);
	return 0;
}

void
pipe_zone_dtor(void *, int, void *)
{
	count_add(&amountpipes, -(2));
}

int
pipe_zone_init(void *mem, int, int)
{
	auto *pp = static_cast<pipepair *>(mem);
	pp->pp_mtx = mtx{};
	mtx_init(&pp->pp_mtx, "pipe mutex", nullptr, MTX_DEF | MTX_RECURSE);
	return 0;
}

void
pipe_zone_fini(void *mem, int)
{
	mtx_destroy(&static_cast<pipepair *>(mem)->pp_mtx);
}

void pipeclose(pipe_end *cpipe);

// Shrinks or grows cpipe's buffer with the mutex dropped.
void
pipe_resize_unlocked(pipe_end *cpipe, int size)
{
	mtx_unlock(PIPE_MTX(cpipe));
	(void)pipespace_new(cpipe, size);
	mtx_lock(PIPE_MTX(cpipe));
}

bool
pipe_kva_tight()
{
	return amountpipekva > 3 * maxpipekva / 4;
}

bool
pipe_should_shrink(pipe_end *p)
{
	return pipe_kva_tight() && p->pipe_buffer.size > SMALL_PIPE_SIZE &&
	    p->pipe_buffer.cnt <= SMALL_PIPE_SIZE && piperesizeallowed == 1;
}

} // namespace

pipe_kva_ops pipe_kva = {pipe_map_alloc, pipe_map_free};

void
pipeinit(void *)
{
	pipe_zone = uma_zcreate("PIPE", sizeof(pipepair), pipe_zone_ctor, pipe_zone_dtor,
	    pipe_zone_init, pipe_zone_fini, UMA_ALIGN_PTR, 0);
}
SYSINIT(pipeinit, SI_SUB_VFS, SI_ORDER_ANY, pipeinit, nullptr);

namespace {

void
pipe_free_kmem(pipe_end *cpipe)
{
	if (cpipe->pipe_buffer.buffer != nullptr) {
		count_add(&amountpipekva, -(int(cpipe->pipe_buffer.size)));
		pipe_kva.free(cpipe->pipe_buffer.buffer, cpipe->pipe_buffer.size);
		cpipe->pipe_buffer.buffer = nullptr;
	}
	cpipe->pipe_map.cnt = 0;
	cpipe->pipe_map.pos = 0;
	cpipe->pipe_map.npages = 0;
}

} // namespace

int
pipespace_new(pipe_end *cpipe, int size)
{
	static timeval lastfail;
	static const timeval onesec = {1, 0};
	pipebuf &b = cpipe->pipe_buffer;
	if (size < int(b.cnt))
		size = int(b.cnt);
	size = int(round_page(u_int(size)));
	caddr_t buffer;
	for (;;) {
		buffer = pipe_kva.alloc(u_int(size));
		if (buffer != nullptr)
			break;
		if (b.buffer == nullptr && size > int(SMALL_PIPE_SIZE)) {
			count_add(&pipefragretry, 1);
			size = SMALL_PIPE_SIZE;
			continue;
		}
		if (b.buffer == nullptr) {
			count_add(&pipeallocfail, 1);
			if (ratecheck(&lastfail, &onesec))
				printf("kern.ipc.maxpipekva exceeded; see tuning(7)\n");
		} else {
			count_add(&piperesizefail, 1);
		}
		return ENOMEM;
	}
	u_int cnt = b.cnt;
	if (cnt > 0) {
		if (b.in > b.out) {
			bcopy(b.buffer + b.out, buffer, cnt);
		} else {
			u_int first = b.size - b.out;
			bcopy(b.buffer + b.out, buffer, first);
			if (cnt > first)
				bcopy(b.buffer, buffer + first, cnt - first);
		}
	}
	pipe_free_kmem(cpipe);
	b.buffer = buffer;
	b.size = u_int(size);
	b.in = cnt;
	b.out = 0;
	b.cnt = cnt;
	count_add(&amountpipekva, size);
	return 0;
}

int
pipespace(pipe_end *cpipe, int size)
{
	return pipespace_new(cpipe, size);
}

// Sets an endpoint up; with backing it gets its first buffer, a small one
// once half of kern.ipc.maxpipekva is in use.
int
pipe_create(pipe_end *cpipe, bool backing)
{
	if (!backing)
		return 0;
	return pipespace_new(cpipe,
	    amountpipekva > maxpipekva / 2 ? int(SMALL_PIPE_SIZE) : int(PIPE_SIZE));
}

int
pipelock(pipe_end *cpipe, int catch_signals)
{
	while (cpipe->pipe_state & PIPE_LOCKFL) {
		cpipe->pipe_state |= PIPE_LWANT;
		int error = msleep(cpipe, PIPE_MTX(cpipe), catch_signals ? (PPIPE | PCATCH) : PPIPE,
		    "pipelk", 0);
		if (error != 0)
			return error;
	}
	cpipe->pipe_state |= PIPE_LOCKFL;
	return 0;
}

void
pipeunlock(pipe_end *cpipe)
{
	cpipe->pipe_state &= ~PIPE_LOCKFL;
	if (cpipe->pipe_state & PIPE_LWANT) {
		cpipe->pipe_state &= ~PIPE_LWANT;
		wakeup(cpipe);
	}
}

void
pipeselwakeup(pipe_end *cpipe)
{
	if (cpipe->pipe_state & PIPE_SEL) {
		cpipe->pipe_state &= ~PIPE_SEL;
		selwakeuppri(&cpipe->pipe_sel, PSOCK);
	}
	if ((cpipe->pipe_state & PIPE_ASYNC) && cpipe->pipe_sigio != nullptr)
		pgsigio(&cpipe->pipe_sigio, SIGNO_IO, 0);
	knote(&cpipe->pipe_sel.si_note, 0, 1);
}

namespace {

void
pipe_knlist_lock(void *arg)
{
	mtx_lock(static_cast<mtx *>(arg));
}

void
pipe_knlist_unlock(void *arg)
{
	mtx_unlock(static_cast<mtx *>(arg));
}

int
pipe_knlist_locked(void *arg)
{
	return mtx_owned(static_cast<mtx *>(arg));
}

void
pipe_setup_file(file *fp, pipe_end *p)
{
	mtx_lock(fp->f_mtxp);
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_PIPE;
	fp->f_data = p;
	fp->f_ops = &pipeops;
	mtx_unlock(fp->f_mtxp);
}

} // namespace

int
kern_pipe(thread *td, int fildes[2])
{
	filedesc *fdp = td->td_proc->p_fd;
	auto *pp = static_cast<pipepair *>(uma_zalloc(pipe_zone, M_WAITOK));
	pipe_end *rpipe = &pp->pp_rpipe, *wpipe = &pp->pp_wpipe;
	pipe_end *ends[2] = {rpipe, wpipe};
	for (pipe_end *p : ends)
		knlist_init(&p->pipe_sel.si_note, PIPE_MTX(p), pipe_knlist_lock,
		    pipe_knlist_unlock, pipe_knlist_locked);
	int error = pipe_create(rpipe, true);
	if (error != 0) {
		pipeclose(rpipe);
		pipeclose(wpipe);
		return error;
	}
	rpipe->pipe_state |= PIPE_DIRECTOK;
	wpipe->pipe_state |= PIPE_DIRECTOK;

	file *rf, *wf;
	int fd;
	error = falloc(td, &rf, &fd);
	if (error != 0) {
		pipeclose(rpipe);
		pipeclose(wpipe);
		return error;
	}
	fildes[0] = fd;
	pipe_setup_file(rf, rpipe);
	error = falloc(td, &wf, &fd);
	if (error != 0) {
		fdclose(fdp, rf, fildes[0], td);
		(void)fdrop(rf, td);	// the last reference closes the read endpoint
		pipeclose(wpipe);
		return error;
	}
	pipe_setup_file(wf, wpipe);
	fildes[1] = fd;
	(void)fdrop(rf, td);
	(void)fdrop(wf, td);
	return 0;
}

int
pipe(thread *td, pipe_args *)
{
	int fildes[2];
	int error = kern_pipe(td, fildes);
	if (error != 0)
		return error;
	td->td_retval[0] = fildes[0];
	td->td_retval[1] = fildes[1];
	return 0;
}

namespace {

int
pipe_read(file *fp, uio *uio, ucred *, int, thread *)
{
	auto *rpipe = static_cast<pipe_end *>(fp->f_data);
	pipebuf &b = rpipe->pipe_buffer;
	int nread = 0;
	mtx_lock(PIPE_MTX(rpipe));
	rpipe->pipe_busy++;
	int error = pipelock(rpipe, 1);
	if (error != 0)
		goto unlocked_error;

	if (!(rpipe->pipe_state & PIPE_DIRECTW) && b.size > SMALL_PIPE_SIZE &&
	    b.cnt <= SMALL_PIPE_SIZE && pipe_kva_tight() && piperesizeallowed == 1)
		pipe_resize_unlocked(rpipe, SMALL_PIPE_SIZE);

	while (uio->uio_resid > 0) {
		if (b.cnt > 0) {
			int size = int(b.size - b.out);
			if (size > int(b.cnt))
				size = int(b.cnt);
			if (size > uio->uio_resid)
				size = uio->uio_resid;
			mtx_unlock(PIPE_MTX(rpipe));
			error = uiomove(b.buffer + b.out, size, uio);
			mtx_lock(PIPE_MTX(rpipe));
			if (error != 0)
				break;
			b.out += u_int(size);
			if (b.out >= b.size)
				b.out = 0;
			b.cnt -= u_int(size);
			if (b.cnt == 0) {
				b.in = 0;
				b.out = 0;
			}
			nread += size;
		} else if ((rpipe->pipe_state & PIPE_DIRECTW) && rpipe->pipe_map.cnt > 0) {
			int size = int(rpipe->pipe_map.cnt);
			if (size > uio->uio_resid)
				size = uio->uio_resid;
			mtx_unlock(PIPE_MTX(rpipe));
			error = pipe_direct_copyout(rpipe, size, uio);
			mtx_lock(PIPE_MTX(rpipe));
			if (error != 0)
				break;
			nread += size;
			rpipe->pipe_map.pos += u_int(size);
			rpipe->pipe_map.cnt -= u_int(size);
			if (rpipe->pipe_map.cnt == 0) {
				rpipe->pipe_state &= ~PIPE_DIRECTW;
				wakeup(rpipe);
			}
		} else {
			if (rpipe->pipe_state & PIPE_EOF)
				break;
			if (rpipe->pipe_state & PIPE_WANTW) {
				rpipe->pipe_state &= ~PIPE_WANTW;
				wakeup(rpipe);
			}
			if (nread > 0)
				break;
			pipeunlock(rpipe);
			if (fp->f_flag & FNONBLOCK) {
				error = EAGAIN;
				goto unlocked_error;
			}
			rpipe->pipe_state |= PIPE_WANTR;
			error = msleep(rpipe, PIPE_MTX(rpipe), PPIPE | PCATCH, "piperd", 0);
			if (error == 0)
				error = pipelock(rpipe, 1);
			if (error != 0)
				goto unlocked_error;
		}
	}
	pipeunlock(rpipe);
	if (error == 0)
		getnanotime(&rpipe->pipe_atime);
unlocked_error:
	rpipe->pipe_busy--;
	if (rpipe->pipe_busy == 0 && (rpipe->pipe_state & PIPE_WANT)) {
		rpipe->pipe_state &= ~(PIPE_WANT | PIPE_WANTW);
		wakeup(rpipe);
	} else if (b.cnt < MINPIPESIZE && (rpipe->pipe_state & PIPE_WANTW)) {
		rpipe->pipe_state &= ~PIPE_WANTW;
		wakeup(rpipe);
	}
	if (b.size - b.cnt >= PIPE_BUF)
		pipeselwakeup(rpipe);
	mtx_unlock(PIPE_MTX(rpipe));
	return error;
}

// One step of a buffered write: copies min(space, remaining) bytes at in,
// wrapping once. Mutex held; dropped around the copy.
int
pipe_write_step(pipe_end *wpipe, u_int space, uio *uio)
{
	pipebuf &b = wpipe->pipe_buffer;
	int size = int(space);
	if (size > uio->uio_resid)
		size = uio->uio_resid;
	int segsize = int(b.size - b.in);
	if (segsize > size)
		segsize = size;
	mtx_unlock(PIPE_MTX(wpipe));
	int error = uiomove(b.buffer + b.in, segsize, uio);
	if (error == 0 && segsize < size)
		error = uiomove(b.buffer, size - segsize, uio);
	mtx_lock(PIPE_MTX(wpipe));
	if (error == 0) {
		b.in += u_int(size);
		if (b.in >= b.size)
			b.in = u_int(size - segsize);
		b.cnt += u_int(size);
	}
	return error;
}

int
pipe_write(file *fp, uio *uio, ucred *, int, thread *)
{
	auto *wpipe = static_cast<pipe_end *>(fp->f_data)->pipe_peer;
	mtx_lock(PIPE_MTX(wpipe));
	int error = pipelock(wpipe, 1);
	if (error != 0) {
		mtx_unlock(PIPE_MTX(wpipe));
		return error;
	}
	if (!wpipe->pipe_present || (wpipe->pipe_state & PIPE_EOF)) {
		pipeunlock(wpipe);
		mtx_unlock(PIPE_MTX(wpipe));
		return EPIPE;
	}
	wpipe->pipe_busy++;
	pipebuf &b = wpipe->pipe_buffer;

	u_int desiredsize = b.size > SMALL_PIPE_SIZE ? b.size : SMALL_PIPE_SIZE;
	while (desiredsize < b.cnt + u_int(uio->uio_resid) && piperesizeallowed == 1 &&
	    amountpipekva <= maxpipekva / 2 && desiredsize < BIG_PIPE_SIZE)
		desiredsize *= 2;
	if (pipe_should_shrink(wpipe))
		desiredsize = SMALL_PIPE_SIZE;
	if (desiredsize != b.size && !(wpipe->pipe_state & PIPE_DIRECTW))
		pipe_resize_unlocked(wpipe, int(desiredsize));

	if (b.buffer == nullptr) {
		wpipe->pipe_busy--;
		pipeunlock(wpipe);
		mtx_unlock(PIPE_MTX(wpipe));
		return ENOMEM;
	}
	pipeunlock(wpipe);
	int orig_resid = uio->uio_resid;

	while (uio->uio_resid > 0) {
		(void)pipelock(wpipe, 0);
		if (wpipe->pipe_state & PIPE_EOF) {
			pipeunlock(wpipe);
			error = EPIPE;
			break;
		}
		if (uio->uio_segflg == UIO_USERSPACE && uio->uio_iov->iov_len >= PIPE_MINDIRECT &&
		    b.size >= PIPE_MINDIRECT && !(fp->f_flag & FNONBLOCK)) {
			pipeunlock(wpipe);
			error = pipe_direct_write(fp, wpipe, uio);
			if (error != 0)
				break;
			continue;
		}
		if (wpipe->pipe_state & PIPE_DIRECTW) {
			if (wpipe->pipe_state & PIPE_WANTR) {
				wpipe->pipe_state &= ~PIPE_WANTR;
				wakeup(wpipe);
			}
			pipeunlock(wpipe);
			error = msleep(wpipe, PIPE_MTX(wpipe), PPIPE | PCATCH, "pipbww", 0);
			if (error != 0)
				break;
			continue;
		}
		u_int space = b.size - b.cnt;
		if (orig_resid <= int(PIPE_BUF) && space < u_int(uio->uio_resid))
			space = 0;
		if (space > 0) {
			error = pipe_write_step(wpipe, space, uio);
			pipeunlock(wpipe);
			if (error != 0)
				break;
		} else {
			if (wpipe->pipe_state & PIPE_WANTR) {
				wpipe->pipe_state &= ~PIPE_WANTR;
				wakeup(wpipe);
			}
			if (fp->f_flag & FNONBLOCK) {
				error = EAGAIN;
				pipeunlock(wpipe);
				break;
			}
			pipeselwakeup(wpipe);
			wpipe->pipe_state |= PIPE_WANTW;
			pipeunlock(wpipe);
			error = msleep(wpipe, PIPE_MTX(wpipe), PPIPE | PCATCH, "pipewr", 0);
			if (error != 0)
				break;
		}
	}

	(void)pipelock(wpipe, 0);
	wpipe->pipe_busy--;
	if (wpipe->pipe_busy == 0 && (wpipe->pipe_state & PIPE_WANT)) {
		wpipe->pipe_state &= ~(PIPE_WANT | PIPE_WANTR);
		wakeup(wpipe);
	} else if (b.cnt > 0 && (wpipe->pipe_state & PIPE_WANTR)) {
		wpipe->pipe_state &= ~PIPE_WANTR;
		wakeup(wpipe);
	}
	// A reader that took everything and then left does not make the
	// writer's finished call a failure.
	if (b.cnt == 0 && uio->uio_resid == 0 && error == EPIPE)
		error = 0;
	if (error == 0)
		getnanotime(&wpipe->pipe_mtime);
	if (b.cnt > 0)
		pipeselwakeup(wpipe);
	pipeunlock(wpipe);
	mtx_unlock(PIPE_MTX(wpipe));
	return error;
}

void
pipeclose(pipe_end *cpipe)
{
	pipepair *pp = cpipe->pipe_pair;
	mtx_lock(PIPE_MTX(cpipe));
	(void)pipelock(cpipe, 0);
	pipeselwakeup(cpipe);
	cpipe->pipe_state |= PIPE_EOF;
	while (cpipe->pipe_busy) {
		wakeup(cpipe);
		cpipe->pipe_state |= PIPE_WANT;
		pipeunlock(cpipe);
		(void)msleep(cpipe, PIPE_MTX(cpipe), PRIBIO, "pipecl", 0);
		(void)pipelock(cpipe, 0);
	}
	pipe_end *ppipe = cpipe->pipe_peer;
	if (ppipe->pipe_present) {
		pipeselwakeup(ppipe);
		ppipe->pipe_state |= PIPE_EOF;
		wakeup(ppipe);
		knote(&ppipe->pipe_sel.si_note, 0, 1);
	}
	mtx_unlock(PIPE_MTX(cpipe));
	pipe_free_kmem(cpipe);
	mtx_lock(PIPE_MTX(cpipe));
	cpipe->pipe_present = 0;
	pipeunlock(cpipe);
	knlist_clear(&cpipe->pipe_sel.si_note, 1);
	knlist_destroy(&cpipe->pipe_sel.si_note);
	if (!ppipe->pipe_present) {
		mtx_unlock(PIPE_MTX(cpipe));
		uma_zfree(pipe_zone, pp);
	} else {
		mtx_unlock(PIPE_MTX(cpipe));
	}
}

int
pipe_close(file *fp, thread *)
{
	auto *cpipe = static_cast<pipe_end *>(fp->f_data);
	fp->f_ops = &badfileops;
	fp->f_data = nullptr;
	funsetown(&cpipe->pipe_sigio);
	pipeclose(cpipe);
	return 0;
}

} // namespace

// The control operations live in sys_pipe_ops.cc.
int pipe_ioctl(file *fp, u_long cmd, void *data, ucred *cred, thread *td);
int pipe_poll(file *fp, int events, ucred *cred, thread *td);
int pipe_kqfilter(file *fp, struct knote *kn);
int pipe_stat(file *fp, stat *ub, ucred *cred, thread *td);

fileops pipeops = {pipe_read, pipe_write, pipe_ioctl, pipe_poll, pipe_kqfilter, pipe_stat,
	pipe_close, DFLAG_PASSABLE};

} // namespace kernel
