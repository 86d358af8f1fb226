// The chassis family's share of mastership, by product type: the compact
// chassis (type 15) arbitrate over the chassis SMBus mastership device,
// the qv55 chassis (type 4) put their chassis defaults back at shutdown,
// the other families have nothing to do. Branch routers have no second
// engine and become TNP master through hw.re.qoltrex_tnp.

#include "vlx/vlx_mastership.h"
#include "dev/smbus/chsmb.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_tnp.h"

namespace kernel {

int qoltrex_tnp;

namespace {

// The families whose become-master step has no chassis hardware to touch.
int tolan_become_master() { return 0; }
int vostrel_become_master() { return 0; }
int rostev_become_master() { return 0; }
int kessa_become_master() { return 0; }
int galtor_become_master() { return 0; }

} // namespace

// The families whose relinquish and arbitration start have no chassis
// hardware to touch either; the dispatch below has no case for them.
void tolan_relinquish_master() {}
void vostrel_relinquish_master() {}
void rostev_relinquish_master() {}
void kessa_relinquish_master() {}
void galtor_relinquish_master() {}
void mastership_rostev_init() {}
void mastership_tolan_init() {}
void mastership_yarrin_init() {}
void mastership_kessa_init() {}
void mastership_galtor_init() {}

namespace {

void
mastership_tuvane_init()
{
	(void)chsmb_init_mastership();
}

int
sysctl_qoltrex_tnp(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = qoltrex_tnp;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (mcluster_context.mc_cluster != 0) {
		tnp_set_master_re(v);
		return 0;
	}
	int e = vlx_tnp != nullptr ? vlx_tnp->lo0_server(v != 0 ? (tnp_chassis_id << 24) | 1 : 0) :
	                             ENOENT;
	if (e == EEXIST)
		return 0;
	if (e != 0)
		return e;
	qoltrex_tnp = v;
	tnp_set_master_re(v);
	return 0;
}

} // namespace

SYSCTL_DECL(_hw_re);
SYSCTL_PROC(_hw_re, OID_AUTO, qoltrex_tnp, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_qoltrex_tnp, "I", "");

void
platform_mastership_init(int product)
{
	if (product == 15)
		mastership_tuvane_init();
}

int
set_server_tnp_address_from_state()
{
	uint32_t s = vlx_tnp_server_addr() & 0x3f;
	if (tnp_master_re == 1 && s == 6)
		return set_server_tnp_address((tnp_chassis_id << 24) | 1);
	if (tnp_master_re == 0 && s == 1)
		return set_server_tnp_address(0);
	return 0;
}

int
platform_become_master(int product)
{
	int r;
	switch (product) {
	case 7: case 8: case 10: r = tolan_become_master(); break;
	case 6: case 9: r = vostrel_become_master(); break;
	case 12: case 13: r = rostev_become_master(); break;
	case 15: r = chsmb_become_master(); break;
	case 20: r = kessa_become_master(); break;
	case 21: case 33: case 34: r = galtor_become_master(); break;
	default: return 0;
	}
	if (r != 0)
		(void)set_server_tnp_address_from_state();
	return r;
}

void
platform_relinquish_master(int product)
{
	if (product == 15)
		chsmb_relinquish_master();
}

void
platform_master_alive_interval(int product, int seconds)
{
	if (product == 15)
		chsmb_update_master_alive_interval(seconds);
}

void
platform_mastership_refresh_work(int product, const timeval &now, const timeval &last)
{
	if (product != 15)
		return;
	if (chsmb_refresh_mastership() != 0)
		kern_log(LOG_NOTICE, "mastership: Lost mastership, time since last refresh: %ld\n",
		    long(now.tv_sec - last.tv_sec));
}

void
platform_boot_mastership_relinquish(int product)
{
	if (product == 4)
		(void)smb_qv55_set_default();
}

} // namespace kernel
