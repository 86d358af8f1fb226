#pragma once
// Event-queue tests: process 0 with a fresh descriptor table, a kqueue in
// it, and a watchable test file whose readiness the test sets and posts.

#include <deque>
#include <vector>

#include "../fd/fd_fixture.h"
#include "sys/callout.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/stat.h"
#include "sys/taskqueue.h"

namespace kernel {

// A watchable object: readable while ready has POLLIN, writable while it
// has POLLOUT; data reports len.
struct kq_object {
	test_object base;
	kq_object() { knlist_init(notes(), nullptr, nullptr, nullptr, nullptr); }
	knlist *notes() { return &base.sel.si_note; }
	void post() { knote(notes(), 0, 0); }
};

inline kq_object *kqobj(file *fp) { return static_cast<kq_object *>(fp->f_data); }

inline void
kqobj_detach(struct knote *kn)
{
	knlist_remove(kqobj(kn->kn_fp)->notes(), kn, 0);
}

inline int
kqobj_read(struct knote *kn, long)
{
	kq_object *o = kqobj(kn->kn_fp);
	kn->kn_data = o->base.len;
	return (o->base.ready & 0x1) != 0;
}

inline int
kqobj_write(struct knote *kn, long)
{
	return (kqobj(kn->kn_fp)->base.ready & 0x4) != 0;
}

inline filterops kqobj_read_ops = {1, nullptr, kqobj_detach, kqobj_read};
inline filterops kqobj_write_ops = {1, nullptr, kqobj_detach, kqobj_write};

inline int
kqobj_kqfilter(file *fp, struct knote *kn)
{
	if (kn->kn_filter == EVFILT_READ)
		kn->kn_fop = &kqobj_read_ops;
	else if (kn->kn_filter == EVFILT_WRITE)
		kn->kn_fop = &kqobj_write_ops;
	else
		return EINVAL;
	knlist_add(kqobj(fp)->notes(), kn, 0);
	return 0;
}

inline fileops kqobj_fileops = {tf_read, tf_write, tf_ioctl, tf_poll, kqobj_kqfilter,
	nullptr, tf_close, 0};

// Kernel-side change and event lists for kern_kevent.
struct kev_lists {
	std::vector<struct kevent> changes;
	std::vector<struct kevent> events;
	size_t in = 0, out = 0;
	static int copyin(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<kev_lists *>(arg);
		for (int i = 0; i < count; i++)
			kevp[i] = l->changes.at(l->in++);
		return 0;
	}
	static int copyout(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<kev_lists *>(arg);
		for (int i = 0; i < count; i++)
			l->events.push_back(kevp[i]);
		l->out += size_t(count);
		return 0;
	}
};

inline struct kevent
kev(uintptr_t ident, short filter, u_short flags, u_int fflags = 0, intptr_t data = 0,
    void *udata = nullptr)
{
	struct kevent k;
	EV_SET(&k, ident, filter, flags, fflags, data, udata);
	return k;
}

// The event-queue machinery as the start-up makes it, once a process, and
// the task queue that runs the queues' deferred work.
inline taskqueue *
kqueue_test_boot()
{
	static taskqueue *const tq = [] {
		kqueue_locks_init(nullptr);
		knote_init(nullptr);
		init_taskqueue_list(nullptr);
		return taskqueue_create("kqueue", M_WAITOK, [](void *) {}, nullptr, nullptr);
	}();
	return tq;
}

class KqTest : public FdTest {
protected:
	void SetUp() override
	{
		FdTest::SetUp();
		tq = kqueue_test_boot();
		taskqueue_kqueue = tq;
		hz = 100;
		tick = 10000;
		ASSERT_EQ(kqueue_create(&thread0, &kqfd, &kq), 0);
	}
	void TearDown() override
	{
		taskqueue_run(tq);
		FdTest::TearDown();
	}

	// Objects live until after TearDown has closed every descriptor.
	kq_object &obj() { return objects.emplace_back(); }
	int open_object(kq_object *o) { return open_test(&o->base, FREAD | FWRITE, &kqobj_fileops); }

	// kevent through the kernel entry; fills result with the count.
	int kevent(const std::vector<struct kevent> &changes, int nevents,
	    std::vector<struct kevent> *out, const timespec *ts = &zero, int fd = -1)
	{
		kev_lists l;
		l.changes = changes;
		kevent_copyops ops = {&l, kev_lists::copyout, kev_lists::copyin};
		thread0.td_retval[0] = -1;
		int error = kern_kevent(&thread0, fd < 0 ? kqfd : fd, int(changes.size()), nevents,
		    &ops, ts);
		result = thread0.td_retval[0];
		if (out != nullptr)
			*out = l.events;
		return error;
	}
	int change(const struct kevent &k) { return kevent({k}, 0, nullptr); }
	std::vector<struct kevent> collect(int n = 16)
	{
		std::vector<struct kevent> ev;
		EXPECT_EQ(kevent({}, n, &ev), 0);
		return ev;
	}
	int close_fd(int fd)
	{
		close_args ca = {fd};
		return close(&thread0, &ca);
	}

	std::deque<kq_object> objects;
	static inline timespec zero = {0, 0};
	static inline taskqueue *tq;
	int kqfd = -1;
	kqueue *kq = nullptr;
	register_t result = 0;
};

} // namespace kernel
