// Fuzz target for the option TLVs link-services devices take from their
// configuration (if_pfe_ls_ifdconfig_tlv, and if_pfe_rlsq_ifdconfig_tlv
// on a redundant device, reached through the interface layer's TLV walk):
// byte 0 picks the device (modulo 3: the ls PIC, the lsq PIC, the
// redundant device), the rest is the TLV block. Checks: the PIC's health is
// only ever up or down as read, and the walk's result is one it may give.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ge_fuzz_world.h"

#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "sys/errno.h"

using namespace gefuzz;

namespace {

ifd *ports[3];

void
boot()
{
	boot_interfaces();
	if_wan_attach(nullptr);
	ports[0] = make_port("ls-1/0/0", 51, 1, if_wan_ifd_add, 566);
	ports[1] = make_port("lsq-1/1/0", 64, 2, if_wan_ifd_add, 678);
	ports[2] = make_port("rlsq0", LS_PT_RLSQ, 3, rlsq_ifd_add, 566);
}

} // namespace

FUZZ_TARGET(boot, 1, 8192)
{
	ifd *d = ports[data[0] % 3];
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b{block.data(), uint16_t(block.size()), 1};
	const int e = if_pfe_ifdconfig_tlv(d, nullptr, &b);
	if (e != 0 && e != EINVAL && e != ENODEV && e != ENXIO)
		abort();
	const uint32_t h = ls_pic_health(d);
	if (h != RLSQ_HEALTH_UP && h != RLSQ_HEALTH_DOWN)
		abort();
}
