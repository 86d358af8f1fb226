// Fuzz target for the modem daemon's commands (the payload of an opaque
// message of subtype 7), as the routing socket hands them to the modem
// driver: the input is the payload, its device index replaced by the
// modem's unless the first byte's low bit is set. Whatever the command,
// the stored dial strings hold dial characters only, a refused command
// leaves them as they were, and the dial that follows writes one ATDT
// line of the next (none for an empty one) and nothing else.

#include "fuzz_once.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modem_world.h"
#include "netwan/dialer/dialer.h"

using namespace kernel;
using namespace modemworld;

namespace {

ifd *dev;

void
build()
{
	dev = make_enabled();
}

bool
dial_chars(const char *s)
{
	for (; *s != 0; s++)
		if ((*s < '0' || *s > '9') && strchr("*#,WPT!@- ", *s) == nullptr)
			return false;
	return true;
}

std::vector<std::string>
stored(const modem_config &c)
{
	std::vector<std::string> v;
	for (uint32_t i = 0; i < c.dial_count; i++) {
		const char *s = c.dial_strings[i];
		if (s == nullptr || strlen(s) > MODEM_DIAL_STRING_MAX || !dial_chars(s))
			abort();
		v.emplace_back(s);
	}
	return v;
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	modem_ifd *md = modem_of(dev);
	modem_config &c = md->md_config;
	const std::vector<std::string> before = stored(c);
	std::vector<uint8_t> msg(data + 1, data + size);
	if ((data[0] & 1) == 0 && msg.size() >= 2) {
		const uint16_t idx = dev->ifd_index;
		memcpy(msg.data(), &idx, 2);
	}
	const int e = modem_rts_async_opaque_handler(msg.data(), uint32_t(msg.size()));
	const std::vector<std::string> after = stored(c);
	if (e != 0 && after != before)
		abort();	// a refused command changed the list
	if (c.next_dial > c.dial_count)
		abort();
	// The next dial: one command line, ATDT and the string.
	written.clear();
	md->md_status.call_state = MODEM_CALL_IDLE;
	md->md_redial_wait = 0;
	c.dialer.call_direction = MODEM_DIR_DIALOUT;
	const uint8_t next = c.next_dial;
	modem_process_dialout(dev);
	if (next != 0 && next <= c.dial_count && c.dial_count != 0) {
		// An empty string is skipped.
		const std::string &s = after[next - 1];
		const std::string want = s.empty() ? "" : "ATDT" + s + "\n";
		if (written != want)
			abort();
	} else if (written.find('\n') != written.rfind('\n')) {
		abort();
	}
	c.dialer.call_direction = MODEM_DIR_NONE;
}
