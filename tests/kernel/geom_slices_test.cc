// Boot self-test "geomslices": once the preloaded memory disk has been
// tasted, every provider of md0 and its slices is listed with its size,
// and the graph's XML view (kern.geom.confxml) is printed whole between
// two marker lines for the system test to check with an XML reader.

#include "geom/geom.h"
#include "selftest.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
geom_slices_selftest(void *)
{
	if (!selftest_enabled("geomslices"))
		return;
	// Tasting a slice's provider posts the taste of the next level, and a
	// taste's read may still be in flight when the event queue is first
	// empty: wait until the set of md0's providers stays the same.
	int seen = -1;
	for (int stable = 0, tries = 0; stable < 10 && tries < 1000; tries++) {
		g_waitidle();
		int n = 0;
		g_topology_lock();
		for (g_class *c = g_classes.first(); c; c = g_classes.next(c))
			for (g_geom *gp = c->geom.first(); gp; gp = c->geom.next(gp))
				for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
					n += strncmp(pp->name, "md0", 3) == 0;
		g_topology_unlock();
		stable = n == seen ? stable + 1 : 0;
		seen = n;
		(void)tsleep(&seen, 0, "gslices", 1);
	}
	g_topology_lock();
	for (g_class *c = g_classes.first(); c; c = g_classes.next(c))
		for (g_geom *gp = c->geom.first(); gp; gp = c->geom.next(gp))
			for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
				if (strncmp(pp->name, "md0", 3) == 0)
					printf("selftest: geomslices %s %s %jd\n", c->name, pp->name,
					    intmax_t(pp->mediasize));
	g_topology_unlock();

	size_t oldlen = 0, len = 0;
	int error = kernel_sysctlbyname(nullptr, "kern.geom.confxml", nullptr, &oldlen, nullptr,
	    0, &len, 0);
	char *buf = nullptr;
	if (error == 0) {
		oldlen = len + 4096;
		buf = static_cast<char *>(malloc(oldlen + 1, M_TEMP, M_WAITOK | M_ZERO));
		error = kernel_sysctlbyname(nullptr, "kern.geom.confxml", buf, &oldlen, nullptr, 0,
		    &len, 0);
	}
	printf("selftest: confxml error %d length %zu\n", error, error == 0 ? len : size_t(0));
	if (error == 0) {
		printf("selftest: confxml begin\n");
		// Line by line, so that console output of other threads cannot
		// land inside a line.
		for (char *line = buf; *line != '\0';) {
			char *nl = strchr(line, '\n');
			if (nl != nullptr)
				*nl = '\0';
			printf("%s\n", line);
			if (nl == nullptr)
				break;
			line = nl + 1;
		}
		printf("selftest: confxml end\n");
	}
	free(buf, M_TEMP);
	selftest_exit(error == 0);
}

} // namespace

SYSINIT(geom_slices_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, geom_slices_selftest, nullptr);

} // namespace kernel
