// Path lookup of a six-component path with the name cache on and off, and
// buffer get/release, over memfs; beside them the same work done on plain
// structures (a map walk, a heap block), the reference for the ratios.

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <string>

#include "vfs_boot.h"

namespace kernel {
namespace {

// Measures path lookup and buffer get/release on a small memfs tree, next to plain user-space
// equivalents. fs() builds the tree once, on first use, and the three kernel-side benchmarks call
// it before their loops so that the boot stays out of the timing. The two lookup benchmarks share
// the global doingcache switch, so each sets it before its first lookup.
const char *const PATH = "/a/b/c/d/e/f";

struct bench_fs {
	struct mount *mp;
	vnode *file;

	bench_fs()
	{
		vfs_test_boot();
		thread *td = &thread0;
		mp = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/", td);
		(void)mp->mnt_op->vfs_mount(mp, td);
		mountlist.insert_tail(mp);
		vnode *vp;
		(void)VFS_ROOT(mp, LK_EXCLUSIVE, &vp, td);
		// rootvnode keeps the reference VFS_ROOT gave; only the lock is dropped, because namei
		// must lock the root itself for an absolute path.
		rootvnode = vp;
		(void)VOP_UNLOCK(vp, 0, td);
		vfs_unbusy(mp, td);
		memfs_node *n = memfs_of(mp)->root;
		for (const char *name : {"a", "b", "c", "d", "e"})
			n = memfs_add(mp, n, name, VDIR);
		memfs_add(mp, n, "f", VREG);
		nameidata nd;
		NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, PATH, td);
		(void)namei(&nd);
		// The reference from namei is kept for good, so BM_BufGetRelease can use the vnode without
		// taking its own.
		file = nd.ni_vp;
	}
};

bench_fs &
fs()
{
	static bench_fs f;
	return f;
}

void
lookup_once()
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, PATH, &thread0);
	if (namei(&nd) != 0)
		std::abort();
	vrele(nd.ni_vp);
}

void
BM_LookupCached(benchmark::State &state)
{
	fs();
	doingcache = 1;
	// One untimed lookup fills the name cache before the loop starts.
	lookup_once();
	for (auto _ : state)
		lookup_once();
}
BENCHMARK(BM_LookupCached);

void
BM_LookupUncached(benchmark::State &state)
{
	fs();
	doingcache = 0;
	for (auto _ : state)
		lookup_once();
	doingcache = 1;
}
BENCHMARK(BM_LookupUncached);

void
BM_RefMapWalk6(benchmark::State &state)
{
	struct dir { std::map<std::string, dir *> e; };
	// Six names need seven nodes: nodes[6] is the leaf.
	static dir nodes[7];
	static const char *names[] = {"a", "b", "c", "d", "e", "f"};
	for (int i = 0; i < 6; i++)
		nodes[i].e[names[i]] = &nodes[i + 1];
	for (auto _ : state) {
		dir *d = &nodes[0];
		for (const char *n : names)
			d = d->e.find(n)->second;
		benchmark::DoNotOptimize(d);
	}
}
BENCHMARK(BM_RefMapWalk6);

void
BM_BufGetRelease(benchmark::State &state)
{
	vnode *vp = fs().file;
	int64_t lbn = 0;
	for (auto _ : state) {
		buf *bp = getblk(vp, lbn, MEMFS_BSIZE, 0, 0, 0);
		bqrelse(bp);
		lbn = (lbn + 1) % 32;
	}
}
BENCHMARK(BM_BufGetRelease);

void
BM_RefMallocFree1K(benchmark::State &state)
{
	for (auto _ : state) {
		void *p = std::malloc(MEMFS_BSIZE);
		benchmark::DoNotOptimize(p);
		std::free(p);
	}
}
BENCHMARK(BM_RefMallocFree1K);

} // namespace
} // namespace kernel

BENCHMARK_MAIN();
