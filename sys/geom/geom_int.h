#pragma once
// Inside the framework: what the event thread and the graph code share.

#include "geom/geom.h"

namespace kernel {

// Orphan queue and event-queue lock "GEOM orphanage".
extern mtx g_eventlock;
extern tailq_head<g_provider, &g_provider::orphan> g_doorstep;
extern int g_wither_work;
// Wake words of the three threads.
extern int g_wait_event, g_wait_down, g_wait_up;

// Priority of the GEOM threads and of sleeps on their behalf.
constexpr int G_PRI = 76;

// The class load and unload events and their hand-off record.
struct g_hh00 {
	g_class *mp;
	int error;
	int post;	// the event releases the record
};
static_assert(sizeof(g_hh00) == 12);
void g_load_class(void *arg, int flag);
void g_unload_class(void *arg, int flag);

// Start-up without the three threads: host tests drive the queues themselves.
extern bool g_nothreads;

// Runs with the topology lock held.
void g_orphan_register(g_provider *pp);
bool g_wither_washer(bool *pending);
void g_event_init();
void g_io_init();

} // namespace kernel
