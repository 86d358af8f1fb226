// The "GPT" class: the used entries of a GUID partition table as slices.
// Read only: no control method, no ioctl. The table is decoded by
// geom_gpt_table; entries it refuses are named on the console.

#include "geom/part/geom_gpt_table.h"
#include "geom/part/geom_slice.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Looks for a GUID partition table on a provider and offers its usable entries as slices.
// g_gpt_taste creates the slicer geom, drops the topology lock while g_gpt_read fetches and
// decodes the table, and takes it again for each slice it configures. The decoded entries are kept
// in the softc, where g_gpt_dumpconf finds a slice's type by the provider's index.
struct g_gpt_softc {
	bool used[GPT_NSLICE];
	gpt_ent ent[GPT_NSLICE];
};

int
g_gpt_start(bio *)
{
	return 0;
}

void
g_gpt_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp, g_provider *pp)
{
	g_slice_dumpconf(sb, indent, gp, cp, pp);
	if (pp == nullptr)
		return;
	auto *gs = static_cast<g_gpt_softc *>(static_cast<g_slicer *>(gp->softc)->softc);
	u_int idx = pp->index;
	if (idx >= GPT_NSLICE || !gs->used[idx])
		return;
	char text[UUID_TEXT_LEN + 1];
	(void)snprintf_uuid(text, sizeof(text), &gs->ent[idx].ent_type);
	// Without an indent the type goes into the one-line text form, otherwise into an XML element.
	if (indent == nullptr)
		sbuf_printf(sb, " ty %s", text);
	else
		sbuf_printf(sb, "%s<type>%s</type>\n", indent, text);
}

// Reads and decodes the table into t; false when the disk holds none.
bool
g_gpt_read(g_geom *gp, g_consumer *cp, gpt_table *t)
{
	u_int secsize = cp->provider->sectorsize;
	if (secsize < 512)
		return false;
	int error;
	// One read covers the boot record and the header behind it, 1024 bytes with 512-byte sectors.
	auto *buf = static_cast<uint8_t *>(g_read_data(cp, 0, 2 * secsize, &error));
	if (buf == nullptr)
		return false;
	gpt_hdr h;
	bool ok = gpt_pmbr_ok(buf) &&
	    gpt_hdr_dec(buf + secsize, secsize, cp->provider->mediasize, &h) == 0;
	free(buf, M_GEOM);
	// A header that declares no entries passes the checks with a table size of 0, and there is
	// nothing to read.
	if (!ok || h.table_bytes == 0)
		return false;
	// gpt_hdr_dec has already kept this range inside the provider; block 2 with 512-byte sectors
	// is offset 1024.
	auto *table = static_cast<uint8_t *>(
	    g_read_data(cp, off_t(h.table_lba * secsize), h.table_bytes, &error));
	if (table == nullptr)
		return false;
	gpt_table_dec(table, h.table_bytes, &h, secsize, cp->provider->mediasize, t);
	free(table, M_GEOM);
	for (u_int i = 0; i < GPT_NSLICE; i++)
		if (t->past_end[i])
			printf("GEOM: %s: GPT entry %u ends past the end of the provider or "
			    "before it starts; not offered\n", gp->name, i + 1);
	return true;
}

g_geom *
g_gpt_taste(g_class *mp, g_provider *pp, int)
{
	g_trace(G_T_TOPOLOGY, "g_gpt_taste(%s,%s)", mp->name, pp->name);
	g_topology_assert();
	g_consumer *cp;
	g_gpt_softc *gs;
	g_geom *gp = g_slice_new(mp, GPT_NSLICE, pp, &cp, &gs, sizeof(*gs), g_gpt_start);
	if (gp == nullptr)
		return nullptr;
	// g_read_data sleeps until the disk answers, and the topology lock must not be held across
	// that wait.
	g_topology_unlock();
	// The table takes 18688 bytes (128 entries of 146), too much for a kernel stack.
	auto *t = static_cast<gpt_table *>(malloc(sizeof(gpt_table), M_GEOM, M_WAITOK | M_ZERO));
	if (g_gpt_read(gp, cp, t)) {
		u_int secsize = cp->provider->sectorsize;
		for (u_int i = 0; i < GPT_NSLICE; i++) {
			if (t->slice[i].length == 0)
				continue;
			// Filled in before g_slice_config publishes the slice, so a configuration dump that
			// sees the provider also finds its type.
			gs->used[i] = true;
			gs->ent[i] = t->ent[i];
			char letter = gpt_uuid_equal(&t->ent[i].ent_type, &gpt_uuid_system) ? 's' : 'p';
			g_topology_lock();
			(void)g_slice_config(gp, i, G_SLICE_CONFIG_SET, t->slice[i].offset,
			    t->slice[i].length, secsize, "%s%c%u", gp->name, letter, i + 1);
			g_topology_unlock();
		}
	}
	free(t, M_GEOM);
	return slice_taste_finish(gp, cp);
}

} // namespace

g_class g_gpt_class = {
	.name = "GPT",
	.version = G_VERSION,
	.taste = g_gpt_taste,
	.dumpconf = g_gpt_dumpconf,
};
DECLARE_GEOM_CLASS(g_gpt_class, g_gpt);

} // namespace kernel
