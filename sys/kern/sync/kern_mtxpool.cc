// Mutex pools: arrays of mutexes handed out by address hash or
// round-robin.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

// Builds arrays of mutexes that many objects can share, so that an object need not carry its own.
// mtx_pool_find ties an address to a fixed slot, while mtx_pool_alloc deals the slots out in turn.
// The pool behind lockmgr's interlocks lives in static memory and needs no malloc; the sleep pool
// is allocated in a boot step of its own.
MALLOC_DEFINE(M_MTXPOOL, "mtx_pool", "mutex pool");

mtx_pool *mtxpool_lockbuilder;
mtx_pool *mtxpool_sleep;

static constexpr int MTX_POOL_LOCKBUILDER_SIZE = 128;
static constexpr int MTX_POOL_SLEEP_SIZE = 128;

// Room for the header and 128 mutexes before malloc is up.
static struct {
	mtx_pool pool;
	// One less, because mtx_pool already contains the first mutex.
	mtx more[MTX_POOL_LOCKBUILDER_SIZE - 1];
} lockbuilder_pool;

static void
mtx_pool_initialize(mtx_pool *pool, const char *name, int pool_size, int opts)
{
	pool->mtx_pool_header.mtxpool_size = pool_size;
	pool->mtx_pool_header.mtxpool_mask = pool_size - 1;
	// For 128 mutexes the shift is 32 - 7 = 25, which leaves the top 7 bits of the hash as an
	// index from 0 to 127.
	pool->mtx_pool_header.mtxpool_shift = 32 - __builtin_ctz(pool_size);
	pool->mtx_pool_header.mtxpool_next = 0;
	for (int i = 0; i < pool_size; i++)
		mtx_init(&pool->mtx_pool_ary[i], name, nullptr, opts);
}

mtx_pool *
mtx_pool_create(const char *name, int pool_size, int opts)
{
	if (pool_size <= 0 || (pool_size & (pool_size - 1)) != 0) {
		printf("WARNING: %s pool size is not a power of 2.\n", name);
		pool_size = 128;
	}
	auto *pool = static_cast<mtx_pool *>(malloc(sizeof(mtx_pool) +
	    (pool_size - 1) * sizeof(mtx), M_MTXPOOL, M_WAITOK | M_ZERO));
	mtx_pool_initialize(pool, name, pool_size, opts);
	return pool;
}

void
mtx_pool_destroy(mtx_pool **poolp)
{
	mtx_pool *pool = *poolp;
	for (int i = pool->mtx_pool_header.mtxpool_size - 1; i >= 0; i--)
		mtx_destroy(&pool->mtx_pool_ary[i]);
	free(pool, M_MTXPOOL);
	*poolp = nullptr;
}

mtx *
mtx_pool_find(mtx_pool *pool, const void *ptr)
{
	uint32_t p = uint32_t(reinterpret_cast<uintptr_t>(ptr)) * 0x9E3779B9u;
	int shift = pool->mtx_pool_header.mtxpool_shift;
	// A pool of one has shift 32, which is undefined on a 32-bit value.
	p = shift >= 32 ? 0 : p >> shift;
	return &pool->mtx_pool_ary[p & pool->mtx_pool_header.mtxpool_mask];
}

mtx *
mtx_pool_alloc(mtx_pool *pool)
{
	int i = pool->mtx_pool_header.mtxpool_next;
	// The mask wraps 127 + 1 back to 0 in a pool of 128, so a mutex may have several users.
	pool->mtx_pool_header.mtxpool_next = (i + 1) & pool->mtx_pool_header.mtxpool_mask;
	return &pool->mtx_pool_ary[i];
}

static void
mtx_pool_setup_static(void *)
{
	mtx_pool_initialize(&lockbuilder_pool.pool, "lockbuilder mtxpool",
	    MTX_POOL_LOCKBUILDER_SIZE, MTX_DEF | MTX_NOWITNESS | MTX_QUIET);
	mtxpool_lockbuilder = &lockbuilder_pool.pool;
}
SYSINIT(mtxpooli1, SI_SUB_MTX_POOL_STATIC, SI_ORDER_FIRST, mtx_pool_setup_static, nullptr);

static void
mtx_pool_setup_dynamic(void *)
{
	mtxpool_sleep = mtx_pool_create("sleep mtxpool", MTX_POOL_SLEEP_SIZE, MTX_DEF);
}
SYSINIT(mtxpooli2, SI_SUB_MTX_POOL_DYNAMIC, SI_ORDER_FIRST, mtx_pool_setup_dynamic, nullptr);

} // namespace kernel
