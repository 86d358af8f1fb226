// RED profiles of second-generation ATM ports: kept on the device for its
// information and each flagged one sent to the PIC as an ioctl.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The reduced models take only half the profiles.
uint32_t
id_limit(const ifd *d)
{
	// Ids count from 0, so a limit of 16 accepts 0 to 15.
	return d->ifd_pictype == 552 || d->ifd_pictype == 554 ? 16 : 32;
}

// Queues one profile on the device's ifstate. rp_qlen stays in host order at offset 2; the
// red_profile layout converts it when the record is sent.
int
send_profile(ifd *d, const atm_red_profile &p)
{
	if_pfe_atm_trace(d, ATM_TR_IPC, "%s: id %d qlen %d lo %d hi %d max lo %d max hi %d\n",
	    d->ifd_name, int(p.rp_id), int(p.rp_qlen), int(p.rp_low), int(p.rp_high),
	    int(p.rp_maxlow), int(p.rp_maxhigh));
	uint8_t b[ATM_IOCTL_PAYLOAD] = {};
	b[0] = p.rp_id;
	memcpy(b + 2, &p.rp_qlen, 2);
	b[4] = p.rp_low;
	b[5] = p.rp_high;
	b[6] = p.rp_maxlow;
	b[7] = p.rp_maxhigh;
	return if_msg_atm_ioctl(d, ATM_IOCTL_CORRA_RED_PROFILE, b);
}

} // namespace

int
if_pfe_atm_lrp(ifd *d, const uint8_t *table, uint32_t len)
{
	static const char fn[] = "if_pfe_atm_lrp";
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || table == nullptr || len < 2)
		return EINVAL;
	auto *dev = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d));
	if (dev->ad_gen == 0) {
		kern_log(LOG_ERR, "%s: (%s) CORRA_SET_RED_PROFILE is for corra only\n", fn,
		    d->ifd_name);
		return EINVAL;
	}
	uint16_t count;
	memcpy(&count, table, 2);
	if (count > ATM_RED_MAX) {
		kern_log(LOG_ERR, "%s: (%s) CORRA_LRP count %d exceeds max %d\n", fn, d->ifd_name,
		    int(count), int(ATM_RED_MAX));
		return EINVAL;
	}
	// Keeps the loop's reads inside table: entry i starts at 2 + 8 * i, so entry 3 starts at byte
	// 26.
	if (len < atm_red_table_len(count))
		return EINVAL;
	// The stored table was sized for its first count, so a larger one would overrun it in the loop
	// below. Any different count is refused until if_pfe_atm_free_red drops the table.
	if (dev->ad_red != nullptr && dev->ad_red->rt_count != count) {
		kern_log(LOG_ERR, "%s: (%s) CORRA_LRP count %d mismatch %d\n", fn, d->ifd_name,
		    int(count), int(dev->ad_red->rt_count));
		return EINVAL;
	}
	if (dev->ad_red == nullptr) {
		dev->ad_red = static_cast<atm_red_table *>(
		    malloc(atm_red_table_len(count), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (dev->ad_red == nullptr) {
			if_pfe_atm_trace(d, ATM_TR_DEV, "CORRA_LRP: out of memory\n");
			return ENOMEM;
		}
		memcpy(dev->ad_red, table, atm_red_table_len(count));
	}
	for (uint32_t i = 0; i < count; i++) {
		atm_red_profile p;
		// Copied out because an entry at 2 + 8 * i need not be aligned.
		memcpy(&p, table + 2 + 8 * i, sizeof(p));
		// Profiles without the flag are stored but not sent, and their ids are not checked.
		if (p.rp_flags & 1) {
			if (p.rp_id >= id_limit(d)) {
				kern_log(LOG_ERR, "%s: (%s) CORRA_LRP count exceeds max %d\n", fn,
				    d->ifd_name, int(id_limit(d)));
				return EINVAL;
			}
			if (int e = send_profile(d, p))
				return e;
		}
		// Stored after the send, so when a later table fails at entry i the device keeps its
		// earlier profiles from i on.
		dev->ad_red->rt_prof[i] = p;
	}
	return 0;
}

void
if_pfe_atm_free_red(ifd *d)
{
	if (if_pfe_atm_area(d) == nullptr)
		return;
	auto *dev = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d));
	if (dev->ad_red != nullptr)
		free(dev->ad_red, M_DEVBUF);
	// Lets a repeated call do nothing and the next table allocate afresh, with a count of its own.
	dev->ad_red = nullptr;
}

} // namespace kernel
