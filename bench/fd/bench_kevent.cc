// Event-queue cost: 10^5 events registered on descriptors and delivered
// through kevent, beside a plain reference doing the same bookkeeping (a
// vector of watchers and a deque of pending events) in the same run.
// Figures are nanoseconds per event.

#include <benchmark/benchmark.h>
#include <deque>
#include <vector>

#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/taskqueue.h"
#include "machine/host_sched.h"

namespace {

using namespace kernel;

constexpr int EVENTS = 100000;
constexpr int WATCHED = 100;	// descriptors the events are spread over

// A file that is always readable; its notes hang on its own list.
struct watched {
	knlist notes;
};

watched *obj(struct knote *kn) { return static_cast<watched *>(kn->kn_fp->f_data); }
void w_detach(struct knote *kn) { knlist_remove(&obj(kn)->notes, kn, 0); }
int w_event(struct knote *kn, long) { kn->kn_data = 1; return 1; }
filterops w_ops = {1, nullptr, w_detach, w_event};

int
w_kqfilter(file *fp, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	kn->kn_fop = &w_ops;
	knlist_add(&static_cast<watched *>(fp->f_data)->notes, kn, 0);
	return 0;
}
int w_close(file *, thread *) { return 0; }
fileops w_fileops = {nullptr, nullptr, nullptr, nullptr, w_kqfilter, nullptr, w_close, 0};

// kern_kevent's change and event lists in kernel memory.
struct lists {
	const struct kevent *changes = nullptr;
	struct kevent *events = nullptr;
	static int copyin(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<lists *>(arg);
		for (int i = 0; i < count; i++)
			kevp[i] = *l->changes++;
		return 0;
	}
	static int copyout(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<lists *>(arg);
		for (int i = 0; i < count; i++)
			*l->events++ = kevp[i];
		return 0;
	}
};

struct machine {
	int kqfd = -1;
	std::vector<int> fds;
	std::vector<watched> objects = std::vector<watched>(WATCHED);
};

machine &
boot()
{
	static machine *m;
	if (m == nullptr) {
		host_kernel_init();
		filelistinit(nullptr);
		proc0.p_fd = fdinit(nullptr);
		kqueue_locks_init(nullptr);
		knote_init(nullptr);
		init_taskqueue_list(nullptr);
		taskqueue_kqueue = taskqueue_create("kqueue", M_WAITOK, [](void *) {}, nullptr,
		    nullptr);
		m = new machine;
		kqueue *kq;
		(void)kqueue_create(&thread0, &m->kqfd, &kq);
		for (watched &w : m->objects) {
			knlist_init(&w.notes, nullptr, nullptr, nullptr, nullptr);
			file *fp;
			int fd;
			(void)falloc(&thread0, &fp, &fd);
			fp->f_data = &w;
			fp->f_flag = FREAD;
			fp->f_ops = &w_fileops;
			fp->f_type = DTYPE_PIPE;
			fdrop(fp, &thread0);
			m->fds.push_back(fd);
		}
	}
	return *m;
}

int
kevent_call(machine &m, const struct kevent *changes, int nchanges, struct kevent *events,
    int nevents)
{
	lists l;
	l.changes = changes;
	l.events = events;
	kevent_copyops ops = {&l, lists::copyout, lists::copyin};
	static const kernel::timespec zero = {0, 0};
	(void)kern_kevent(&thread0, m.kqfd, nchanges, nevents, &ops, &zero);
	return int(thread0.td_retval[0]);
}

// Each batch adds one-shot notes on all watched descriptors in one call
// and collects their events in the next, until 10^5 events came back.
void
BM_kevent_oneshot(benchmark::State &state)
{
	machine &m = boot();
	std::vector<struct kevent> changes(WATCHED), events(WATCHED);
	for (int i = 0; i < WATCHED; i++)
		EV_SET(&changes[i], uintptr_t(m.fds[i]), EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0,
		    nullptr);
	long delivered = 0;
	for (auto _ : state) {
		for (int done = 0; done < EVENTS; done += WATCHED) {
			(void)kevent_call(m, changes.data(), WATCHED, nullptr, 0);
			delivered += kevent_call(m, nullptr, 0, events.data(), WATCHED);
		}
	}
	state.counters["events"] = double(delivered) / double(state.iterations());
	state.SetItemsProcessed(delivered);
}
BENCHMARK(BM_kevent_oneshot)->Unit(benchmark::kMillisecond);

// The notes stay registered (edge-triggered); each round posts every
// watched object and collects the events.
void
BM_kevent_posted(benchmark::State &state)
{
	machine &m = boot();
	std::vector<struct kevent> changes(WATCHED), events(WATCHED);
	for (int i = 0; i < WATCHED; i++)
		EV_SET(&changes[i], uintptr_t(m.fds[i]), EVFILT_READ, EV_ADD | EV_CLEAR, 0, 0, nullptr);
	(void)kevent_call(m, changes.data(), WATCHED, events.data(), WATCHED);
	long delivered = 0;
	for (auto _ : state) {
		for (int done = 0; done < EVENTS; done += WATCHED) {
			for (watched &w : m.objects)
				knote(&w.notes, 0, 0);
			delivered += kevent_call(m, nullptr, 0, events.data(), WATCHED);
		}
	}
	for (int i = 0; i < WATCHED; i++)
		changes[i].flags = EV_DELETE;
	(void)kevent_call(m, changes.data(), WATCHED, nullptr, 0);
	state.counters["events"] = double(delivered) / double(state.iterations());
	state.SetItemsProcessed(delivered);
}
BENCHMARK(BM_kevent_posted)->Unit(benchmark::kMillisecond);

// The reference: watchers in a vector, pending events in a deque, no
// locks, no lookups through a descriptor table.
struct plain_event {
	int ident;
	int data;
};

void
BM_plain_queue(benchmark::State &state)
{
	std::vector<int> watchers;
	std::deque<plain_event> pending;
	std::vector<plain_event> out(WATCHED);
	long delivered = 0;
	for (auto _ : state) {
		for (int done = 0; done < EVENTS; done += WATCHED) {
			for (int i = 0; i < WATCHED; i++)
				watchers.push_back(i);
			for (int w : watchers)
				pending.push_back({w, 1});
			watchers.clear();
			int n = 0;
			while (!pending.empty() && n < WATCHED) {
				out[n++] = pending.front();
				pending.pop_front();
			}
			benchmark::DoNotOptimize(out.data());
			delivered += n;
		}
	}
	state.counters["events"] = double(delivered) / double(state.iterations());
	state.SetItemsProcessed(delivered);
}
BENCHMARK(BM_plain_queue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
