// The thermal control circuit and extended memory test settings of the
// boards that have them, and the RE-Kasso host temperature. A board
// without the feature serves nothing on the node.

#include "vlx/vlx_board_settings.h"
#include "machine/cpufunc.h"
#include "sys/sysctl.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_re.h"

namespace kernel {

int
re_dossa_tcc_get()
{
	return re_varne_cmos_in(0x70) & 0x10;
}

int
re_dossa_tcc_set(int value)
{
	re_varne_cmos_out(0x70, 0x10, uint8_t(value & 0x10));
	return 0;
}

int
re_morvel_tcc_get()
{
	return re_varne_cmos_in(0x5f) & 0x02;
}

int
re_morvel_tcc_set(int on)
{
	re_varne_cmos_out(0x5f, 0x02, on ? 0x02 : 0);
	return 0;
}

int
re_morvel_ext_mem_test_get()
{
	return re_varne_cmos_in(0x5f) & 0x01;
}

int
re_morvel_ext_mem_test_set(int on)
{
	re_varne_cmos_out(0x5f, 0x01, on ? 0x01 : 0);
	return 0;
}

int
re_fimbel_ext_mem_test_get()
{
	return re_lumet_cmos_in(0x4e) & 0x01;
}

int
re_fimbel_ext_mem_test_set(int on)
{
	re_lumet_cmos_out(0x4e, 0x01, on ? 0x01 : 0);
	return 0;
}

namespace {

// A setting's node: the board's value; a written value that differs from
// it goes to the board.
int
serve_setting(sysctl_oid *oidp, sysctl_req *req, uint32_t feature, int (*get)(),
    int (*set)(int))
{
	if (!re_has_feature(feature) || get == nullptr || set == nullptr)
		return 0;
	int now = get();
	int v = now;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr || v == now)
		return error;
	return set(v);
}

int
sctl_re_tcc(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return serve_setting(oidp, req, RE_F_TCC, this_re ? this_re->tcc_get : nullptr,
	    this_re ? this_re->tcc_set : nullptr);
}

int
sctl_re_memtest(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return serve_setting(oidp, req, RE_F_MEMTEST, this_re ? this_re->ext_mem_test_get : nullptr,
	    this_re ? this_re->ext_mem_test_set : nullptr);
}

constexpr u_int KASSO_BOARD_INDEX = 0x55, KASSO_BOARD_DATA = 0x56;
constexpr uint8_t KASSO_TEMP_REG = 0x27;
int cpv5000_temp;	// the last reading, served by the next request

int
sctl_machdep_cpv5000temp(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (!re_has_feature(RE_F_HOSTTEMP))
		return 0;
	int v = cpv5000_temp;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	outb(KASSO_BOARD_INDEX, KASSO_TEMP_REG);
	cpv5000_temp = inb(KASSO_BOARD_DATA);
	return error;
}

} // namespace

SYSCTL_DECL(_hw_re);
SYSCTL_PROC(_hw_re, OID_AUTO, thermal_control_circuit, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sctl_re_tcc, "I", "");
SYSCTL_PROC(_hw_re, OID_AUTO, extended_mem_test, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sctl_re_memtest, "I", "");
SYSCTL_PROC(_machdep, OID_AUTO, hosttemp, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sctl_machdep_cpv5000temp, "I", "");

} // namespace kernel
