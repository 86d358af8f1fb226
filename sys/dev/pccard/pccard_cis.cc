// The 16-bit card's CIS walk: the tuple chains in attribute and common
// memory, joined by long links and multi-function links. The CIS comes
// from the card: every read stays inside the window, and the number of
// chains followed is bounded, so links that loop end the walk.

#include "dev/pccard/pccardvar.h"
#include "sys/bus.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int pccard_debug = 0;
int pccard_cis_debug = 0;

SYSCTL_NODE(_hw, OID_AUTO, pccard, CTLFLAG_RD, nullptr, "PCCARD parameters");
SYSCTL_INT(_hw_pccard, OID_AUTO, debug, CTLFLAG_RW, &pccard_debug, 0, "pccard debug");
TUNABLE_INT("hw.pccard.cis_debug", &pccard_cis_debug);
SYSCTL_INT(_hw_pccard, OID_AUTO, cis_debug, CTLFLAG_RW | CTLFLAG_TUN, &pccard_cis_debug, 0,
    "pccard CIS debug");

namespace {

// The last byte a tuple code may be read from: room for a tuple header
// and some of its body before the window ends.
constexpr uint64_t CIS_LIMIT = PCCARD_CIS_WINDOW - 1 - 32;
// Chains one walk follows: the first, up to 50 multi-function targets and
// a few long links; more means the links loop.
constexpr int MAX_CHAINS = 64;
constexpr int MAX_MFC = 51;

uint8_t
window_read(pccard_cis_io *io, uint64_t off)
{
	return off < PCCARD_CIS_WINDOW ? io->read_1(io->arg, uint32_t(off)) : 0xff;
}

#define DPRINTF(...)                                                          \
	do {                                                                  \
		if (pccard_cis_debug)                                         \
			printf(__VA_ARGS__);                                  \
	} while (0)

void
dump_tuple(const pccard_tuple *t)
{
	if (!pccard_cis_debug)
		return;
	printf(" %02x %02x", t->code, t->length);
	for (uint32_t i = 0; i < t->length; i++) {
		printf(" %02x", pccard_tuple_read_1(t, i));
		if (i % 16 == 13)
			printf("\n");
	}
	if (t->length % 16 != 14)	// a break was just printed otherwise
		printf("\n");
}

struct mfc_link {
	bool common;
	uint32_t addr;
};

// Where the next chain starts.
struct next_chain {
	bool longlink_present;
	bool longlink_common;
	uint32_t longlink_addr;
	int mfc_count, mfc_index;
	mfc_link mfc[MAX_MFC];
};

// The checksum tuple: the bytes it names are summed and compared.
void
check_sum(pccard_cis_io *io, const pccard_tuple *t)
{
	if (t->length < 5) {
		DPRINTF("CISTPL_CHECKSUM too short %d\n", t->length);
		return;
	}
	uint64_t addr = uint64_t(t->ptr) + pccard_tuple_read_2(t, 0);
	uint64_t len = pccard_tuple_read_2(t, 2);
	uint8_t want = pccard_tuple_read_1(t, 4);
	DPRINTF("CISTPL_CHECKSUM addr=%lx len=%lx cksum=%x", (unsigned long)addr,
	    (unsigned long)len, want);
	// The last byte summed must lie in the window too.
	if (addr >= PCCARD_CIS_WINDOW || addr + len >= PCCARD_CIS_WINDOW ||
	    (len > 0 && addr + uint64_t(t->mult) * (len - 1) >= PCCARD_CIS_WINDOW)) {
		DPRINTF(" skipped, too distant\n");
		return;
	}
	uint8_t sum = 0;
	for (uint64_t i = 0; i < len; i++)
		sum = uint8_t(sum + window_read(io, addr + uint64_t(t->mult) * i));
	if (sum != want) {
		DPRINTF(" failed sum=%x\n", sum);
		if (io->dev != nullptr)
			device_printf(io->dev, "CIS checksum failed\n");
		else
			printf("CIS checksum failed\n");
	} else {
		DPRINTF(" ok\n");
	}
}

// The multi-function link: false when the tuple is malformed and ignored.
bool
read_mfc(const pccard_tuple *t, next_chain *next)
{
	if (t->length < 1) {
		DPRINTF("CISTPL_LONGLINK_MFC too short %d\n", t->length);
		return false;
	}
	if ((t->length - 1) % 5 != 0) {
		DPRINTF("CISTPL_LONGLINK_MFC bogus length %d\n", t->length);
		return false;
	}
	int count = pccard_tuple_read_1(t, 0);
	if (t->length != 5 * count + 1) {
		DPRINTF(" bogus length %d\n", t->length);
		return false;
	}
	DPRINTF("CISTPL_LONGLINK_MFC %d", count);
	for (int i = 0; i < count; i++) {
		next->mfc[i].common = pccard_tuple_read_1(t, uint32_t(1 + 5 * i)) == 1;
		next->mfc[i].addr = pccard_tuple_read_4(t, uint32_t(1 + 5 * i + 1));
		DPRINTF(" %s:%lx", next->mfc[i].common ? "common" : "attr",
		    (unsigned long)next->mfc[i].addr);
	}
	DPRINTF("\n");
	next->mfc_count = count;
	next->mfc_index = 0;
	return true;
}

// Moves t to the next chain that starts with a valid link target and
// skips the target; false when none is left.
bool
pick_next_chain(pccard_cis_io *io, pccard_tuple *t, next_chain *next)
{
	for (;;) {
		bool common;
		uint32_t addr;
		if (next->longlink_present) {
			common = next->longlink_common;
			addr = next->longlink_addr;
			next->longlink_present = false;
		} else if (next->mfc_index < next->mfc_count) {
			common = next->mfc[next->mfc_index].common;
			addr = next->mfc[next->mfc_index].addr;
			next->mfc_index++;
		} else {
			return false;
		}
		io->set_attr(io->arg, !common);
		t->mult = common ? 1 : 2;
		t->ptr = addr;
		DPRINTF("cis mem map %x\n", addr);
		uint64_t at = uint64_t(t->ptr) * uint64_t(t->mult);
		uint8_t code = at < CIS_LIMIT ? window_read(io, at) : uint8_t(CISTPL_END);
		if (code != CISTPL_LINKTARGET) {
			DPRINTF("CISTPL_LINKTARGET expected, code %02x observed\n", code);
			continue;
		}
		t->code = code;
		t->length = window_read(io, at + uint64_t(t->mult));
		if (t->length < 3) {
			DPRINTF("CISTPL_LINKTARGET too short %d\n", t->length);
			continue;
		}
		uint8_t m0 = pccard_tuple_read_1(t, 0), m1 = pccard_tuple_read_1(t, 1),
			m2 = pccard_tuple_read_1(t, 2);
		if (m0 != 'C' || m1 != 'I' || m2 != 'S') {
			DPRINTF("CISTPL_LINKTARGET magic %02x%02x%02x incorrect\n", m0, m1, m2);
			continue;
		}
		t->ptr += 2 + t->length;
		return true;
	}
}

} // namespace

uint8_t
pccard_tuple_read_1(const pccard_tuple *tuple, uint32_t idx)
{
	return window_read(tuple->io,
	    (uint64_t(tuple->ptr) + 2 + idx) * uint64_t(tuple->mult));
}

uint32_t
pccard_tuple_read_n(const pccard_tuple *tuple, int n, uint32_t idx)
{
	uint32_t v = 0;
	for (int i = 0; i < n && i < 4; i++)
		v |= uint32_t(pccard_tuple_read_1(tuple, idx + uint32_t(i))) << (8 * i);
	return v;
}

uint16_t
pccard_tuple_read_2(const pccard_tuple *tuple, uint32_t idx)
{
	return uint16_t(pccard_tuple_read_n(tuple, 2, idx));
}

uint32_t
pccard_tuple_read_4(const pccard_tuple *tuple, uint32_t idx)
{
	return pccard_tuple_read_n(tuple, 4, idx);
}

int
pccard_scan_cis(pccard_cis_io *io, pccard_scan_t *fct, void *arg)
{
	if (!io->map(io->arg)) {
		if (io->dev != nullptr)
			device_printf(io->dev, "can't alloc memory to read attributes\n");
		else
			printf("can't alloc memory to read attributes\n");
		return -1;
	}
	io->set_attr(io->arg, true);
	pccard_tuple t{};
	t.io = io;
	t.mult = 2;
	t.ptr = 0;
	// Without a link tuple a card's CIS goes on in common memory.
	next_chain next{};
	next.longlink_present = true;
	next.longlink_common = true;
	next.longlink_addr = 0;
	DPRINTF("CIS tuple chain:\n");

	int ret = 0;
	int nones = 0;
	for (int chains = 0;; chains++) {
		if (chains == MAX_CHAINS) {
			printf("CIS links loop -- truncating\n");
			break;
		}
		for (;;) {
			uint64_t at = uint64_t(t.ptr) * uint64_t(t.mult);
			if (at >= CIS_LIMIT) {
				printf("CIS is too long -- truncating\n");
				t.code = CISTPL_END;
			} else {
				t.code = window_read(io, at);
			}
			if (t.code == CISTPL_NONE) {
				t.length = 0;
				if (++nones <= 10)
					DPRINTF("CISTPL_NONE\n 00\n");
				else if (nones == 11)
					DPRINTF("TOO MANY CIS_NONE\n");
				if ((*fct)(&t, arg) != 0) {
					ret = 1;
					break;
				}
				t.ptr++;
				continue;
			}
			if (t.code == CISTPL_END) {
				t.length = 0;
				DPRINTF("CISTPL_END\n ff\n");
				if ((*fct)(&t, arg) != 0)
					ret = 1;
				t.ptr++;
				break;
			}
			t.length = window_read(io, at + uint64_t(t.mult));
			bool call = true;
			switch (t.code) {
			case CISTPL_LONGLINK_A:
			case CISTPL_LONGLINK_C: {
				const char *which = t.code == CISTPL_LONGLINK_A ? "A" : "C";
				if (t.length < 4) {
					DPRINTF("CISTPL_LONGLINK_%s too short %d\n", which, t.length);
					break;
				}
				next.longlink_present = true;
				next.longlink_common = t.code == CISTPL_LONGLINK_C;
				next.longlink_addr = pccard_tuple_read_4(&t, 0);
				DPRINTF("CISTPL_LONGLINK_%s %lx\n", which,
				    (unsigned long)next.longlink_addr);
				break;
			}
			case CISTPL_NO_LINK:
				next.longlink_present = false;
				DPRINTF("CISTPL_NO_LINK\n");
				break;
			case CISTPL_CHECKSUM:
				check_sum(io, &t);
				break;
			case CISTPL_LONGLINK_MFC:
				call = read_mfc(&t, &next);
				break;
			default:
				break;
			}
			if (call && (*fct)(&t, arg) != 0) {
				ret = 1;
				break;
			}
			dump_tuple(&t);
			t.ptr += 2 + uint32_t(t.length);
		}
		if (ret != 0 || !pick_next_chain(io, &t, &next))
			break;
	}
	io->unmap(io->arg);
	return ret;
}

} // namespace kernel
