#pragma once
// Memory-range attributes: the caching type of physical memory ranges, as
// user programs read and change them through the memory device's ioctls,
// and the back ends that keep them in the processor's range registers.


#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

// mr_flags: the attribute field, then the state bits, one word.
enum : int {
	MDF_UNCACHEABLE = 0x00000001,
	MDF_WRITECOMBINE = 0x00000002,
	MDF_WRITETHROUGH = 0x00000004,
	MDF_WRITEBACK = 0x00000008,
	MDF_WRITEPROTECT = 0x00000010,
	MDF_UNKNOWN = 0x00000020,	// a hardware type with no attribute
	MDF_ATTRMASK = 0x00ffffff,
	// State bits of mr_flags.
	MDF_FIXBASE = 0x01000000,
	MDF_FIXLEN = 0x02000000,
	MDF_FIRMWARE = 0x04000000,
	MDF_ACTIVE = 0x08000000,
	MDF_BOGUS = 0x10000000,
	MDF_FIXACTIVE = 0x20000000,
	MDF_BUSY = 0x40000000,
	MDF_FORCE = int(0x80000000u),
};

// One range, as exchanged with user programs (28 bytes).
struct mem_range_desc {
	uint64_t mr_base;
	uint64_t mr_len;
	int mr_flags;
	char mr_owner[8];
};
static_assert(sizeof(mem_range_desc) == 28);
static_assert(offsetof(mem_range_desc, mr_len) == 8);
static_assert(offsetof(mem_range_desc, mr_flags) == 16);
static_assert(offsetof(mem_range_desc, mr_owner) == 20);

// The ioctl argument (12 bytes): the user's descriptor array and, on get,
// the count wanted (replaced by the count returned), on set the command.
struct mem_range_op {
	uint32_t mo_desc;	// user address of mem_range_desc[]
	int mo_arg[2];
};
static_assert(sizeof(mem_range_op) == 12);

enum : u_long {
	MEMRANGE_GET = 0xc00c6d32,	// read and write, 'm' 50
	MEMRANGE_SET = 0x800c6d33,	// write, 'm' 51
};
enum : int { MEMRANGE_SET_UPDATE = 0, MEMRANGE_SET_REMOVE = 1 };

struct mem_range_softc;

struct mem_range_ops {
	void (*init)(mem_range_softc *sc);
	int (*set)(mem_range_softc *sc, mem_range_desc *mrd, int *arg);
	void (*init_ap)(mem_range_softc *sc);
};

struct mem_range_softc {
	mem_range_ops *mr_op;	// null until a back end is chosen
	int mr_cap;		// MR686_FIXMTRR: the fixed-range registers are on
	int mr_ndesc;
	mem_range_desc *mr_desc;
};
enum : int { MR686_FIXMTRR = 0x1 };

MALLOC_DECLARE(M_MEMDESC);

extern mem_range_softc mem_range_softc;
extern mem_range_ops i686_mrops, k6_mrops;
extern int mtrrs_disabled;

[[nodiscard]] int mem_range_attr_get(mem_range_desc *mrd, int *arg);
[[nodiscard]] int mem_range_attr_set(mem_range_desc *mrd, int *arg);
// Runs the chosen back end's initialisation; the memory device calls it
// when it loads.
void dev_mem_md_init();

// Which back end suits a processor: &i686_mrops, &k6_mrops or null.
mem_range_ops *mem_range_choose(const char *vendor, u_int id, u_int feature, int disabled);

// How the back ends reach the processor: its model-specific registers,
// and the cache-disable bracket the MTRR update runs in (interrupts off,
// global pages off, caches off and flushed; then all restored).
struct mem_range_hw {
	uint64_t (*rdmsr)(u_int msr);
	void (*wrmsr)(u_int msr, uint64_t value);
	uintptr_t (*cache_off)();
	void (*cache_on)(uintptr_t saved);
	void (*wbinvd)();
};
extern mem_range_hw *mem_range_hw_ops;

// The i686 helpers, visible for their tests.
extern uint64_t mtrrcap, mtrrdef;
int i686_mtrrtype(int flags);
mem_range_desc *i686_mtrrfixsearch(struct mem_range_softc *sc, uint64_t addr);
void i686_mrfetch(struct mem_range_softc *sc);
void i686_mrstoreone(struct mem_range_softc *sc);

} // namespace kernel
