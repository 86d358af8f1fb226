// Memory-disk units: creation and destruction, the GEOM class "MD" with
// its start and access methods, the per-unit worker thread that runs the
// requests (the start method runs in "g_down", which must not sleep), and
// the preload, vnode and swap backings. The malloc backing is in
// md_malloc.cc, the control device in md_ctl.cc.

#include "dev/md/inflate.h"
#include "dev/md/md.h"
#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/mount.h"
#include "sys/mountroot.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "vm/vm_object.h"

namespace kernel {

MALLOC_DEFINE(M_MD, "MD disk", "Memory Disk");

sx md_sx;
int mddebug;
list_head<md_s, &md_s::list> md_softc_list;

SYSCTL_INT(_debug, OID_AUTO, mddebug, CTLFLAG_RW, &mddebug, 0, "");

namespace {

constexpr int MD_PRI = 76;

int
tenth()
{
	return hz / 10 > 0 ? hz / 10 : 1;
}

// Preload: copies to and from the image, never past its end.
int
mdstart_preload(md_s *sc, bio *bp)
{
	off_t off = bp->bio_offset;
	off_t len = bp->bio_length;
	off_t avail = off < off_t(sc->pl_len) ? off_t(sc->pl_len) - off : 0;
	off_t n = len < avail ? len : avail;
	switch (bp->bio_cmd) {
	case BIO_READ:
		if (n > 0)
			bcopy(sc->pl_ptr + off, bp->bio_data, size_t(n));
		if (n < len)
			bzero(bp->bio_data + n, size_t(len - n));
		break;
	case BIO_WRITE:
		if (n > 0)
			bcopy(bp->bio_data, sc->pl_ptr + off, size_t(n));
		break;
	default:
		break;
	}
	bp->bio_resid = 0;
	return 0;
}

int
mdstart_vnode(md_s *sc, bio *bp)
{
	if (sc->flags & MD_CMPR_IMAGE) {
		vn_read_compressed_block(sc, bp);
		// The reader recorded the outcome; -1 tells the worker so.
		bp->bio_completed = bp->bio_length - bp->bio_resid;
		g_io_deliver(bp, bp->bio_error);
		return -1;
	}
	thread *td = curthread;
	int resid = 0;
	int error;
	if (bp->bio_cmd == BIO_READ) {
		error = vn_rdwr(UIO_READ, sc->vnode, bp->bio_data, int(bp->bio_length),
		    bp->bio_offset, UIO_SYSSPACE, IO_DIRECT, sc->cred, nullptr, &resid, td);
	} else if (bp->bio_cmd == BIO_WRITE) {
		struct mount *mp;
		error = vn_start_write(sc->vnode, &mp, V_WAIT);
		if (error == 0) {
			error = vn_rdwr(UIO_WRITE, sc->vnode, bp->bio_data, int(bp->bio_length),
			    bp->bio_offset, UIO_SYSSPACE, (sc->flags & MD_ASYNC) ? 0 : IO_SYNC,
			    sc->cred, nullptr, &resid, td);
			vn_finished_write(mp);
		}
	} else {
		panic("wrong BIO_OP in mdstart_vnode");
	}
	bp->bio_resid = resid;
	return error;
}

void
md_kthread(void *arg)
{
	auto *sc = static_cast<md_s *>(arg);
	mtx_lock_spin(&sched_lock);
	sched_prio(curthread, MD_PRI);
	mtx_unlock_spin(&sched_lock);
	if (sc->type == MD_VNODE)
		mtx_lock(&Giant);
	for (;;) {
		mtx_lock(&sc->queue_mtx);
		if (sc->flags & MD_SHUTDOWN) {
			sc->procp = nullptr;
			wakeup(&sc->procp);
			mtx_unlock(&sc->queue_mtx);
			if (sc->type == MD_VNODE)
				mtx_unlock(&Giant);
			kthread_exit(0);
		}
		bio *bp = bioq_takefirst(&sc->bio_queue);
		if (bp == nullptr) {
			(void)msleep(sc, &sc->queue_mtx, MD_PRI | PDROP, "mdwait", 0);
			continue;
		}
		mtx_unlock(&sc->queue_mtx);
		int error;
		if (bp->bio_cmd == BIO_GETATTR) {
			if (sc->fwsectors && sc->fwheads &&
			    (strcmp(bp->bio_attribute, "GEOM::fwsectors") == 0 ||
			    strcmp(bp->bio_attribute, "GEOM::fwheads") == 0)) {
				if (!g_handleattr_int(bp, "GEOM::fwsectors", int(sc->fwsectors)))
					(void)g_handleattr_int(bp, "GEOM::fwheads", int(sc->fwheads));
				error = -1;
			} else if (strcmp(bp->bio_attribute, "GEOM::kerneldump") == 0) {
				error = md_kerneldump(sc, bp);
			} else {
				error = EOPNOTSUPP;
			}
		} else {
			error = sc->start(sc, bp);
		}
		if (error != -1) {
			bp->bio_completed = bp->bio_length;
			g_io_deliver(bp, error);
		}
	}
}

void
g_md_start(bio *bp)
{
	auto *sc = static_cast<md_s *>(bp->bio_to->geom->softc);
	mtx_lock(&sc->queue_mtx);
	bioq_disksort(&sc->bio_queue, bp);
	mtx_unlock(&sc->queue_mtx);
	wakeup(sc);
}

int
g_md_access(g_provider *pp, int r, int w, int e)
{
	auto *sc = static_cast<md_s *>(pp->geom->softc);
	if (sc == nullptr)
		return ENXIO;
	r += pp->acr;
	w += pp->acw;
	e += pp->ace;
	if ((sc->flags & MD_READONLY) != 0 && w > 0)
		return EROFS;
	if ((pp->acr + pp->acw + pp->ace) == 0 && (r + w + e) > 0)
		sc->opencount = 1;
	else if ((pp->acr + pp->acw + pp->ace) > 0 && (r + w + e) == 0)
		sc->opencount = 0;
	return 0;
}

void g_md_init(g_class *mp);
void g_md_fini(g_class *mp);

} // namespace

g_class g_md_class = {
	.name = "MD",
	.version = G_VERSION,
	.init = g_md_init,
	.fini = g_md_fini,
	.start = g_md_start,
	.access = g_md_access,
};
DECLARE_GEOM_CLASS(g_md_class, g_md);

md_s *
mdfind(int unit)
{
	for (md_s *sc = md_softc_list.first(); sc; sc = md_softc_list.next(sc))
		if (sc->unit == unit)
			return sc;
	return nullptr;
}

int
mdnew(int unit, u_int type, md_s **scp)
{
	if (unit == -1) {
		int max = -1;
		for (md_s *sc = md_softc_list.first(); sc; sc = md_softc_list.next(sc))
			if (sc->unit > max)
				max = sc->unit;
		unit = max + 1;
	} else if (mdfind(unit) != nullptr) {
		return EBUSY;
	}
	auto *sc = static_cast<md_s *>(malloc(sizeof(md_s), M_MD, M_WAITOK | M_ZERO));
	sc->unit = unit;
	sc->type = type;
	bioq_init(&sc->bio_queue);
	mtx_init(&sc->queue_mtx, "md bio queue", nullptr, MTX_DEF);
	snprintf(sc->name, sizeof(sc->name), "md%d", unit);
	sc->start = type == MD_VNODE ? mdstart_vnode : type == MD_PRELOAD ? mdstart_preload :
	    type == MD_MALLOC ? mdstart_malloc : mdstart_swap;
	md_softc_list.insert_head(sc);
	int error = 0;
	if (!md_nothreads)
		error = kthread_create(md_kthread, sc, &sc->procp, 0, 0, "%s", sc->name);
	if (error) {
		md_softc_list.remove(sc);
		mtx_destroy(&sc->queue_mtx);
		free(sc, M_MD);
		return error;
	}
	*scp = sc;
	return 0;
}

void
mdinit(md_s *sc)
{
	g_topology_lock();
	g_geom *gp = g_new_geomf(&g_md_class, "md%d", sc->unit);
	gp->softc = sc;
	g_provider *pp = g_new_providerf(gp, "md%d", sc->unit);
	pp->mediasize = sc->mediasize;
	pp->sectorsize = sc->sectorsize;
	sc->gp = gp;
	sc->pp = pp;
	g_error_provider(pp, 0);
	g_topology_unlock();
}

void
mddestroy(md_s *sc, thread *td)
{
	if (sc->gp != nullptr) {
		sc->gp->softc = nullptr;
		g_topology_lock();
		g_wither_geom(sc->gp, ENXIO);
		g_topology_unlock();
		sc->gp = nullptr;
		sc->pp = nullptr;
	}
	mtx_lock(&sc->queue_mtx);
	sc->flags |= MD_SHUTDOWN;
	wakeup(sc);
	while (sc->procp != nullptr)
		(void)msleep(&sc->procp, &sc->queue_mtx, MD_PRI, "mddestroy", tenth());
	mtx_unlock(&sc->queue_mtx);
	mtx_destroy(&sc->queue_mtx);
	if (sc->vnode != nullptr) {
		(void)vn_close(sc->vnode, (sc->flags & MD_READONLY) ? FREAD : (FREAD | FWRITE),
		    sc->cred, td);
	}
	if (sc->cred != nullptr)
		crfree(sc->cred);
	if (sc->object != nullptr)
		vm_object_deallocate(sc->object);
	md_free_sectors(sc);
	vn_free_compression(sc);
	md_softc_list.remove(sc);
	free(sc, M_MD);
}

void
md_preloaded(u_char *image, size_t length)
{
	md_s *sc;
	if (mdnew(-1, MD_PRELOAD, &sc) != 0)
		return;
	sc->mediasize = off_t(length);
	sc->sectorsize = 512;
	sc->pl_ptr = image;
	sc->pl_len = length;
	sc->start = mdstart_preload;
	if (sc->unit == 0)
		rootdevnames[0] = "ufs:/dev/md0";
	mdinit(sc);
}

namespace {

void
g_md_init(g_class *)
{
	sx_init(&md_sx, "MD config lock");
	g_topology_unlock();
	for (caddr_t mod = preload_search_next_name(nullptr); mod != nullptr;
	    mod = preload_search_next_name(mod)) {
		auto *name = reinterpret_cast<const char *>(preload_search_info(mod, MODINFO_NAME));
		auto *type = reinterpret_cast<const char *>(preload_search_info(mod, MODINFO_TYPE));
		if (name == nullptr || type == nullptr)
			continue;
		if (strcmp(type, "md_image") != 0 && strcmp(type, "mfs_root") != 0)
			continue;
		auto *addrp = reinterpret_cast<u_char **>(preload_search_info(mod, MODINFO_ADDR));
		auto *lenp = reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE));
		if (addrp == nullptr || lenp == nullptr)
			continue;
		int unit = 0;
		for (md_s *sc = md_softc_list.first(); sc; sc = md_softc_list.next(sc))
			if (sc->unit >= unit)
				unit = sc->unit + 1;
		printf("%s%d: Preloaded image <%s> %d bytes at %p\n", "md", unit, name,
		    int(*lenp), *addrp);
		sx_xlock(&md_sx);
		md_preloaded(*addrp, *lenp);
		sx_xunlock(&md_sx);
	}
	md_ctl_create();
	g_topology_lock();
}

void
g_md_fini(g_class *)
{
	md_ctl_destroy();
	sx_destroy(&md_sx);
}

} // namespace

int
mdcreate_preload(md_s *sc, md_ioctl *mdio)
{
	if (mdio->md_options & ~(MD_AUTOUNIT | MD_FORCE))
		return EINVAL;
	sc->flags = mdio->md_options & MD_FORCE;
	sc->pl_ptr = reinterpret_cast<u_char *>(uintptr_t(uint32_t(mdio->md_base)));
	sc->pl_len = size_t(mdio->md_mediasize);
	return 0;
}

int
mdcreate_vnode(md_s *sc, md_ioctl *mdio, thread *td)
{
	size_t done;
	int error = copyinstr(user_ptr<const void>::from_raw(mdio->md_file), sc->file,
	    sizeof(sc->file), &done);
	if (error)
		return error;
	int flags = FREAD | ((mdio->md_options & MD_READONLY) ? 0 : FWRITE);
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, sc->file, td);
	error = vn_open(&nd, &flags, 0, -1);
	if (error)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	vattr vattr;
	if (vp->v_type != VREG ||
	    (error = VOP_GETATTR(vp, &vattr, td->td_ucred, td)) != 0) {
		(void)VOP_UNLOCK(vp, 0, td);
		(void)vn_close(vp, flags, td->td_ucred, td);
		return error ? error : EINVAL;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	if (mdio->md_fwsectors != 0)
		sc->fwsectors = u_int(mdio->md_fwsectors);
	if (mdio->md_fwheads != 0)
		sc->fwheads = u_int(mdio->md_fwheads);
	sc->flags = mdio->md_options & (MD_FORCE | MD_ASYNC | MD_CMPR_IMAGE);
	if (!(flags & FWRITE))
		sc->flags |= MD_READONLY;
	sc->vnode = vp;
	sc->cred = crhold(td->td_ucred);
	// Proves the credentials by reading the first sector with them.
	auto *probe = static_cast<char *>(malloc(sc->sectorsize, M_TEMP, M_WAITOK));
	int resid = 0;
	error = vn_rdwr(UIO_READ, vp, probe, int(sc->sectorsize), 0, UIO_SYSSPACE, 0,
	    sc->cred, nullptr, &resid, td);
	free(probe, M_TEMP);
	if (error)
		return error;
	if (sc->mediasize == 0)
		sc->mediasize = off_t(vattr.va_size);
	if (sc->flags & MD_CMPR_IMAGE)
		return vninit_compression(sc);
	return 0;
}

int
mdcreate(md_s *sc, md_ioctl *mdio, thread *td)
{
	switch (sc->type) {
	case MD_MALLOC:
		sc->start = mdstart_malloc;
		return mdcreate_malloc(sc, mdio);
	case MD_PRELOAD:
		sc->start = mdstart_preload;
		return mdcreate_preload(sc, mdio);
	case MD_VNODE:
		sc->start = mdstart_vnode;
		return mdcreate_vnode(sc, mdio, td);
	case MD_SWAP:
		sc->start = mdstart_swap;
		return mdcreate_swap(sc, mdio, td);
	default:
		return EINVAL;
	}
}

} // namespace kernel
