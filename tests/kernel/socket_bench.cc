// Guest figures of local stream sockets: throughput of 64 KiB writes and
// 64-byte ping-pong round trips, between the boot process and a kernel
// thread, timed by the guest's clock. Prints the lines the Linux
// comparator's program prints for the same work.

#include "kprof_capture.h"
#include "selftest.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/socket_syscalls.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

namespace {

constexpr int CHUNK = 65536;
constexpr int CHUNKS = 256;
constexpr int ROUNDS = 2000;
constexpr int PING = 64;

struct bench_peer {
	struct socket *so;
	long long stream_bytes;	// to read, then echo rounds
	int rounds;
	bool done;
};

int
so_io(struct socket *so, char *buf, int len, uio_rw rw)
{
	iovec iov{buf, size_t(len)};
	uio u{&iov, 1, 0, len, UIO_SYSSPACE, rw, curthread};
	int error = rw == UIO_WRITE
	    ? so->so_proto->pr_usrreqs->pru_sosend(so, nullptr, &u, nullptr, nullptr, 0, curthread)
	    : so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &u, nullptr, nullptr, nullptr);
	return error ? -error : len - u.uio_resid;
}

void
peer_main(void *arg)
{
	auto *p = static_cast<bench_peer *>(arg);
	char *buf = static_cast<char *>(malloc(CHUNK, M_TEMP, M_WAITOK));
	for (long long left = p->stream_bytes; left > 0;) {
		int n = so_io(p->so, buf, CHUNK, UIO_READ);
		if (n <= 0)
			break;
		left -= n;
	}
	for (int i = 0; i < p->rounds; i++) {
		int got = 0;
		while (got < PING) {
			int n = so_io(p->so, buf + got, PING - got, UIO_READ);
			if (n <= 0)
				break;
			got += n;
		}
		so_io(p->so, buf, PING, UIO_WRITE);
	}
	free(buf, M_TEMP);
	p->done = true;
	wakeup(p);
	kthread_exit(0);
}

void
socket_bench(void *)
{
	if (!selftest_enabled("socketbench"))
		return;
	thread *td = curthread;
	filedesc *oldfd = td->td_proc->p_fd;
	filedesc *fdp = td->td_proc->p_fd = fdinit(nullptr);
	int sv[2];
	if (kern_socketpair(td, AF_LOCAL, SOCK_STREAM, 0, sv) != 0) {
		printf("bench: socketpair failed\n");
		fdfree(td);
		td->td_proc->p_fd = oldfd;
		return;
	}
	auto *so0 = static_cast<struct socket *>(fdp->fd_ofiles[sv[0]]->f_data);
	static bench_peer peer;
	peer = {static_cast<struct socket *>(fdp->fd_ofiles[sv[1]]->f_data),
		(long long)CHUNK * CHUNKS, ROUNDS, false};
	proc *pp;
	if (kthread_create(peer_main, &peer, &pp, RFSTOPPED, 0, "sockbench"))
		panic("selftest: kthread_create");
	thread *ptd = pp->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(ptd, td->td_priority);
	setrunqueue(ptd, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);

	char *buf = static_cast<char *>(malloc(CHUNK, M_TEMP, M_WAITOK | M_ZERO));
	// With "kprof" too, the kernel profiler runs over the stream.
	bool profiling = selftest_enabled("kprof") && kprof_capture_start();
	uint64_t t0 = rdtsc();
	for (int i = 0; i < CHUNKS; i++)
		so_io(so0, buf, CHUNK, UIO_WRITE);
	// The last bytes are read when the first ping goes out.
	uint64_t t1 = rdtsc();
	if (profiling)
		kprof_capture_dump();
	for (int i = 0; i < ROUNDS; i++) {
		so_io(so0, buf, PING, UIO_WRITE);
		int got = 0;
		while (got < PING) {
			int n = so_io(so0, buf + got, PING - got, UIO_READ);
			if (n <= 0)
				break;
			got += n;
		}
	}
	uint64_t t2 = rdtsc();
	while (!peer.done)
		(void)tsleep(&peer, PWAIT, "sbwait", hz);
	free(buf, M_TEMP);
	if (tsc_freq != 0) {
		uint64_t mb_s = uint64_t(CHUNK) * CHUNKS * tsc_freq / (t1 - t0) / (1024 * 1024);
		uint64_t rt_s = uint64_t(ROUNDS) * tsc_freq / (t2 - t1);
		printf("bench: local_stream_64k %llu MiB/s\n", (unsigned long long)mb_s);
		printf("bench: local_pingpong_64 %llu round-trips/s\n", (unsigned long long)rt_s);
	}
	fdfree(td);
	td->td_proc->p_fd = oldfd;
}
SYSINIT(socket_bench, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, socket_bench, nullptr);

} // namespace

} // namespace kernel
