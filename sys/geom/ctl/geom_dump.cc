// The three read-only views of the GEOM graph, exported as sysctl strings
// and built in the event thread: XML, the dot graph language, and a flat
// list of disks and their partitions.

#include "geom/ctl/geom_xml.h"
#include "geom/geom.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Each view is a function that walks the class list, then the geoms, consumers and providers under
// it, printing into one sbuf and finishing it. A read of a sysctl enters sysctl_view, which
// creates the buffer, has the view run as an event, waits, and copies the finished text out.
// Class-specific details come from a geom's dumpconf method, whose arguments tell it what is being
// described: a consumer, a provider, or the geom itself when both are null. Object addresses serve
// as identifiers that tie the records together.
void
confxml_consumer(sbuf *sb, g_consumer *cp)
{
	sbuf_printf(sb, "\t<consumer id=\"%p\">\n", static_cast<void *>(cp));
	sbuf_printf(sb, "\t  <geom ref=\"%p\"/>\n", static_cast<void *>(cp->geom));
	if (cp->provider != nullptr)
		sbuf_printf(sb, "\t  <provider ref=\"%p\"/>\n", static_cast<void *>(cp->provider));
	sbuf_printf(sb, "\t  <mode>r%dw%de%d</mode>\n", cp->acr, cp->acw, cp->ace);
	if (!(cp->geom->flags & G_GEOM_WITHER) && cp->geom->dumpconf != nullptr) {
		sbuf_printf(sb, "\t  <config>\n");
		cp->geom->dumpconf(sb, "\t    ", cp->geom, cp, nullptr);
		sbuf_printf(sb, "\t  </config>\n");
	}
	sbuf_printf(sb, "\t</consumer>\n");
}

void
confxml_provider(sbuf *sb, g_provider *pp)
{
	sbuf_printf(sb, "\t<provider id=\"%p\">\n", static_cast<void *>(pp));
	sbuf_printf(sb, "\t  <geom ref=\"%p\"/>\n", static_cast<void *>(pp->geom));
	sbuf_printf(sb, "\t  <mode>r%dw%de%d</mode>\n", pp->acr, pp->acw, pp->ace);
	sbuf_printf(sb, "\t  <name>");
	g_conf_xml_text(sb, pp->name);
	sbuf_printf(sb, "</name>\n");
	sbuf_printf(sb, "\t  <mediasize>%jd</mediasize>\n", intmax_t(pp->mediasize));
	sbuf_printf(sb, "\t  <sectorsize>%u</sectorsize>\n", pp->sectorsize);
	// A withering geom is still listed, but its dumpconf is not called.
	if (!(pp->geom->flags & G_GEOM_WITHER) && pp->geom->dumpconf != nullptr) {
		sbuf_printf(sb, "\t  <config>\n");
		pp->geom->dumpconf(sb, "\t    ", pp->geom, nullptr, pp);
		sbuf_printf(sb, "\t  </config>\n");
	}
	sbuf_printf(sb, "\t</provider>\n");
}

} // namespace

void
g_confxml(void *arg, int)
{
	auto *sb = static_cast<sbuf *>(arg);
	sbuf_printf(sb, "<mesh>\n");
	g_class *mp;
	for (mp = g_classes.first(); mp != nullptr; mp = g_classes.next(mp)) {
		sbuf_printf(sb, "  <class id=\"%p\">\n", static_cast<void *>(mp));
		sbuf_printf(sb, "    <name>");
		g_conf_xml_text(sb, mp->name);
		sbuf_printf(sb, "</name>\n");
		g_geom *gp;
		// Consumers and providers are nested in their geom, while links across the tree are ref
		// attributes that repeat the id of the target. A consumer's provider ref thus leads to an
		// element under another geom.
		for (gp = mp->geom.first(); gp != nullptr; gp = mp->geom.next(gp)) {
			sbuf_printf(sb, "    <geom id=\"%p\">\n", static_cast<void *>(gp));
			sbuf_printf(sb, "      <class ref=\"%p\"/>\n", static_cast<void *>(mp));
			sbuf_printf(sb, "      <name>");
			g_conf_xml_text(sb, gp->name);
			sbuf_printf(sb, "</name>\n");
			sbuf_printf(sb, "      <rank>%d</rank>\n", gp->rank);
			if (gp->flags & G_GEOM_WITHER) {
				sbuf_printf(sb, "      <wither/>\n");
			} else if (gp->dumpconf != nullptr) {
				sbuf_printf(sb, "      <config>\n");
				gp->dumpconf(sb, "\t", gp, nullptr, nullptr);
				sbuf_printf(sb, "      </config>\n");
			}
			g_consumer *cp;
			for (cp = gp->consumer.first(); cp != nullptr; cp = gp->consumer.next(cp))
				confxml_consumer(sb, cp);
			g_provider *pp;
			for (pp = gp->provider.first(); pp != nullptr; pp = gp->provider.next(pp))
				confxml_provider(sb, pp);
			sbuf_printf(sb, "    </geom>\n");
		}
		sbuf_printf(sb, "  </class>\n");
	}
	sbuf_printf(sb, "</mesh>\n");
	// sysctl_view reads the buffer with sbuf_data and sbuf_len, so each view has to finish it as
	// its last step.
	sbuf_finish(sb);
}

void
g_confdot(void *arg, int)
{
	auto *sb = static_cast<sbuf *>(arg);
	sbuf_printf(sb, "digraph geom {\n");
	g_class *mp;
	for (mp = g_classes.first(); mp != nullptr; mp = g_classes.next(mp)) {
		g_geom *gp;
		for (gp = mp->geom.first(); gp != nullptr; gp = mp->geom.next(gp)) {
			// The doubled backslash puts a literal \n into the label, which dot draws as a line
			// break. Nodes are named z plus the object's address, so an edge may mention a node
			// that is described only later.
			sbuf_printf(sb, "z%p [shape=box,label=\"%s\\n%s\\nr#%d\"];\n",
			    static_cast<void *>(gp), mp->name, gp->name, gp->rank);
			g_consumer *cp;
			for (cp = gp->consumer.first(); cp != nullptr; cp = gp->consumer.next(cp)) {
				sbuf_printf(sb, "z%p [label=\"r%dw%de%d\"];\n", static_cast<void *>(cp),
				    cp->acr, cp->acw, cp->ace);
				if (cp->provider != nullptr)
					sbuf_printf(sb, "z%p -> z%p;\n", static_cast<void *>(cp),
					    static_cast<void *>(cp->provider));
				// Arrows run from geom to consumer, from consumer to provider and from provider to
				// its owning geom, so following them leads down the storage stack.
				sbuf_printf(sb, "z%p -> z%p;\n", static_cast<void *>(gp),
				    static_cast<void *>(cp));
			}
			g_provider *pp;
			for (pp = gp->provider.first(); pp != nullptr; pp = gp->provider.next(pp)) {
				sbuf_printf(sb, "z%p [shape=hexagon,label=\"%s\\nr%dw%de%d\\nerr#%d\"];\n",
				    static_cast<void *>(pp), pp->name, pp->acr, pp->acw, pp->ace,
				    pp->error);
				sbuf_printf(sb, "z%p -> z%p;\n", static_cast<void *>(pp),
				    static_cast<void *>(gp));
			}
		}
	}
	sbuf_printf(sb, "};\n");
	sbuf_finish(sb);
}

// Prints one line per provider and then descends into the geoms attached to it. A disk's provider
// is at level 0, a partition on it at level 1, a partition inside that at level 2. A geom with
// consumers on two providers is printed once under each, and one without providers prints nothing.
static void
conftxt_geom(sbuf *sb, g_geom *gp, int level)
{
	if (gp->flags & G_GEOM_WITHER)
		return;
	g_provider *pp;
	for (pp = gp->provider.first(); pp != nullptr; pp = gp->provider.next(pp)) {
		sbuf_printf(sb, "%d %s %s %ju %u", level, gp->geom_class->name, pp->name,
		    uintmax_t(pp->mediasize), pp->sectorsize);
		// The null indent marks the flat format: the method's output continues the current line,
		// which is ended just below.
		if (gp->dumpconf != nullptr)
			gp->dumpconf(sb, nullptr, gp, nullptr, pp);
		sbuf_printf(sb, "\n");
		g_consumer *cp;
		// These are the consumers attached to this provider from above, not the geom's own list,
		// which leads downward.
		for (cp = pp->consumers.first(); cp != nullptr; cp = pp->consumers.next(cp))
			conftxt_geom(sb, cp->geom, level + 1);
	}
}

void
g_conftxt(void *arg, int)
{
	auto *sb = static_cast<sbuf *>(arg);
	g_class *mp;
	for (mp = g_classes.first(); mp != nullptr; mp = g_classes.next(mp)) {
		// Only geoms of this class are starting points; others appear just when they are stacked
		// on one of them.
		if (strcmp(mp->name, "DISK") != 0)
			continue;
		g_geom *gp;
		for (gp = mp->geom.first(); gp != nullptr; gp = mp->geom.next(gp))
			conftxt_geom(sb, gp, 0);
	}
	sbuf_finish(sb);
}

namespace {

// sb is shared with the event thread, so it may be read and deleted only after the wait. The copy
// to the reader happens here, outside the event that walked the graph.
int
sysctl_view(sysctl_req *req, g_event_t *view)
{
	sbuf *sb = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
	(void)g_waitfor_event(view, sb, M_WAITOK, nullptr);
	// The extra byte is the terminating NUL. With no disks the flat view is empty, and the reader
	// gets that single byte.
	int error = SYSCTL_OUT(req, sbuf_data(sb), size_t(sbuf_len(sb)) + 1);
	sbuf_delete(sb);
	return error;
}

// The sysctl handler signature has no place for a view, so each view gets its own small adapter.
int sysctl_confxml(sysctl_oid *, void *, int, sysctl_req *req) { return sysctl_view(req, g_confxml); }
int sysctl_confdot(sysctl_oid *, void *, int, sysctl_req *req) { return sysctl_view(req, g_confdot); }
int sysctl_conftxt(sysctl_oid *, void *, int, sysctl_req *req) { return sysctl_view(req, g_conftxt); }

} // namespace

// Readable as kern.geom.confxml. The null and 0 are the handler's arguments, which the adapters
// ignore.
SYSCTL_PROC(_kern_geom, OID_AUTO, confxml, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_confxml, "", "Dump the GEOM config in XML");
SYSCTL_PROC(_kern_geom, OID_AUTO, confdot, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_confdot, "", "Dump the GEOM config in dot");
SYSCTL_PROC(_kern_geom, OID_AUTO, conftxt, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_conftxt, "", "Dump the GEOM config in txt");

} // namespace kernel
