// The "MBR" and "MBREXT" classes: the four primary partitions of the PC
// boot record, and the logical partitions of an extended partition, as
// slices. Tables are decoded by geom_mbr_table; entries it refuses are
// named on the console. Joins the build together with the GEOM core.

#include "geom/part/geom_mbr_table.h"
#include "geom/part/geom_slice.h"
#include "geom/ctl/geom_ctl.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr u_long DIOCSMBR = 0x82004d81;	// write sector 0; 512 bytes

// g_slice_new allocates this zeroed. g_mbr_taste must set sectorsize before the first
// g_mbr_modify, which scales every entry by it; the other fields change together once a table has
// been accepted.
struct g_mbr_softc {
	int type[NDOSPART];
	u_int sectorsize;
	uint8_t sec0[MBR_SECTOR];
	uint8_t slicesum[16];
};

struct g_mbrext_softc {
	int type[MBREXT_NSLICE];
};

void
g_mbr_print(int i, const dos_partition *dp)
{
	// Cylinder bits 8 and 9 sit in the top two bits of the sector byte, so masking with 0xc0 and
	// shifting left by 2 puts them in place. With dp_ssect 0xc1 and dp_scyl 0xff this gives 768 +
	// 255 = cylinder 1023, sector 1.
	printf("[%d] f:%02x typ:%d", i, dp->dp_flag, dp->dp_typ);
	printf(" s(CHS):%d/%d/%d", ((dp->dp_ssect & 0xc0) << 2) + dp->dp_scyl, dp->dp_shd,
	    dp->dp_ssect & 0x3f);
	printf(" e(CHS):%d/%d/%d", ((dp->dp_esect & 0xc0) << 2) + dp->dp_ecyl, dp->dp_ehd,
	    dp->dp_esect & 0x3f);
	printf(" s:%d l:%d\n", int(dp->dp_start), int(dp->dp_size));
}

// Applies sector 0; the topology lock held. 16 when it is no table, or
// when it would move or shrink an open slice.
int
g_mbr_modify(g_geom *gp, g_mbr_softc *ms, const uint8_t *sec0)
{
	g_provider *below = gp->consumer.first()->provider;
	mbr_table t;
	int error = mbr_table_dec(sec0, ms->sectorsize, below->mediasize, &t);
	if (error != 0)
		return error;
	// Runs once per entry during the checking pass of g_slice_apply, so an entry past the end is
	// named even if a later slice makes the whole table be refused.
	auto note = [&](u_int i) {
		if (t.past_end & (1u << i)) {
			printf("GEOM: %s: MBR partition %u (start %u, %u sectors) ends past the "
			    "end of the provider; not offered\n", gp->name, i + 1,
			    t.ent[i].dp_start, t.ent[i].dp_size);
			if (bootverbose)
				g_mbr_print(int(i), &t.ent[i]);
		}
	};
	// Names count from 1 while slots count from 0: slot 0 of a geom named ada0 becomes ada0s1.
	auto name = [gp](u_int i, char *buf, size_t size) {
		snprintf(buf, size, "%ss%u", gp->name, i + 1);
	};
	error = g_slice_apply(gp, NDOSPART, t.slice, ms->sectorsize, note, name);
	if (error != 0)
		return error;
	// Reached only when every slice was accepted, so a refused table leaves the types, the sector
	// copy and the sum describing the slices still in service.
	for (int i = 0; i < NDOSPART; i++)
		ms->type[i] = t.type[i];
	bcopy(sec0, ms->sec0, MBR_SECTOR);
	g_slice_sum(ms->sec0, MBR_SECTOR, ms->slicesum);
	return 0;
}

// Called by g_slice_start for attribute requests. 1 means the request has been answered here; 0
// lets the slicer pass it to the provider below. The type answer is what g_mbrext_taste uses to
// recognise an extended partition.
int
g_mbr_start(bio *bp)
{
	g_provider *pp = bp->bio_to;
	g_slicer *gsp = static_cast<g_slicer *>(pp->geom->softc);
	auto *ms = static_cast<g_mbr_softc *>(gsp->softc);
	int idx = int(pp->index);
	if (g_handleattr_int(bp, "MBR::type", ms->type[idx]))
		return 1;
	if (g_handleattr_off_t(bp, "MBR::offset", gsp->slices[idx].offset))
		return 1;
	// Lets a geom tasting higher up compare its own sector 0 with the table already served here;
	// see g_mbr_taste.
	if (g_handleattr(bp, "MBR::slicesum", ms->slicesum, sizeof(ms->slicesum)))
		return 1;
	return 0;
}

void
g_mbr_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp, g_provider *pp)
{
	g_slice_dumpconf(sb, indent, gp, cp, pp);
	g_slicer *gsp = static_cast<g_slicer *>(gp->softc);
	auto *ms = static_cast<g_mbr_softc *>(gsp->softc);
	// A call without a provider describes the geom as a whole, for which there is no type to add.
	if (pp == nullptr)
		return;
	// A null indent selects the one-line text form, such as " ty 165"; otherwise an XML element is
	// written.
	if (indent == nullptr)
		sbuf_printf(sb, " ty %d", ms->type[pp->index]);
	else
		sbuf_printf(sb, "%s<type>%d</type>\n", indent, ms->type[pp->index]);
}

// Writes a new sector 0 through the consumer when the table fits the open
// slices; the topology lock held.
int
g_mbr_write(g_geom *gp, g_mbr_softc *ms, const uint8_t *data, int len, bool *opened)
{
	g_consumer *cp = gp->consumer.first();
	*opened = false;
	// A write count is taken only if the consumer has none. Once *opened is true the caller must
	// drop that count, even when this function returns an error, because the table may be refused
	// after the open succeeded.
	if (cp->acw == 0) {
		int error = g_access(cp, 0, 1, 0);
		if (error != 0)
			return error;
		*opened = true;
	}
	// The slices are changed before the disk is, so a table that conflicts with an open slice is
	// never written.
	int error = g_mbr_modify(gp, ms, data);
	if (error != 0)
		return error;
	// The write sleeps until the I/O is done, so the topology lock is released around it and held
	// again on return, as the caller expects.
	g_topology_unlock();
	error = g_write_data(cp, 0, const_cast<uint8_t *>(data), len);
	g_topology_lock();
	return error;
}

int
g_mbr_ioctl(g_provider *pp, u_long cmd, void *data, int fflag, thread *)
{
	if (cmd != DIOCSMBR)
		return -3;
	if ((fflag & 0x2) == 0)	// FWRITE
		return EPERM;
	g_geom *gp = pp->geom;
	auto *ms = static_cast<g_mbr_softc *>(static_cast<g_slicer *>(gp->softc)->softc);
	// Giant may be held recursively. It is released completely before the topology lock is taken
	// and retaken only after that lock is dropped, the same number of times: held twice, giant
	// reaches 2 and the last loop locks twice.
	int giant = 0;
	while (mtx_owned(&Giant)) {
		mtx_unlock(&Giant);
		giant++;
	}
	g_topology_lock();
	bool opened;
	int error = g_mbr_write(gp, ms, static_cast<uint8_t *>(data), MBR_SECTOR, &opened);
	if (opened)
		(void)g_access(gp->consumer.first(), 0, -1, 0);
	g_topology_unlock();
	while (giant-- > 0)
		mtx_lock(&Giant);
	return error;
}

// Entered and left with the topology lock held. Nothing is returned to the caller; failures are
// reported through gctl_error on the request.
void
g_mbr_config(gctl_req *req, g_class *mp, const char *verb)
{
	g_topology_assert();
	g_geom *gp = gctl_get_geom(req, mp, "geom");
	if (gp == nullptr || verb == nullptr || strcmp(verb, "write MBR") != 0) {
		if (gp != nullptr)
			(void)gctl_error(req, "Unknown verb");
		return;
	}
	auto *ms = static_cast<g_mbr_softc *>(static_cast<g_slicer *>(gp->softc)->softc);
	int len;
	auto *data = static_cast<uint8_t *>(gctl_get_param(req, "data", &len));
	if (data == nullptr)
		return;
	// The length must be a nonzero multiple of 512. Only the first 512 bytes are decoded as a
	// table, but all len bytes are written from offset 0: 1024 bytes replace the first 1024 bytes
	// of the provider.
	if (len < MBR_SECTOR || (len % MBR_SECTOR) != 0) {
		(void)gctl_error(req, "Wrong request length");
		return;
	}
	g_consumer *cp = gp->consumer.first();
	bool opened = false;
	if (cp->acw == 0) {
		if (g_access(cp, 0, 1, 0) != 0) {
			(void)gctl_error(req, "conflict with open slices");
			return;
		}
		opened = true;
	}
	if (g_mbr_modify(gp, ms, data) != 0) {
		(void)gctl_error(req, "conflict with open slices");
	} else {
		g_topology_unlock();
		int error = g_write_data(cp, 0, data, len);
		g_topology_lock();
		if (error != 0)
			(void)gctl_error(req, "sector zero write failed");
	}
	// Reached after a refused table and a failed write as well as after success, so the temporary
	// write count is dropped in each case.
	if (opened)
		(void)g_access(cp, 0, -1, 0);
}

g_geom *
g_mbr_taste(g_class *mp, g_provider *pp, int)
{
	g_trace(G_T_TOPOLOGY, "mbr_taste(%s,%s)", mp->name, pp->name);
	g_topology_assert();
	// A provider made by this same class is not tasted, so MBR slices are not searched directly
	// for another MBR.
	if (strcmp(pp->geom->geom_class->name, mp->name) == 0)
		return nullptr;
	g_consumer *cp;
	g_mbr_softc *ms;
	g_geom *gp = g_slice_new(mp, NDOSPART, pp, &cp, &ms, sizeof(*ms), g_mbr_start);
	if (gp == nullptr)
		return nullptr;
	// The reads below sleep, so the lock is dropped. Every way out of the block must leave it
	// dropped, since slice_taste_finish takes it again.
	g_topology_unlock();
	do {
		if (cp->provider->sectorsize < MBR_SECTOR)
			break;
		ms->sectorsize = cp->provider->sectorsize;
		int error;
		// Reads must cover whole sectors, so a provider with 4096-byte sectors has 4096 bytes
		// read, of which the first 512 are used.
		auto *buf = static_cast<uint8_t *>(g_read_data(cp, 0, ms->sectorsize, &error));
		if (buf == nullptr || error != 0)
			break;
		uint8_t sum[16], have[16];
		g_slice_sum(buf, MBR_SECTOR, sum);
		int len = sizeof(have);
		// An equal sum from below means this very table is already served there, for instance
		// where a slice starts at offset 0 and shows the same sector again. Leaving now creates no
		// provider, so the geom is withered.
		if (g_io_getattr("MBR::slicesum", cp, &len, have) == 0 && len == 16 &&
		    bcmp(have, sum, 16) == 0) {
			free(buf, M_GEOM);
			break;
		}
		// The result can be ignored: a refused table configures nothing, and slice_taste_finish
		// then removes the geom for having no providers.
		g_topology_lock();
		(void)g_mbr_modify(gp, ms, buf);
		g_topology_unlock();
		free(buf, M_GEOM);
	} while (false);
	return slice_taste_finish(gp, cp);
}

// One extended boot record, read through the consumer.
int
mbrext_read(void *arg, int64_t off, uint8_t *out)
{
	auto *cp = static_cast<g_consumer *>(arg);
	int error;
	auto *buf = static_cast<uint8_t *>(g_read_data(cp, off, MBR_SECTOR, &error));
	// Makes sure a missing buffer is reported as a nonzero error even if error was left at 0,
	// since the walk takes 0 to mean that out was filled.
	if (buf == nullptr)
		return error != 0 ? error : EIO;
	bcopy(buf, out, MBR_SECTOR);
	free(buf, M_GEOM);
	return 0;
}

const char *
mbrext_reason(mbrext_stop s)
{
	switch (s) {
	case MBREXT_LINK_OUTSIDE: return "a link points outside the extended partition";
	case MBREXT_LOOP: return "the chain of extended boot records loops";
	case MBREXT_FULL: return "the chain holds more records than are served";
	// An ordinary end, a missing signature and a failed read give no text, so the taste prints
	// nothing about them.
	default: return nullptr;
	}
}

int
g_mbrext_start(bio *bp)
{
	g_provider *pp = bp->bio_to;
	g_slicer *gsp = static_cast<g_slicer *>(pp->geom->softc);
	auto *mx = static_cast<g_mbrext_softc *>(gsp->softc);
	if (g_handleattr_int(bp, "MBR::type", mx->type[pp->index]))
		return 1;
	return 0;
}

void
g_mbrext_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp, g_provider *pp)
{
	g_slice_dumpconf(sb, indent, gp, cp, pp);
	auto *mx = static_cast<g_mbrext_softc *>(static_cast<g_slicer *>(gp->softc)->softc);
	if (pp == nullptr)
		return;
	if (indent == nullptr)
		sbuf_printf(sb, " ty %d", mx->type[pp->index]);
	else
		sbuf_printf(sb, "%s<type>%d</type>\n", indent, mx->type[pp->index]);
}

g_geom *
g_mbrext_taste(g_class *mp, g_provider *pp, int)
{
	g_trace(G_T_TOPOLOGY, "g_mbrext_taste(%s,%s)", mp->name, pp->name);
	g_topology_assert();
	// Extended partitions are looked for only in slices of the MBR class, which are the ones that
	// answer "MBR::type".
	if (strcmp(pp->geom->geom_class->name, "MBR") != 0)
		return nullptr;
	g_consumer *cp;
	g_mbrext_softc *mx;
	g_geom *gp = g_slice_new(mp, MBREXT_NSLICE, pp, &cp, &mx, sizeof(*mx), g_mbrext_start);
	if (gp == nullptr)
		return nullptr;
	g_topology_unlock();
	int type = 0;
	int len = sizeof(type);
	// The walk counts in units of 512 bytes, so other sector sizes are left alone. It reads the
	// disk and therefore runs before the lock is retaken.
	if (g_io_getattr("MBR::type", cp, &len, &type) == 0 &&
	    (type == DOSPTYP_EXT || type == DOSPTYP_EXTLBA) && cp->provider->sectorsize == 512) {
		mbrext_table t;
		mbrext_walk(mbrext_read, cp, cp->provider->mediasize, &t);
		if (const char *why = mbrext_reason(t.stop))
			printf("GEOM: %s: %s (at byte %jd); walk ended\n", gp->name, why,
			    intmax_t(t.stop_at));
		if (t.past_end != 0 || t.overlap != 0)
			printf("GEOM: %s: logical partitions that end past the extended partition "
			    "or overlap another were not offered\n", gp->name);
		// The geom carries the name of the slice it sits on, and logical partitions replace its
		// last digit, counting from 5. For ada0s4, nl is 5, so the prefix ada0s gives ada0s5,
		// ada0s6 and so on.
		int nl = int(strlen(gp->name)) - 1;
		g_topology_lock();
		for (int n = 0; n < t.count; n++) {
			(void)g_slice_config(gp, u_int(n), G_SLICE_CONFIG_SET, t.slice[n].offset,
			    t.slice[n].length, 512, "%*.*s%d", nl, nl, gp->name, n + 5);
			mx->type[n] = t.type[n];
		}
		g_topology_unlock();
	}
	return slice_taste_finish(gp, cp);
}

} // namespace

g_class g_mbr_class = {
	.name = "MBR",
	.version = G_VERSION,
	.taste = g_mbr_taste,
	.ctlreq = g_mbr_config,
	.dumpconf = g_mbr_dumpconf,
	.ioctl = g_mbr_ioctl,
};
// With neither ctlreq nor ioctl, this class offers no way to rewrite its tables, unlike the MBR
// class.
g_class g_mbrext_class = {
	.name = "MBREXT",
	.version = G_VERSION,
	.taste = g_mbrext_taste,
	.dumpconf = g_mbrext_dumpconf,
};
DECLARE_GEOM_CLASS(g_mbr_class, g_mbr);
DECLARE_GEOM_CLASS(g_mbrext_class, g_mbrext);

} // namespace kernel
