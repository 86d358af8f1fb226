#pragma once
// What the bus-access devices ("smb", "iic", "tekiic") share: a table of
// per-process handles with one transfer buffer, allocated at the first
// open and freed at the last close, and an owner flag that lets one
// transfer at a time have the bus while the others sleep on it.
//
// A handle type H has a u32 pid (0: free) and a flags field whose bit
// BUS_SC_OWNER marks the owner and BUS_SC_NOWAIT a handle that never sleeps.

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/uaccess.h"
#include "sys/user_ptr.h"
#include "dev/smbus/smb_ctlr.h"

namespace kernel {

constexpr uint32_t BUS_SC_OWNER = 0x01;
constexpr uint32_t BUS_SC_NOWAIT = 0x02;
constexpr int BUS_SLEEP_PRI = 75;

template <class H, int N, int BUF>
struct bus_table {
	H handles[N];
	uint8_t buf[BUF];
};

inline uint32_t
bus_pid_of(thread *td)
{
	return td != nullptr && td->td_proc != nullptr ? uint32_t(td->td_proc->p_pid) : 0;
}

// The table, allocated zero-filled when there is none; null: no memory.
template <class T>
T *
bus_table_get(T *&head)
{
	if (head == nullptr)
		head = static_cast<T *>(malloc(sizeof(T), M_DEVBUF, M_NOWAIT | M_ZERO));
	return head;
}

template <class T>
void
bus_table_free(T *&head)
{
	free(head, M_DEVBUF);
	head = nullptr;
}

// The handle pid may take: a free one, one whose process has gone, or
// (when mine_too) the one pid already has. Null: the table is full.
template <class T>
auto *
bus_handle_take(T *head, uint32_t pid, bool mine_too)
{
	for (auto &h : head->handles)
		if (h.pid == 0 || (mine_too && h.pid == pid) || !pid_exists(pid_t(h.pid))) {
			h.pid = pid;
			return &h;
		}
	return static_cast<decltype(&head->handles[0])>(nullptr);
}

// The handle of td's process, or null.
template <class T>
auto *
bus_handle_find(T *head, thread *td)
{
	uint32_t me = bus_pid_of(td);
	if (head != nullptr && me != 0)
		for (auto &h : head->handles)
			if (h.pid == me)
				return &h;
	return static_cast<decltype(&head->handles[0])>(nullptr);
}

// The start of every transfer: the caller's handle (EINVAL without one),
// then the bus for it through the device's request.
template <class T, class H>
int
bus_begin(T *head, thread *td, H **scp, int (*request)(H *))
{
	*scp = bus_handle_find(head, td);
	if (*scp == nullptr)
		return EINVAL;
	return request(*scp);
}

// A process that exits leaves no handle behind, so that a later process
// given its id inherits no settings.
template <class T, T *&head>
void
bus_handles_forget(void *, proc *p)
{
	if (head == nullptr || p == nullptr)
		return;
	for (auto &h : head->handles)
		if (h.pid == uint32_t(p->p_pid))
			h = {};
}

// Installs bus_handles_forget for one device's table, once.
template <class T, T *&head>
void
bus_handles_forget_on_exit()
{
	static bool installed;
	if (!installed) {
		installed = true;
		(void)EVENTHANDLER_REGISTER(process_exit, (bus_handles_forget<T, head>),
		    static_cast<void *>(nullptr), EVENTHANDLER_PRI_ANY);
	}
}

// Handles whose process still exists.
template <class T>
uint32_t
bus_handles_live(const T *head)
{
	uint32_t n = 0;
	for (const auto &h : head->handles)
		if (h.pid != 0 && pid_exists(pid_t(h.pid)))
			n++;
	return n;
}

// The statistics ioctls: the argument holds the caller's address of the
// record, whose open-handles word counts the live handles.
template <class T>
int
bus_stats_copyout(bus_stats *st, const T *head, caddr_t data)
{
	st->open_handles = bus_handles_live(head);
	void *where = reinterpret_cast<void *>(uintptr_t(*reinterpret_cast<uint32_t *>(data)));
	return copyout(st, user_ptr<void>::from_raw(where), sizeof(*st));
}

// Takes the bus for h: 0, EWOULDBLOCK for a non-waiting handle, or the
// sleep's error (its time-out among them).
template <class H>
int
bus_request(H *h, uint32_t *busy, const char *wmesg, int timo)
{
	while (*busy) {
		if (h->flags & BUS_SC_NOWAIT)
			return EWOULDBLOCK;
		if (int error = tsleep(busy, BUS_SLEEP_PRI, wmesg, timo))
			return error;
	}
	*busy = 1;
	h->flags = decltype(h->flags)(h->flags | BUS_SC_OWNER);
	return 0;
}

// Gives it back and wakes one waiter: 0, or EACCES when h does not own it.
template <class H>
int
bus_release(H *h, uint32_t *busy)
{
	if (!(h->flags & BUS_SC_OWNER) || !*busy)
		return EACCES;
	h->flags = decltype(h->flags)(h->flags & ~BUS_SC_OWNER);
	*busy = 0;
	wakeup_one(busy);
	return 0;
}

} // namespace kernel
