// The storage graph's records: the class registry, geoms, providers and
// consumers, attaching and rank order, the access-count protocol, spoiling,
// orphaning and withering.

#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/devicestat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the graph of classes, geoms, providers and consumers consistent while it changes under the
// topology lock. Attaching and detaching recompute ranks, which is how a cycle is found and
// refused. Tasting a new provider and telling consumers they are spoiled call into other classes,
// so they are posted as events and run later; destroying an object cancels the events that refer
// to it. Removal is gradual: withering marks a geom, and the washer then frees providers without
// consumers and consumers without open counts until the geom is empty.
MALLOC_DEFINE(M_GEOM, "GEOM", "Geom data structures");

list_head<g_class, &g_class::cls> g_classes;
// The tail pointer of an empty queue must point at its own head slot, or the first insert_tail
// would write through null. The order of this queue matters to redo_rank, which walks and
// rearranges it.
tailq_head<g_geom, &g_geom::geoms> geoms = {nullptr, &geoms.tqh_first};

namespace {

bool
class_loaded(g_class *mp)
{
	for (g_class *p = g_classes.first(); p; p = g_classes.next(p))
		if (p == mp)
			return true;
	return false;
}

} // namespace

// Who frees the request depends on post: when set, nobody waits and it is freed here; otherwise
// the waiting g_modevent reads hh->error and frees it. A cancelled event, or one run during
// shutdown, reports 0 without linking the class.
void
g_load_class(void *arg, int flag)
{
	auto *hh = static_cast<g_hh00 *>(arg);
	g_class *mp = hh->mp;
	g_topology_assert();
	if (flag == EV_CANCEL || g_shutdown) {
		hh->error = 0;
		if (hh->post)
			free(hh, M_GEOM);
		return;
	}
	hh->error = 0;
	for (g_class *p = g_classes.first(); p; p = g_classes.next(p)) {
		if (p == mp) {
			printf("The GEOM class %s is already loaded.\n", mp->name);
			hh->error = EEXIST;
		} else if (strcmp(p->name, mp->name) == 0) {
			printf("A GEOM class %s is already loaded.\n", mp->name);
			hh->error = EEXIST;
		}
		if (hh->error)
			break;
	}
	if (hh->error == 0) {
		// The geom list is made valid before the class is linked, because walkers of g_classes
		// follow it straight away.
		mp->geom.init();
		g_classes.insert_head(mp);
		if (mp->init != nullptr)
			mp->init(mp);
		// Providers that already exist are offered to the newcomer here; later ones reach it
		// through g_new_provider_event. Its own providers are left out of this pass.
		if (mp->taste != nullptr) {
			for (g_class *mp2 = g_classes.first(); mp2; mp2 = g_classes.next(mp2)) {
				if (mp2 == mp)
					continue;
				for (g_geom *gp = mp2->geom.first(); gp; gp = mp2->geom.next(gp))
					for (g_provider *pp = gp->provider.first(); pp;
					    pp = gp->provider.next(pp))
						(void)mp->taste(mp, pp, 0);
			}
		}
	}
	if (hh->post)
		free(hh, M_GEOM);
}

// Open counts are checked on the providers and consumers of all the class's geoms before anything
// is changed, so EBUSY leaves the class as it was. A class that is not on the list yields 0.
void
g_unload_class(void *arg, int flag)
{
	auto *hh = static_cast<g_hh00 *>(arg);
	g_class *mp = hh->mp;
	g_topology_assert();
	hh->error = 0;
	if (flag == EV_CANCEL)
		return;
	if (!class_loaded(mp))
		return;
	if (!mp->geom.empty() && mp->destroy_geom == nullptr) {
		hh->error = EOPNOTSUPP;
		return;
	}
	for (g_geom *gp = mp->geom.first(); gp; gp = mp->geom.next(gp)) {
		for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
			if (pp->acr || pp->acw || pp->ace) {
				hh->error = EBUSY;
				return;
			}
		for (g_consumer *cp = gp->consumer.first(); cp; cp = gp->consumer.next(cp))
			if (cp->acr || cp->acw || cp->ace) {
				hh->error = EBUSY;
				return;
			}
	}
	// With taste cleared, g_new_provider_event passes over this class, so that event cannot add
	// geoms while the loop below empties the list.
	mp->taste = nullptr;
	mp->config = nullptr;
	int error = 0;
	// The head is read afresh on each turn, so destroy_geom must have unlinked the geom when it
	// returns 0, or the loop would not end.
	for (;;) {
		g_geom *gp = mp->geom.first();
		if (gp == nullptr)
			break;
		error = mp->destroy_geom(nullptr, mp, gp);
		if (error != 0)
			break;
	}
	if (error == 0) {
		if (mp->fini != nullptr)
			mp->fini(mp);
		g_classes.remove(mp);
	}
	hh->error = error;
}

namespace {

void
g_new_provider_event(void *arg, int flag)
{
	auto *pp = static_cast<g_provider *>(arg);
	g_topology_assert();
	if (flag == EV_CANCEL || g_shutdown)
		return;
	// A provider orphaned or withering since the event was posted is going
	// away: tasting it would attach new consumers to a dying provider.
	if ((pp->flags & (G_PF_WITHER | G_PF_ORPHAN)) || (pp->geom->flags & G_GEOM_WITHER))
		return;
	for (g_class *mp = g_classes.first(); mp; mp = g_classes.next(mp)) {
		if (mp->taste == nullptr)
			continue;
		// The event is posted again when the last writer closes, so a class that already has a
		// consumer here must be skipped or it would attach twice.
		bool seen = false;
		for (g_consumer *cp = pp->consumers.first(); cp; cp = pp->consumers.next(cp))
			if (cp->geom->geom_class == mp)
				seen = true;
		if (!seen)
			(void)mp->taste(mp, pp, 0);
	}
}

void
g_spoil_event(void *arg, int flag)
{
	auto *pp = static_cast<g_provider *>(arg);
	g_topology_assert();
	if (flag == EV_CANCEL)
		return;
	for (g_consumer *cp = pp->consumers.first(); cp;) {
		// The successor is fetched first because the spoiled method may detach and free cp, as
		// g_std_spoiled does.
		g_consumer *next = pp->consumers.next(cp);
		if (cp->spoiled) {
			cp->spoiled = 0;
			if (cp->geom->spoiled != nullptr)
				cp->geom->spoiled(cp);
		}
		cp = next;
	}
}

// Ranks after attaching or detaching one of gp's consumers; 62 on a loop.
int
redo_rank(g_geom *gp)
{
	g_geom *start = gp;
	// G's rank stays 0 while it is recomputed, so a consumer of G on a
	// provider of G (or of anything above it) shows as a loop.
	gp->rank = 0;
	// Moving gp to the tail lets the geoms that followed it be ranked before it. The scan starts
	// at its old successor and leaves earlier geoms alone.
	if (geoms.next(gp) != nullptr) {
		start = geoms.next(gp);
		geoms.remove(gp);
		geoms.insert_tail(gp);
	}
	for (g_geom *gp1 = start; gp1 != nullptr;) {
		g_geom *next = geoms.next(gp1);
		// A geom with no attached consumer has rank 1; otherwise it is one above the highest geom
		// it sits on, so consumers on geoms of rank 1 and 3 give 4. Rank 0 means not known yet.
		int rank = 1;
		for (g_consumer *cp = gp1->consumer.first(); cp; cp = gp1->consumer.next(cp)) {
			if (cp->provider == nullptr)
				continue;
			int n = cp->provider->geom->rank;
			if (n == 0) {
				rank = 0;
				break;
			}
			if (n >= rank)
				rank = n + 1;
		}
		gp1->rank = rank;
		// An unranked geom goes behind gp and is tried again once gp has a rank. If gp itself
		// cannot be ranked, it depends on something that waits for gp, which is a loop.
		if (rank == 0) {
			if (gp1 == gp)
				return ELOOP;
			if (geoms.next(gp1) != nullptr) {
				geoms.remove(gp1);
				geoms.insert_tail(gp1);
			}
		}
		gp1 = next;
	}
	return 0;
}

devstat *
consumer_stat(const void *id)
{
	return devstat_new_entry(id, -1, 0, DEVSTAT_ALL_SUPPORTED,
	    DEVSTAT_TYPE_DIRECT, DEVSTAT_PRIORITY_MAX);
}

} // namespace

int
g_modevent(module_t, int type, void *data)
{
	static bool g_ignition;
	auto *mp = static_cast<g_class *>(data);
	if (mp->version != G_VERSION) {
		printf("GEOM class %s has Wrong version %x\n", mp->name, mp->version);
		return EINVAL;
	}
	// The first class to arrive with the right version starts the framework, whatever the event
	// type; later calls skip it.
	if (!g_ignition) {
		g_ignition = true;
		g_init();
	}
	if (type != MOD_LOAD && type != MOD_UNLOAD)
		return EOPNOTSUPP;
	auto *hh = static_cast<g_hh00 *>(malloc(sizeof(g_hh00), M_GEOM, M_WAITOK | M_ZERO));
	hh->mp = mp;
	// During early boot the event process cannot be waited for, so the load is queued and
	// ownership of hh passes to g_load_class. If posting fails, it is still freed here.
	if (type == MOD_LOAD && cold) {
		hh->post = 1;
		int error = g_post_event(g_load_class, hh, M_WAITOK, nullptr);
		if (error)
			free(hh, M_GEOM);
		return error;
	}
	int error = g_waitfor_event(type == MOD_LOAD ? g_load_class : g_unload_class, hh,
	    M_WAITOK, nullptr);
	// A failure to run the event takes precedence; hh->error counts only when the handler was
	// reached.
	if (error == 0)
		error = hh->error;
	free(hh, M_GEOM);
	return error;
}

// Names are cut at 255 characters. The methods are copied from the class, so a geom can replace
// its own without affecting others, and clearing a class pointer later does not change existing
// geoms.
g_geom *
g_new_geomf(g_class *mp, const char *fmt, ...)
{
	g_topology_assert();
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	auto *gp = static_cast<g_geom *>(malloc(sizeof(g_geom), M_GEOM, M_WAITOK | M_ZERO));
	size_t len = strlen(buf) + 1;
	gp->name = static_cast<char *>(malloc(len, M_GEOM, M_WAITOK | M_ZERO));
	bcopy(buf, gp->name, len);
	gp->geom_class = mp;
	gp->rank = 1;
	gp->start = mp->start;
	gp->spoiled = mp->spoiled;
	gp->dumpconf = mp->dumpconf;
	gp->access = mp->access;
	gp->orphan = mp->orphan;
	gp->ioctl = mp->ioctl;
	mp->geom.insert_head(gp);
	geoms.insert_head(gp);
	return gp;
}

// The provider and consumer lists must already be empty, since nothing here frees their members.
// Events are cancelled before the memory goes, so a queued one cannot reach a freed geom.
void
g_destroy_geom(g_geom *gp)
{
	g_topology_assert();
	g_trace(G_T_TOPOLOGY, "g_destroy_geom(%p(%s))", gp, gp->name);
	g_cancel_event(gp);
	gp->geom_class->geom.remove(gp);
	geoms.remove(gp);
	free(gp->name, M_GEOM);
	free(gp, M_GEOM);
}

g_consumer *
g_new_consumer(g_geom *gp)
{
	g_topology_assert();
	auto *cp = static_cast<g_consumer *>(malloc(sizeof(g_consumer), M_GEOM, M_WAITOK | M_ZERO));
	cp->geom = gp;
	cp->stat = consumer_stat(cp);
	gp->consumer.insert_head(cp);
	return cp;
}

// The consumer must be detached first: this takes it off the geom's list but not the provider's,
// which would keep a dangling entry.
void
g_destroy_consumer(g_consumer *cp)
{
	g_topology_assert();
	g_trace(G_T_TOPOLOGY, "g_destroy_consumer(%p)", cp);
	g_geom *gp = cp->geom;
	gp->consumer.remove(cp);
	if (cp->stat != nullptr)
		devstat_remove_entry(cp->stat);
	g_cancel_event(cp);
	free(cp, M_GEOM);
	// The removal may have emptied a withering geom, so the washer is asked for another pass.
	if (gp->flags & G_GEOM_WITHER)
		g_do_wither();
}

g_provider *
g_new_providerf(g_geom *gp, const char *fmt, ...)
{
	g_topology_assert();
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	size_t len = strlen(buf) + 1;
	// The name sits directly behind the record in the same allocation, so a single free releases
	// both.
	auto *pp = static_cast<g_provider *>(
	    malloc(sizeof(g_provider) + len, M_GEOM, M_WAITOK | M_ZERO));
	pp->name = reinterpret_cast<char *>(pp + 1);
	bcopy(buf, pp->name, len);
	pp->geom = gp;
	// A new provider refuses any increase in access with ENXIO until g_error_provider sets the
	// error to 0.
	pp->error = ENXIO;
	pp->stat = devstat_new_entry(pp, -1, 0, DEVSTAT_ALL_SUPPORTED,
	    DEVSTAT_TYPE_DIRECT, DEVSTAT_PRIORITY_MAX);
	gp->provider.insert_head(pp);
	(void)g_post_event(g_new_provider_event, pp, M_WAITOK, pp, gp, nullptr);
	return pp;
}

void
g_error_provider(g_provider *pp, int error)
{
	pp->error = error;
}

// No consumer may still be attached, as their provider pointers are not cleared. The geom is read
// out first because it is needed after pp is freed.
void
g_destroy_provider(g_provider *pp)
{
	g_topology_assert();
	g_geom *gp = pp->geom;
	g_cancel_event(pp);
	gp->provider.remove(pp);
	if (pp->stat != nullptr)
		devstat_remove_entry(pp->stat);
	free(pp, M_GEOM);
	if (gp->flags & G_GEOM_WITHER)
		g_do_wither();
}

g_provider *
g_provider_by_name(const char *name)
{
	for (g_class *mp = g_classes.first(); mp; mp = g_classes.next(mp))
		for (g_geom *gp = mp->geom.first(); gp; gp = mp->geom.next(gp))
			for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
				if (strcmp(pp->name, name) == 0)
					return pp;
	return nullptr;
}

int
g_attach(g_consumer *cp, g_provider *pp)
{
	g_topology_assert();
	cp->provider = pp;
	pp->consumers.insert_head(cp);
	int error = redo_rank(cp->geom);
	// The link was made tentatively so that redo_rank could see it. On a loop it is undone and the
	// ranks are computed again, because the failed pass left zeros behind.
	if (error) {
		pp->consumers.remove(cp);
		cp->provider = nullptr;
		(void)redo_rank(cp->geom);
	}
	return error;
}

void
g_detach(g_consumer *cp)
{
	g_topology_assert();
	g_provider *pp = cp->provider;
	if (pp == nullptr)
		return;
	pp->consumers.remove(cp);
	cp->provider = nullptr;
	if ((pp->geom->flags & G_GEOM_WITHER) || (pp->flags & G_PF_WITHER))
		g_do_wither();
	(void)redo_rank(cp->geom);
}

// The arguments are changes to the counts, not new totals; negative values give access back. A
// refusal returns before any count is altered.
int
g_access(g_consumer *cp, int dcr, int dcw, int dce)
{
	g_topology_assert();
	g_provider *pp = cp->provider;
	g_trace(G_T_ACCESS, "g_access(%p(%s), %d, %d, %d)", cp,
	    pp ? pp->name : "?", dcr, dcw, dce);
	if (pp == nullptr)
		return ENXIO;
	bool raising = dcr > 0 || dcw > 0 || dce > 0;
	if (cp->geom->spoiled != nullptr && cp->spoiled && raising)
		return ENXIO;
	// What the other consumers hold: with acw 2 on the provider and 1 on cp, pw is 1, so a request
	// for exclusive access gets EPERM.
	int pr = pp->acr - cp->acr, pw = pp->acw - cp->acw, pe = pp->ace - cp->ace;
	if (!((g_debugflags & G_F_FOOTSHOOTING) && pp->geom->rank == 1)) {
		if (dce > 0 && pw > 0)
			return EPERM;
		if (dcw > 0 && pe > 0)
			return EPERM;
		if (raising && pp->error != 0)
			return pp->error;
	}
	(void)pr;
	int error = pp->geom->access != nullptr ? pp->geom->access(pp, dcr, dcw, dce) : 0;
	if (error)
		return error;
	// These tests need the counts from before the change. The first writer spoils the other
	// consumers, whose view of the contents may go stale; when the last one leaves, as with acw 1
	// and dcw -1, the contents may be new and the provider is offered for tasting again.
	if (pp->acw == 0 && dcw != 0)
		g_spoil(pp, cp);
	else if (pp->acw != 0 && pp->acw == -dcw && pp->error == 0 &&
	    !(pp->geom->flags & G_GEOM_WITHER))
		(void)g_post_event(g_new_provider_event, pp, M_WAITOK, pp, nullptr);
	pp->acr += dcr;
	pp->acw += dcw;
	pp->ace += dce;
	cp->acr += dcr;
	cp->acw += dcw;
	cp->ace += dce;
	return 0;
}

// The marks are set at once but the spoiled methods run later from the event. In between, g_access
// refuses a marked consumer more access if its geom has such a method. The writer cp is not
// marked.
void
g_spoil(g_provider *pp, g_consumer *cp)
{
	g_topology_assert();
	for (g_consumer *cp2 = pp->consumers.first(); cp2; cp2 = pp->consumers.next(cp2)) {
		if (cp2 == cp)
			continue;
		cp2->spoiled++;
	}
	(void)g_post_event(g_spoil_event, pp, M_WAITOK, pp, nullptr);
}

int
g_std_access(g_provider *, int, int, int)
{
	return 0;
}

// May free the geom, so a caller must not use it afterwards. If providers or other consumers
// remain, the geom is left withering for the washer.
void
g_std_spoiled(g_consumer *cp)
{
	g_topology_assert();
	g_geom *gp = cp->geom;
	g_detach(cp);
	g_destroy_consumer(cp);
	for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
		g_orphan_provider(pp, ENXIO);
	if (gp->provider.empty() && gp->consumer.empty())
		g_destroy_geom(gp);
	else
		gp->flags |= G_GEOM_WITHER;
}

void
g_wither_geom(g_geom *gp, int error)
{
	g_topology_assert();
	g_trace(G_T_TOPOLOGY, "g_wither_geom(%p(%s))", gp, gp->name);
	// A repeated call does not orphan the providers again; it just asks for another washer pass.
	if (!(gp->flags & G_GEOM_WITHER)) {
		gp->flags |= G_GEOM_WITHER;
		for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
			if (!(pp->flags & G_PF_ORPHAN))
				g_orphan_provider(pp, error);
	}
	g_do_wither();
}

// The washer leaves consumers with open counts alone, so their access is handed back first by
// passing each count negated.
void
g_wither_geom_close(g_geom *gp, int error)
{
	g_topology_assert();
	for (g_consumer *cp = gp->consumer.first(); cp; cp = gp->consumer.next(cp))
		if (cp->acr || cp->acw || cp->ace)
			(void)g_access(cp, -cp->acr, -cp->acw, -cp->ace);
	g_wither_geom(gp, error);
}

int
g_getattr__(const char *attr, g_consumer *cp, void *var, int len)
{
	int i = len;
	int error = g_io_getattr(attr, cp, &i, var);
	if (error)
		return error;
	// The attribute must be exactly as long as the caller's variable; a shorter or longer answer
	// is EINVAL.
	if (i != len)
		return EINVAL;
	return 0;
}

// The washer: one pass over every class and geom. Returns whether a
// consumer was removed; sets *pending when something could not go yet.
bool
g_wither_washer(bool *pending)
{
	bool progress = false;
	g_topology_assert();
	for (g_class *mp = g_classes.first(); mp; mp = g_classes.next(mp)) {
		for (g_geom *gp = mp->geom.first(); gp;) {
			g_geom *gnext = mp->geom.next(gp);
			for (g_provider *pp = gp->provider.first(); pp;) {
				g_provider *pnext = gp->provider.next(pp);
				bool wither = (pp->flags & G_PF_WITHER) || (gp->flags & G_GEOM_WITHER);
				// A withering provider can go by itself while its geom lives on; consumers are
				// removed only from a withering geom.
				if (wither) {
					if (pp->consumers.empty())
						g_destroy_provider(pp);
					else
						*pending = true;
				}
				pp = pnext;
			}
			if (!(gp->flags & G_GEOM_WITHER)) {
				gp = gnext;
				continue;
			}
			for (g_consumer *cp = gp->consumer.first(); cp;) {
				g_consumer *cnext = gp->consumer.next(cp);
				if (cp->acr || cp->acw || cp->ace) {
					*pending = true;
				} else {
					if (cp->provider != nullptr)
						g_detach(cp);
					g_destroy_consumer(cp);
					// Detaching may have freed up a provider that this pass had already gone by,
					// so the caller learns that another pass can achieve more.
					progress = true;
				}
				cp = cnext;
			}
			if (gp->provider.empty() && gp->consumer.empty())
				g_destroy_geom(gp);
			else
				*pending = true;
			gp = gnext;
		}
	}
	return progress;
}

// Orphan handling of one provider, run by the event thread.
void
g_orphan_register(g_provider *pp)
{
	g_topology_assert();
	// The wither flag is lifted while the orphan methods run, so their detaching does not call the
	// washer on its account while the list is being walked. It returns if consumers remain;
	// otherwise a withering provider is destroyed here.
	u_int wf = pp->flags & G_PF_WITHER;
	pp->flags &= ~G_PF_WITHER;
	for (g_consumer *cp = pp->consumers.first(); cp;) {
		g_consumer *next = pp->consumers.next(cp);
		if (cp->geom->orphan != nullptr)
			cp->geom->orphan(cp);
		cp = next;
	}
	if (wf && pp->consumers.empty())
		g_destroy_provider(pp);
	else
		pp->flags |= wf;
}

} // namespace kernel
