#pragma once
// Session replication on the host: the subsystem's malloc type, a clock the
// test moves, and the events raised, recorded in place of the routing
// socket.

#include <gtest/gtest.h>
#include <vector>

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_stats.h"
#include "sys/malloc.h"
#include "sys/time.h"

namespace kernel {

struct kvr_seen_event {
	int event;
	kvr_event rec;
};

inline std::vector<kvr_seen_event> kvr_events_seen;

inline int
kvr_record_event(int event, kvr_event *rec)
{
	kvr_events_seen.push_back({event, *rec});
	return 0;
}

// The events of one type seen since the last clear.
inline std::vector<kvr_event>
kvr_seen(int event)
{
	std::vector<kvr_event> out;
	for (const kvr_seen_event &s : kvr_events_seen)
		if (s.event == event)
			out.push_back(s.rec);
	return out;
}

// The subsystem's malloc type, made once a process.
inline void
kvr_malloc_boot()
{
	static const bool booted = (malloc_init(M_KVR), true);
	(void)booted;
}

// What every replication test sets up: the clock at 1000 s and the
// event recorder.
struct kvr_env {
	int32_t saved_uptime = 0;

	void setup()
	{
		kvr_malloc_boot();
		saved_uptime = time_uptime;
		time_uptime = 1000;
		kvr_events_seen.clear();
		kvr_rts.report = kvr_record_event;
		kvr_rts.listening = nullptr;
	}
	void teardown()
	{
		kvr_rts.report = nullptr;
		kvr_rts.listening = nullptr;
		time_uptime = saved_uptime;
	}
};

class KvrFixture : public ::testing::Test {
protected:
	kvr_env env;

	void SetUp() override { env.setup(); }
	void TearDown() override { env.teardown(); }
};

} // namespace kernel
