// Fuzz target for a 16-bit card's CIS as the card presents it: the first
// input byte chooses the debug output (bit 0) and the description (bit 1),
// the next two give the length of the attribute memory (its CIS bytes,
// one per even address), the rest is attribute and then common memory.
// Whatever the card holds, the walk gives its window back and ends, and
// the record it makes and the raw copy keep within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console_fuzz.h"
#include "dev/pccard/pccardvar.h"
#include "fuzz_once.h"
#include "fuzz_untraced.h"
#include "sys/errno.h"

// What the stand-in includes comes first, traced as everywhere.
FUZZ_UNTRACED_BEGIN
#include "../host/pccard/fake_pccard.h"
FUZZ_UNTRACED_END

using namespace kernel;

namespace {

bool
in_buf(const pccard_card &card, const char *s)
{
	return s >= card.cis1_info_buf && s < card.cis1_info_buf + sizeof(card.cis1_info_buf) &&
	    memchr(s, 0, size_t(card.cis1_info_buf + sizeof(card.cis1_info_buf) - s)) != nullptr;
}

} // namespace

FUZZ_TARGET(boot_console, 3, 1 << 14)
{
	host_console_clear();	// what earlier inputs printed
	uint8_t mode = data[0];
	size_t alen = size_t(data[1] | data[2] << 8);
	const uint8_t *body = data + 3;
	size_t n = size - 3;
	if (alen > n)
		alen = n;
	FakePccard f;
	f.attr.assign(body, body + alen);
	f.common.assign(body + alen, body + n);
	pccard_cis_debug = mode & 1;
	pccard_card card{};
	pccard_read_cis(&f.io, &card);
	pccard_check_cis_quirks(&card, true);
	if (mode & 2)
		pccard_print_cis(nullptr, &card);
	pccard_cis_debug = 0;
	if (f.mapped || f.maps != 1)
		abort();
	for (const char *s : card.cis1_info)
		if (s != nullptr && !in_buf(card, s))
			abort();
	for (auto *pf = card.pf_head.first(); pf; pf = pccard_function_list::next(pf))
		for (auto *e = pf->cfe_head.first(); e; e = pccard_cfe_list::next(e))
			if (e->num_iospace < 0 || e->num_iospace > PCCARD_CFE_MAX_IOSPACE ||
			    e->num_memspace < 0 || e->num_memspace > PCCARD_CFE_MAX_MEMSPACE)
				abort();
	pccard_free_functions(&card);
	// The raw copy the CIS device hands out stays inside its buffer.
	static pccard_cis_copy copy;
	int r = pccard_build_cis_copy(&f.io, &copy);
	if ((r != 0 && r != ENOSPC) || copy.len > PCCARD_CIS_COPY_MAX || f.mapped)
		abort();
}
