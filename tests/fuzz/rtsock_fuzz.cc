// Fuzz target for what a daemon writes to a routing socket: one frame per
// input, through the socket's send path (framing checks, the permission
// test, decoding in TLV or IDR form and the family handlers). The first
// byte picks the sender: bit 0 an unprivileged socket, bit 1 a second
// frame cut from the same bytes. A privileged socket in ifstate mode and
// a classic listener read everything that was published; after every
// input every receive buffer is emptied again. Bit 2 makes the rest of the
// input a filter program instead: installed over one of four records
// (bits 3-4) and, when installation accepts it, run on a sample object.
// A stand-in modem driver takes the daemons' modem commands. An
// unprivileged sender changes nothing: no record reaches the ifstate
// reader, no report the listener, no command the modem driver.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_uaccess.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netinet/in_rtable.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_async_opaque.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/domain.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vm/kuackmem_region.h"
#include "rtsock_fuzz_boot.h"

using namespace kernel;

namespace {

socket *priv_so, *user_so, *ifs_so, *listen_so;
bool unprivileged_sending;

// The requesting process's memory: requests that name blobs by address
// copy from and to it, never from the host's.
alignas(8) uint8_t user_mem[0x10000];

void
boot()
{
	rtsock_fuzz::boot_kernel();
	host_set_user_window(user_mem, sizeof user_mem);
	// An input interface and a collector with its unit 0, for the flow
	// collector's maps.
	static ifd input, collector;
	static ifl collector_unit;
	strcpy(input.ifd_name, "ge-0/0/0");
	strcpy(collector.ifd_name, "cp-1/2/0");
	(void)ifd_attach(&input);
	if (ifd_attach(&collector) == 0)
		(void)ifl_attach(&collector, &collector_unit, 0);
	priv_so = rtsock_fuzz::open_as(0);
	user_so = rtsock_fuzz::open_as(1000);
	ifs_so = rtsock_fuzz::open_as(0);
	listen_so = rtsock_fuzz::open_as(0);
	rtcb *cb = sotortcb(ifs_so);
	uint64_t all = 0xffffffffull & ~((1ull << RTS_BIT_KVR) | (1ull << RTS_BIT_PFE_DWN_MAP));
	if (rts_setflags(cb, all) != 0 ||
	    rts_setasyncmode(cb, RTS_ASYNC_IFSTATE | RTS_ASYNC_END_WANTED) != 0)
		__builtin_trap();
	if (rts_setflags(sotortcb(listen_so), all) != 0)
		__builtin_trap();
	// A modem driver that reads every byte of the commands handed to it,
	// which always hold at least their head.
	rts_async_opaque_modem = [](const uint8_t *payload, uint32_t len) {
		if (len < 12 || unprivileged_sending)
			__builtin_trap();
		volatile uint8_t sink = 0;
		for (uint32_t i = 0; i < len; i++)
			sink = sink + payload[i];
		return 0;
	};
}

void
send_frame(socket *so, const uint8_t *data, size_t size)
{
	if (size == 0)
		return;
	mbuf *m = m_devget(reinterpret_cast<const char *>(data), int(size), 0, 0, nullptr);
	if (m == nullptr)
		return;
	(void)rts_output(m, so);
}

// Sample objects, linked the way the model links them.
struct samples {
	ifd dev{};
	ifl unit{};
	iff fam{};
	rnh nh{};
	alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
} sample;

void
run_program(uint8_t pick, const uint8_t *data, size_t size)
{
	if (size < sizeof(rts_filter_prog) || size > 0xffff)
		return;
	alignas(8) static uint8_t buf[0x10000 + 16];
	memcpy(buf, data, size);
	auto *p = reinterpret_cast<rts_filter_prog *>(buf);
	p->rfp_len = uint16_t(size - sizeof(rts_filter_prog));	// what the input holds
	samples &o = sample;
	strcpy(o.dev.ifd_name, "ge-0/0/1");
	o.dev.ifd_index = 5;
	o.unit.ifl_ifd = &o.dev;
	o.fam.iff_ifl = &o.unit;
	o.fam.iff_af = 2;
	o.nh.rnh_iff = &o.fam;
	auto *r = reinterpret_cast<rt *>(o.route_mem);
	r->rt_nh = &o.nh;
	r->rt_plen = 24;
	static const char *const bases[4] = {"ifd_t", "rtentry_t", "rnh_t", "ifl_t"};
	void *objects[4] = {&o.dev, r, &o.nh, &o.unit};
	int which = (pick >> 3) & 3;
	if (rts_filter_prep_fields(bases[which], p) == nullptr)
		return;
	int v = rts_filter(objects[which], p, sotortcb(priv_so));
	if (v < -1 || v > 1)
		__builtin_trap();
}

} // namespace

FUZZ_TARGET(boot, 1, SIZE_MAX)
{
	uint8_t pick = data[0];
	if (pick & 4) {
		run_program(pick, data + 1, size - 1);
		return;
	}
	socket *so = (pick & 1) ? user_so : priv_so;
	data++;
	size--;
	unprivileged_sending = so == user_so;
	if ((pick & 2) && size >= 2) {
		size_t cut = size / 2;
		send_frame(so, data, cut);
		send_frame(so, data + cut, size - cut);
	} else {
		send_frame(so, data, size);
	}
	unprivileged_sending = false;
	size_t heard = 0;
	rtsock_fuzz::drain_messages(ifs_so, [&](const uint8_t *, size_t) { heard++; });
	if (so == user_so && (heard != 0 || listen_so->so_rcv.sb_cc != 0))
		__builtin_trap();	// an unprivileged write changed something
	for (socket *s : {priv_so, user_so, listen_so})
		sorflush(s);
	// What a privileged write published is read to the end, so that the
	// next input starts from a quiet queue.
	for (int i = 0; i < 64 && heard != 0; i++) {
		heard = 0;
		rtsock_fuzz::drain_messages(ifs_so, [&](const uint8_t *, size_t) { heard++; });
	}
}
