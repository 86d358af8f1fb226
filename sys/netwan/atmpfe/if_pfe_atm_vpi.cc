// The first-generation card's VPI table: VCs live only on configured VPIs,
// each VPI a run of VC ids from its base. Every change rebuilds the table
// on the PIC from scratch in configuration order, so the bases follow
// from the table alone.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps each device's VPI table in its atm_pfe_area and mirrors it to the PIC. The ioctl and
// option entry points unpack differently laid out requests into the same two arrays and pass them
// to change, which compares, range-checks if asked, and rebuilds. Resetting must precede adding,
// since if_pfe_atm_add_vpi refuses a VPI that still has a base. atm_get_vcid later reads those
// bases to number a circuit.
constexpr uint32_t FIRST_BASE = 0x80080;

template <typename... A>
void
trace(const ifd *d, const char *fmt, A... args)
{
	if_pfe_atm_trace(d, ATM_TR_VC, fmt, args...);
}

// How a new table differs from the stored one: 0 not at all, 1 in its
// count only, 2 in its mode, a VPI or a VC count.
int
compare(ifd *d, atm_pfe_area *a, const char *fn, uint8_t mode, uint16_t count,
    const uint8_t *vpis, const uint16_t *vcs)
{
	if (a->aa_vpi_mode != mode) {
		trace(d, "%s:(%s) VPI flags is different (%d != %d)\n", fn, d->ifd_name,
		    int(a->aa_vpi_mode), int(mode));
		a->aa_vpi_mode = mode;
		return 2;
	}
	if (a->aa_vpi_count != count) {
		trace(d, "%s:(%s) VPI count is different (%d != %d)\n", fn, d->ifd_name,
		    int(a->aa_vpi_count), int(count));
		return 1;
	}
	for (uint32_t i = 0; i < count; i++) {
		if (a->aa_vpis[i].ve_vpi != vpis[i]) {
			trace(d, "%s:(%s) VPI is different (%d != %d)\n", fn, d->ifd_name,
			    int(a->aa_vpis[i].ve_vpi), int(vpis[i]));
			return 2;
		}
		if (a->aa_vpis[i].ve_vcs != vcs[i]) {
			trace(d, "%s:(%s) VC count is different (%d != %d)\n", fn, d->ifd_name,
			    int(a->aa_vpis[i].ve_vcs), int(vcs[i]));
			return 2;
		}
	}
	trace(d, "%s:(%s) No VPI table change\n", fn, d->ifd_name);
	return 0;
}

// Reset on the PIC, then every VPI in order; the first error stops it.
int
rebuild(ifd *d, atm_pfe_area *a, uint16_t count, const uint8_t *vpis, const uint16_t *vcs)
{
	(void)if_pfe_atm_reset_vpitable(d, a);
	// The local table is already empty here, so if the PIC refuses the reset, no VPI is added and
	// the table stays empty.
	uint8_t zero[ATM_IOCTL_PAYLOAD] = {};
	int error = if_msg_atm_ioctl(d, ATM_IOCTL_RESET_VPI, zero);
	for (uint32_t i = 0; i < count && error == 0; i++)
		error = if_pfe_atm_add_vpi(d, a, vpis[i], vcs[i]);
	return error;
}

// An unchanged table returns before anything is sent. The range check runs ahead of the rebuild
// because the rebuild wipes the stored table.
int
change(ifd *d, atm_pfe_area *a, const char *fn, uint8_t mode, uint16_t count,
    const uint8_t *vpis, const uint16_t *vcs, bool range_checked)
{
	const uint8_t old_mode = a->aa_vpi_mode;
	const int diff = compare(d, a, fn, mode, count, vpis, vcs);
	if (diff == 0)
		return 0;
	if (range_checked) {
		atm_vpi_table t = {};
		t.vt_count = count;
		for (uint32_t i = 0; i < count; i++)
			t.vt_ent[i].ve_vcs = vcs[i];
		if (int e = if_pfe_atm_range_check_maxvcs(d, &t)) {
			a->aa_vpi_mode = old_mode;	// a refused table changes nothing
			return e;
		}
		ifd_change(d, 64);
	}
	const int error = rebuild(d, a, count, vpis, vcs);
	// Sent even when the rebuild failed, since the stored table has changed by then.
	if (diff == 2)
		ifd_change(d, 4096);
	return error;
}

} // namespace

// An unlisted port type is treated as DS3/E3, so the name is set on every path.
uint32_t
atm_port_max_vcs(uint16_t porttype, const char **name)
{
	switch (porttype) {
	case ATM_PT_OC3: *name = "OC3"; return 4090;
	case ATM_PT_OC12: *name = "OC12"; return 16378;
	case ATM_PT_OC48: *name = "OC48"; return 65530;
	default: *name = "DS3/E3"; return 4090;
	}
}

// Adds up the VCs of all entries, counting at most ATM_MAX_VPIS of them. On an OC3 port two VPIs
// of 2045 VCs reach 4090 and pass; one VC more gives EMLINK.
int
if_pfe_atm_range_check_maxvcs(ifd *d, const atm_vpi_table *t)
{
	uint32_t sum = 0;
	const uint32_t n = t->vt_count < ATM_MAX_VPIS ? t->vt_count : ATM_MAX_VPIS;
	for (uint32_t i = 0; i < n; i++)
		sum += t->vt_ent[i].ve_vcs;
	const char *name;
	const uint32_t limit = atm_port_max_vcs(d->ifd_type, &name);
	if (sum <= limit)
		return 0;
	kern_log(LOG_ERR, "%s: Too many VCs on this device (%d)\n", d->ifd_name, int(sum));
	kern_log(LOG_ERR, "%s: Limit is %d VCs per port for %s ATM PIC\n", d->ifd_name, int(limit),
	    name);
	return EMLINK;
}

int
if_pfe_atm_reset_vpitable(ifd *d, atm_pfe_area *a)
{
	trace(d, "if_pfe_atm_reset_vpitable: %s\n", d->ifd_name);
	for (atm_vpi_base &b : a->aa_vpi_base) {
		b.vb_base = ATM_VPI_UNSET;
		b.vb_avail = 0;
	}
	// Other than on OC12, each port starts 0x20000 further on: port 0 at 0x80080, port 1 at
	// 0xa0080.
	a->aa_next_base = d->ifd_type == ATM_PT_OC12 ? FIRST_BASE
	    : (uint32_t(d->ifd_port) << 17) + FIRST_BASE;
	a->aa_vpi_count = 0;
	memset(a->aa_vpis, 0, sizeof(a->aa_vpis));
	return 0;
}

// Gives the VPI the next free base and moves that base on by 32 for each VC. With 100 VCs, a base
// of 0x80080 moves on to 0x80d00. EADDRINUSE also covers a full table. The entry is recorded
// before the PIC is told and remains if that message fails.
int
if_pfe_atm_add_vpi(ifd *d, atm_pfe_area *a, uint8_t vpi, uint16_t vcs)
{
	atm_vpi_base &b = a->aa_vpi_base[vpi];
	if (b.vb_base != ATM_VPI_UNSET || a->aa_vpi_count >= ATM_MAX_VPIS) {
		kern_log(LOG_ERR, "if_pfe_add_vpi:(%s) VPI(%d) already allocated\n", d->ifd_name,
		    int(vpi));
		return EADDRINUSE;
	}
	trace(d, "if_pfe_add_vpi:(%s) vpi %d nvcis %d next_avail 0x%x\n", d->ifd_name, int(vpi),
	    int(vcs), unsigned(a->aa_next_base));
	a->aa_vpis[a->aa_vpi_count++] = {vpi, 0, vcs};
	b.vb_base = a->aa_next_base;
	b.vb_avail = vcs;
	a->aa_next_base += 32 * uint32_t(vcs);
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	memcpy(p, &vcs, 2);
	p[2] = vpi;
	return if_msg_atm_ioctl(d, ATM_IOCTL_CREATE_VPI, p);
}

// Folds the circuit's offset into 16 bits. With base 0x80080, VCI 32 gives 0x80480; or'ing in the
// upper half, 8, makes the id 0x0488. Bases and steps are multiples of 32, so an upper half below
// 32 lands in bits that are still zero. A base of 0 is refused like an unset one.
int
atm_get_vcid(ifd *d, uint32_t vpi, uint32_t vci, uint16_t *vcid)
{
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || vpi >= ATM_MAX_VPIS || a->aa_vpi_base[vpi].vb_base == ATM_VPI_UNSET ||
	    a->aa_vpi_base[vpi].vb_base == 0) {
		kern_log(LOG_ERR, "atm_get_vcid: maker offset not set\n");
		return -1;
	}
	uint32_t v = a->aa_vpi_base[vpi].vb_base + 32 * vci;
	v |= v >> 16;
	*vcid = uint16_t(v);
	return 0;
}

int
if_pfe_atm_ioctl(ifd *d, const atm_vpi_table_req *t, uint32_t len)
{
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || t == nullptr || len < offsetof(atm_vpi_table_req, vt_ent))
		return EINVAL;
	if (t->vt_op != 3)
		return EOPNOTSUPP;
	// Entries take 4 bytes each, so 10 bytes after the header leave room for 2. The count must fit
	// both this room and the local arrays before the loop reads any entry.
	const uint32_t room = (len - uint32_t(offsetof(atm_vpi_table_req, vt_ent))) / 4;
	if (t->vt_count > ATM_MAX_VPIS || t->vt_count > room)
		return EINVAL;
	// A second-generation device accepts only an empty table.
	if (if_pfe_atm_gen2(d) && t->vt_count != 0) {
		kern_log(LOG_ERR, "%s: (%s) Invalid atm options for corra interfacevpi cnt=%d\n",
		    "if_pfe_atm_ioctl", d->ifd_name, int(t->vt_count));
		return EINVAL;
	}
	uint8_t vpis[ATM_MAX_VPIS];
	uint16_t vcs[ATM_MAX_VPIS];
	for (uint32_t i = 0; i < t->vt_count; i++) {
		vpis[i] = t->vt_ent[i].vpi;
		vcs[i] = t->vt_ent[i].vcs;
	}
	return change(d, a, "if_pfe_atm_ioctl", t->vt_mode, t->vt_count, vpis, vcs, true);
}

// Takes the same table as the ioctl but passes false for the range check, so a total above the
// port's limit is not refused here and the ifd_change that follows that check is skipped.
int
if_pfe_atm_handle_option(ifd *d, uint16_t type, const atm_vpi_table *t)
{
	static const char fn[] = "if_pfe_atm_handle_option";
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || t == nullptr)
		return EINVAL;
	trace(d, "%s: %s.%u tlv_type = %d\n", fn, d->ifd_name, 0u, int(type));
	if (type != ATM_TLV_VPI_TABLE)
		return EOPNOTSUPP;
	if (t->vt_count > ATM_MAX_VPIS)
		return EINVAL;
	uint8_t vpis[ATM_MAX_VPIS];
	uint16_t vcs[ATM_MAX_VPIS];
	for (uint32_t i = 0; i < t->vt_count; i++) {
		vpis[i] = t->vt_ent[i].ve_vpi;
		vcs[i] = t->vt_ent[i].ve_vcs;
	}
	return change(d, a, fn, t->vt_mode, t->vt_count, vpis, vcs, false);
}

} // namespace kernel
