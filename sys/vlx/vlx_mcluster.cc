// The cluster record of branch-router clusters: set up at product
// identification, changed afterwards only by the management software.

#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_tnp.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

mcluster_context_t mcluster_context = {0, 0, 0, 0, 1, 0, {0, 0}, 0};
uint32_t vlx_mcl_primary_nsr_ipv4addr;
uint32_t iri_ipv4addr_ore;

namespace {

constexpr int MCLUSTER_MAX_MEMBER = 2;
constexpr int MCLUSTER_NO_CLUSTER = 15;
constexpr uint8_t MCLUSTER_FPC_SLOTS = 7;

} // namespace

bool
is_kvr()
{
	// The version text is read as far as 1024 bytes, as the sysctl would.
	return strnstr(version, "KVR", 1024) != nullptr;
}

void
mcluster_init(int member, int cluster)
{
	mcluster_context_t &c = mcluster_context;
	c = {};
	c.mc_nmembers = 1;
	if (!is_kvr() || member < 0 || member > MCLUSTER_MAX_MEMBER || cluster < 0 ||
	    cluster >= MCLUSTER_NO_CLUSTER)
		return;
	c.mc_cluster = uint8_t(cluster + 1);
	c.mc_member = uint8_t(member + 1);
	c.mc_state = MCLUSTER_STATE_NONE;
	c.mc_fpc_slots = MCLUSTER_FPC_SLOTS;
	c.mc_nmembers = 2;
	// The record has a byte for two members only; the bytes were cleared
	// above anyway.
	if (member < int(sizeof(c.mc_member_byte)))
		c.mc_member_byte[member] = 0;
	c.mc_member_mask |= 1u << member;
}

uint32_t
mcluster_virtual_tnp_addr()
{
	return uint32_t(mcluster_context.mc_cluster) << 20 | 0xf000001u;
}

int
mcluster_update_virtual_tnp(int is_primary)
{
	if (vlx_tnp == nullptr)
		return ENOENT;
	return vlx_tnp->cluster_server(mcluster_virtual_tnp_addr(), is_primary);
}

int
mcluster_context_apply(const void *rec, size_t len)
{
	if (rec == nullptr || len != sizeof(mcluster_context_t))
		return EINVAL;
	mcluster_context_t n;
	memcpy(&n, rec, sizeof(n));
	mcluster_context_t &c = mcluster_context;
	uint8_t old = c.mc_state;
	c.mc_state = n.mc_state;
	c.mc_primary = n.mc_primary;
	memcpy(c.mc_member_byte, n.mc_member_byte, sizeof(c.mc_member_byte));
	c.mc_member_mask = n.mc_member_mask;
	if (c.mc_state == old)
		return 0;
	vlx_update_system_state();
	(void)mcluster_update_virtual_tnp(c.mc_primary == c.mc_member);
	if (kvr_switchover_callback != nullptr) {
		if (old == MCLUSTER_STATE_PRIMARY)
			kvr_switchover_callback(0);
		else if (old == MCLUSTER_STATE_SECONDARY)
			kvr_switchover_callback(1);
	}
	vlx_setup_kkcm_server_cap();
	return 0;
}

uint32_t
vlx_get_kvr_server_ipv4addr()
{
	if (mcluster_context.mc_cluster != 0)
		return __builtin_bswap32(vlx_mcl_primary_nsr_ipv4addr);
	return iri_ipv4addr_ore;
}

} // namespace kernel
