#pragma once
// Start-up registrations: every subsystem declares what it needs run at
// boot as a sysinit record in the set "sysinit_set"; mi_startup() sorts them
// by (subsystem, order) and calls each once.

#include "sys/linker_set.h"
#include "sys/types.h"

namespace kernel {

// Phases, in the order they run.
enum sysinit_sub_id : uint32_t {
	SI_SUB_DUMMY = 0x0000000,	// placeholder, never run
	SI_SUB_DONE = 0x0000001,	// marks a registration that has run
	SI_SUB_TUNABLES = 0x0700000,
	SI_SUB_COPYRIGHT = 0x0800001,
	SI_SUB_SETTINGS = 0x0880000,
	SI_SUB_MTX_POOL_STATIC = 0x0900000,
	SI_SUB_VM = 0x1000000,
	SI_SUB_KMEM = 0x1800000,
	SI_SUB_KVM_RSRC = 0x1a00000,
	SI_SUB_MTX_POOL_DYNAMIC = 0x1ac0000,
	SI_SUB_LOCK = 0x1b00000,
	SI_SUB_EVENTHANDLER = 0x1c00000,
	SI_SUB_UMTX = 0x1c00001,
	SI_SUB_KLD = 0x2000000,
	SI_SUB_MPTABLE = 0x20fffff,
	SI_SUB_CPU = 0x2100000,
	SI_SUB_INTRINSIC = 0x2200000,
	SI_SUB_VM_CONF = 0x2300000,
	SI_SUB_RUN_QUEUE = 0x2400000,
	SI_SUB_KTRACE = 0x2480000,
	SI_SUB_CREATE_INIT = 0x2500000,
	SI_SUB_SCHED_IDLE = 0x2600000,
	SI_SUB_MBUF = 0x2700000,
	SI_SUB_INTR = 0x2800000,
	SI_SUB_SOFTINTR = 0x2800001,
	SI_SUB_ACL = 0x2900000,
	SI_SUB_DEVFS = 0x2f00000,
	SI_SUB_DRIVERS = 0x3100000,
	SI_SUB_IFSTATE = 0x3200000,
	SI_SUB_CONFIGURE = 0x3800000,
	SI_SUB_LATE_ATTACH = 0x3900000,
	SI_SUB_VFS = 0x4000000,
	SI_SUB_CLOCKS = 0x4800000,
	SI_SUB_CLIST = 0x5800000,
	SI_SUB_SYSV_SHM = 0x6400000,
	SI_SUB_SYSV_SEM = 0x6800000,
	SI_SUB_SYSV_MSG = 0x6c00000,
	SI_SUB_P1003_1B = 0x6e00000,
	SI_SUB_PSEUDO = 0x7000000,
	SI_SUB_EXEC = 0x7400000,
	SI_SUB_PROTO_IF = 0x8400000,
	SI_SUB_PROTO_DOMAIN = 0x8800000,
	SI_SUB_PROTO_END = 0x8800001,
	SI_SUB_KPROF = 0x9000000,
	SI_SUB_KICK_SCHEDULER = 0xa000000,
	SI_SUB_INT_CONFIG_HOOKS = 0xa800000,
	SI_SUB_ROOT_CONF = 0xb000000,
	SI_SUB_DUMP_CONF = 0xb200000,
	SI_SUB_RAID = 0xb380000,
	SI_SUB_SWAP = 0xc000000,
	SI_SUB_INTRINSIC_POST = 0xd000000,
	SI_SUB_KTHREAD_INIT = 0xe000000,
	SI_SUB_KTHREAD_PAGE = 0xe400000,
	SI_SUB_KTHREAD_VM = 0xe800000,
	SI_SUB_KTHREAD_BUF = 0xea00000,
	SI_SUB_KTHREAD_UPDATE = 0xec00000,
	SI_SUB_KTHREAD_ROUTER = 0xed00000,
	SI_SUB_KTHREAD_IDLE = 0xee00000,
	SI_SUB_SMP = 0xf000000,
	SI_SUB_RUN_SCHEDULER = 0xfffffff,
};

// Orders within a phase.
enum sysinit_elem_order : uint32_t {
	SI_ORDER_FIRST = 0x0000000,
	SI_ORDER_SECOND = 0x0000001,
	SI_ORDER_THIRD = 0x0000002,
	SI_ORDER_MIDDLE = 0x1000000,
	SI_ORDER_ANY = 0xfffffff,
};

using sysinit_cfunc_t = void (*)(const void *);
using sysinit_nfunc_t = void (*)(void *);

// One registration. Static; mi_startup() marks it done by overwriting
// subsystem with SI_SUB_DONE, which every list pointing at it sees.
struct sysinit {
	uint32_t subsystem;
	uint32_t order;
	sysinit_cfunc_t func;
	const void *udata;
};
static_assert(sizeof(sysinit) == 16);
static_assert(offsetof(sysinit, subsystem) == 0);
static_assert(offsetof(sysinit, order) == 4);
static_assert(offsetof(sysinit, func) == 8);
static_assert(offsetof(sysinit, udata) == 12);

// A teardown registration, run when the kernel linker unloads its file.
using sysuninit = sysinit;

} // namespace kernel

// The set's symbols are plain C names so that the linker script and the
// kernel linker find them.
#define C_SYSINIT(uniquifier, subsystem, order, func, ident)                  \
	static struct ::kernel::sysinit uniquifier##_sys_init = {             \
	    (subsystem), (order), (func), (ident)};                           \
	DATA_SET(sysinit_set, uniquifier##_sys_init)

#define SYSINIT(uniquifier, subsystem, order, func, ident)                    \
	C_SYSINIT(uniquifier, subsystem, order,                               \
	    reinterpret_cast<::kernel::sysinit_cfunc_t>(func), (const void *)(ident))

#define C_SYSUNINIT(uniquifier, subsystem, order, func, ident)                \
	static ::kernel::sysuninit uniquifier##_sys_uninit = {                \
	    (subsystem), (order), (func), (ident)};                           \
	DATA_SET(sysuninit_set, uniquifier##_sys_uninit)

#define SYSUNINIT(uniquifier, subsystem, order, func, ident)                  \
	C_SYSUNINIT(uniquifier, subsystem, order,                             \
	    reinterpret_cast<::kernel::sysinit_cfunc_t>(func), (const void *)(ident))

SET_DECLARE(sysinit_set, ::kernel::sysinit);
SET_DECLARE(sysuninit_set, ::kernel::sysuninit);

namespace kernel {

extern struct sysinit **sysinit, **sysinit_end;
extern struct sysinit **newsysinit, **newsysinit_end;

extern "C" void mi_startup() __dead2;	// called by the entry code
void sysinit_add(struct sysinit **set, struct sysinit **set_end);
// Sorts ascending by (subsystem, order), unsigned, by exchange.
void sysinit_sort(struct sysinit **first, struct sysinit **last);
void print_caddr_t(void *data);
void set_boot_verbose(void *);

extern int bootverbose;
extern int hz, tick;
extern int maxusers, maxproc, maxprocperuid, maxfiles, maxfilesperproc;
extern int nbuf, ncallout, maxswzone, maxbcache, lockable_mem_ratio;
extern u_long maxtsiz, dfldsiz, maxdsiz, dflssiz, maxssiz, sgrowsiz;
extern long maxpipekva;

void init_param1();
void init_param2(long physpages);
void init_param3(long kmempages);

} // namespace kernel
