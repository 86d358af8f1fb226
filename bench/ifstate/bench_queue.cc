// The ifstate queue's costs: enqueueing changes with one acknowledging
// client open, and that client walking the queue and acknowledging every
// record. Memory per queued record is the record itself: the queue
// allocates nothing per record or per client on a record.

#include <benchmark/benchmark.h>

#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

constexpr int T_OBJ = 5;

struct bobj {
	rts_ifstate ifs;
	rts_ifstate *slot;
	uint64_t ackmask;
};

void *
b_handle(rts_ifstate *r, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &reinterpret_cast<bobj *>(r)->ackmask : nullptr;
}

void
b_free(rts_ifstate *)
{
	// The benchmark owns the objects.
}

const rts_ifstate_methods b_methods = {
    nullptr, nullptr, nullptr, b_free, nullptr, nullptr, b_handle, nullptr, nullptr};
const rts_ifstate_client_methods b_client = {nullptr, nullptr, nullptr};

struct setup {
	rts_ifstate_client *client = nullptr;
	std::vector<bobj> objs;

	explicit setup(size_t n) : objs(n)
	{
		static bool once;
		if (!once)
			host_kernel_init();
		once = true;
		rts_ifstate_init(44, 4);
		rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &b_client);
		(void)rts_ifstate_register(T_OBJ, &b_methods, 0);
		(void)rts_ifstate_client_open(&client, IFSTATE_CLIENT_PFE, 1ull << T_OBJ, 0, 0, 1,
		    "bench");
	}

	void add_all()
	{
		for (bobj &o : objs)
			rts_ifstate_new(&o.ifs, T_OBJ, &o.slot, nullptr, 0, IFS_MODE_TAIL);
	}

	void consume_all()
	{
		while (rts_ifstate *r = rts_ifstate_get_next(client)) {
			rts_ifstate_clear_client_ack_mask(r, client);
			rts_ifstate_dispose(r, client);
		}
	}

	~setup()
	{
		for (bobj &o : objs)
			if (o.slot != nullptr)
				(void)rts_ifstate_selective_del(&o.ifs, ifstate_all_clients_mask, 1);
		consume_all();
		rts_ifstate_client_close(client);
		rts_ifstate_fini();
	}
};

// Changes of already published records: each moves its record to the tail
// and marks it pending (and acknowledgement-expected) for the client.
void
BM_EnqueueChanges(benchmark::State &state)
{
	size_t n = state.range(0);
	setup s(n);
	s.add_all();
	s.consume_all();
	host_malloc_fail_after(0);	// proves the path allocates nothing
	for (auto _ : state) {
		for (bobj &o : s.objs)
			rts_ifstate_chg(&o.ifs, nullptr, 0);
		state.PauseTiming();
		host_malloc_fail_after(-1);
		s.consume_all();
		host_malloc_fail_after(0);
		state.ResumeTiming();
	}
	host_malloc_fail_after(-1);
	state.SetItemsProcessed(state.iterations() * n);
	state.counters["ns_per_record"] = benchmark::Counter(
	    static_cast<double>(state.iterations() * n),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.counters["bytes_per_queued_record"] = sizeof(rts_ifstate);
}
BENCHMARK(BM_EnqueueChanges)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One client walking the queue and acknowledging every record.
void
BM_WalkAndAcknowledge(benchmark::State &state)
{
	size_t n = state.range(0);
	setup s(n);
	s.add_all();
	s.consume_all();
	for (auto _ : state) {
		state.PauseTiming();
		for (bobj &o : s.objs)
			rts_ifstate_chg(&o.ifs, nullptr, 0);
		state.ResumeTiming();
		s.consume_all();
	}
	state.SetItemsProcessed(state.iterations() * n);
	state.counters["ns_per_record"] = benchmark::Counter(
	    static_cast<double>(state.iterations() * n),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkAndAcknowledge)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
BENCHMARK_MAIN();
