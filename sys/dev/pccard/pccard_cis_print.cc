// The verbose boot's description of a 16-bit card: its CIS version and
// strings, identity, functions and configuration-table entries.

#include "dev/pccard/pccardvar.h"
#include "sys/bus.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Starts an output line with the device's name; with a null device the line has no prefix.
void
line(device_t dev)
{
	if (dev != nullptr)
		printf("%s: ", device_get_nameunit(dev));
}

// Indexed by the function code, so the order must follow the codes and the last word must belong
// to PCCARD_FUNCTION_INSTRUMENT, the upper bound tested before the lookup.
const char *const function_words[] = {"multi-function", "memory", "serial port",
    "parallel port", "fixed disk", "video adapter", "network adapter",
    "auto incrementing mass storage", "SCSI bridge", "Security services", "Instrument"};

// Each word brings its own leading space, so print_entry can print any subset without separators.
// The table order is the printing order.
const struct {
	uint32_t flag;
	const char *word;
} flag_words[] = {
	{PCCARD_CFE_MWAIT_REQUIRED, " mwait_required"}, {PCCARD_CFE_RDYBSY_ACTIVE, " rdybsy_active"},
	{PCCARD_CFE_WP_ACTIVE, " wp_active"}, {PCCARD_CFE_BVD_ACTIVE, " bvd_active"},
	{PCCARD_CFE_IO8, " io8"}, {PCCARD_CFE_IO16, " io16"},
	{PCCARD_CFE_IRQSHARE, " irqshare"}, {PCCARD_CFE_IRQPULSE, " irqpulse"},
	{PCCARD_CFE_IRQLEVEL, " irqlevel"}, {PCCARD_CFE_POWERDOWN, " powerdown"},
	{PCCARD_CFE_READONLY, " readonly"}, {PCCARD_CFE_AUDIO, " audio"},
};

void
print_entry(device_t dev, const pccard_function *pf, const pccard_config_entry *cfe)
{
	line(dev);
	printf("function %d, config table entry %d: ", pf->number, cfe->number);
	if (cfe->iftype == PCCARD_IFTYPE_MEMORY)
		printf("memory card");
	else if (cfe->iftype == PCCARD_IFTYPE_IO)
		printf("I/O card");
	else
		printf("card type unknown");
	printf("; irq mask %x", cfe->irqmask);
	if (cfe->num_iospace > 0) {
		printf("; iomask %lx, iospace", cfe->iomask);
		for (int i = 0; i < cfe->num_iospace; i++) {
			// Ranges print with their last address included: start 0x3f8 with length 8 shows as
			// 3f8-3ff. A zero length prints the start alone, as the subtraction would otherwise
			// give an end below it.
			printf(" %lx", cfe->iospace[i].start);
			if (cfe->iospace[i].length != 0)
				printf("-%lx", cfe->iospace[i].start + cfe->iospace[i].length - 1);
		}
	}
	if (cfe->num_memspace > 0) {
		printf("; memspace");
		for (int i = 0; i < cfe->num_memspace; i++) {
			printf(" %lx", cfe->memspace[i].cardaddr);
			if (cfe->memspace[i].length != 0)
				printf("-%lx", cfe->memspace[i].cardaddr + cfe->memspace[i].length - 1);
			// Zero stands for no host address given, so it is left out.
			if (cfe->memspace[i].hostaddr != 0)
				printf("@%lx", cfe->memspace[i].hostaddr);
		}
	}
	if (cfe->maxtwins != 0)
		printf("; maxtwins %d", cfe->maxtwins);
	printf(";");
	for (const auto &f : flag_words)
		if (cfe->flags & f.flag)
			printf("%s", f.word);
	printf("\n");
}

} // namespace

void
pccard_print_cis(device_t dev, const pccard_card *card)
{
	line(dev);
	printf("CIS version ");
	if (card->cis1_major == 4) {
		if (card->cis1_minor == 0)
			printf("PCCARD 1.0\n");
		else if (card->cis1_minor == 1)
			printf("PCCARD 2.0 or 2.1\n");
	} else if (card->cis1_major >= 5) {
		printf("PC Card Standard %d.%d\n", card->cis1_major, card->cis1_minor);
	} else {
		printf("unknown (major=%d, minor=%d)\n", card->cis1_major, card->cis1_minor);
	}
	line(dev);
	printf("CIS info: ");
	// The parser fills the strings in order, so the first null pointer means that none follow.
	for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++)
		printf("%s%s", i > 0 ? ", " : "", card->cis1_info[i]);
	printf("\n");
	line(dev);
	printf("Manufacturer code 0x%x, product 0x%x\n", unsigned(card->manufacturer),
	    unsigned(card->product));
	for (pccard_function *pf = card->pf_head.first(); pf != nullptr;
	     pf = pccard_function_list::next(pf)) {
		line(dev);
		printf("function %d: ", pf->number);
		// The unspecified type is tested first, and the range test then keeps a code from the card
		// from indexing past function_words. Other codes print as numbers.
		if (pf->function == PCCARD_FUNCTION_UNSPEC)
			printf("unspecified");
		else if (pf->function >= 0 && pf->function <= PCCARD_FUNCTION_INSTRUMENT)
			printf("%s", function_words[pf->function]);
		else
			printf("unknown (%d)", pf->function);
		printf(", ccr addr %x mask %x\n", pf->ccr_base, pf->ccr_mask);
		// Entries come out in list order, which is the order of their tuples on the card, not that
		// of their numbers.
		for (pccard_config_entry *cfe = pf->cfe_head.first(); cfe != nullptr;
		     cfe = pccard_cfe_list::next(cfe))
			print_entry(dev, pf, cfe);
	}
	// The count includes a CIS window that could not be mapped; that card has no functions listed
	// above. Entries that raised an error are printed all the same, since the parser leaves them
	// in the list.
	if (card->error != 0) {
		line(dev);
		printf("%d errors found while parsing CIS\n", card->error);
	}
}

} // namespace kernel
