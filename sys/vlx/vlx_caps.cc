// The system-state record and the rules that fold its inputs into it.

#include "vlx/vlx_caps.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constinit vlx_kernel_caps vlx_kernel_caps_data;
int vlx_slave_peers;

constexpr uint32_t TNP_CID_SWITCH_CHASSIS = 16;

int32_t
b(bool v)
{
	return v ? 1 : 0;
}

// Outside a cluster every word follows from the chassis id c, the master
// flag M and the management software's states.
void
update_default(vlx_kernel_caps &k, uint32_t c, bool m)
{
	bool main_chassis = c == 0 || c == TNP_CID_SWITCH_CHASSIS;
	bool mc = vlx_multichassis_state > 0;
	bool synced = !m && (vlx_failover_state == 1 || vlx_failover_state == 3);
	k.is_main_chassis = b(main_chassis);
	k.is_multichassis = b(c != 0 || mcluster_context.mc_cluster != 0);
	k.is_main_master = b(main_chassis && m);
	k.is_lcc_master = b(!main_chassis && m);
	k.is_backup_synced = b(synced);
	k.is_lcc_master_mc = b(k.is_lcc_master && mc);
	k.is_main_master_mc = b(k.is_main_master && mc);
	k.is_state_replica = b(synced || k.is_lcc_master_mc);
	k.has_slave_peers = b(vlx_slave_peers != 0 || mc);
	k.special_linklocal = b(main_chassis);
	k.is_lcc = b(!main_chassis);
	k.is_lcc_backup = b(!m && !main_chassis);
	k.not_backup_synced = b(!synced);
	k.lcc_relay = k.is_lcc_master_mc;
	k.ttp_owner = b(m);
	k.is_primary_master = b(main_chassis && m);
	k.is_primary_backup = b(main_chassis && !m);
	k.peer_master = b(m);
	k.commit_master = b(m);
}

// In a cluster the cluster state decides; the words it does not name keep
// their values.
void
update_mcluster(vlx_kernel_caps &k)
{
	int p = 0, s = 0;
	switch (mcluster_context.mc_state) {
	case MCLUSTER_STATE_PRIMARY:
		p = 1;
		break;
	case MCLUSTER_STATE_SECONDARY:
		s = 1;
		break;
	case MCLUSTER_STATE_NONE:
		break;
	default:
		kern_log(LOG_WARNING, "%s: Incorrect cluster state %d.\n",
		    "vlx_update_system_state_mcluster", int(mcluster_context.mc_state));
		break;
	}
	k.is_main_master = p;
	k.is_lcc_master = s;
	k.is_backup_synced = 0;
	k.is_primary_master = p;
	k.is_primary_backup = s;
	k.ttp_owner = 1;
	k.is_state_replica = s;
	k.is_lcc = 0;
	k.has_slave_peers = 1;
	k.peer_master = p;
	k.commit_master = p;
	// Neither primary nor secondary: count as the primary's backup.
	if (!k.is_primary_master && !k.is_primary_backup)
		k.is_primary_backup = 1;
}

} // namespace

vlx_kernel_caps *vlx_cap_p = &vlx_kernel_caps_data;
int32_t vlx_failover_state;
int32_t vlx_multichassis_state;
void (*kvr_switchover_callback)(int);

uint32_t tnp_chassis_id;
int tnp_master_re = -1;

void
tnp_sys_set_cid(uint32_t cid)
{
	tnp_chassis_id = cid;
	if ((cid & 0xff) != 0)
		printf("INFO: Forcing the TNP chassis ID to be %d\n", int(cid & 0xff));
	vlx_update_system_state();
}

void
tnp_set_master_re(int re)
{
	tnp_master_re = re & 0xff;
	vlx_update_system_state();
}

void
vlx_update_system_state()
{
	vlx_kernel_caps &k = vlx_kernel_caps_data;
	bool m = tnp_master_re == 1;
	k.is_master = b(m);
	if (mcluster_context.mc_cluster != 0)
		update_mcluster(k);
	else
		update_default(k, tnp_chassis_id & 0xff, m);
}

void
vlx_set_slave_peers(int present)
{
	vlx_slave_peers = present != 0;
	vlx_update_system_state();
}

void
vlx_setup_kkcm_server_cap()
{
	vlx_kernel_caps &k = vlx_kernel_caps_data;
	if (mcluster_context.mc_cluster != 0)
		k.kkcm_server = k.is_primary_master;
	else
		k.kkcm_server = b(vlx_re_slotid == 0);
}

// First computed when product identification starts.
void
vlx_system_state_init(void *)
{
	vlx_update_system_state();
}
SYSINIT(vlx_system_state, SI_SUB_CONFIGURE, SI_ORDER_MIDDLE, vlx_system_state_init, nullptr);

} // namespace kernel
