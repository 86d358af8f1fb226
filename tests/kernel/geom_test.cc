// Boot self-tests of the storage stack:
//   "mdcmpr": a compressed image preloaded with type "md_cmpr" is served by
//   a compressed memory disk and read back through GEOM in 64 KiB requests;
//   "mdbench": sequential 64 KiB reads through a malloc-backed and a
//   compressed memory disk, beside a memcpy loop, in MB/s;
//   "rootmount": the root mount sequence, from the preloaded md0 on.

#include "dev/md/md.h"
#include "dev/md/md_cmpr.h"
#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "selftest.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mountroot.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

const u_char *cmpr_image;
size_t cmpr_len;

int
module_read(md_s *, void *buf, off_t offset, size_t len)
{
	if (offset < 0 || size_t(offset) + len > cmpr_len)
		return EIO;
	bcopy(cmpr_image + offset, buf, len);
	return 0;
}

g_class selftest_class = {.name = "SELFTEST", .version = G_VERSION, .access = g_std_access};

// A compressed unit over the preloaded image; null when there is none.
md_s *
compressed_unit()
{
	caddr_t mod = preload_search_by_type("md_cmpr");
	if (mod == nullptr)
		return nullptr;
	cmpr_image = *reinterpret_cast<u_char **>(preload_search_info(mod, MODINFO_ADDR));
	cmpr_len = *reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE));
	md_s *sc;
	sx_xlock(&md_sx);
	if (mdnew(-1, MD_VNODE, &sc) != 0) {
		sx_xunlock(&md_sx);
		return nullptr;
	}
	sc->flags = MD_CMPR_IMAGE | MD_READONLY;
	sc->sectorsize = 512;
	sc->mediasize = off_t(cmpr_len);
	sc->cmpr = static_cast<md_cmpr *>(malloc(sizeof(md_cmpr), M_DEVBUF, M_WAITOK | M_ZERO));
	sc->cmpr->read = module_read;
	int error = vninit_compression(sc);
	if (error) {
		printf("selftest: mdcmpr set-up %d\n", error);
		mddestroy(sc, curthread);
		sx_xunlock(&md_sx);
		return nullptr;
	}
	if (sc->mediasize % 512)
		sc->mediasize += 512 - sc->mediasize % 512;
	mdinit(sc);
	sx_xunlock(&md_sx);
	return sc;
}

g_consumer *
open_provider(const char *name)
{
	g_topology_lock();
	g_provider *pp = g_provider_by_name(name);
	g_consumer *cp = nullptr;
	if (pp != nullptr) {
		cp = g_new_consumer(g_new_geomf(&selftest_class, "selftest.%s", name));
		if (g_attach(cp, pp) != 0 || g_access(cp, 1, 0, 0) != 0) {
			g_wither_geom_close(cp->geom, ENXIO);
			cp = nullptr;
		}
	}
	g_topology_unlock();
	return cp;
}

void
close_provider(g_consumer *cp)
{
	g_topology_lock();
	g_wither_geom_close(cp->geom, ENXIO);
	g_topology_unlock();
}

uint32_t
fnv1a(uint32_t h, const u_char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

// Reads the whole provider in 64 KiB requests; the FNV-1a hash of it.
int
read_all(g_consumer *cp, uint32_t *hash, off_t *bytes)
{
	off_t size = cp->provider->mediasize;
	uint32_t h = 2166136261u;
	for (off_t off = 0; off < size; off += 65536) {
		off_t len = size - off < 65536 ? size - off : 65536;
		int error;
		auto *buf = static_cast<u_char *>(g_read_data(cp, off, len, &error));
		if (buf == nullptr)
			return error;
		h = fnv1a(h, buf, size_t(len));
		free(buf, M_GEOM);
	}
	*hash = h;
	*bytes = size;
	return 0;
}

uint64_t
usec_since(const struct bintime &t0)
{
	struct bintime t;
	binuptime(&t);
	bintime_sub(&t, &t0);
	return uint64_t(t.sec) * 1000000 + ((t.frac >> 32) * 1000000 >> 32);
}

void
report_rate(const char *what, uint64_t bytes, uint64_t usec)
{
	uint64_t kbps = usec ? bytes * 1000000 / 1024 / usec : 0;
	printf("selftest: mdbench %s %ju bytes %ju us %ju.%02ju MB/s\n", what, uintmax_t(bytes),
	    uintmax_t(usec), uintmax_t(kbps / 1024), uintmax_t(kbps % 1024 * 100 / 1024));
}

// Sequential 64 KiB reads through a provider, passes times over it.
uint64_t
timed_reads(g_consumer *cp, int passes, uint64_t *bytes)
{
	auto *buf = static_cast<u_char *>(malloc(65536, M_TEMP, M_WAITOK));
	struct bintime t0;
	binuptime(&t0);
	*bytes = 0;
	off_t size = cp->provider->mediasize & ~off_t(65535);
	for (int p = 0; p < passes; p++) {
		for (off_t off = 0; off < size; off += 65536) {
			bio *bp = g_alloc_bio();
			bp->bio_cmd = BIO_READ;
			bp->bio_offset = off;
			bp->bio_length = 65536;
			bp->bio_data = reinterpret_cast<caddr_t>(buf);
			g_io_request(bp, cp);
			(void)biowait(bp, "mdbench");
			g_destroy_bio(bp);
			*bytes += 65536;
		}
	}
	free(buf, M_TEMP);
	return usec_since(t0);
}

void
geom_selftests(void *)
{
	bool cmpr = selftest_enabled("mdcmpr");
	bool bench = selftest_enabled("mdbench");
	if (cmpr || bench)
		(void)g_modevent(nullptr, MOD_LOAD, &selftest_class);
	bool ok = true;
	md_s *csc = (cmpr || bench) ? compressed_unit() : nullptr;
	if (cmpr) {
		g_consumer *cp = csc ? open_provider(csc->name) : nullptr;
		uint32_t h = 0;
		off_t n = 0;
		int error = cp ? read_all(cp, &h, &n) : ENXIO;
		printf("selftest: mdcmpr %s read %d bytes %jd hash 0x%08x\n",
		    csc ? csc->name : "none", error, intmax_t(n), h);
		ok &= error == 0;
		if (cp != nullptr)
			close_provider(cp);
	}
	if (bench) {
		// A malloc unit of 8 MiB, written once so every sector has a buffer.
		md_ioctl m = {};
		m.md_type = MD_MALLOC;
		m.md_mediasize = 8 << 20;
		m.md_options = MD_AUTOUNIT;
		int error = mdctlioctl_cmd(MDIOCATTACH, &m, curthread);
		g_waitidle();
		char name[16];
		snprintf(name, sizeof name, "md%u", m.md_unit);
		md_s *msc = mdfind(int(m.md_unit));
		if (error == 0 && msc != nullptr) {
			auto *pattern = static_cast<u_char *>(malloc(512, M_TEMP, M_WAITOK));
			for (int i = 0; i < 512; i++)
				pattern[i] = u_char(i * 13);
			for (off_t s = 0; s < msc->mediasize / 512; s++) {
				bio b = {};
				b.bio_cmd = BIO_WRITE;
				b.bio_offset = s * 512;
				b.bio_length = 512;
				b.bio_data = reinterpret_cast<caddr_t>(pattern);
				(void)msc->start(msc, &b);
			}
			free(pattern, M_TEMP);
		}
		g_consumer *mcp = open_provider(name);
		g_consumer *ccp = csc ? open_provider(csc->name) : nullptr;
		uint64_t bytes, us;
		if (mcp != nullptr) {
			us = timed_reads(mcp, 4, &bytes);
			report_rate("malloc", bytes, us);
			close_provider(mcp);
		}
		if (ccp != nullptr) {
			us = timed_reads(ccp, 2, &bytes);
			report_rate("compressed", bytes, us);
			close_provider(ccp);
		}
		auto *src = static_cast<u_char *>(malloc(65536, M_TEMP, M_WAITOK | M_ZERO));
		auto *dst = static_cast<u_char *>(malloc(65536, M_TEMP, M_WAITOK));
		struct bintime t0;
		binuptime(&t0);
		bytes = 0;
		for (int i = 0; i < 512; i++, bytes += 65536)
			memcpy(dst, src, 65536);
		report_rate("memcpy", bytes, usec_since(t0));
		free(src, M_TEMP);
		free(dst, M_TEMP);
		ok &= mcp != nullptr;
	}
	if (cmpr || bench)
		selftest_exit(ok);
	if (selftest_enabled("rootmount")) {
		vfs_mountroot();
		printf("selftest: rootmount mounted\n");
		selftest_exit(true);
	}
}

} // namespace

SYSINIT(geom_selftests, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, geom_selftests, nullptr);

} // namespace kernel
