// The "WLT" class: the traditional disklabel of a disk or of an MBR slice
// of type 165, its partitions offered as slices. Labels are decoded and
// checked by geom_wlt_label; a label may be rewritten while partitions are
// open, through ioctls, control requests or a write of the label sector,
// and is validated before the slices change. Joins the build together with
// the GEOM core.

#include "geom/part/geom_mbr_table.h"
#include "geom/part/geom_slice.h"
#include "geom/part/geom_wlt_label.h"
#include "geom/ctl/geom_ctl.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

// Finds a disklabel on a provider and offers its partitions as slices. Every new label, whether
// from tasting, an ioctl, a control request or a write over the label, goes through g_wlt_modify,
// which checks it, applies the slices and then replaces the copy in the softc. g_wlt_writelabel
// puts that copy on the disk. g_wlt_modify needs the topology lock, and the ioctl and control
// paths release it before they write.
constexpr u_long DIOCGDINFO = 0x41146465;
constexpr u_long DIOCSDINFO = 0x81146466;
constexpr u_long DIOCWDINFO = 0x81146467;
constexpr u_long DIOCBSDBB = 0x8004646e;

// ondisk, label and labelsum describe the same label in decoded, raw and digest form, and must
// change together. The three offsets are in bytes; labeloffset counts from the start of the
// provider below.
struct g_wlt_softc {
	off_t labeloffset;
	off_t mbroffset;
	off_t rawoffset;
	wlt_disklabel ondisk;
	uint8_t label[WLT_LABEL_SIZE];
	uint8_t labelsum[16];
};

g_wlt_softc *softc_of(g_geom *gp)
{
	// Two steps: the geom's softc is the generic slicer, and the slicer's own softc is this
	// class's state.
	return static_cast<g_wlt_softc *>(static_cast<g_slicer *>(gp->softc)->softc);
}

// Applies a label; the topology lock held. 22 for a bad label, 16 when it
// would move or shrink an open partition; nothing changes on failure.
int
g_wlt_modify(g_geom *gp, const uint8_t *label)
{
	g_topology_assert();
	g_wlt_softc *ms = softc_of(gp);
	g_provider *below = gp->consumer.first()->provider;
	wlt_disklabel dl;
	int error = wlt_disklabel_le_dec(label, &dl, WLT_MAXPARTITIONS);
	if (error != 0)
		return error;
	wlt_slices s;
	error = wlt_label_slices(&dl, below->sectorsize, below->mediasize, &s);
	if (error != 0)
		return error;
	// A mismatch only warns. The slices are already relative to the label's own raw offset, so
	// they can be applied whatever mbroffset says.
	if (s.rawoffset != 0 && s.rawoffset != ms->mbroffset)
		printf("WARNING: Expected rawoffset %jd, found %jd\n",
		    intmax_t(ms->mbroffset / dl.d_secsize), intmax_t(s.rawoffset / dl.d_secsize));
	auto note = [&](u_int i) {
		if (s.past_end & (1u << i))
			printf("GEOM: %s: disklabel partition %c ends past the end of the provider; "
			    "not offered\n", gp->name, int('a' + i));
	};
	auto name = [gp](u_int i, char *buf, size_t size) {
		snprintf(buf, size, "%s%c", gp->name, int('a' + i));
	};
	// This is the last step that can refuse the label. The softc is updated only after it
	// succeeds, so a refused label leaves the old copies matching the slices still in force.
	error = g_slice_apply(gp, WLT_MAXPARTITIONS, s.slice, dl.d_secsize, note, name);
	if (error != 0)
		return error;
	ms->ondisk = dl;
	bcopy(label, ms->label, WLT_LABEL_SIZE);
	ms->rawoffset = s.rawoffset;
	g_slice_sum(ms->label, WLT_LABEL_SIZE, ms->labelsum);
	return 0;
}

// Writes the label, into the boot code when given (WLT_BBSIZE bytes).
int
g_wlt_writelabel(g_geom *gp, uint8_t *bootcode)
{
	g_wlt_softc *ms = softc_of(gp);
	g_consumer *cp = gp->consumer.first();
	u_int secsize = cp->provider->sectorsize;
	off_t s = ms->labeloffset % secsize;
	if (bootcode != nullptr) {
		bcopy(ms->label, bootcode + ms->labeloffset, WLT_LABEL_SIZE);
		// A label at 64 fills bytes 64 to 339, inside the 504 bytes that are summed, so the sum
		// must be taken after the label is copied in.
		if (ms->labeloffset == WLT_SUM64_OFFSET)
			g_part_le64enc(bootcode + 504, wlt_sum64(bootcode));
		return g_write_data(cp, 0, bootcode, WLT_BBSIZE);
	}
	// The label is smaller than a sector, so its whole sector is read, patched and written back.
	// With 4096-byte sectors and the label at 512, s is 512 and at is 0.
	off_t at = ms->labeloffset - s;
	int error;
	auto *buf = static_cast<uint8_t *>(g_read_data(cp, at, secsize, &error));
	if (buf == nullptr)
		return error != 0 ? error : EIO;
	bcopy(ms->label, buf + s, WLT_LABEL_SIZE);
	if (ms->labeloffset == WLT_SUM64_OFFSET)
		g_part_le64enc(buf + 504, wlt_sum64(buf));
	error = g_write_data(cp, at, buf, secsize);
	free(buf, M_GEOM);
	return error;
}

// A write over the label: applied first; only a valid label goes through.
void
g_wlt_hotwrite(void *arg, int)
{
	auto *bp = static_cast<bio *>(arg);
	g_geom *gp = bp->bio_to->geom;
	g_wlt_softc *ms = softc_of(gp);
	g_slicer *gsp = static_cast<g_slicer *>(gp->softc);
	g_slice *gsl = &gsp->slices[bp->bio_to->index];
	// Where the label starts within the request's data, once the slice-relative offset is made
	// relative to the provider below. With the label at 512, a write of 8192 bytes at 0 in a slice
	// starting at 0 gives 512; a write starting at 1024 gives -512 and is refused.
	off_t at = ms->labeloffset - (bp->bio_offset + gsl->offset);
	if (at < 0 || at + WLT_LABEL_SIZE > bp->bio_length) {
		// The request does not hold the whole label: it cannot be checked.
		g_io_deliver(bp, EPERM);
		return;
	}
	// A refused label fails the whole write, including the bytes around the label, so the disk
	// never receives part of the request.
	if (g_wlt_modify(gp, reinterpret_cast<uint8_t *>(bp->bio_data) + at) != 0) {
		g_io_deliver(bp, EPERM);
		return;
	}
	g_slice_finish_hot(bp);
}

int
g_wlt_start(bio *bp)
{
	g_wlt_softc *ms = softc_of(bp->bio_to->geom);
	// try_label puts this same query to the provider below it. A WLT geom tasting one of our
	// partitions thus sees that the label it found is the one served here, and declines.
	if (g_handleattr(bp, "WLT::labelsum", ms->labelsum, sizeof(ms->labelsum)))
		return 1;
	return 0;
}

void
g_wlt_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp, g_provider *pp)
{
	g_slice_dumpconf(sb, indent, gp, cp, pp);
	g_wlt_softc *ms = softc_of(gp);
	// With neither provider nor consumer given, the geom itself is described. For a provider, a
	// null indent selects the one-line form.
	if (indent != nullptr && pp == nullptr && cp == nullptr) {
		sbuf_printf(sb, "%s<labeloffset>%jd</labeloffset>\n", indent, intmax_t(ms->labeloffset));
		sbuf_printf(sb, "%s<rawoffset>%jd</rawoffset>\n", indent, intmax_t(ms->rawoffset));
		sbuf_printf(sb, "%s<mbroffset>%jd</mbroffset>\n", indent, intmax_t(ms->mbroffset));
	} else if (pp != nullptr) {
		int ty = ms->ondisk.d_partitions[pp->index].p_fstype;
		if (indent == nullptr)
			sbuf_printf(sb, " ty %d", ty);
		else
			sbuf_printf(sb, "%s<type>%d</type>\n", indent, ty);
	}
}

int
set_label(g_geom *gp, const wlt_disklabel *dl, bool write)
{
	uint8_t buf[WLT_LABEL_SIZE] = {};
	// The encoder computes a fresh checksum, so the caller's d_checksum does not matter. The magic
	// numbers are copied as given and are checked when g_wlt_modify decodes the buffer again.
	int error = wlt_disklabel_le_enc(buf, dl);
	if (error != 0)
		return error;
	int giant = 0;
	// Giant may be held more than once, so each release is counted and the same number is taken
	// again at the end. It is dropped before the topology lock is requested and retaken only after
	// that lock is released.
	while (mtx_owned(&Giant)) {
		mtx_unlock(&Giant);
		giant++;
	}
	g_topology_lock();
	error = g_wlt_modify(gp, buf);
	if (error == 0 && write) {
		// The lock is not held across the disk I/O. Taking it again afterwards lets the single
		// unlock below serve both paths.
		g_topology_unlock();
		error = g_wlt_writelabel(gp, nullptr);
		g_topology_lock();
	}
	g_topology_unlock();
	while (giant-- > 0)
		mtx_lock(&Giant);
	return error;
}

int
g_wlt_ioctl(g_provider *pp, u_long cmd, void *data, int fflag, thread *)
{
	g_geom *gp = pp->geom;
	g_wlt_softc *ms = softc_of(gp);
	if (cmd == DIOCGDINFO)
		return wlt_disklabel_le_dec(ms->label, static_cast<wlt_disklabel *>(data),
		    WLT_MAXPARTITIONS);
	if (cmd != DIOCSDINFO && cmd != DIOCWDINFO && cmd != DIOCBSDBB)
		return -3;
	if ((fflag & 0x2) == 0)	// FWRITE
		return EPERM;
	if (cmd != DIOCBSDBB)
		return set_label(gp, static_cast<wlt_disklabel *>(data), cmd == DIOCWDINFO);
	auto *bootcode = static_cast<uint8_t *>(malloc(WLT_BBSIZE, M_GEOM, M_WAITOK));
	int error = copyin(user_ptr<const void>::from_raw(*static_cast<void **>(data)), bootcode,
	    WLT_BBSIZE);
	if (error == 0) {
		g_topology_lock();
		// The label inside the new boot image is applied first; an image whose label is refused
		// never reaches the disk.
		error = g_wlt_modify(gp, bootcode + ms->labeloffset);
		g_topology_unlock();
	}
	if (error == 0) {
		if (ms->labeloffset == WLT_SUM64_OFFSET)
			g_part_le64enc(bootcode + 504, wlt_sum64(bootcode));
		// The image goes out directly, without g_wlt_writelabel, because it already holds the
		// label just applied.
		error = g_write_data(gp->consumer.first(), 0, bootcode, WLT_BBSIZE);
	}
	free(bootcode, M_GEOM);
	return error;
}

void
g_wlt_config(gctl_req *req, g_class *mp, const char *verb)
{
	g_topology_assert();
	g_geom *gp = gctl_get_geom(req, mp, "geom");
	if (gp == nullptr)
		return;
	g_wlt_softc *ms = softc_of(gp);
	if (verb != nullptr && strcmp(verb, "read mbroffset") == 0) {
		gctl_set_param(req, "mbroffset", &ms->mbroffset, sizeof(ms->mbroffset));
		return;
	}
	bool label = verb != nullptr && strcmp(verb, "write label") == 0;
	bool boot = verb != nullptr && strcmp(verb, "write bootcode") == 0;
	if (!label && !boot) {
		(void)gctl_error(req, "Unknown verb parameter");
		return;
	}
	auto *p = static_cast<uint8_t *>(label ?
	    gctl_get_paraml(req, "label", WLT_LABEL_SIZE) :
	    gctl_get_paraml(req, "bootcode", WLT_BBSIZE));
	if (p == nullptr)
		return;
	g_consumer *cp = gp->consumer.first();
	// The consumer may have no open counts when no partition is in use, so access is taken for the
	// write. It is given back at the end on success and failure alike, with the topology lock held
	// again.
	if (g_access(cp, 1, 1, 1) != 0) {
		(void)gctl_error(req, "could not access consumer");
		return;
	}
	int error = g_wlt_modify(gp, label ? p : p + ms->labeloffset);
	if (error == 0) {
		g_topology_unlock();
		error = g_wlt_writelabel(gp, label ? nullptr : p);
		g_topology_lock();
	}
	// The caller learns of a failure, which the control verbs would
	// otherwise keep to themselves.
	if (error != 0)
		(void)gctl_error(req, "%s failed: error %d", verb, error);
	(void)g_access(cp, -1, -1, -1);
}

int
try_label(g_geom *gp, g_consumer *cp)
{
	g_wlt_softc *ms = softc_of(gp);
	u_int secsize = cp->provider->sectorsize;
	int error;
	// Two sectors cover every place searched: with 512-byte sectors, the 1024 bytes hold both
	// offset 512 and offset 64.
	auto *head = static_cast<uint8_t *>(g_read_data(cp, 0, 2 * secsize, &error));
	if (head == nullptr)
		return ENOENT;
	uint8_t raw[WLT_LABEL_SIZE];
	int64_t off;
	error = wlt_label_find(head, 2 * secsize, secsize, raw, &off);
	free(head, M_GEOM);
	if (error != 0)
		return error;
	ms->labeloffset = off;
	uint8_t sum[16], have[16];
	g_slice_sum(raw, WLT_LABEL_SIZE, sum);
	int len = sizeof(have);
	if (g_io_getattr("WLT::labelsum", cp, &len, have) == 0 && len == 16 &&
	    bcmp(have, sum, 16) == 0)
		return EEXIST;	// a geom below serves this label already
	g_topology_lock();
	error = g_wlt_modify(gp, raw);
	g_topology_unlock();
	return error;
}

g_geom *
g_wlt_taste(g_class *mp, g_provider *pp, int flags)
{
	g_trace(G_T_TOPOLOGY, "wlt_taste(%s,%s)", mp->name, pp->name);
	g_topology_assert();
	if (flags == G_TF_TRANSPARENT)
		return nullptr;
	g_consumer *cp;
	g_wlt_softc *ms;
	g_geom *gp = g_slice_new(mp, WLT_MAXPARTITIONS, pp, &cp, &ms, sizeof(*ms), g_wlt_start);
	if (gp == nullptr)
		return nullptr;
	g_topology_unlock();
	// The loop runs once; break gives every failed probe the same way out, through
	// slice_taste_finish, which settles whether the geom stays.
	do {
		int type = 0;
		int len = sizeof(type);
		if (g_io_getattr("MBR::type", cp, &len, &type) == 0) {
			// Only a normal taste insists on the slice type. A provider that does not answer
			// MBR::type skips this block and is searched like a whole disk.
			if (flags == G_TF_NORMAL && type != DOSPTYP_386BSD)
				break;
			len = sizeof(ms->mbroffset);
			if (g_io_getattr("MBR::offset", cp, &len, &ms->mbroffset) != 0)
				break;
		}
		if (cp->provider->sectorsize < 512)
			break;
		(void)try_label(gp, cp);
	} while (false);
	if (slice_taste_finish(gp, cp) == nullptr)
		return nullptr;
	(void)g_slice_conf_hot(gp, 0, ms->labeloffset, WLT_LABEL_SIZE, G_SLICE_HOT_ALLOW,
	    G_SLICE_HOT_DENY, G_SLICE_HOT_CALL);
	// The hot spot just placed sends writes that touch the label to this handler. It has to wait
	// until now because labeloffset is known only once try_label has found a label.
	static_cast<g_slicer *>(gp->softc)->hot = g_wlt_hotwrite;
	return gp;
}

} // namespace

g_class g_wlt_class = {
	.name = "WLT",
	.version = G_VERSION,
	.taste = g_wlt_taste,
	.ctlreq = g_wlt_config,
	.dumpconf = g_wlt_dumpconf,
	.ioctl = g_wlt_ioctl,
};
DECLARE_GEOM_CLASS(g_wlt_class, g_wlt);

} // namespace kernel
