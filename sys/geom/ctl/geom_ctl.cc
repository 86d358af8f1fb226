// The control device "geom.ctl": a request's class is looked up and its
// control method run in the event thread; the lookups of the objects a
// request names.

#include "geom/ctl/geom_ctl.h"
#include "geom/geom.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

// An ioctl on the device goes from g_ctl_ioctl to the generic request code, which calls back
// g_ctl_dispatch; that posts g_ctl_req as an event and waits for it, because the request is copied
// back and released right after the dispatcher returns. The lookups compare names exactly and take
// the first match. They walk the live graph, so they belong under the topology lock, as g_ctl_req
// asserts.
g_class *
gctl_get_class(gctl_req *req, const char *arg)
{
	const char *p = gctl_get_asciiparam(req, arg);
	if (p == nullptr)
		return nullptr;
	g_class *cp;
	for (cp = g_classes.first(); cp != nullptr; cp = g_classes.next(cp))
		if (strcmp(p, cp->name) == 0)
			return cp;
	(void)gctl_error(req, "Class not found");
	return nullptr;
}

g_geom *
gctl_get_geom(gctl_req *req, g_class *mpr, const char *arg)
{
	const char *p = gctl_get_asciiparam(req, arg);
	// An absent parameter ends in the same error text as an unknown name; the other two lookups
	// add no text then.
	if (p != nullptr) {
		g_class *mp;
		for (mp = g_classes.first(); mp != nullptr; mp = g_classes.next(mp)) {
			// A null mpr searches the geoms of every class.
			if (mpr != nullptr && mpr != mp)
				continue;
			g_geom *gp;
			for (gp = mp->geom.first(); gp != nullptr; gp = mp->geom.next(gp))
				if (strcmp(p, gp->name) == 0)
					return gp;
		}
	}
	(void)gctl_error(req, "Geom not found");
	return nullptr;
}

g_provider *
gctl_get_provider(gctl_req *req, const char *arg)
{
	const char *p = gctl_get_asciiparam(req, arg);
	if (p == nullptr)
		return nullptr;
	g_provider *pp = g_provider_by_name(p);
	if (pp != nullptr)
		return pp;
	(void)gctl_error(req, "Provider not found");
	return nullptr;
}

namespace {

// Runs in the event thread.
void
g_ctl_req(void *arg, int)
{
	auto *req = static_cast<gctl_req *>(arg);
	g_topology_assert();
	g_class *mp = gctl_get_class(req, "class");
	// The lookup is silent when the parameter itself is absent; after an unknown name the earlier
	// text stays.
	if (mp == nullptr) {
		(void)gctl_error(req, "Class not found");
		return;
	}
	// A request may come without a verb, so a class's ctlreq must accept null.
	const char *verb = gctl_get_param(req, "verb", nullptr) != nullptr ?
	    gctl_get_asciiparam(req, "verb") : nullptr;
	if (mp->ctlreq == nullptr)
		(void)gctl_error(req, "Class takes no requests");
	else
		mp->ctlreq(req, mp, verb);
	g_topology_assert();
}

void
g_ctl_dispatch(gctl_req *req)
{
	(void)g_waitfor_event(g_ctl_req, req, M_WAITOK, nullptr);
}

int
g_ctl_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *)
{
	if (cmd != GEOM_CTL)
		return -3;
	return g_ctl_ioctl_ctl(reinterpret_cast<gctl_req *>(data), g_ctl_dispatch);
}

cdevsw g_ctl_cdevsw = [] {
	cdevsw s{};
	s.d_version = D_VERSION;
	s.d_flags = D_NEEDGIANT;
	s.d_name = "g_ctl";
	s.d_ioctl = g_ctl_ioctl;
	return s;
}();

} // namespace

void
g_ctl_init()
{
	(void)make_dev(&g_ctl_cdevsw, 0, 0, 5, 0640, "geom.ctl");
}

} // namespace kernel
