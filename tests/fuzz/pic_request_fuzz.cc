// Fuzz target for the encoded PIC request (type 68) as a daemon writes it
// to a routing socket: the first byte picks the writer (bit 0 an
// unprivileged socket), the rest is the frame, decoded in TLV or IDR form
// and served by the PIC table. The table must stay consistent (each card
// under its own slots, of a type with a vector), and an unprivileged
// writer must change nothing in it.

#include "fuzz_once.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/pic.h"
#include "netpfe/pic/pic_vectors.h"
#include "netrtsock/rtsock_pic.h"
#include "vlx/vlx_caps.h"
#include "rtsock_fuzz_boot.h"

using namespace kernel;

namespace {

socket *priv_so, *user_so;
constexpr uint32_t FPCS = 8;

void
boot()
{
	rtsock_fuzz::boot_kernel();
	vlx_router_max_fpc_slots = FPCS;
	pic_table_init(nullptr);
	rts_pic_ifstate_init(nullptr);
	pic_request_hook = pic_request;
	priv_so = rtsock_fuzz::open_as(0);
	user_so = rtsock_fuzz::open_as(1000);
}

struct card {
	uint16_t fpc, slot, type, flags, info;
	uint8_t mode;
	bool operator==(const card &) const = default;
};

std::vector<card>
table()
{
	std::vector<card> v;
	for (uint32_t f = 0; f < FPCS; f++)
		for (uint32_t s = 0; s < PIC_PER_FPC; s++)
			if (pic *p = pic_find(f, s)) {
				if (p->pic_fpc != f || p->pic_slot != s ||
				    pic_pfe_get_vectors(p->pic_type) == nullptr)
					__builtin_trap();
				v.push_back({p->pic_fpc, p->pic_slot, p->pic_type, p->pic_flags,
				    p->pic_info, p->pic_mode});
			}
	return v;
}

} // namespace

FUZZ_TARGET(boot, 1, RTS_MAX_CONTIG + 1)
{
	const bool unprivileged = data[0] & 1;
	const std::vector<card> before = table();
	if (size > 1) {
		mbuf *m = m_devget(reinterpret_cast<const char *>(data + 1), int(size - 1), 0, 0,
		    nullptr);
		if (m != nullptr)
			(void)rts_output(m, unprivileged ? user_so : priv_so);
	}
	const std::vector<card> after = table();
	if (unprivileged && after != before)
		__builtin_trap();
	for (socket *s : {priv_so, user_so})
		sorflush(s);
	// A table that fills up is emptied, so that adds keep being tried.
	if (after.size() > 8)
		for (const card &c : after)
			if (pic *p = pic_find(c.fpc, c.slot)) {
				p->pic_busy = 0;
				(void)pic_pfe_of(p)->pic_config(3, p, nullptr);
			}
}
