// Fuzz target for the information block a master's IRB unit record
// carries: the bytes are the block's TLVs, taken over by an IRB unit that
// already holds a few destination filter entries. Afterwards the unit's
// filter must still hold its station entry, every entry must be a prefix
// of at most 48 bits, and the record written from it must list exactly
// what a copy of that record makes of a fresh start. The unit's filter is
// then put back to its plain start for the next block.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/if_gen.h"
#include "netvpls/if_irb_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Irb;
ifl Unit;
const uint8_t station[6] = {0x00, 0x05, 0x85, 0x00, 0x00, 0x01};

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	irb_initialize();
	std::strcpy(Irb.ifd_name, "irb");
	Irb.ifd_type = IRB_PORT_TYPE;
	if (ifd_attach(&Irb) != 0 || ifl_attach(&Irb, &Unit, 0) != 0)
		fault("no IRB unit");
	if (irb_unit_add(&Unit, station) != 0)
		fault("no IRB record");
}

void
seed_entries()
{
	for (uint8_t i = 1; i <= 3; i++) {
		const uint8_t m[6] = {0x00, 0x11, 0x22, 0x33, 0x44, i};
		int e = if_pfe_irb_filter_mod(&Unit, 1, m, 48);
		if (e != 0 && e != EEXIST)
			fault("seed entry refused");
	}
}

void
check()
{
	const irb_unit *u = irb_unit_get(&Unit);
	if (i802_filter_find(const_cast<i802_filter *>(&u->iu_filter), 48, station) == nullptr)
		fault("the station entry went");
	uint32_t n = 0;
	for (const i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next) {
		if (e->len > 48)
			fault("a prefix past 48 bits");
		if (++n > 4096)
			fault("the filter list loops");
	}
	uint32_t len = irb_ea_filters_cntlen(&Unit);
	std::vector<uint8_t> rec((len + 3) & ~3u);
	uint8_t *cursor = rec.data();
	uint32_t total = 0;
	iftlv_irb_filters_putblk(&Unit, &cursor, &total);
	if (total != rec.size() || cursor != rec.data() + rec.size())
		fault("the record's length is not what it wrote");
	// Taking over its own record must change nothing.
	if_info info = {rec.data(), uint16_t(rec.size()), IFINFO_TLVS};
	if (irb_ifl_copy_dest_filters_from_info(&Unit, &info) != 0)
		fault("its own record was refused");
	if (irb_ea_filters_cntlen(&Unit) != len)
		fault("its own record changed the filter");
}

} // namespace

FUZZ_TARGET(build, 0, 4096)
{
	seed_entries();
	std::vector<uint8_t> b(data, data + size);
	if_info info = {b.data(), uint16_t(b.size()), IFINFO_TLVS};
	(void)irb_ifl_copy_dest_filters_from_info(&Unit, &info);
	check();
	// Back to the start: only the station and broadcast entries.
	uint8_t empty[8] = {169, 0, 8, 0, 0, 0, 0, 0};
	if_info none = {empty, sizeof(empty), IFINFO_TLVS};
	if (irb_ifl_copy_dest_filters_from_info(&Unit, &none) != 0 ||
	    irb_ea_filters_cntlen(&Unit) != IRB_FILTER_TLV_HEAD)
		fault("the filter would not empty");
}
