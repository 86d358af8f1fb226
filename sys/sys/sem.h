#pragma once
// System V semaphores: the set record of stat and set, the operation
// record, the settings, and the system calls.

#include "sys/ipc.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;

enum : int { SEM_UNDO = 010000 };
enum : uint16_t { SEM_ALLOC = 01000 };	// the set slot is allocated
// __semctl commands beyond the shared ones.
enum : int {
	GETNCNT = 3, GETPID = 4, GETVAL = 5, GETALL = 6, GETZCNT = 7, SETVAL = 8, SETALL = 9,
	SEM_STAT = 10,
};

struct sem {
	uint16_t semval;
	uint16_t pad;
	int32_t sempid;		// last process that operated on it
	uint16_t semncnt;	// waiting for an increase
	uint16_t semzcnt;	// waiting for zero
};
static_assert(sizeof(sem) == 12);

// The user-visible set record.
struct semid_ds {
	ipc_perm sem_perm;
	sem *sem_base;		// first semaphore in the system array
	uint16_t sem_nsems;
	uint16_t pad;
	int32_t sem_otime;
	int32_t sem_pad1;
	int32_t sem_ctime;
	int32_t sem_pad2;
	int32_t sem_pad3[4];
};
static_assert(sizeof(semid_ds) == 56);
static_assert(offsetof(semid_ds, sem_nsems) == 20 && offsetof(semid_ds, sem_ctime) == 32);

// One operation of semop (user memory).
struct sembuf {
	uint16_t sem_num;
	int16_t sem_op;
	int16_t sem_flg;
};
static_assert(sizeof(sembuf) == 6);

struct seminfo_t {
	int semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
extern seminfo_t seminfo;

struct semget_args { int key; int nsems; int semflg; };
struct semop_args { int semid; user_ptr<sembuf> sops; u_int nsops; };
struct __semctl_args { int semid; int semnum; int cmd; user_ptr<void> arg; };
struct semsys_args { int which; int a2, a3, a4, a5; };

[[nodiscard]] int semget(thread *td, semget_args *uap);
[[nodiscard]] int semop(thread *td, semop_args *uap);
[[nodiscard]] int __semctl(thread *td, __semctl_args *uap);
[[nodiscard]] int semsys(thread *td, semsys_args *uap);

void seminit();
[[nodiscard]] int semunload();
// Applies and releases the exiting process's undo record.
void semexit_myhook(void *arg, proc *p);

} // namespace kernel
