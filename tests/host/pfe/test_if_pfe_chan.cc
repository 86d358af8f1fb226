// Channel maps of DLCI/VLAN devices: the bit strings, the limits by port
// and product type, the two-phase release of a channel index, the record's
// maps by port type, global channel indexes and the command remapping.

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>

#include "machine/host_console.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace kernel {

extern int vlx_product_type;

namespace {

// A device of one port type with its PFE context (and channel record).
struct Dev {
	std::unique_ptr<ifd> d = std::make_unique<ifd>();
	explicit Dev(uint16_t type, int flags = -1)
	{
		strcpy(d->ifd_name, "ge-1/0/0");
		d->ifd_type = type;
		EXPECT_EQ(if_pfe_context_alloc(d.get(), nullptr, 0), 0);
		if (flags >= 0)
			EXPECT_EQ(if_pfe_alloc_ifc(d.get(), flags, nullptr), 0);
	}
	~Dev()
	{
		EXPECT_EQ(if_pfe_free_ifc(d.get()), 0);
		EXPECT_EQ(if_pfe_ifc_of(d.get()), nullptr);
		if_pfe_context_free(d.get());
	}
	ifc *rec() { return if_pfe_ifc_of(d.get()); }
};

bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

TEST(IfPfeChan, BitStrings)
{
	uint8_t b[3] = {0xff, 0x03, 0};
	int i = 0;
	// The lowest clear bit, taken.
	EXPECT_EQ(if_pfe_get_bindex(b, 20, &i), 0);
	EXPECT_EQ(i, 10);
	EXPECT_EQ(b[1], 0x07);
	// A clear bit past the string's end counts as none.
	EXPECT_EQ(if_pfe_get_bindex(b, 11, &i), ENOSPC);
	EXPECT_EQ(i, -1);
	EXPECT_EQ(b[1], 0x07);
	EXPECT_EQ(if_pfe_get_bindex(b, 8, &i), ENOSPC);
	EXPECT_EQ(if_pfe_get_set_bits_count(b, 24), 11u);
	EXPECT_EQ(if_pfe_get_set_bits_count(b, 9), 9u);
	EXPECT_EQ(if_pfe_set_bindex(b, 24, 20), 0);
	EXPECT_EQ(if_pfe_set_bindex(b, 24, 20), ENOMEM);
	struct {
		uint32_t bits, index;
		int clear, result;
		uint8_t byte2;
	} dels[] = {
		{24, 24, 1, ERANGE, 0x10},	// past the string
		{24, 21, 1, ENOENT, 0x10},	// not set
		{24, 20, 0, 0, 0x10},		// checked, kept
		{24, 20, 1, 0, 0x00},		// cleared
		{24, 20, 1, ENOENT, 0x00},
	};
	for (auto &c : dels) {
		EXPECT_EQ(if_pfe_del_bindex(b, c.bits, c.index, c.clear), c.result) << c.index;
		EXPECT_EQ(b[2], c.byte2) << c.index;
	}
}

TEST(IfPfeChan, LimitsByPortAndProduct)
{
	int saved = vlx_product_type;
	struct {
		uint16_t type;
		int product;
		uint32_t max_chan, max_range;
	} rows[] = {
		{17, 0, 3, 63},		{24, 0, 16, 4096},	{28, 0, 2048, 4096},
		{39, 0, 1022, 1023},	{41, 0, 255, 1023},	{41, 7, 1022, 1023},
		{44, 0, 15, 1023},	{44, 34, 63, 1023},	{43, 0, 63, 1023},
		{57, 0, 1024, 4096},	{77, 0, 4096, 4096},	{99, 0, 4096, 4096},
		{6, 0, 1023, 1024},	{6, 17, 1023, 4094},	{6, 22, 1023, 4094},
		{2, 0, 1023, 1024},	{91, 0, 1023, 1023},
	};
	for (auto &r : rows) {
		vlx_product_type = r.product;
		Dev d(r.type);
		EXPECT_EQ(if_pfe_max_chan(d.d.get()), r.max_chan) << r.type << "/" << r.product;
		EXPECT_EQ(if_pfe_max_range(d.d.get()), r.max_range) << r.type << "/" << r.product;
	}
	vlx_product_type = saved;
	// Port type 50 follows its per-unit scheduler flag.
	Dev hge(50);
	EXPECT_EQ(if_pfe_max_chan(hge.d.get()), 1024u);
	hge.d->ifd_linkflags = IFD_LF_UNIT_SCHED;
	EXPECT_EQ(if_pfe_max_chan(hge.d.get()), 768u);
	EXPECT_EQ(if_pfe_max_chan(nullptr), 0u);
	EXPECT_EQ(if_pfe_max_range(nullptr), 0u);
}

TEST(IfPfeChan, RecordMapsByPortType)
{
	Dev plain(2, IFC_ALLOC_MAP | IFC_ALLOC_4);
	ASSERT_NE(plain.rec(), nullptr);
	EXPECT_NE(plain.rec()->ifc_bitstr, nullptr);
	EXPECT_EQ(plain.rec()->ifc_flags, IFC_F_MAPPED | IFC_F_ALLOC_4);
	for (const ifc_group &g : plain.rec()->ifc_groups)
		EXPECT_EQ(g.grp, IFC_NO_GROUP);
	Dev hge(50, IFC_ALLOC_MAP);
	EXPECT_EQ(hge.rec()->ifc_bitstr, nullptr);
	EXPECT_NE(hge.rec()->ifc_sched_bitstr, nullptr);
	EXPECT_NE(hge.rec()->ifc_unsched_bitstr, nullptr);
	Dev shared(77, IFC_ALLOC_MAP);
	EXPECT_EQ(shared.rec()->ifc_bitstr, nullptr);
	EXPECT_EQ(shared.rec()->ifc_flags, IFC_F_MAPPED);
	Dev nomap(6, IFC_ALLOC_1);
	EXPECT_EQ(nomap.rec()->ifc_bitstr, nullptr);
	EXPECT_EQ(nomap.rec()->ifc_flags, IFC_F_ALLOC_1);
	// Without a map the channel index is the id itself.
	uint32_t c = 0;
	EXPECT_EQ(if_pfe_chan_map(nomap.d.get(), IFC_CHAN_ALLOC, 700, &c, nullptr, 0), 0);
	EXPECT_EQ(c, 700u);
	EXPECT_EQ(if_pfe_chan_map(shared.d.get(), IFC_CHAN_ALLOC, 4000, &c, nullptr, 0), 0);
	EXPECT_EQ(c, 4000u);
	// A device without a context gets no record.
	ifd bare = {};
	bare.ifd_type = 2;
	EXPECT_EQ(if_pfe_alloc_ifc(&bare, IFC_ALLOC_MAP, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_free_ifc(&bare), 0);
}

TEST(IfPfeChan, ChannelsReleasedInTwoPhases)
{
	Dev dev(2, IFC_ALLOC_MAP);	// 1023 channels, ids up to 1024
	ifd *d = dev.d.get();
	ifc *r = dev.rec();
	uint32_t c = 0;
	for (uint32_t id = 1; id <= 1023; id++) {
		ASSERT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, id, &c, nullptr, 0), 0) << id;
		ASSERT_EQ(c, id - 1);
	}
	EXPECT_EQ(r->ifc_nchans, 1023);
	// The 1024th: the limit.
	cninit();	// kern_log reaches the console while no one reads the log
	host_console_clear();
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 1024, &c, nullptr, 0), ENOSPC);
	EXPECT_TRUE(console_has("ge-1/0/0: limit of 1023 vlans/dlcis exceeded(1024)"));
	// Released (the engines not yet told): counted out but not free.
	c = 500;
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_RELEASE, 501, &c, nullptr, 0), 0);
	EXPECT_EQ(r->ifc_nchans, 1022);
	host_console_clear();
	uint32_t n = 0;
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 1024, &n, nullptr, 0), ENOMEM);
	EXPECT_TRUE(console_has("ge-1/0/0: can't find empty vlan/dlci index(1024)"));
	// Cleared (the deletion completed): taken again.
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_CLEAR, 501, &c, r->ifc_bitstr, 1023), 0);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 1024, &n, nullptr, 0), 0);
	EXPECT_EQ(n, 500u);
	// Refusals leave the map as it was.
	struct {
		int kind;
		uint32_t id, chan;
		bool with_map;
		int result;
	} bad[] = {
		{IFC_CHAN_ALLOC, 1025, 0, false, EINVAL},	// above the port's range
		{IFC_CHAN_CLEAR, 5, 4, false, EINVAL},		// no bit string to clear in
		{IFC_CHAN_RELEASE, 5, 1023, false, ERANGE},	// no such channel
	};
	for (auto &b : bad) {
		uint32_t cell = b.chan;
		EXPECT_EQ(if_pfe_chan_map(d, b.kind, b.id, &cell, b.with_map ? r->ifc_bitstr : nullptr,
		    1023), b.result) << b.id;
	}
	EXPECT_EQ(if_pfe_get_set_bits_count(r->ifc_bitstr, 1023), 1023u);
	EXPECT_EQ(r->ifc_nchans, 1023);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 1, nullptr, nullptr, 0), EINVAL);
	// A cleared channel cleared again: no such index.
	c = 7;
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_RELEASE, 8, &c, nullptr, 0), 0);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_CLEAR, 8, &c, r->ifc_bitstr, 1023), 0);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_CLEAR, 8, &c, r->ifc_bitstr, 1023), ENOENT);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_RELEASE, 8, &c, nullptr, 0), ENOENT);
	// Id 0 on a port that keeps index 0 outside the map.
	r->ifc_flags |= IFC_F_ZERO_UNMAPPED;
	c = 99;
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 0, &c, nullptr, 0), 0);
	EXPECT_EQ(c, 0u);
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_CLEAR, 0, &c, nullptr, 0), 0);
	// Mapping off: the cell is left alone.
	r->ifc_flags = 0;
	c = 42;
	EXPECT_EQ(if_pfe_chan_map(d, IFC_CHAN_ALLOC, 3, &c, nullptr, 0), 0);
	EXPECT_EQ(c, 42u);
}

TEST(IfPfeChan, GlobalIndexesAndCommands)
{
	Dev dev(39, IFC_ALLOC_MAP);
	ifd *d = dev.d.get();
	dev.rec()->ifc_groups[1].grp = 3;
	EXPECT_EQ(if_pfe_get_global_index(d, 21), 3 * 16 + 5);
	EXPECT_EQ(if_pfe_get_global_index(d, 5), 65520 + 5);	// no group
	EXPECT_FALSE(if_pfe_ifl_queued(d));
	struct {
		uint16_t type, linkflags;
		int cmd, remapped;
	} rows[] = {
		{39, 0, 1, 1}, {39, 0, 2, 2}, {39, IFD_LF_UNIT_SCHED, 1, 3},
		{39, IFD_LF_SHARED_SCHED, 2, 4}, {50, IFD_LF_HIER_SCHED, 1, 3}, {57, IFD_LF_UNIT_SCHED, 1, 1},
		{77, 0, 1, 3}, {99, 0, 2, 4}, {2, 0, 4, 5}, {77, 0, 4, 5}, {2, 0, 3, 0}, {2, 0, 7, 0},
	};
	for (auto &r : rows) {
		d->ifd_type = r.type;
		d->ifd_linkflags = r.linkflags;
		EXPECT_EQ(if_pfe_remap_cmd(d, r.cmd), r.remapped) << r.type << " " << r.cmd;
	}
	d->ifd_type = 39;
	for (int op = 0; op < 8; op++)
		EXPECT_EQ(if_pfe_need_qifl_ipc(op), op == 3 || op == 4) << op;
	EXPECT_TRUE(if_pfe_fr_encaps(IFML_MLFR));
	EXPECT_FALSE(if_pfe_fr_encaps(1));
}

} // namespace
} // namespace kernel
