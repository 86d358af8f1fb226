// DSL line alarms: the PIC's assert and clear messages into the line
// record's alarm word, the names of what changed and the report to alarm
// listeners. There is no defect hierarchy.

#include "netwan/atmpfe/if_pfe_dsl.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const char *const dsl_alarm_names[14] = {
	"LOM", "LOCDI", "LOCDNI", "LOP", "LOF", "LOS", "FAR_XCARE1", "FAR_XCARE2", "FAR_LOM",
	"FAR_LOCDI", "FAR_LOCDNI", "FAR_LOP", "FAR_LOF", "FAR_LOS",
};
const char *const shdsl_alarm_names_2wire[2] = {"LOSD", "LOSW"};
const char *const shdsl_alarm_names_4wire[4] = {
	"LINE0-LOSD", "LINE0-LOSW", "LINE1_LOSD ", "LINE1_LOSW",
};

namespace {

// Which bits of a line carry names, and the names from the first.
struct line_kind {
	const char *media;
	const char *const *names;
	uint32_t first, last;
	uint32_t mask;
	uint8_t alarm_kind;
};

line_kind
adsl()
{
	return {"DSL", dsl_alarm_names, 2, 15, DSL_ALARM_MASK, IFD_ALARM_ADSL};
}

line_kind
shdsl(const ifd *d)
{
	if (d->ifd_type == ATM_PT_SHDSL2)
		return {"SHDSL", shdsl_alarm_names_2wire, 0, 1, SHDSL_ALARM_MASK, IFD_ALARM_SHDSL};
	return {"SHDSL", shdsl_alarm_names_4wire, 0, 3, SHDSL_ALARM_MASK, IFD_ALARM_SHDSL};
}

void
log_alarms(const ifd *d, const line_kind &k, uint32_t old_alarms, uint32_t new_alarms)
{
	const struct {
		uint32_t set;
		const char *what;
	} lines[] = {{new_alarms & ~old_alarms, "Asserting"}, {old_alarms & ~new_alarms, "Clearing"}};
	for (const auto &ln : lines) {
		char list[192];
		list[0] = '\0';
		for (uint32_t bit = k.first; bit <= k.last; bit++)
			if (ln.set & (1u << bit)) {
				strlcat(list, k.names[bit - k.first], sizeof(list));
				strlcat(list, " ", sizeof(list));
			}
		if (list[0] != '\0')
			kern_log(LOG_WARNING, "%s: %s %s alarm(s) %s\n", d->ifd_name, ln.what, k.media,
			    list);
	}
}

void
adjust(ifd *d, const line_kind &k, uint32_t *word, uint32_t bits, int assert, const char *tag)
{
	bits &= k.mask;
	const uint32_t old = *word;
	const uint32_t now = assert ? old | bits : old & ~bits;
	if (if_pfe_atm_traced(d, ATM_TR_DEV))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", tag,
		    assert ? "Assert" : "Clear", d->ifd_name, int(d->ifd_index), unsigned(bits),
		    unsigned(old), unsigned(now));
	*word = now;
	if (now == old)
		return;
	log_alarms(d, k, old, now);
	ifdalarm_change(d, k.alarm_kind, now, old ^ now);
}

} // namespace

void
if_pfe_dsl_log_alarms(const ifd *d, uint32_t old_alarms, uint32_t new_alarms)
{
	log_alarms(d, adsl(), old_alarms, new_alarms);
}

void
if_pfe_shdsl_log_alarms(const ifd *d, uint32_t old_alarms, uint32_t new_alarms)
{
	log_alarms(d, shdsl(d), old_alarms, new_alarms);
}

void
if_pfe_dsl_adjust_alarms(ifd *d, dsl_info *info, uint32_t bits, int assert, const char *tag)
{
	if (d != nullptr && info != nullptr)
		adjust(d, adsl(), &info->di_alarms, bits, assert, tag);
}

void
if_pfe_shdsl_adjust_alarms(ifd *d, shdsl_info *info, uint32_t bits, int assert,
    const char *tag)
{
	if (d != nullptr && info != nullptr)
		adjust(d, shdsl(d), &info->si_alarms, bits, assert, tag);
}

} // namespace kernel
