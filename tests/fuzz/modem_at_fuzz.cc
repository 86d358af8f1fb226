// Fuzz target for the modem's result-line matcher: the first byte is the
// expectation byte, the second the call state and dial list (bits 0-1 the
// state, bits 2-5 the dial-string count), then chunks of the modem's
// answers, each led by its length. The identification, failure text and
// dial string must stay NUL-terminated within their fields, the call
// state one of the three, and every command written one of the engine's.

#include "fuzz_once.h"
#include <cstdlib>
#include <cstring>

#include "modem_world.h"
#include "netwan/dialer/dialer.h"
#include "sys/malloc.h"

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
terminated(const char *field, size_t size)
{
	return memchr(field, 0, size) != nullptr;
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	modem_ifd *md = modem_of(dev);
	clear_existing_dial_strings(dev);
	memset(&md->md_status, 0, sizeof md->md_status);
	md->md_expect = data[0];
	md->md_status.call_state = uint32_t(data[1] & 3) % 3;
	const uint8_t count = uint8_t((data[1] >> 2) & 0xf) % (MODEM_MAX_DIAL_STRINGS + 1);
	for (uint8_t i = 0; i < count; i++) {
		auto *s = static_cast<char *>(malloc(8, M_DIALERFLTLIST, M_NOWAIT));
		memcpy(s, "5551234", 8);
		md->md_config.dial_strings[i] = s;
	}
	md->md_config.dial_count = count;
	md->md_config.next_dial = count;
	written.clear();
	for (size_t at = 2; at < size;) {
		const uint8_t n = uint8_t(size - at - 1 < data[at] ? size - at - 1 : data[at]);
		(void)modem_expect_response(dev, data + at + 1, n);
		at += 1 + size_t(n);
		const modem_status &st = md->md_status;
		if (!terminated(st.modem_id, sizeof st.modem_id) || strlen(st.modem_id) > 99 ||
		    !terminated(st.last_failure, sizeof st.last_failure) ||
		    !terminated(st.dial_string, sizeof st.dial_string) || st.call_state > 2 ||
		    md->md_config.next_dial > md->md_config.dial_count)
			abort();
	}
	// Only the engine's own commands go out: each starts "AT" or "+++".
	for (size_t at = 0; at < written.size();) {
		if (written.compare(at, 2, "AT") != 0 && written.compare(at, 3, "+++") != 0)
			abort();
		const size_t nl = written.find('\n', at);
		if (nl == std::string::npos)
			abort();
		at = nl + 1;
	}
}
