// The direct-write path of pipes: a large blocking write holds the
// writer's pages and the reader copies straight from them, saving one copy.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/pipe.h"
#include "sys/proc.h"
#include "sys/sf_buf.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vm/pmap.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

void
unhold_pages(vm_page **ms, int n)
{
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < n; i++)
		vm_page_unhold(ms[i]);
	mtx_unlock(&vm_page_queue_mtx);
}

// Holds the pages of the current user segment (at most the buffer's size)
// and advances the transfer past them. 0 or EFAULT. Mutex not held.
int
pipe_build_write_buffer(pipe_end *wpipe, uio *uio)
{
	iovec *iov = uio->uio_iov;
	u_int size = u_int(iov->iov_len);
	if (size > wpipe->pipe_buffer.size)
		size = wpipe->pipe_buffer.size;
	pmap_t pm = vmspace_pmap(uio->uio_td->td_proc->p_vmspace);
	auto base = vm_offset_t(iov->iov_base);
	vm_offset_t endaddr = round_page(base + size);
	int i = 0;
	for (vm_offset_t addr = trunc_page(base); addr < endaddr; addr += PAGE_SIZE, i++) {
		vm_page_t m;
		for (;;) {
			if (vm_fault_quick(user_ptr<char>::from_addr(addr), VM_PROT_READ) < 0) {
				unhold_pages(wpipe->pipe_map.ms, i);
				return EFAULT;
			}
			m = pmap_extract_and_hold(pm, addr, VM_PROT_READ);
			if (m != nullptr)
				break;
		}
		wpipe->pipe_map.ms[i] = m;
	}
	wpipe->pipe_map.npages = i;
	wpipe->pipe_map.pos = u_int(base & PAGE_MASK);
	wpipe->pipe_map.cnt = size;
	iov->iov_len -= size;
	iov->iov_base = reinterpret_cast<char *>(iov->iov_base) + size;
	if (iov->iov_len == 0) {
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	uio->uio_resid -= int(size);
	uio->uio_offset += size;
	return 0;
}

// Copies n bytes of the held pages from offset pos into dst (kernel) or
// the transfer, one page window at a time.
int
copy_held(pipe_end *wpipe, u_int pos, int n, caddr_t dst, uio *uio)
{
	int error = 0;
	while (n > 0 && error == 0) {
		vm_page *m = wpipe->pipe_map.ms[pos / PAGE_SIZE];
		u_int off = pos & PAGE_MASK;
		int step = int(PAGE_SIZE - off);
		if (step > n)
			step = n;
		sf_buf *sf = sf_buf_alloc(m, 0);
		auto src = reinterpret_cast<caddr_t>(sf_buf_kva(sf)) + off;
		if (dst != nullptr) {
			bcopy(src, dst, size_t(step));
			dst += step;
		} else {
			error = uiomove(src, step, uio);
		}
		sf_buf_free(sf);
		pos += u_int(step);
		n -= step;
	}
	return error;
}

// The rest of an interrupted direct write goes into the (empty) buffer so
// that the reader still sees it. Mutex held; dropped around the copy.
void
pipe_clone_write_buffer(pipe_end *wpipe)
{
	u_int size = wpipe->pipe_map.cnt;
	u_int pos = wpipe->pipe_map.pos;
	wpipe->pipe_buffer.in = size;
	wpipe->pipe_buffer.out = 0;
	wpipe->pipe_buffer.cnt = size;
	wpipe->pipe_state &= ~PIPE_DIRECTW;
	mtx_unlock(PIPE_MTX(wpipe));
	(void)copy_held(wpipe, pos, int(size), wpipe->pipe_buffer.buffer, nullptr);
	mtx_lock(PIPE_MTX(wpipe));
	pipe_destroy_write_buffer(wpipe);
}

void
wake_reader(pipe_end *wpipe)
{
	if (wpipe->pipe_state & PIPE_WANTR) {
		wpipe->pipe_state &= ~PIPE_WANTR;
		wakeup(wpipe);
	}
}

} // namespace

void
pipe_destroy_write_buffer(pipe_end *wpipe)
{
	unhold_pages(wpipe->pipe_map.ms, wpipe->pipe_map.npages);
	wpipe->pipe_map.npages = 0;
}

int
pipe_direct_copyout(pipe_end *wpipe, int n, uio *uio)
{
	return copy_held(wpipe, wpipe->pipe_map.pos, n, nullptr, uio);
}

int
pipe_direct_write(file *, pipe_end *wpipe, uio *uio)
{
	int error;
retry:
	error = pipelock(wpipe, 1);
	if (error != 0)
		goto error1;
	if (wpipe->pipe_state & PIPE_EOF) {
		error = EPIPE;
		pipeunlock(wpipe);
		goto error1;
	}
	while (wpipe->pipe_state & PIPE_DIRECTW) {
		wake_reader(wpipe);
		wpipe->pipe_state |= PIPE_WANTW;
		pipeunlock(wpipe);
		error = msleep(wpipe, PIPE_MTX(wpipe), PPIPE | PCATCH, "pipdww", 0);
		if (error != 0)
			goto error1;
		goto retry;
	}
	wpipe->pipe_map.cnt = 0;
	if (wpipe->pipe_buffer.cnt > 0) {
		wake_reader(wpipe);
		wpipe->pipe_state |= PIPE_WANTW;
		pipeunlock(wpipe);
		error = msleep(wpipe, PIPE_MTX(wpipe), PPIPE | PCATCH, "pipdwc", 0);
		if (error != 0)
			goto error1;
		goto retry;
	}

	wpipe->pipe_state |= PIPE_DIRECTW;
	mtx_unlock(PIPE_MTX(wpipe));
	error = pipe_build_write_buffer(wpipe, uio);
	mtx_lock(PIPE_MTX(wpipe));
	if (error != 0) {
		wpipe->pipe_state &= ~PIPE_DIRECTW;
		pipeunlock(wpipe);
		goto error1;
	}

	while (error == 0 && (wpipe->pipe_state & PIPE_DIRECTW)) {
		if (wpipe->pipe_state & PIPE_EOF) {
			pipe_destroy_write_buffer(wpipe);
			wpipe->pipe_state &= ~PIPE_DIRECTW;
			wpipe->pipe_map.cnt = 0;
			pipeselwakeup(wpipe);
			pipeunlock(wpipe);
			error = EPIPE;
			goto error1;
		}
		wake_reader(wpipe);
		pipeselwakeup(wpipe);
		pipeunlock(wpipe);
		error = msleep(wpipe, PIPE_MTX(wpipe), PPIPE | PCATCH, "pipdwt", 0);
		(void)pipelock(wpipe, 0);
	}

	if (wpipe->pipe_state & PIPE_EOF)
		error = EPIPE;
	if (wpipe->pipe_state & PIPE_DIRECTW)
		pipe_clone_write_buffer(wpipe);
	else
		pipe_destroy_write_buffer(wpipe);
	pipeunlock(wpipe);
	return error;

error1:
	wakeup(wpipe);
	return error;
}

} // namespace kernel
