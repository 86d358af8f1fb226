// The STP indexes' settings: the debug switch, the state toggle of the
// debug tree and the base MAC address.

#include "net/if_stp.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Publishes the STP settings as sysctls and parses the MAC address text one of them takes. Both
// handlers let the sysctl library move the value, return early on an error or a plain read, and
// act only on a write. The base address is held twice in stp_system_vars, as text to read back and
// as six bytes.
stp_system_vars_t stp_system_vars;

namespace {

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int
sysctl_stp_toggle_state(sysctl_oid *, void *, int, sysctl_req *req)
{
	int index = 0;
	int error = sysctl_handle_int(nullptr, &index, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// Tested while still an int, since the cast below would turn 65536 into 0.
	if (index < 0 || index > STP_MAX_INDEX)
		return EINVAL;
	return stp_toggle_state(uint16_t(index));
}

int
sysctl_stp_base_mac_address(sysctl_oid *, void *, int, sysctl_req *req)
{
	char text[sizeof(stp_system_vars.base_mac_text)];
	memcpy(text, stp_system_vars.base_mac_text, sizeof(text));
	int error = sysctl_handle_string(nullptr, text, sizeof(text), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	text[sizeof(text) - 1] = '\0';
	memcpy(stp_system_vars.base_mac_text, text, sizeof(text));
	// ether_aton stores bytes as it goes and can fail halfway, so it fills a local; base_mac
	// changes only after a full parse.
	uint8_t mac[6];
	if (ether_aton(text, mac))
		memcpy(stp_system_vars.base_mac, mac, sizeof(mac));
	else
		kern_log(LOG_ERR, "%s Invalid STP base mac address %s", "sysctl_stp_base_mac_address",
		    text);
	return 0;
}

} // namespace

// Takes six groups of one or two hex digits with colons between. "1b" gives 1 * 16 + 11 = 27; a
// third digit fails the colon test, and anything after the sixth group fails the final one.
bool
ether_aton(const char *text, uint8_t out[6])
{
	const char *p = text;
	for (int i = 0; i < 6; i++) {
		int v = 0, digits = 0;
		for (int d; digits < 2 && (d = hex_digit(*p)) >= 0; p++, digits++)
			v = v * 16 + d;
		if (digits == 0)
			return false;
		out[i] = uint8_t(v);
		if (i < 5 && *p++ != ':')
			return false;
	}
	return *p == '\0';
}

SYSCTL_DECL(_net_link_ether);
SYSCTL_INT(_net_link_ether, OID_AUTO, stp_kernel_debug, CTLFLAG_RW, &stp_kernel_debug, 0,
    "Debug logging of the STP indexes");
SYSCTL_PROC(_net_link_ether, OID_AUTO, stp_base_mac_address, CTLTYPE_STRING | CTLFLAG_RW,
    nullptr, 0, sysctl_stp_base_mac_address, "A", "Base MAC address of the spanning tree");
SYSCTL_NODE(_debug, OID_AUTO, stp, CTLFLAG_RW, nullptr, "STP indexes");
SYSCTL_PROC(_debug_stp, OID_AUTO, toggle_state, CTLTYPE_INT | CTLFLAG_WR, nullptr, 0,
    sysctl_stp_toggle_state, "I", "Toggle forwarding/discarding state for an stp index");

} // namespace kernel
