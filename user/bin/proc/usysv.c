/*
 * System V IPC from a user program: message queues, semaphores and shared
 * memory, each with its limits, error rules and the cases that need a
 * second process. Prints one line per check and exits with the number of
 * failed checks.
 */
#include "ulib.h"

#define EINVAL 22
#define ENOENT 2
#define EEXIST 17
#define ENOSPC 28
#define E2BIG 7
#define EAGAIN 35
#define ENOMSG 83
#define EIDRM 82
#define ERANGE 34
#define EMFILE 24
#define MSG_NOERROR 010000
#define SEM_UNDO 010000
#define GETVAL 5
#define GETALL 6
#define SETVAL 8
#define SETALL 9
#define SHM_RDONLY 010000
#define SHM_RND 020000

#define EXPECT_NAME "usysv"
#include "uexpect.h"

/* The call failed with exactly this error. */
static int
fails(int result, int error)
{
	/* errno is looked at only after a -1, so a stale value from an earlier call cannot make a
	   successful call pass. */
	return result == -1 && errno == error;
}

static void
nap(int ms)
{
	/* The seconds stay 0, so ms has to stay below 1000: nanosleep takes no nanosecond part of
	   1000000000 or more. */
	struct { int sec; long nsec; } ts = {0, ms * 1000000L};
	syscall_raw(240, &ts, 0);
}

static int
child_status(pid_t pid)
{
	/* The raw wait status is returned, so 0 means exit code 0 and no signal; -1 means the wait
	   itself failed. */
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

struct message {
	long type;
	/* Larger than the 2048-byte limit under test, so the refused 2049-byte send still names memory
	   inside the array. */
	char text[2100];
};

static void
message_queues(void)
{
	static struct message m, r;
	int q = msgget(IPC_PRIVATE, 0600);
	check("msg private queue", q >= 0);
	memset(m.text, 'x', sizeof(m.text));
	m.type = 1;
	check("msg 2048 bytes fit an empty queue", msgsnd(q, &m, 2048, 0) == 0);
	/* The 2048 bytes sent above fill the queue, so a single byte more would have to wait;
	   IPC_NOWAIT turns that into EAGAIN. */
	check("msg full queue without waiting", fails(msgsnd(q, &m, 1, IPC_NOWAIT), EAGAIN));
	check("msg receive 2048", msgrcv(q, &r, sizeof(r.text), 0, 0) == 2048 && r.text[2047] == 'x');
	/* The queue is empty again here, yet the answer is EINVAL and not a wait, because no amount of
	   draining makes room for 2049 bytes. */
	check("msg 2049 bytes never fit", fails(msgsnd(q, &m, 2049, 0), EINVAL));

	m.type = 3;
	check("msg empty message", msgsnd(q, &m, 0, 0) == 0 &&
	    msgrcv(q, &r, sizeof(r.text), 0, 0) == 0 && r.type == 3);

	/* Queued as 7 'a', 2 'b', 5 'c'. Type -5 passes over the 7 and takes the 2, type 5 then skips
	   the older 7, and type 0 takes the 7 that is left. */
	static const int types[] = {7, 2, 5};
	for (int i = 0; i < 3; i++) {
		m.type = types[i];
		m.text[0] = (char)('a' + i);
		(void)msgsnd(q, &m, 1, 0);
	}
	check("msg type -5 takes the first of 1..5", msgrcv(q, &r, 8, -5, 0) == 1 && r.type == 2);
	check("msg type 5 only", msgrcv(q, &r, 8, 5, 0) == 1 && r.type == 5 && r.text[0] == 'c');
	check("msg type 0 the first", msgrcv(q, &r, 8, 0, 0) == 1 && r.type == 7);

	m.type = 1;
	(void)msgsnd(q, &m, 16, 0);
	/* The E2BIG refusal leaves the 16-byte message queued, so the next receive can cut it to 8
	   bytes; the other 8 are dropped, not kept for a third receive. */
	check("msg too long for the receiver", fails(msgrcv(q, &r, 8, 0, IPC_NOWAIT), E2BIG));
	check("msg truncated on request", msgrcv(q, &r, 8, 0, MSG_NOERROR) == 8);
	check("msg truncated rest is gone", fails(msgrcv(q, &r, 8, 0, IPC_NOWAIT), ENOMSG));
	m.type = 0;
	check("msg type 0 refused", fails(msgsnd(q, &m, 4, 0), EINVAL) &&
	    fails(msgrcv(q, &r, 8, 0, IPC_NOWAIT), ENOMSG));

	check("msg missing key", fails(msgget(0x5151, 0), ENOENT));
	int k = msgget(0x5151, IPC_CREAT | IPC_EXCL | 0600);
	check("msg exclusive create twice", k >= 0 &&
	    fails(msgget(0x5151, IPC_CREAT | IPC_EXCL | 0600), EEXIST) && msgget(0x5151, 0) == k);
	(void)msgctl(k, IPC_RMID, 0);

	/* A sender that blocks on a full queue and a receiver that drains it. */
	pid_t pid = fork();
	if (pid == 0) {
		/* 100 messages of 100 bytes are 10000 bytes against a queue of 2048, so the sender has to
		   block and be woken many times. Its m is a copy made by fork, apart from the parent's. */
		for (int i = 0; i < 100; i++) {
			m.type = 1 + i % 4;
			memset(m.text, 'A' + i % 26, 100);
			if (msgsnd(q, &m, 100, 0) != 0)
				_exit(1);
		}
		_exit(0);
	}
	int good = 1;
	for (int i = 0; i < 100; i++) {
		/* Type and letter both follow from i, so a lost or reordered message shows: message 27 has
		   type 4 and the letter 'B'. */
		if (msgrcv(q, &r, sizeof(r.text), 0, 0) != 100 || r.type != 1 + i % 4 ||
		    r.text[99] != 'A' + i % 26)
			good = 0;
		if (i == 0)
			nap(50);	/* let the sender fill the queue and block */
	}
	check("msg blocked sender drained in order", good && child_status(pid) == 0);

	/* Removing the queue wakes a blocked receiver with EIDRM. */
	pid = fork();
	if (pid == 0)
		_exit(fails(msgrcv(q, &r, 8, 0, 0), EIDRM) ? 0 : 1);
	/* The child has to be asleep in msgrcv before the removal. If it called later, it would find a
	   stale identifier and get EINVAL instead of EIDRM. */
	nap(100);
	check("msg remove", msgctl(q, IPC_RMID, 0) == 0);
	check("msg blocked receiver sees removal", child_status(pid) == 0);
	check("msg stale identifier", fails(msgsnd(q, &m, 1, 0), EINVAL));
}

struct sembuf_u {
	unsigned short num;
	short op;
	short flg;
};

static int
semval(int id, int num)
{
	int unused = 0;
	/* The value comes back as the call's result; the argument is passed by address, so a dummy is
	   supplied although GETVAL does not need it. */
	return __semctl(id, num, GETVAL, &unused);
}

static int
semset(int id, int num, int value)
{
	return __semctl(id, num, SETVAL, &value);
}

static void
semaphores(void)
{
	check("sem set larger than allowed", fails(semget(0x5e1, 61, IPC_CREAT | 0600), EINVAL));
	int big = semget(0x5e1, 60, IPC_CREAT | 0600);
	/* The 60 semaphores use up the whole system's supply, so even a set of 1 gives ENOSPC. This
	   holds only if no other set exists when the test starts. */
	check("sem 60 and then 1 more", big >= 0 && fails(semget(0x5e2, 1, IPC_CREAT | 0600), ENOSPC));
	int unused = 0;
	(void)__semctl(big, 0, IPC_RMID, &unused);

	int s = semget(IPC_PRIVATE, 10, 0600);
	static struct sembuf_u ops[101];
	for (int i = 0; i < 101; i++)
		ops[i] = (struct sembuf_u){(unsigned short)(i % 10), 1, 0};
	check("sem 101 operations", fails(semop(s, ops, 101), E2BIG));
	/* These values also show that the refused call changed nothing: had its 101 operations been
	   applied, semaphore 8 would now be 11 and semaphore 9 would be 10. */
	check("sem 9 operations", semop(s, ops, 9) == 0 && semval(s, 8) == 1 && semval(s, 9) == 0);

	(void)semset(s, 0, 32767);
	/* The operation that can succeed comes first, so there is something to roll back: semaphore 1
	   would go from 1 to 2 before semaphore 0 overflows at 32767. */
	struct sembuf_u over[2] = {{1, 1, 0}, {0, 1, 0}};
	int before = semval(s, 1);
	check("sem above the maximum undoes the call", fails(semop(s, over, 2), ERANGE) &&
	    semval(s, 1) == before && semval(s, 0) == 32767);
	check("sem value out of range", fails(semset(s, 2, 32768), ERANGE));

	/* Exit applies the undo record, never below zero. */
	(void)semset(s, 3, 0);
	pid_t pid = fork();
	if (pid == 0) {
		/* Up 3 with undo records -3, and down 2 without undo leaves 1. At exit 1 - 3 would be -2,
		   which is held at 0. */
		struct sembuf_u up = {3, 3, SEM_UNDO}, down = {3, -2, 0};
		_exit(semop(s, &up, 1) == 0 && semop(s, &down, 1) == 0 ? 0 : 1);
	}
	check("sem undo at exit clamps to zero", child_status(pid) == 0 && semval(s, 3) == 0);

	/* An all-or-nothing call waits without taking what is there. */
	(void)semset(s, 4, 1);
	(void)semset(s, 5, 0);
	pid = fork();
	if (pid == 0) {
		/* Semaphore 4 is 1 and could be taken at once, but semaphore 5 is 0, so the pair has to
		   wait. */
		struct sembuf_u both[2] = {{4, -1, 0}, {5, -1, 0}};
		_exit(semop(s, both, 2) == 0 ? 0 : 1);
	}
	nap(100);
	/* Read while the child sleeps: a 1 shows that it did not take semaphore 4 early. Adding 1 to
	   semaphore 5 then lets both operations through. */
	int held = semval(s, 4);
	struct sembuf_u give = {5, 1, 0};
	(void)semop(s, &give, 1);
	check("sem waits for all its operations", held == 1 && child_status(pid) == 0 &&
	    semval(s, 4) == 0 && semval(s, 5) == 0);

	/* Removing the first set moves the second's semaphores down. */
	int a = semget(IPC_PRIVATE, 2, 0600), b = semget(IPC_PRIVATE, 3, 0600);
	unsigned short vals[3] = {4, 5, 6}, got[3] = {0, 0, 0};
	/* SETALL and GETALL expect the address of a pointer to the array, not the array itself, hence
	   these two variables. */
	unsigned short *pv = vals, *pg = got;
	(void)__semctl(b, 0, SETALL, &pv);
	(void)__semctl(a, 0, IPC_RMID, &unused);
	check("sem removal keeps other sets' values", __semctl(b, 0, GETALL, &pg) == 0 &&
	    got[0] == 4 && got[1] == 5 && got[2] == 6);

	(void)semset(b, 0, 0);
	pid = fork();
	if (pid == 0) {
		struct sembuf_u wait0 = {0, -1, 0};
		_exit(fails(semop(b, &wait0, 1), EIDRM) ? 0 : 1);
	}
	/* As with the queue, the child must already be blocked on semaphore 0, which was set to 0 for
	   this, when the set goes away. */
	nap(100);
	(void)__semctl(b, 0, IPC_RMID, &unused);
	check("sem blocked caller sees removal", child_status(pid) == 0);
	(void)__semctl(s, 0, IPC_RMID, &unused);
}

struct shm_ds {
	/* Field order and sizes have to match what IPC_STAT writes, because nattch is found by its
	   offset. */
	int perm[4];
	int segsz, lpid, cpid;
	short nattch, pad;
	int atime, dtime, ctime;
	void *internal;
};

static int
nattch(int id)
{
	struct shm_ds ds;
	return shmctl(id, IPC_STAT, &ds) == 0 ? ds.nattch : -1;
}

static void
shared_memory(void)
{
	int big = shmget(0x54, 268435456, IPC_CREAT | 0600);
	check("shm largest segment", big >= 0);
	check("shm one byte more", fails(shmget(0x55, 268435457, IPC_CREAT | 0600), EINVAL));
	check("shm exclusive create twice", fails(shmget(0x54, 1, IPC_CREAT | IPC_EXCL | 0600),
	    EEXIST));
	(void)shmctl(big, IPC_RMID, 0);

	int id = shmget(IPC_PRIVATE, 1, 0600);
	check("shm unaligned address", (int)shmat(id, (void *)0x10001001, 0) == -1 && errno == EINVAL);
	char *p = shmat(id, (void *)0x10001001, SHM_RND);
	check("shm rounded down", p == (char *)0x10001000);
	/* The checks below write through p, which would fault if the segment were not mapped there. */
	if (p != (char *)0x10001000)
		return;
	p[0] = 'p';
	pid_t pid = fork();
	if (pid == 0) {
		/* fork passes the attachment on, so the count is 2 while the child lives and drops back to
		   1 when it exits. */
		int ok = nattch(id) == 2 && p[0] == 'p';
		p[1] = 'c';
		_exit(ok ? 0 : 1);
	}
	check("shm shared with the child", child_status(pid) == 0 && p[1] == 'c' &&
	    nattch(id) == 1);

	/* Removed while attached: still usable, no new attachments. */
	check("shm remove while attached", shmctl(id, IPC_RMID, 0) == 0 && p[1] == 'c');
	check("shm no attach after removal", (int)shmat(id, 0, 0) == -1 && errno == EINVAL);
	/* The second shmdt fails because nothing is attached at p any more. */
	check("shm last detach", shmdt(p) == 0 && fails(shmdt(p), EINVAL));

	int one = shmget(IPC_PRIVATE, 4096, 0600);
	int attached = 0;
	/* The bound of 128 ends the loop even if the limit is not enforced, and the extra attach below
	   then shows it. */
	while (attached < 128 && (int)shmat(one, 0, SHM_RDONLY) != -1)
		attached++;
	check("shm 128 attachments", attached == 128);
	check("shm 129th attachment", (int)shmat(one, 0, SHM_RDONLY) == -1 && errno == EMFILE);
	check("shm lock commands refused", fails(shmctl(one, 11, 0), EINVAL) &&
	    fails(shmctl(one, 12, 0), EINVAL));
	(void)shmctl(one, IPC_RMID, 0);

	int info[5];
	/* info[0] and info[3] have to agree with the size and attachment limits that the checks above
	   ran into. */
	check("shm settings", shmctl(0, IPC_INFO, info) == 192 && info[0] == 268435456 &&
	    info[2] == 192 && info[3] == 128 && info[4] == 65536);
}

int
main(void)
{
	message_queues();
	semaphores();
	shared_memory();
	printf("usysv: %d failed\n", failures);
	return failures;
}
