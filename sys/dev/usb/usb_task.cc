// The "usbtask" thread: one for all buses, running the work that must
// happen in thread context (aborting a transfer whose time ran out sleeps)
// from one FIFO of tasks, under Giant. It lives while a bus does.

#include "dev/usb/usbdi.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

usb_task *usb_task_head;
usb_task **usb_task_tail = &usb_task_head;
proc *usb_task_proc;
bool usb_task_running;		// the thread exists, or is about to
bool usb_task_leave;		// the last bus is gone

void
usb_task_unlink(usb_task *task)
{
	if (task->next != nullptr)
		task->next->prevp = task->prevp;
	else
		usb_task_tail = task->prevp;
	*task->prevp = task->next;
	task->next = nullptr;
	task->prevp = nullptr;
	task->onqueue = 0;
}

void
usb_task_thread(void *)
{
	mtx_lock(&Giant);
	while (!usb_task_leave) {
		usb_task *task = usb_task_head;
		if (task == nullptr) {
			(void)tsleep(&usb_task_head, PWAIT, "usbtsk", 0);
			continue;
		}
		usb_task_unlink(task);
		task->fun(task->arg);
	}
	usb_task_running = false;
	usb_task_proc = nullptr;
	wakeup(&usb_task_running);
	mtx_unlock(&Giant);
	kthread_exit(0);
}

} // namespace

void
usb_add_task(usbd_device_record *, usb_task *task)
{
	if (!task->onqueue) {
		task->next = nullptr;
		task->prevp = usb_task_tail;
		*usb_task_tail = task;
		usb_task_tail = &task->next;
		task->onqueue = 1;
	}
	wakeup(&usb_task_head);
}

void
usb_rem_task(usbd_device_record *, usb_task *task)
{
	if (task->onqueue)
		usb_task_unlink(task);
}

void
usb_task_thread_start()
{
	if (usb_task_running)
		return;
	usb_task_leave = false;
	usb_task_running = true;
	if (kthread_create(usb_task_thread, nullptr, &usb_task_proc, 0, 0, "usbtask") != 0) {
		printf("unable to create task thread\n");
		panic("usb_create_event_thread task");
	}
}

void
usb_task_thread_stop()
{
	if (!usb_task_running)
		return;
	usb_task_leave = true;
	wakeup(&usb_task_head);
	if (tsleep(&usb_task_running, PWAIT, "usbtdt", 60 * hz) != 0)
		printf("usb task thread didn't die\n");
}

} // namespace kernel
