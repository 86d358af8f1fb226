// Fuzz target for passive monitoring: the monitor (43) and
// monitoring-state (44) messages a daemon writes to a routing socket, and
// the engines' IPC type-19 messages. The first byte picks: bits 0-1 the
// kind (43, 44, or an engine message whose subtype and error byte are the
// next two bytes), bit 2 an unprivileged sender. The rest is the message,
// whose type and length the target sets so that it reaches the handler
// (state queries from a non-blocking socket, which never wait). A unit the
// messages may name exists; an ifstate-mode reader and a classic listener
// read everything published; every 64 inputs every instance is deleted
// and the query slots emptied.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>

#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_monitor.h"
#include "netrtsock/rtsock_monitor.h"
#include "rtsock_fuzz_boot.h"
#include "sys/protosw.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

socket *priv_so, *user_so, *ifs_so, *ear_so;
ifd dev;
ifl unit;

void
boot()
{
	rtsock_fuzz::boot_kernel();
	rts_monitor_ifstate_init(nullptr);
	pfe_monitor_init();
	strcpy(dev.ifd_name, "ms-0/0/0");
	if (ifd_attach(&dev) != 0 || ifl_attach(&dev, &unit, 0) != 0)
		__builtin_trap();
	priv_so = rtsock_fuzz::open_as(0);
	user_so = rtsock_fuzz::open_as(1000);
	ifs_so = rtsock_fuzz::open_ifstate_reader(1ull << 20);
	ear_so = rtsock_fuzz::open_listener((1ull << 20) | (1ull << 23));
	for (socket *so : {priv_so, user_so})
		so->so_state |= SS_NBIO;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static unsigned inputs;
	if (!fuzz_input(boot, size, 2))
		return 0;
	const uint8_t pick = data[0];
	socket *so = (pick & 4) ? user_so : priv_so;
	if ((pick & 3) >= 2) {
		if (size < 3)
			return 0;
		ipc_msg_hdr h = {IPC_MSG_TYPE_MONITOR, data[1], uint16_t(size - 3), 0, data[2]};
		(void)mon_pfe_msg_handler(nullptr, &h, data + 3, uint32_t(size - 3));
	} else {
		rtsock_fuzz::send_typed(so, (pick & 1) ? RTS_MON_STATE_TYPE : RTS_MON_TYPE, data + 1, size - 1);
	}
	rtsock_fuzz::drain_messages(ifs_so);
	rtsock_fuzz::drain_messages(ear_so);
	for (socket *s : {priv_so, user_so})
		sorflush(s);
	if (++inputs % 64 == 0) {
		while (mon_node *n = pfe_monitor_first()) {
			mon_msg_view v = {};
			v.op = 3;
			v.key = n->key;
			if (pfe_monitor_request(&v, nullptr) != 0)
				__builtin_trap();
		}
		pfe_monitor_flush();
		rtsock_fuzz::drain_messages(ifs_so);
	}
	return 0;
}
