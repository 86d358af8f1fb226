// Cards whose CIS describes them wrongly: their parsed functions are
// replaced by the ones of this table.

#include "dev/pccard/card_if.h"
#include "dev/pccard/pccardvar.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Constant templates for functions and configuration entries are paired in a table with the card
// identity they apply to. One pass over the table compares each row with the identity held in the
// card record, frees the parsed functions at the first match and links heap copies of the
// templates in their place. It has to run after the CIS has been read, since the IDs and strings
// it tests come from there.
MALLOC_DECLARE(M_DEVBUF);

namespace {

constexpr pccard_function make_function(int number, int type, int last, uint32_t base,
    uint32_t mask)
{
	// Zero initialisation leaves cfe null and flags clear, so a copy of a template starts with no
	// chosen entry and not enabled; pccard_function_enable returns ENOMEM for it until an entry is
	// chosen.
	pccard_function pf{};
	pf.number = number;
	pf.function = type;
	pf.last_config_index = last;
	pf.ccr_base = base;
	pf.ccr_mask = mask;
	return pf;
}

constexpr pccard_config_entry make_entry(int number, uint32_t flags, unsigned long iomask,
    unsigned long length, unsigned long start, int irqmask)
{
	pccard_config_entry e{};
	e.number = number;
	e.flags = flags;
	e.iftype = PCCARD_IFTYPE_IO;
	e.num_iospace = 1;
	e.iomask = iomask;
	e.iospace[0].length = length;
	e.iospace[0].start = start;
	e.irqmask = irqmask;
	return e;
}

} // namespace

// Mask 0x63 has bits 0, 1, 5 and 6 set, which names the registers at 0x00, 0x02, 0x0a and 0x0c:
// option, status and the two low I/O base bytes.
const pccard_function pccard_3cxem556_func0 =
    make_function(0, PCCARD_FUNCTION_NETWORK, 0x07, 0x800, 0x63);
const pccard_config_entry pccard_3cxem556_func0_cfe = make_entry(0x07, 0x130, 4, 0x10, 0, 0xffff);
const pccard_function pccard_3cxem556_func1 =
    make_function(1, PCCARD_FUNCTION_SERIAL, 0x27, 0x900, 0x63);
const pccard_config_entry pccard_3cxem556_func1_cfe = make_entry(0x27, 0x110, 3, 0x8, 0, 0xffff);
const pccard_function pccard_3ccfem556bi_func0 =
    make_function(0, PCCARD_FUNCTION_NETWORK, 0x07, 0x1000, 0x267);
const pccard_config_entry pccard_3ccfem556bi_func0_cfe =
    make_entry(0x07, 0x130, 5, 0x20, 0, 0xffff);
const pccard_function pccard_3ccfem556bi_func1 =
    make_function(1, PCCARD_FUNCTION_SERIAL, 0x27, 0x1100, 0x277);
const pccard_config_entry pccard_3ccfem556bi_func1_cfe =
    make_entry(0x27, 0x110, 3, 0x8, 0, 0xffff);
const pccard_function pccard_sveclancard_func0 =
    make_function(0, PCCARD_FUNCTION_NETWORK, 0x1, 0x100, 0x1);
const pccard_config_entry pccard_sveclancard_func0_cfe =
    make_entry(0x1, 0x2f, 0, 0x20, 0x300, 0xdeb8);
const pccard_function pccard_ndc_nd5100_func0 =
    make_function(0, PCCARD_FUNCTION_NETWORK, 0x23, 0x3f8, 0x3);
const pccard_config_entry pccard_ndc_nd5100_func0_cfe =
    make_entry(0x20, 0x121, 0, 0x20, 0x300, 0xdeb8);

// Functions are linked in row order, so the row for function 0 has to stand before the one for
// function 1. A row with -1 in both IDs is matched by its two strings instead.
const pccard_cis_quirk pccard_cis_quirks[8] = {
	{0x101, 0x35, {nullptr, nullptr}, &pccard_3cxem556_func0, &pccard_3cxem556_func0_cfe},
	{0x101, 0x35, {nullptr, nullptr}, &pccard_3cxem556_func1, &pccard_3cxem556_func1_cfe},
	{0x101, 0x3d, {nullptr, nullptr}, &pccard_3cxem556_func0, &pccard_3cxem556_func0_cfe},
	{0x101, 0x3d, {nullptr, nullptr}, &pccard_3cxem556_func1, &pccard_3cxem556_func1_cfe},
	{0x101, 0x556, {nullptr, nullptr}, &pccard_3ccfem556bi_func0,
	    &pccard_3ccfem556bi_func0_cfe},
	{0x101, 0x556, {nullptr, nullptr}, &pccard_3ccfem556bi_func1,
	    &pccard_3ccfem556bi_func1_cfe},
	{-1, -1, {"SVEC", "FD605 PCMCIA EtherNet Card"}, &pccard_sveclancard_func0,
	    &pccard_sveclancard_func0_cfe},
	{-1, -1, {"NDC", "Ethernet"}, &pccard_ndc_nd5100_func0, &pccard_ndc_nd5100_func0_cfe},
};

namespace {

bool
quirk_matches(const pccard_cis_quirk &q, const pccard_card *card)
{
	// One ID other than -1 is enough to decide by numbers, and the strings of the row, null in
	// that case, are never looked at.
	if (q.manufacturer != -1 || q.product != -1)
		return card->manufacturer == q.manufacturer && card->product == q.product;
	// Absent strings are null in the card record, so both are tested before strcmp reads them.
	// Both must be equal in full; a longer product name does not match.
	return card->cis1_info[0] != nullptr &&
	    card->cis1_info[1] != nullptr && strcmp(card->cis1_info[0], q.cis1_info[0]) == 0 &&
	    strcmp(card->cis1_info[1], q.cis1_info[1]) == 0;
}

// An entry carries its own list link, so a constant template cannot be linked into a card; each
// use needs its own copy. Returns null when M_NOWAIT finds no memory.
pccard_config_entry *
copy_entry(const pccard_config_entry *tmpl)
{
	auto *cfe = static_cast<pccard_config_entry *>(
	    malloc(sizeof(pccard_config_entry), M_DEVBUF, M_NOWAIT));
	if (cfe != nullptr)
		*cfe = *tmpl;
	return cfe;
}

} // namespace

void
pccard_check_cis_quirks(pccard_card *card, bool verbose)
{
	bool wiped = false;
	const pccard_function *last_tmpl = nullptr;
	pccard_function *pf = nullptr;
	for (const pccard_cis_quirk &q : pccard_cis_quirks) {
		if (!quirk_matches(q, card))
			continue;
		// Done at the first match only: freeing again at a later row would throw away the
		// functions linked by the earlier ones. A card without a match keeps what was parsed.
		if (!wiped) {
			if (verbose) {
				printf("using CIS quirks for ");
				for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++)
					printf("%s%s", i > 0 ? ", " : "", card->cis1_info[i]);
				printf("\n");
			}
			pccard_free_functions(card);
			wiped = true;
		}
		if (q.pf == last_tmpl && pf != nullptr) {
			pccard_config_entry *cfe = copy_entry(q.cfe);
			if (cfe == nullptr) {
				printf("no memory for quirk (1)\n");
				continue;
			}
			pf->cfe_head.insert_tail(cfe);
			continue;
		}
		auto *npf = static_cast<pccard_function *>(
		    malloc(sizeof(pccard_function), M_DEVBUF, M_NOWAIT));
		if (npf == nullptr) {
			printf("no memory for pccard function\n");
			continue;
		}
		*npf = *q.pf;
		// Must follow the structure copy, which would otherwise overwrite the fresh list head with
		// the template's.
		npf->cfe_head.init();
		// The entry is obtained before the function is linked, so on failure the function can
		// simply be freed and no function without an entry gets into the card's list.
		pccard_config_entry *cfe = copy_entry(q.cfe);
		if (cfe == nullptr) {
			printf("no memory for quirk (2)\n");
			free(npf, M_DEVBUF);
			continue;
		}
		npf->cfe_head.insert_tail(cfe);
		card->pf_head.insert_tail(npf);
		pf = npf;
		last_tmpl = q.pf;
	}
}

} // namespace kernel
