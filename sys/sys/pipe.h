#pragma once
// Pipes: a pair of connected endpoints, each with its own circular buffer
// in the pipe submap, reached through descriptors of type pipe. Data
// written on one endpoint is read from the other.
//
// Locking: one recursive mutex per pair ("pipe mutex") guards both
// endpoints; the long-term endpoint lock (PIPE_LOCKFL) serialises the
// readers and writers of an endpoint across sleeps and across the copies,
// which run with the mutex dropped.

#include <cstddef>

#include "sys/mutex.h"
#include "sys/selinfo.h"
#include "sys/time.h"
#include "sys/types.h"

// Host test programs also see the C library's macro of this name.
#undef PIPE_BUF

namespace kernel {

struct file;
struct fileops;
struct filterops;
struct knote;
struct sigio;
struct thread;
struct vm_page;

enum : u_int {
	SMALL_PIPE_SIZE = 4096,
	PIPE_SIZE = 16384,
	BIG_PIPE_SIZE = 65536,
	PIPE_MINDIRECT = 8192,
	PIPE_BUF = 512,		// writes of at most this size are never split
	MINPIPESIZE = PIPE_SIZE / 3,	// wake writers below this many held bytes
	PIPENPAGES = BIG_PIPE_SIZE / 4096 + 1,
};

// The circular buffer; buffer is 0 until allocated.
struct pipebuf {
	u_int cnt;	// bytes held
	u_int in;
	u_int out;
	u_int size;
	caddr_t buffer;
};

// The writer's held pages during a direct write.
struct pipemapping {
	u_int cnt;	// bytes left
	u_int pos;	// position in the first page
	int npages;
	vm_page *ms[PIPENPAGES];
};

// pipe_state flags.
enum : u_int {
	PIPE_ASYNC = 0x004,
	PIPE_WANTR = 0x008,
	PIPE_WANTW = 0x010,
	PIPE_WANT = 0x020,
	PIPE_SEL = 0x040,
	PIPE_EOF = 0x080,
	PIPE_LOCKFL = 0x100,
	PIPE_LWANT = 0x200,
	PIPE_DIRECTW = 0x400,
	PIPE_DIRECTOK = 0x800,
};

struct pipepair;

// One endpoint.

struct pipe_end {
	pipebuf pipe_buffer;
	pipemapping pipe_map;
	selinfo pipe_sel;
	timespec pipe_atime;
	timespec pipe_mtime;
	timespec pipe_ctime;
	sigio *pipe_sigio;
	pipe_end *pipe_peer;
	pipepair *pipe_pair;
	u_int pipe_state;
	int pipe_busy;
	int pipe_present;
};

// One allocation from the zone "PIPE": both endpoints and their mutex.
struct pipepair {
	pipe_end pp_rpipe;
	pipe_end pp_wpipe;
	mtx pp_mtx;
	int pp_label;	// security label, always 0
};

inline mtx *PIPE_MTX(pipe_end *p) { return &p->pipe_pair->pp_mtx; }

extern long maxpipekva;
extern int amountpipes;		// kern.ipc.pipes
extern int amountpipekva;	// kern.ipc.pipekva
extern int pipefragretry, pipeallocfail, piperesizefail, piperesizeallowed;

extern fileops pipeops;
extern filterops pipe_rfiltops, pipe_wfiltops;

// Buffer memory: address space in the pipe submap. Tests put a bounded
// allocator of their own here; 0 means no space.
struct pipe_kva_ops {
	caddr_t (*alloc)(u_int size);
	void (*free)(caddr_t addr, u_int size);
};
extern pipe_kva_ops pipe_kva;

// Start-up: the zone "PIPE".
void pipeinit(void *);

// Makes a connected pair of descriptors: fildes[0] reads, fildes[1]
// writes. 0, ENOMEM, ENFILE or EMFILE; nothing is left behind on failure.
[[nodiscard]] int kern_pipe(thread *td, int fildes[2]);

struct pipe_args { int dummy; };
// The system call: the read descriptor in td_retval[0], the write one in
// td_retval[1].
int pipe(thread *td, pipe_args *uap);

// Buffer (re)allocation, exported for the tests: 0 or ENOMEM; the old
// buffer stays on failure. Called without the pair mutex.
[[nodiscard]] int pipespace_new(pipe_end *cpipe, int size);
[[nodiscard]] int pipespace(pipe_end *cpipe, int size);	// the same call
[[nodiscard]] int pipe_create(pipe_end *cpipe, bool backing);

// The direct-write path (sys_pipe_direct.cc); called with the pair mutex.
int pipe_direct_write(file *fp, pipe_end *wpipe, struct uio *uio);
void pipe_destroy_write_buffer(pipe_end *wpipe);
// Copies n bytes of the held pages, from the current position, to the
// reader; the mutex is not held.
int pipe_direct_copyout(pipe_end *wpipe, int n, struct uio *uio);

// Shared between the files of the pipe code; mutex held.
int pipelock(pipe_end *cpipe, int catch_signals);
void pipeunlock(pipe_end *cpipe);
void pipeselwakeup(pipe_end *cpipe);

constexpr int PPIPE = 76;	// sleep priority of readers, writers and the lock

} // namespace kernel
