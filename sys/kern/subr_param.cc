// Sizing parameters computed from tunables at start-up. Each default is set
// first and the tunable, when present, replaces it; the rules after the read
// apply to the tunable's value too.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/param.h"

namespace kernel {

// Sets the kernel's limits in three steps: init_param1 needs no input, init_param2 takes the
// physical page count and init_param3 the kernel-memory page count. Order matters inside
// init_param2, since maxusers feeds maxproc, which in turn feeds maxprocperuid and ncallout.
int hz;
int tick;
int maxusers;
int maxproc;
int maxprocperuid;
int maxfiles;
int maxfilesperproc;
int nbuf;
int ncallout;
int maxswzone;
int maxbcache;
int lockable_mem_ratio;
u_long maxtsiz, dfldsiz, maxdsiz, dflssiz, maxssiz, sgrowsiz;
long maxpipekva;

void
init_param1()
{
	hz = 1000;
	TUNABLE_INT_FETCH("kern.hz", &hz);
	// Microseconds per clock tick, derived after the read so that it follows the tunable: hz 100
	// gives 10000.
	tick = 1000000 / hz;

	maxswzone = 0x2000000;
	TUNABLE_INT_FETCH("kern.maxswzone", &maxswzone);
	maxbcache = 0x4600000;
	TUNABLE_INT_FETCH("kern.maxbcache", &maxbcache);

	maxtsiz = 0x8000000;
	TUNABLE_ULONG_FETCH("kern.maxtsiz", &maxtsiz);
	dfldsiz = 0x8000000;
	TUNABLE_ULONG_FETCH("kern.dfldsiz", &dfldsiz);
	maxdsiz = 0x40000000;
	TUNABLE_ULONG_FETCH("kern.maxdsiz", &maxdsiz);
	dflssiz = 0x800000;
	TUNABLE_ULONG_FETCH("kern.dflssiz", &dflssiz);
	maxssiz = 0x4000000;
	TUNABLE_ULONG_FETCH("kern.maxssiz", &maxssiz);
	sgrowsiz = 0x20000;
	TUNABLE_ULONG_FETCH("kern.sgrowsiz", &sgrowsiz);
}

void
init_param2(long physpages)
{
	maxusers = 8;
	TUNABLE_INT_FETCH("kern.maxusers", &maxusers);
	// Only a tunable of 0 sizes by memory: 65536 pages give 128, and 262144 pages give 512, cut to
	// 384.
	if (maxusers == 0) {
		maxusers = physpages / 512;
		if (maxusers < 32)
			maxusers = 32;
		if (maxusers > 384)
			maxusers = 384;
	}

	maxproc = 16 * maxusers + 20;
	TUNABLE_INT_FETCH("kern.maxproc", &maxproc);
	if (maxproc > physpages / 12)
		maxproc = physpages / 12;

	maxfiles = 1500;
	TUNABLE_INT_FETCH("kern.maxfiles", &maxfiles);
	maxprocperuid = (maxproc * 9) / 10;
	maxfilesperproc = maxfiles;

	nbuf = 0;
	TUNABLE_INT_FETCH("kern.nbuf", &nbuf);

	// With maxusers 8 and no lower memory cap this is 148 + 1500 + 16 = 1664.
	ncallout = maxproc + maxfiles + 16;
	TUNABLE_INT_FETCH("kern.ncallout", &ncallout);

	lockable_mem_ratio = 1;
}

void
init_param3(long kmempages)
{
	maxpipekva = (kmempages / 20) * PAGE_SIZE;
	// The floor is applied before the read, so the tunable may go below it.
	if (maxpipekva < 0x80000)
		maxpipekva = 0x80000;
	TUNABLE_LONG_FETCH("kern.ipc.maxpipekva", &maxpipekva);
}

} // namespace kernel
