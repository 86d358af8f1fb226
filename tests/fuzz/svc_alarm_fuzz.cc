// Fuzz target for a services card's alarm messages as the device's
// driver hook receives them: the first byte picks the subtype (bit 0
// assert or clear, bit 1 another subtype from the byte's high bits) and,
// with bit 2, a monitoring device instead of the services one; the next
// two the stated length; the rest is the payload. The alarm word only
// ever holds the low seven bits, and only an assert or clear long enough
// for its pairs changes it.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "pfe_device_world.h"
#include "sys/endian.h"

using namespace kernel;

namespace {

ifd *sp, *mo;

void
build()
{
	pfeworld::boot_interfaces();
	sp = pfeworld::make_device(if_pfe_services_ifd_add, "sp-0/1/0", 53, 30);
	mo = pfeworld::make_device(if_pfe_monitor_ifd_add, "mo-0/1/0", 38, 31);
}

} // namespace

FUZZ_TARGET(build, 3, 3 + 64)
{
	const uint8_t how = data[0];
	ifd *d = (how & 4) ? mo : sp;
	services_state *st = if_pfe_svc_of(sp)->sd_services;
	const uint32_t before = st->ss_alarms;
	uint8_t m[sizeof(ipc_msg_hdr) + 64] = {};
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m);
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = (how & 2) ? uint16_t(how >> 3) : (how & 1) ? IF_MSG_IFD_ALARM_CLEAR :
	    IF_MSG_IFD_ALARM_ASSERT;
	h->marker = IPC_MSG_MARKER;
	const size_t plen = size - 3;
	h->length = uint16_t(be16_get(data + 1) % (plen + 1));
	memcpy(m + sizeof(ipc_msg_hdr), data + 3, plen);
	(void)if_pfe_services_ifdstat_ipc(d, m, 0);
	const bool could = d == sp && h->length >= IF_PFE_ALARM_ENTRY_LEN &&
	    (h->subtype == IF_MSG_IFD_ALARM_ASSERT || h->subtype == IF_MSG_IFD_ALARM_CLEAR);
	if ((st->ss_alarms & ~0x7fu) != 0 || (!could && st->ss_alarms != before))
		abort();
	if (h->subtype == IF_MSG_IFD_ALARM_ASSERT && (st->ss_alarms & before) != before)
		abort();
	if (h->subtype == IF_MSG_IFD_ALARM_CLEAR && (st->ss_alarms & ~before) != 0)
		abort();
}
