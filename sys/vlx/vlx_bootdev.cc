// Boot devices over the board's storage: the names of the current table,
// the boot list and next-boot pointer as machdep nodes, boot success, and
// the device the kernel booted from.

#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const vlhost_bootdev *vlhost_bootdevs = vlhost_std_bootdevs;
char currbootdev[64];
int32_t currbootdev_num = -1;
int32_t vlx_re_bootsuccess;
int32_t vlx_switchover_on_failure;

namespace {

int32_t bootsuccess_value;	// the board's last answer, machdep.bootsuccess

void
strip_trailing_blanks(char *s, size_t from)
{
	for (size_t i = from + 1; i-- > 0 && (s[i] == ' ' || s[i] == '\0');)
		s[i] = '\0';
}

} // namespace

int
vlhost_num_bootdevs()
{
	int n = 0;
	while (vlhost_bootdevs[n].name != nullptr)
		n++;
	return n;
}

const char *
vlhost_bootnum_to_str(uint32_t index)
{
	for (const vlhost_bootdev *b = vlhost_bootdevs; b->name != nullptr; b++)
		if (b->index == index)
			return b->name;
	return "unknown";
}

const char *
vlhost_bootmask_to_str(uint32_t mask)
{
	static char buf[128];
	buf[0] = '\0';
	for (const vlhost_bootdev *b = vlhost_bootdevs; b->name != nullptr; b++) {
		if ((b->mask & mask) == 0)
			continue;
		if (buf[0] != '\0')
			strlcat(buf, ",", sizeof(buf));
		strlcat(buf, b->name, sizeof(buf));
	}
	return buf;
}

const vlhost_bootdev *
vlhost_bootname_to_ent(const char *name, int len)
{
	size_t n = len < 0 ? strlen(name) : size_t(len);
	for (const vlhost_bootdev *b = vlhost_bootdevs; b->name != nullptr; b++)
		if (strlen(b->name) == n && strncmp(b->name, name, n) == 0)
			return b;
	return nullptr;
}

uint32_t
vlhost_bootstr_to_mask(const char *text)
{
	uint32_t mask = 0;
	const char *p = text;
	for (;;) {
		const char *comma = strchr(p, ',');
		int len = comma != nullptr ? int(comma - p) : int(strlen(p));
		if (const vlhost_bootdev *b = vlhost_bootname_to_ent(p, len))
			mask |= b->mask;
		if (comma == nullptr)
			break;
		p = comma + 1;
	}
	return mask & 0xff;
}

void
vlx_set_bootdevs(int mask)
{
	mask &= 0xff;
	if (mask == 0 && this_re != nullptr)
		mask = this_re->def_bootdevs;
	if (mask == 0 || this_re == nullptr || vlx_re_type > 30) {
		kern_log(LOG_WARNING, "%s: bootdevs mask is 0, CMOS boot device mask not updated",
		    "vlx_set_bootdevs");
		return;
	}
	this_re->set_bootdevs(mask);
}

void
vlhost_set_nextboot(char *text, size_t size)
{
	if (size == 0 || this_re == nullptr)
		return;
	text[size - 1] = '\0';
	strip_trailing_blanks(text, strlen(text) > 0 ? strlen(text) - 1 : 0);
	const vlhost_bootdev *b = vlhost_bootname_to_ent(text, -1);
	if (b == nullptr)
		b = vlhost_bootname_to_ent("compact-flash", -1);
	this_re->set_nextboot(b != nullptr ? int(b->index) : 2);
}

int
vlhost_get_router_model()
{
	uint8_t b[116];
	if (vlx_chassis_eeprom_read(b, 0, sizeof(b)) != 0)
		return -1;
	return (b[4] << 8) | b[5];
}

void
vlhost_determine_currbootdev(int)
{
	if (this_re == nullptr)
		return;
	int mask = 0;
	int ptr = this_re->determine_currbootdev(&mask);
	if (ptr == 255)
		return;
	if (this_re->sevrin_bootdevs != nullptr && vlhost_get_router_model() == 1282)
		vlhost_bootdevs = this_re->sevrin_bootdevs;
	int n = vlhost_num_bootdevs();
	int i = 0;
	while (i < n && vlhost_bootdevs[i].index != uint32_t(ptr))
		i++;
	// The device booted is the enabled one before the pointer, counted
	// cyclically in table order.
	int b = i;
	for (int k = i - 1;; k--) {
		if (k < 0)
			k = n;	// wrap to the last row (the terminator's slot)
		if (k == i)
			break;
		if (k < n && (vlhost_bootdevs[k].mask & uint32_t(mask)) != 0) {
			b = k;
			break;
		}
	}
	if (b >= n)
		snprintf(currbootdev, sizeof(currbootdev), "invalid-dev-%d", ptr);
	else
		strlcpy(currbootdev, vlhost_bootdevs[b].name, sizeof(currbootdev));
	currbootdev_num = b;
}

namespace {

int
sysctl_bootdevs(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (this_re == nullptr)
		return 0;
	uint32_t mask = uint32_t(this_re->get_bootdevs());
	if (mask == 0)
		return 0;
	char buf[128];
	strlcpy(buf, vlhost_bootmask_to_str(mask), sizeof(buf));
	int error = sysctl_handle_string(oidp, buf, sizeof(buf), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	buf[127] = '\0';
	strip_trailing_blanks(buf, 126);
	vlx_set_bootdevs(int(vlhost_bootstr_to_mask(buf)));
	return 0;
}

int
sysctl_nextbootdev(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (this_re == nullptr)
		return 0;
	int ptr = this_re->get_nextboot();
	if (ptr == 255)
		return 0;
	char buf[64];
	strlcpy(buf, vlhost_bootnum_to_str(uint32_t(ptr)), sizeof(buf));
	int error = sysctl_handle_string(oidp, buf, sizeof(buf), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	vlhost_set_nextboot(buf, sizeof(buf));
	return 0;
}

int
sysctl_bootsuccess(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = bootsuccess_value;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (this_re == nullptr)
		return 0;
	vlx_re_bootsuccess = 1;
	bootsuccess_value = this_re->set_boot_success(v);
	return 0;
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, bootdevs, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_bootdevs, "A", "");
SYSCTL_PROC(_machdep, OID_AUTO, nextbootdev, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_nextbootdev, "A", "");
SYSCTL_PROC(_machdep, OID_AUTO, bootsuccess, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_bootsuccess, "I", "");
SYSCTL_STRING(_machdep, OID_AUTO, currbootdev, CTLFLAG_RD, currbootdev, sizeof(currbootdev), "");

} // namespace kernel
