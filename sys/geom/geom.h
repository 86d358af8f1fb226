#pragma once
// The storage graph: classes own geoms; a geom offers providers (block
// devices) and holds consumers (its attachments to providers below).
// Requests (bio records) travel down from consumer to provider and
// complete upward.
//
// Locking: every change of the graph, and every taste, access, orphan and
// spoil method, runs with the topology lock ("GEOM topology") held. The
// event and orphan queues are guarded by "GEOM orphanage". The topology
// lock is never taken while Giant is held; Giant may be taken under it.

#include "sys/bio.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/stdarg.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/types.h"

namespace kernel {

struct g_class;
struct g_geom;
struct g_provider;
struct g_consumer;
struct gctl_req;
struct sbuf;
struct thread;
struct devstat;

constexpr u_int G_VERSION = 0x20041207;

using g_taste_t = g_geom *(g_class *mp, g_provider *pp, int flags);
using g_config_t = int(void *);
using g_ctl_req_t = void(gctl_req *req, g_class *cp, const char *verb);
using g_init_t = void(g_class *mp);
using g_fini_t = void(g_class *mp);
using g_ctl_destroy_geom_t = int(gctl_req *req, g_class *mp, g_geom *gp);
using g_start_t = void(bio *bp);
using g_spoiled_t = void(g_consumer *cp);
using g_dumpconf_t = void(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp,
    g_provider *pp);
using g_access_t = int(g_provider *pp, int dr, int dw, int de);
using g_orphan_t = void(g_consumer *cp);
using g_ioctl_t = int(g_provider *pp, u_long cmd, void *data, int fflag, thread *td);

// Results of the hooks: the request was taken, or the layer does not handle
// the command and the caller tries the next handler.
constexpr int EJUSTRETURN_GEOM = -2;
constexpr int ENOIOCTL_GEOM = -3;

struct g_consumer {
	g_geom *geom;
	list_entry<g_consumer> consumer;	// in the geom's consumer list
	g_provider *provider;
	list_entry<g_consumer> consumers;	// in the provider's consumer list
	int acr, acw, ace;
	int spoiled;
	devstat *stat;
	u_int nstart, nend;
	void *priv;
	u_int index;
};

enum : u_int { G_PF_CANDELETE = 0x1, G_PF_WITHER = 0x2, G_PF_ORPHAN = 0x4 };

// One allocation: the record followed by its name.
struct g_provider {
	char *name;
	list_entry<g_provider> provider;	// in the owning geom's list
	g_geom *geom;
	list_head<g_consumer, &g_consumer::consumers> consumers;
	int acr, acw, ace;
	int error;		// non-zero refuses new opens
	tailq_entry<g_provider> orphan;
	off_t mediasize;
	u_int sectorsize;	// 0: no media
	u_int stripesize, stripeoffset;
	devstat *stat;
	u_int nstart, nend;
	u_int flags;
	void *priv;
	u_int index;
};

enum : u_int { G_GEOM_WITHER = 0x1 };

struct g_geom {
	char *name;
	g_class *geom_class;
	list_entry<g_geom> geom;		// in the class's geom list
	list_head<g_consumer, &g_consumer::consumer> consumer;
	list_head<g_provider, &g_provider::provider> provider;
	tailq_entry<g_geom> geoms;		// in the rank-ordered queue
	int rank;
	g_start_t *start;
	g_spoiled_t *spoiled;
	g_dumpconf_t *dumpconf;
	g_access_t *access;
	g_orphan_t *orphan;
	g_ioctl_t *ioctl;
	void *softc;
	u_int flags;
};

struct g_class {
	const char *name;
	u_int version;
	g_taste_t *taste;
	g_config_t *config;
	g_ctl_req_t *ctlreq;
	g_init_t *init;
	g_fini_t *fini;
	g_ctl_destroy_geom_t *destroy_geom;
	g_start_t *start;
	g_spoiled_t *spoiled;
	g_dumpconf_t *dumpconf;
	g_access_t *access;
	g_orphan_t *orphan;
	g_ioctl_t *ioctl;
	list_entry<g_class> cls;		// in the global class list
	list_head<g_geom, &g_geom::geom> geom;
};

// Run queues of the I/O path.
struct g_bioq {
	tailq_head<bio, &bio::bio_queue> bio_queue;
	mtx bio_queue_lock;
	int bio_queue_length;
};

MALLOC_DECLARE(M_GEOM);

// Debug switch kern.geom.debugflags and statistics switch kern.geom.collectstats.
enum : int { G_T_TOPOLOGY = 0x1, G_T_BIO = 0x2, G_T_ACCESS = 0x4,
	G_F_FOOTSHOOTING = 0x10, G_F_CTLDUMP = 0x80 };
extern int g_debugflags;
extern int g_collectstats;
SYSCTL_DECL(_kern_geom);
void g_trace(int level, const char *fmt, ...) __printflike(2, 3);

// Topology lock.
extern sx topology_lock;
void g_topology_lock();
void g_topology_unlock();
void g_topology_assert();
bool g_topology_locked();

// Class registry. The module event handler of every class.
[[nodiscard]] int g_modevent(module_t mod, int type, void *data);
extern list_head<g_class, &g_class::cls> g_classes;
// Geoms in rank order.
extern tailq_head<g_geom, &g_geom::geoms> geoms;

// Graph records (topology lock held).
g_geom *g_new_geomf(g_class *mp, const char *fmt, ...) __printflike(2, 3);
void g_destroy_geom(g_geom *gp);
g_consumer *g_new_consumer(g_geom *gp);
void g_destroy_consumer(g_consumer *cp);
g_provider *g_new_providerf(g_geom *gp, const char *fmt, ...) __printflike(2, 3);
void g_error_provider(g_provider *pp, int error);
void g_destroy_provider(g_provider *pp);
g_provider *g_provider_by_name(const char *name);
[[nodiscard]] int g_attach(g_consumer *cp, g_provider *pp);
void g_detach(g_consumer *cp);
[[nodiscard]] int g_access(g_consumer *cp, int dcr, int dcw, int dce);
void g_spoil(g_provider *pp, g_consumer *cp);
int g_std_access(g_provider *pp, int dr, int dw, int de);
void g_std_spoiled(g_consumer *cp);
void g_std_done(bio *bp);
void g_wither_geom(g_geom *gp, int error);
void g_wither_geom_close(g_geom *gp, int error);
// Safe from any context that may take a mutex.
void g_orphan_provider(g_provider *pp, int error);
[[nodiscard]] int g_getattr__(const char *attr, g_consumer *cp, void *var, int len);
#define g_getattr(a, c, v) ::kernel::g_getattr__((a), (c), (v), sizeof *(v))

// Event queue. The reference list ends with a null; at most G_N_EVENTREFS kept.
constexpr int G_N_EVENTREFS = 20;
enum : int { EV_CANCEL = 1 };
using g_event_t = void(void *arg, int flag);
[[nodiscard]] int g_post_event(g_event_t *func, void *arg, int wflag, ...);
[[nodiscard]] int g_waitfor_event(g_event_t *func, void *arg, int wflag, ...);
// The queued events naming ref are removed and their functions called
// with EV_CANCEL under the topology lock, taken if the caller lacks it.
void g_cancel_event(void *ref);
// Nothing queued and nothing taken off the queues still running.
bool g_idle();
void g_waitidle();
void g_do_wither();
// One pass of the event thread's body; returns when the queue is empty.
void g_run_events();
extern int g_shutdown;

// I/O path.
bio *g_new_bio();
bio *g_alloc_bio();
void g_destroy_bio(bio *bp);
bio *g_clone_bio(bio *bp);
void g_io_request(bio *bp, g_consumer *cp);
void g_io_deliver(bio *bp, int error);
[[nodiscard]] int g_io_check(bio *bp);
int g_handleattr(bio *bp, const char *attribute, const void *val, int len);
int g_handleattr_int(bio *bp, const char *attribute, int val);
int g_handleattr_off_t(bio *bp, const char *attribute, off_t val);
[[nodiscard]] int g_io_getattr(const char *attr, g_consumer *cp, int *len, void *ptr);
void *g_read_data(g_consumer *cp, off_t offset, off_t length, int *error);
[[nodiscard]] int g_write_data(g_consumer *cp, off_t offset, void *ptr, off_t length);
void bio_taskqueue(bio *bp, void (*func)(void *), void *arg);
void g_print_bio(bio *bp);

// The run queues' workers, one step each: false when the queue was empty.
// The kernel's threads loop over them; host tests drive them directly.
bool g_io_schedule_down_one();
bool g_io_schedule_up_one();
// The "g_down" and "g_up" threads' bodies: the steps above, forever,
// sleeping a tenth of a second at most on an empty queue.
[[noreturn]] void g_io_schedule_down(thread *tp);
[[noreturn]] void g_io_schedule_up(thread *tp);
extern g_bioq g_bio_run_down, g_bio_run_up, g_bio_run_task;
extern int pace;

// Start-up: run once by the first class registration.
void g_init();
// False until g_init has run.
extern bool g_ignited;

// Declares a class as a module loaded at driver start-up.
#define DECLARE_GEOM_CLASS(cls, name)                                         \
	static ::kernel::moduledata_t name##_mod = {#name, ::kernel::g_modevent, &(cls)}; \
	DECLARE_MODULE(name, name##_mod, ::kernel::SI_SUB_DRIVERS, ::kernel::SI_ORDER_FIRST)

} // namespace kernel
