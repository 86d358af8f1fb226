// The queue itself: the call's bounds and error records, the flags of a
// registration over a descriptor filter, close of the watched descriptor
// and of the kqueue, kqueues watching kqueues, and run-time filters.

#include "kq_fixture.h"
#include "sys/poll.h"

namespace kernel {

namespace {

class Kqueue : public KqTest {};

TEST_F(Kqueue, EmptyCallsReturnAtOnce)
{
	EXPECT_EQ(kevent({}, 0, nullptr, nullptr), 0);	// no time-out, no slots
	EXPECT_EQ(result, 0);
	std::vector<struct kevent> ev;
	EXPECT_EQ(kevent({}, 4, &ev), 0);		// zero time-out, nothing pending
	EXPECT_EQ(result, 0);
	EXPECT_TRUE(ev.empty());
}

TEST_F(Kqueue, BadArgumentsAndDescriptors)
{
	const struct {
		int nchanges, nevents, fd;
		timespec ts;
		int error;
	} cases[] = {
		{0, -1, -1, {0, 0}, EINVAL},	// negative counts are refused
		{-1, 0, -1, {0, 0}, EINVAL},
		{0, 1, -1, {-1, 0}, EINVAL},	// bad time-outs
		{0, 1, -1, {0, 1000000000}, EINVAL},
		{0, 1, -1, {0, -5}, EINVAL},
		{0, 1, 77, {0, 0}, EBADF},	// no such descriptor
	};
	for (const auto &c : cases) {
		kev_lists l;
		kevent_copyops ops = {&l, kev_lists::copyout, kev_lists::copyin};
		EXPECT_EQ(kern_kevent(&thread0, c.fd < 0 ? kqfd : c.fd, c.nchanges, c.nevents,
		    &ops, &c.ts), c.error) << c.nchanges << " " << c.nevents << " " << c.ts.tv_sec;
	}
	// A descriptor that is not a kqueue.
	kq_object &o = obj();
	int fd = open_object(&o);
	std::vector<struct kevent> ev;
	EXPECT_EQ(kevent({}, 1, &ev, &zero, fd), EBADF);
}

TEST_F(Kqueue, BadChangesBecomeErrorRecords)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	const struct {
		struct kevent k;
		int error;
	} cases[] = {
		{kev(uintptr_t(fd), 0, EV_ADD), EINVAL},	// filters outside -10..-1
		{kev(uintptr_t(fd), 1, EV_ADD), EINVAL},
		{kev(uintptr_t(fd), -11, EV_ADD), EINVAL},
		{kev(1, EVFILT_AIO, EV_ADD), ENXIO},
		{kev(uintptr_t(fd), EVFILT_READ, EV_DELETE), ENOENT},
		{kev(99, EVFILT_READ, EV_ADD), EBADF},
		{kev(uintptr_t(kqfd), EVFILT_READ, EV_ADD), EINVAL},	// itself
		{kev(uintptr_t(fd), EVFILT_VNODE, EV_ADD), EINVAL},	// not this object's
		{kev(12345, EVFILT_PROC, EV_ADD, NOTE_EXIT), ESRCH},
		{kev(1, EVFILT_TIMER, EV_ADD, 0, -1), EINVAL},
	};
	for (const auto &c : cases) {
		std::vector<struct kevent> ev;
		struct kevent k = c.k;
		k.udata = &o;
		ASSERT_EQ(kevent({k}, 2, &ev), 0) << c.k.filter;
		EXPECT_EQ(result, 1);
		ASSERT_EQ(ev.size(), 1u);
		EXPECT_EQ(ev[0].flags, EV_ERROR);
		EXPECT_EQ(ev[0].data, c.error) << c.k.filter << " " << c.k.ident;
		EXPECT_EQ(ev[0].ident, c.k.ident);
		EXPECT_EQ(ev[0].udata, &o);
		// Without an output slot the call itself fails.
		EXPECT_EQ(kevent({c.k}, 0, nullptr), c.error);
	}
}

TEST_F(Kqueue, NineFailingChangesInTwoBatchesEachTakeASlot)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN;
	std::vector<struct kevent> changes;
	changes.push_back(kev(uintptr_t(fd), EVFILT_READ, EV_ADD));	// succeeds, fires
	for (int i = 0; i < 9; i++)
		changes.push_back(kev(uintptr_t(100 + i), EVFILT_TIMER, EV_DELETE));
	std::vector<struct kevent> ev;
	ASSERT_EQ(kevent(changes, 20, &ev), 0);
	// Only the error records come back: the fired read note waits for a scan.
	EXPECT_EQ(result, 9);
	ASSERT_EQ(ev.size(), 9u);
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(ev[size_t(i)].ident, uintptr_t(100 + i));
		EXPECT_EQ(ev[size_t(i)].data, ENOENT);
	}
	// Fewer slots than failures: the call ends with the error once full.
	ev.clear();
	EXPECT_EQ(kevent(std::vector<struct kevent>(changes.begin() + 1, changes.end()), 3, &ev),
	    ENOENT);
	EXPECT_EQ(ev.size(), 3u);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].filter, EVFILT_READ);
}

// One registration's flags against what the scans after it deliver.
TEST_F(Kqueue, FlagsOfADescriptorNote)
{
	struct step {
		u_short flags;		// change applied (0: none)
		int ready;		// object state before the scan
		bool post;		// the object posts its state
		int delivered;		// records the scan returns
	};
	const struct {
		const char *name;
		std::vector<step> steps;
	} cases[] = {
		{"level-triggered stays", {{EV_ADD, POLLIN, false, 1}, {0, POLLIN, false, 1},
			{0, 0, false, 0}}},
		{"not ready, then ready", {{EV_ADD, 0, false, 0}, {0, POLLIN, false, 0},
			{0, POLLIN, true, 1}}},
		{"one-shot goes after one", {{EV_ADD | EV_ONESHOT, POLLIN, false, 1},
			{0, POLLIN, true, 0}}},
		{"clear waits for a new post", {{EV_ADD | EV_CLEAR, POLLIN, false, 1},
			{0, POLLIN, false, 0}, {0, POLLIN, true, 1}}},
		{"disabled delivers nothing", {{EV_ADD | EV_DISABLE, POLLIN, false, 0},
			{0, POLLIN, true, 0}, {EV_ENABLE, POLLIN, false, 1}}},
		{"disable after firing", {{EV_ADD, POLLIN, false, 1}, {EV_DISABLE, POLLIN, false, 0},
			{EV_ENABLE, POLLIN, false, 1}}},
		{"delete", {{EV_ADD, POLLIN, false, 1}, {EV_DELETE, POLLIN, true, 0}}},
	};
	for (const auto &c : cases) {
		kq_object &o = obj();
		int fd = open_object(&o);
		for (size_t i = 0; i < c.steps.size(); i++) {
			const step &s = c.steps[i];
			o.base.ready = s.ready;
			if (s.flags != 0)
				ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, s.flags)), 0) << c.name;
			if (s.post)
				o.post();
			auto ev = collect();
			EXPECT_EQ(int(ev.size()), s.delivered) << c.name << " step " << i;
		}
		// A one-shot or deleted note is gone; the others are there to delete.
		int left = change(kev(uintptr_t(fd), EVFILT_READ, EV_DELETE));
		bool gone = c.steps[0].flags & EV_ONESHOT || c.steps.back().flags == EV_DELETE;
		EXPECT_EQ(left, gone ? ENOENT : 0) << c.name;
		EXPECT_EQ(close_fd(fd), 0);
	}
}

TEST_F(Kqueue, ClearResetsDataAndAddingAgainKeepsAFiredNote)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN;
	o.base.len = 7;
	int tag1 = 0, tag2 = 0;
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD, 0, 0, &tag1)), 0);
	// Added again before the scan: new user datum, still fired once.
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD, 0, 0, &tag2)), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].udata, &tag2);
	EXPECT_EQ(ev[0].data, 7);
	EXPECT_EQ(ev[0].ident, uintptr_t(fd));
	EXPECT_EQ(ev[0].flags & (EV_ADD | EV_DELETE | EV_ENABLE | EV_DISABLE), 0);
}

TEST_F(Kqueue, SystemFlagsOfAChangeAreIgnored)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN;
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD | EV_EOF | EV_ERROR)), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].flags & EV_SYSFLAGS, 0);
}

TEST_F(Kqueue, ClosingTheWatchedDescriptorDropsItsNotesInEveryKqueue)
{
	int kq2fd;
	kqueue *kq2;
	ASSERT_EQ(kqueue_create(&thread0, &kq2fd, &kq2), 0);
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN | POLLOUT;
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_WRITE, EV_ADD)), 0);
	ASSERT_EQ(kevent({kev(uintptr_t(fd), EVFILT_READ, EV_ADD)}, 0, nullptr, &zero, kq2fd), 0);
	EXPECT_EQ(kq->kq_count, 2);
	EXPECT_EQ(kq2->kq_count, 1);
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(kq->kq_count, 0);
	EXPECT_EQ(kq2->kq_count, 0);
	EXPECT_TRUE(knlist_empty(o.notes()));
	EXPECT_EQ(o.base.closes, 1);	// the notes held no last reference
	// A new file in the same slot has no notes.
	kq_object &o2 = obj();
	ASSERT_EQ(open_object(&o2), fd);
	EXPECT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_DELETE)), ENOENT);
}

TEST_F(Kqueue, ClosingTheKqueueDetachesEveryNote)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	ASSERT_EQ(change(kev(5, EVFILT_TIMER, EV_ADD, 0, 1000)), 0);
	int before = kq_ncallouts;
	EXPECT_FALSE(knlist_empty(o.notes()));
	EXPECT_EQ(close_fd(kqfd), 0);
	EXPECT_TRUE(knlist_empty(o.notes()));
	EXPECT_EQ(kq_ncallouts, before - 1);
	EXPECT_EQ(fdp()->fd_kqlist, nullptr);
	std::vector<struct kevent> ev;
	EXPECT_EQ(kevent({}, 1, &ev), EBADF);
	EXPECT_EQ(o.base.closes, 0);
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(o.base.closes, 1);
}

TEST_F(Kqueue, FileOperationsOfAKqueue)
{
	file *fp;
	ASSERT_EQ(fget(&thread0, kqfd, &fp), 0);
	EXPECT_EQ(fp->f_type, DTYPE_KQUEUE);
	EXPECT_EQ(fp->f_flag, u_int(FREAD | FWRITE));
	EXPECT_EQ(fo_read(fp, nullptr, nullptr, 0, &thread0), ENXIO);
	EXPECT_EQ(fo_write(fp, nullptr, nullptr, 0, &thread0), ENXIO);
	EXPECT_EQ(fo_ioctl(fp, 0, nullptr, nullptr, &thread0), ENOTTY);
	EXPECT_EQ(fp->f_ops->fo_flags, 0);	// never passed over a local socket
	struct stat sb;
	memset(&sb, 0xff, sizeof(sb));
	EXPECT_EQ(kern_fstat(&thread0, kqfd, &sb), 0);
	EXPECT_EQ(sb.st_mode, S_IFIFO);
	EXPECT_EQ(sb.st_size, 0);
	// Readable by poll once something is pending.
	EXPECT_EQ(fo_poll(fp, POLLIN, nullptr, &thread0), 0);
	EXPECT_EQ(kq->kq_state & KQ_SEL, KQ_SEL);
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN;
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	EXPECT_EQ(kq->kq_state & KQ_SEL, 0);	// the select record was woken
	EXPECT_EQ(fo_poll(fp, POLLIN | POLLOUT, nullptr, &thread0), POLLIN);
	clear_selinfo_list(&thread0);
	(void)fdrop(fp, &thread0);
}

TEST_F(Kqueue, AKqueueWatchesAnother)
{
	int innerfd;
	kqueue *inner;
	ASSERT_EQ(kqueue_create(&thread0, &innerfd, &inner), 0);
	EXPECT_EQ(kevent({kev(uintptr_t(innerfd), EVFILT_WRITE, EV_ADD)}, 0, nullptr), EINVAL);
	ASSERT_EQ(change(kev(uintptr_t(innerfd), EVFILT_READ, EV_ADD)), 0);
	EXPECT_TRUE(collect().empty());
	kq_object &o = obj();
	int fd = open_object(&o);
	o.base.ready = POLLIN;
	ASSERT_EQ(kevent({kev(uintptr_t(fd), EVFILT_READ, EV_ADD)}, 0, nullptr, &zero, innerfd), 0);
	// The outer queue hears of it through the task, not from inside knote.
	EXPECT_EQ(inner->kq_state & KQ_TASKSCHED, KQ_TASKSCHED);
	taskqueue_run(tq);
	EXPECT_EQ(inner->kq_state & KQ_TASKSCHED, 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, uintptr_t(innerfd));
	EXPECT_EQ(ev[0].data, 1);	// the inner queue's pending count
	// Closing the inner queue drops the outer queue's note on it.
	EXPECT_EQ(close_fd(innerfd), 0);
	EXPECT_EQ(change(kev(uintptr_t(innerfd), EVFILT_READ, EV_DELETE)), EBADF);
	EXPECT_EQ(kq->kq_count, 0);
}

TEST_F(Kqueue, RunTimeFilterRegistration)
{
	static filterops mine = {0, [](struct knote *) { return 0; }, nullptr,
		[](struct knote *, long) { return 1; }};
	EXPECT_EQ(kqueue_add_filteropts(0, &mine), EINVAL);
	EXPECT_EQ(kqueue_add_filteropts(-11, &mine), EINVAL);
	EXPECT_EQ(kqueue_del_filteropts(-11), EINVAL);
	EXPECT_EQ(kqueue_del_filteropts(EVFILT_AIO), EINVAL);	// only the refusing filter there
	// An occupied entry is left as it is, and says nothing.
	EXPECT_EQ(kqueue_add_filteropts(EVFILT_TIMER, &mine), 0);
	EXPECT_EQ(change(kev(1, EVFILT_TIMER, EV_ADD, 0, 100000)), 0);
	EXPECT_EQ(kqueue_del_filteropts(EVFILT_TIMER), EBUSY);	// the note uses it
	EXPECT_EQ(change(kev(1, EVFILT_TIMER, EV_DELETE)), 0);
	// The refusing entry takes a new filter, which then serves registrations.
	EXPECT_EQ(kqueue_add_filteropts(EVFILT_AIO, &mine), 0);
	ASSERT_EQ(change(kev(3, EVFILT_AIO, EV_ADD)), 0);
	EXPECT_EQ(collect().size(), 1u);
	EXPECT_EQ(kqueue_del_filteropts(EVFILT_AIO), EBUSY);
	EXPECT_EQ(change(kev(3, EVFILT_AIO, EV_DELETE)), 0);
	EXPECT_EQ(kqueue_del_filteropts(EVFILT_AIO), 0);
	EXPECT_EQ(change(kev(3, EVFILT_AIO, EV_ADD)), ENXIO);
}

TEST_F(Kqueue, TheDescriptorArrayGrowsInSteps)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	EXPECT_EQ(kq->kq_knlistsize, 256);
	// A note on a higher descriptor keeps the chains below it.
	dup2_args da = {u_int(fd), 300};
	ASSERT_EQ(dup2(&thread0, &da), 0);
	ASSERT_EQ(change(kev(300, EVFILT_READ, EV_ADD)), 0);
	EXPECT_EQ(kq->kq_knlistsize, 512);
	EXPECT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_DELETE)), 0);
	EXPECT_EQ(change(kev(300, EVFILT_READ, EV_DELETE)), 0);
}

} // namespace

} // namespace kernel
