// SONET alarms: the PIC's assert and clear messages into each link's raw
// alarm word, the defect hierarchy that decides which alarms a link shows,
// the log lines of what changed and the report to alarm listeners.

#include "netwan/if_pfe_sonet.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Indexed by alarm bit number, so each string's position must match its SONET_ALM_ bit, and the
// three tables must keep the same order. Entry 21 is null because that bit has no name.
const char *const sonet_alarm_names[SONET_ALARM_NAMES] = {
	"LOL", "PLL", "LOF", "LOS", "SEF", "AIS-L", "AIS-P", "LOP", "BERR-SD", "BERR-SF",
	"RDI-L", "RDI-P", "REI", "UNEQ", "PMIS", "LOCAIS-V", "LOP-V", "RDI-V", "UNEQ-V",
	"MIS-V", "LOC-V", nullptr,
};
const char *const sdh_alarm_names[SONET_ALARM_NAMES] = {
	"LOL", "PLL", "LOF", "LOS", "OOF", "MS-AIS", "HP-AIS", "LOP", "BERR-SD", "BERR-SF",
	"MS-FERF", "HP-FERF", "MS-FEBE", "HP-UNEQ", "HP-PLM", "LOCTU-AIS", "TU-LOP", "TU-RDI",
	"TU-UNEQ", "TU-MIS", "TU-LOC", nullptr,
};
const char *const xge_wis_alarm_names[SONET_ALARM_NAMES] = {
	"LOL", "PLL", "LOF", "LOS", "SEF", "AIS-L", "AIS-P", "LOP", "BERR-SD", "BERR-SF",
	"RDI-L", "RDI-P", "REI", "UNEQ", "PMIS", "LCD-PAIS-V", "LOP-V", "RDI-V", "UNEQ-V",
	"MIS-V", "LOC-V", nullptr,
};

namespace {

// What an alarm message may set: REI never; a WAN-PHY port nothing above
// bit 15.
constexpr uint32_t WAN_PHY_MASK = 0xefff;
// Leaves out bits 12 and 15, so bit 15 can enter a raw word only through WAN_PHY_MASK.
constexpr uint32_t SONET_MASK = 0x3f6fff;
// Seven link numbers from byte 4, then seven 32-bit words from byte 12, so a whole entry takes 12
// + 4 * 7 = 40 bytes.
constexpr uint32_t ALARM_ENTRY_LINKS = 7;
constexpr uint32_t ALARM_ENTRY_WORDS = 12;
constexpr uint32_t NAMED_BITS = 21;	// bit 21 has no name

uint32_t
message_mask(const ifd *d)
{
	return sonet_wan_phy_port(d->ifd_type) ? WAN_PHY_MASK : SONET_MASK;
}

// The names of the bits in set, each followed by a blank.
void
name_list(const char *const *names, uint32_t set, char *out, size_t size)
{
	// strlcat needs a terminated string to append to, and callers take an empty string to mean
	// that no named bit changed.
	out[0] = '\0';
	for (uint32_t bit = 0; bit < NAMED_BITS; bit++)
		if (set & (1u << bit)) {
			strlcat(out, names[bit], size);
			strlcat(out, " ", size);
		}
}

// Applies one message's bits to one link; true when its filtered word
// changed (old_filtered keeps the word before).
bool
apply(ifd *d, sonet_link_info &l, uint32_t bits, int assert, const char *tag, int link,
    uint32_t *old_filtered)
{
	const uint32_t old = l.sl_raw_alarms;
	const uint32_t now = assert ? old | bits : old & ~bits;
	if (if_pfe_traced(d, 2)) {
		const char *what = assert ? "Assert" : "Clear";
		if (link < 0)
			kern_log(LOG_DEBUG, "%s %s: Alarm %s %s #%d:%x (%x => %x)\n", tag,
			    "if_pfe_sonet_adjust_alarms", what, d->ifd_name, int(d->ifd_index),
			    unsigned(bits), unsigned(old), unsigned(now));
		else
			kern_log(LOG_DEBUG, "%s %s link %d: Alarm %s %s #%d:%x (%x => %x)\n", tag,
			    "if_pfe_agg_ports_sonet_adjust_alarms", link, what, d->ifd_name,
			    int(d->ifd_index), unsigned(bits), unsigned(old), unsigned(now));
	}
	// The raw word keeps alarms that the hierarchy hides, so they can surface once the alarm
	// masking them clears.
	l.sl_raw_alarms = now;
	*old_filtered = l.sl_alarms;
	if_pfe_sonet_filter_alarms(now, &l.sl_alarms);
	return l.sl_alarms != *old_filtered;
}

} // namespace

bool
sonet_wan_phy_port(uint16_t t)
{
	return t == 86 || t == 89 || t == 90 || t == 99 || t == 101;
}

// Works from the top down: a higher defect hides those it would cause below it, while PLL always
// passes. With LOS and AIS-L raised, raw 0x28 gives 0x08; when LOS clears, raw 0x20 gives 0x20, so
// a clear message can make AIS-L appear. SEF is in no branch and stays in the raw word.
void
if_pfe_sonet_filter_alarms(uint32_t raw, uint32_t *filtered)
{
	uint32_t pass = SONET_ALM_PLL;
	if (raw & (SONET_ALM_LOL | SONET_ALM_LOS)) {
		pass |= SONET_ALM_LOL | SONET_ALM_LOS;
	} else if (raw & SONET_ALM_LOF) {
		pass |= SONET_ALM_LOF;
	} else if (raw & SONET_ALM_AIS_L) {
		pass |= SONET_ALM_AIS_L;
	} else {
		// From here the line is good, so its error-rate and RDI-L bits show even when a path alarm
		// hides the rest.
		pass |= SONET_ALM_BERR_SD | SONET_ALM_BERR_SF | SONET_ALM_RDI_L;
		if (raw & SONET_ALM_AIS_P) {
			pass |= SONET_ALM_AIS_P;
		} else if (raw & SONET_ALM_LOP) {
			pass |= SONET_ALM_LOP;
		} else {
			pass |= SONET_ALM_UNEQ | SONET_ALM_PMIS | SONET_ALM_15 | SONET_ALM_RDI_P;
			if (raw & SONET_ALM_LOP_V) {
				pass |= SONET_ALM_LOP_V;
			} else if (raw & SONET_ALM_RDI_V) {
				pass |= SONET_ALM_RDI_V;
			} else {
				pass |= SONET_ALM_MIS_V | SONET_ALM_LOC_V | SONET_ALM_21;
				// UNEQ-V is also hidden while RDI-P is raised, although RDI-P itself shows.
				if (!(raw & SONET_ALM_RDI_P))
					pass |= SONET_ALM_UNEQ_V;
			}
		}
	}
	*filtered = raw & pass;
}

void
if_pfe_sonet_log_alarms(const ifd *d, const sonet_info *info, uint32_t old_alarms,
    uint32_t new_alarms, uint32_t link)
{
	// sl_state starts at byte 8 of the link record, hence the subtraction. A null info or a link
	// out of range is logged as SDH.
	const bool sonet = link < SONET_MAX_LINKS && info != nullptr &&
	    info->si_link[link].sl_state[SONET_LINK_FRAMING - 8] != 0;
	const char *const *names = sonet_wan_phy_port(d->ifd_type) ? xge_wis_alarm_names
	    : sonet ? sonet_alarm_names : sdh_alarm_names;
	const char *media = sonet ? "SONET" : "SDH";
	char list[256];
	// Bits newly set, then below bits newly gone: old 0x08 and new 0x20 log AIS-L as asserting and
	// LOS as clearing. A change of bit 21 alone logs nothing.
	name_list(names, new_alarms & ~old_alarms, list, sizeof(list));
	if (list[0] != '\0')
		kern_log(LOG_WARNING, "%s link %d: Asserting %s alarm(s) %s\n", d->ifd_name,
		    int(link), media, list);
	name_list(names, old_alarms & ~new_alarms, list, sizeof(list));
	if (list[0] != '\0')
		kern_log(LOG_WARNING, "%s link %d: Clearing %s alarm(s) %s\n", d->ifd_name,
		    int(link), media, list);
}

void
if_pfe_sonet_adjust_alarms(ifd *d, sonet_info *info, uint32_t bits, int assert,
    const char *tag)
{
	if (d == nullptr || info == nullptr)
		return;
	sonet_link_info &l = info->si_link[0];
	uint32_t old;
	// A change the hierarchy hides is stored in the raw word but neither logged nor reported.
	if (!apply(d, l, bits & message_mask(d), assert, tag, -1, &old))
		return;
	if_pfe_sonet_log_alarms(d, info, old, l.sl_alarms, 0);
	ifdalarm_change(d, IFD_ALARM_SONET, l.sl_alarms, old ^ l.sl_alarms);
}

void
if_pfe_agg_ports_sonet_adjust_alarms(ifd *d, sonet_info *info, const uint8_t *payload,
    uint32_t len, int assert, const char *tag)
{
	if (d == nullptr || info == nullptr || payload == nullptr ||
	    len < ALARM_ENTRY_WORDS + 4 * ALARM_ENTRY_LINKS)
		return;
	// Unions of the links' filtered words before and after, since listeners get one word for the
	// whole device.
	uint32_t old_all = 0, new_all = 0;
	const uint32_t links = info->si_links < SONET_MAX_LINKS ? info->si_links : SONET_MAX_LINKS;
	for (uint32_t i = 0; i < links; i++) {
		sonet_link_info &l = info->si_link[i];
		// A link the message doesn't name keeps zero bits, which leaves its raw word alone, yet it
		// must still pass through apply to count in both unions.
		uint32_t bits = 0;
		for (uint32_t e = 0; e < ALARM_ENTRY_LINKS; e++)
			if (payload[4 + e] == i) {
				// The first slot naming the link wins: slot 2 has its number at byte 6 and its
				// word at bytes 20-23. Copying avoids an unaligned read.
				memcpy(&bits, payload + ALARM_ENTRY_WORDS + 4 * e, sizeof(bits));
				break;
			}
		uint32_t old;
		if (apply(d, l, bits & SONET_MASK, assert, tag, int(i), &old))
			if_pfe_sonet_log_alarms(d, info, old, l.sl_alarms, i);
		old_all |= old;
		new_all |= l.sl_alarms;
	}
	// If link 0 already shows LOS and link 1 gains it, the link's log line appears but the union
	// stays 0x08 and nothing is reported.
	if (old_all != new_all)
		ifdalarm_change(d, IFD_ALARM_SONET, new_all, new_all ^ old_all);
}

} // namespace kernel
