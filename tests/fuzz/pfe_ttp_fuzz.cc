// Fuzz target for TTP input: the input is one TNP packet (its header,
// the TTP header, the data) as TNP input hands it over. A unit index of
// 0 in the TTP header stands for the test unit, and a TNP source of 0 for
// the test engine that holds it, so that inputs reach the protocol paths. No protocol input may be handed more bytes than the
// packet held, and no mbuf may be left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "nettnp/tnp.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "ttp_engine.h"

using namespace kernel;

namespace {

constexpr uint32_t ENGINE_TNP = 0x10;

ifd dev;
ifl unit;
vlx_kernel_caps caps;
size_t held;

void
take(mbuf *m)
{
	if (m_pkthdr(m).len < 0 || size_t(m_pkthdr(m).len) > held)
		abort();
	m_freem(m);
}

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	host_kernel_init();
	host_mbuf_boot();
	sysctl_register_all(nullptr);
	ifinit(nullptr);
	strcpy(dev.ifd_name, "xt-0/0/9");
	if (ifd_attach(&dev) != 0 || ifl_attach(&dev, &unit, 0) != 0)
		abort();
	caps.ttp_owner = 1;
	caps.is_master = 1;
	vlx_cap_p = &caps;
	ttp_fuzz_engine(ENGINE_TNP, dev.ifd_fpc);
	for (ttp_proto_input_t &in : if_pfe_ttp_proto_input)
		in = take;
	if_pfe_ttp_tap_input = [](uint8_t, mbuf *m) { take(m); };
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	boot();
	if (size == 0 || size > 0xffff)
		return 0;
	uint8_t *copy = static_cast<uint8_t *>(malloc(size));
	memcpy(copy, data, size);
	int tnphl = tnp_hdrlen_of(copy[0]);
	if (size >= size_t(tnphl) + 8 && be32_get(copy + tnphl + 4) == 0)
		be32_put(copy + tnphl + 4, unit.ifl_index);
	if (tnphl == 16 && size >= 16 && be32_get(copy + 12) == 0)
		be32_put(copy + 12, ENGINE_TNP);
	held = size;
	u_int before = mbstat.m_mbufs;
	mbuf *m = m_devget(reinterpret_cast<const char *>(copy), int(size), 0, 0, nullptr);
	free(copy);
	if (m == nullptr)
		return 0;
	if_pfe_ttp_input(m);
	if (mbstat.m_mbufs != before)
		abort();
	return 0;
}
