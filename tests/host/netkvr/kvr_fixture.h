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

struct kvr_seen {
	int event;
	kvr_event rec;
};

inline std::vector<kvr_seen> kvr_events_seen;

inline int
kvr_record_event(int event, kvr_event *rec)
{
	kvr_events_seen.push_back({event, *rec});
	return 0;
}

class KvrFixture : public ::testing::Test {
protected:
	int32_t saved_uptime = 0;

	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			booted = true;
			malloc_init(M_KVR);
		}
		saved_uptime = time_uptime;
		time_uptime = 1000;
		kvr_events_seen.clear();
		kvr_rts.report = kvr_record_event;
		kvr_rts.listening = nullptr;
	}
	void TearDown() override
	{
		kvr_rts.report = nullptr;
		time_uptime = saved_uptime;
	}
	// The events of one type seen since the last clear.
	static std::vector<kvr_event> seen(int event)
	{
		std::vector<kvr_event> out;
		for (const kvr_seen &s : kvr_events_seen)
			if (s.event == event)
				out.push_back(s.rec);
		return out;
	}
};

} // namespace kernel
