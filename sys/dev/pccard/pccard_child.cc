// A card function's child as the 16-bit card bus serves it.

#include "dev/pccard/pccard_child.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// Answers requests about a card function's child by going from the child's instance data to its
// function and from there to the card, which all functions share. Identity, strings and register
// access take that path, and a child without a function panics rather than returning an error. The
// CIS walk belongs to the whole card instead: it starts from the bus's softc and hands
// pccard_scan_cis a window whose callbacks map, switch, read and release attribute memory.
pccard_function *
pccard_child_function(device_t child)
{
	auto *ivar = static_cast<pccard_ivar *>(device_get_ivars(child));
	if (ivar == nullptr || ivar->pf == nullptr)
		panic("No pccard function pointer");
	return ivar->pf;
}

int
pccard_read_ivar(device_t, device_t child, int which, uintptr_t *result)
{
	pccard_function *pf = pccard_child_function(child);
	const pccard_card *card = &pf->sc->card;
	switch (which) {
	case PCCARD_IVAR_ETHADDR:
		// result is the caller's 6-byte buffer.
		memcpy(result, pf->lan_nid, sizeof(pf->lan_nid));
		return 0;
	case PCCARD_IVAR_VENDOR: *result = uint32_t(card->manufacturer); return 0;
	case PCCARD_IVAR_PRODUCT: *result = uint32_t(card->product); return 0;
	case PCCARD_IVAR_PRODEXT: *result = card->prodext; return 0;
	case PCCARD_IVAR_FUNCTION_NUMBER: *result = uintptr_t(pf->number); return 0;
	// The four cases share one array because their numbers are consecutive: PCCARD_IVAR_CIS4_STR
	// is 8, and 8 - 5 picks cis1_info[3]. An absent string gives 0 and still succeeds, which
	// pccard_set_default_descr relies on.
	case PCCARD_IVAR_VENDOR_STR:
	case PCCARD_IVAR_PRODUCT_STR:
	case PCCARD_IVAR_CIS3_STR:
	case PCCARD_IVAR_CIS4_STR:
		*result = reinterpret_cast<uintptr_t>(card->cis1_info[which - PCCARD_IVAR_VENDOR_STR]);
		return 0;
	case PCCARD_IVAR_FUNCTION: *result = uintptr_t(pf->function); return 0;
	default: return EINVAL;
	}
}

void
pccard_quote_copy(char *dst, size_t len, const char *src)
{
	// With no room even for the terminator, dst is left untouched.
	if (len == 0)
		return;
	size_t o = 0;
	for (; src != nullptr && *src != '\0'; src++) {
		size_t need = *src == '"' ? 2 : 1;
		// Using >= keeps one byte for the terminator. For the source a"b and len 4, a and the
		// escaped quote fill three bytes, then 3 + 1 >= 4 stops before b. With len 3 the quote
		// fails at 1 + 2 >= 3 and only a is kept.
		if (o + need >= len)
			break;
		if (*src == '"')
			dst[o++] = '\\';
		dst[o++] = *src;
	}
	dst[o] = '\0';
}

int
pccard_child_pnpinfo_str(device_t, device_t child, char *buf, size_t buflen)
{
	pccard_function *pf = pccard_child_function(child);
	const pccard_card *card = &pf->sc->card;
	// Each string is cut to 127 characters, backslashes included. Unescaped, a quote in a card's
	// string would end its quoted value early.
	char vendor[128], product[128];
	pccard_quote_copy(vendor, sizeof(vendor), card->cis1_info[0]);
	pccard_quote_copy(product, sizeof(product), card->cis1_info[1]);
	snprintf(buf, buflen,
	    "manufacturer=0x%04x product=0x%04x cisvendor=\"%s\" cisproduct=\"%s\" "
	    "function_type=%d", uint32_t(card->manufacturer), uint32_t(card->product), vendor,
	    product, pf->function);
	return 0;
}

int
pccard_child_location_str(device_t, device_t child, char *buf, size_t buflen)
{
	snprintf(buf, buflen, "function=%d", pccard_child_function(child)->number);
	return 0;
}

void
pccard_probe_nomatch(device_t bus, device_t child)
{
	pccard_function *pf = pccard_child_function(child);
	const pccard_card *card = &pf->sc->card;
	device_printf(bus, "<unknown card>");
	printf(" (manufacturer=0x%04x, product=0x%04x, function_type=%d) at function %d\n",
	    uint32_t(card->manufacturer), uint32_t(card->product), pf->function, pf->number);
	device_printf(bus, "   CIS info: ");
	// The separator stays empty until a string has been printed, so gaps leave no stray comma: A,
	// null, C prints as "A, C".
	const char *sep = "";
	for (const char *str : card->cis1_info) {
		if (str == nullptr)
			continue;
		printf("%s%s", sep, str);
		sep = ", ";
	}
	printf("\n");
}

int
pccard_attr_read_method(device_t, device_t child, uint32_t offset, uint8_t *val)
{
	return pccard_attr_read(pccard_child_function(child), offset, val);
}

int
pccard_attr_write_method(device_t, device_t child, uint32_t offset, uint8_t val)
{
	return pccard_attr_write(pccard_child_function(child), offset, val);
}

int
pccard_ccr_read_method(device_t, device_t child, uint32_t reg, uint8_t *val)
{
	return pccard_ccr_read_logged(pccard_child_function(child), reg, val);
}

int
pccard_ccr_write_method(device_t, device_t child, uint32_t reg, uint8_t val)
{
	return pccard_ccr_write_logged(pccard_child_function(child), reg, val);
}

// The child is not used, since the CIS describes the card as a whole. The window lives on this
// stack frame, so it lasts only for the scan.
int
pccard_cis_scan_method(device_t bus, device_t, pccard_scan_t *fct, void *arg)
{
	auto *sc = static_cast<pccard_softc *>(device_get_softc(bus));
	pccard_cis_window w;
	pccard_cis_window_init(&w, sc);
	return pccard_scan_cis(&w.io, fct, arg);
}

namespace {

bool
cis_map(void *arg)
{
	auto *w = static_cast<pccard_cis_window *>(arg);
	device_t parent = device_get_parent(w->sc->dev);
	// The rid is passed by pointer and may come back changed, so the later calls use w->rid rather
	// than 0.
	w->rid = 0;
	w->res = BUS_ALLOC_RESOURCE(parent, w->sc->dev, SYS_RES_MEMORY, &w->rid, 0, ~0ul,
	    PCCARD_CIS_WINDOW, RF_ACTIVE);
	if (w->res == nullptr)
		return false;
	uint32_t delta = 0;
	// A window that cannot be pointed at attribute memory is of no use for the CIS, so it is
	// released at once. Clearing res keeps a later cis_unmap from releasing it twice.
	if (CARD_SET_RES_FLAGS(parent, w->sc->dev, SYS_RES_MEMORY, w->rid, PCCARD_A_MEM_ATTR) != 0 ||
	    CARD_SET_MEMORY_OFFSET(parent, w->sc->dev, w->rid, 0, &delta) != 0) {
		(void)BUS_RELEASE_RESOURCE(parent, w->sc->dev, SYS_RES_MEMORY, w->rid, w->res);
		w->res = nullptr;
		return false;
	}
	return true;
}

// Switches the window already mapped between attribute and common memory, so it needs the rid that
// cis_map stored.
void
cis_set_attr(void *arg, bool attr)
{
	auto *w = static_cast<pccard_cis_window *>(arg);
	(void)CARD_SET_RES_FLAGS(device_get_parent(w->sc->dev), w->sc->dev, SYS_RES_MEMORY,
	    w->rid, attr ? PCCARD_A_MEM_ATTR : PCCARD_A_MEM_COM);
}

uint8_t
cis_read_1(void *arg, uint32_t off)
{
	auto *w = static_cast<pccard_cis_window *>(arg);
	// Reads one byte at an offset from the window's start, which cis_map placed at card address 0.
	return uint8_t(csr_window_read(w->sc->attr_model, rman_get_bushandle(w->res), false, off,
	    1));
}

void
cis_unmap(void *arg)
{
	auto *w = static_cast<pccard_cis_window *>(arg);
	if (w->res != nullptr)
		(void)BUS_RELEASE_RESOURCE(device_get_parent(w->sc->dev), w->sc->dev,
		    SYS_RES_MEMORY, w->rid, w->res);
	// Clearing res makes a second call harmless.
	w->res = nullptr;
}

} // namespace

// Nothing is mapped yet: res starts out null and is filled when the scan calls cis_map.
void
pccard_cis_window_init(pccard_cis_window *w, pccard_softc *sc)
{
	*w = {};
	w->sc = sc;
	// The window passes its own address as the callbacks' argument, so it must not be copied or
	// moved after this.
	w->io = {w, sc->dev, cis_map, cis_set_attr, cis_read_1, cis_unmap};
}

} // namespace kernel
