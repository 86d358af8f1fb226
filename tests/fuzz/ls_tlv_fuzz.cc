// Fuzz target for the option TLVs link-services devices take from their
// configuration (if_pfe_ls_ifdconfig_tlv, and if_pfe_rlsq_ifdconfig_tlv
// on a redundant device, reached through the interface layer's TLV walk):
// byte 0 picks the device (modulo 5: the ls PIC, the lsq PIC, the
// redundant device, an MFR bundle device on each PIC), the rest is the TLV
// block. Checks: the PIC's health is only ever up or down as read, the
// walk's result is one it may give, and an MFR bundle's saved options
// record always reads back as its options, with the device MTU their MRRU.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ge_fuzz_world.h"

#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/if_wan.h"
#include "net/if_wan_media.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_mfr_opts.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "sys/errno.h"

using namespace gefuzz;

namespace {

ifd *ports[5];

void
boot()
{
	boot_interfaces();
	if_wan_attach(nullptr);
	ports[0] = make_port("ls-1/0/0", 51, 1, if_wan_ifd_add, 566);
	ports[1] = make_port("lsq-1/1/0", 64, 2, if_wan_ifd_add, 678);
	ports[2] = make_port("rlsq0", LS_PT_RLSQ, 3, rlsq_ifd_add, 566);
	ports[3] = make_port("ls-1/0/0:1", 51, 4, if_wan_ifd_add, 566);
	ports[4] = make_port("lsq-1/1/0:1", 64, 5, if_wan_ifd_add, 678);
}

} // namespace

FUZZ_TARGET(boot, 1, 8192)
{
	ifd *d = ports[data[0] % 5];
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b{block.data(), uint16_t(block.size()), 1};
	const int e = if_pfe_ifdconfig_tlv(d, nullptr, &b);
	if (e != 0 && e != EINVAL && e != ENODEV && e != ENXIO)
		abort();
	const uint32_t h = ls_pic_health(d);
	if (h != RLSQ_HEALTH_UP && h != RLSQ_HEALTH_DOWN)
		abort();
	const mfr_mb *mb = ls_mfr_mb_of(d);
	const ls_mfr_saved *sv = ls_mfr_saved_of(d);
	if ((mb == nullptr) != (d != ports[3] && d != ports[4]))
		abort();
	if (sv != nullptr && sv->rec != nullptr) {
		mfr_mb_options o;
		if (mfr_opt_record_parse(sv->rec, sv->len, &o) != 0 ||
		    memcmp(&o, &mb->opt, sizeof o) != 0 || wan_ifd_mtu(d) != mb->opt.mrru)
			abort();
	}
}
