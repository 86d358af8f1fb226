// The modem's command engine: the init string, the identification, the
// modem's result lines matched against what the last command expects, and
// the raw command and reset that operators send.

#include "netwan/modem/modem.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr const char MODEM_DEFAULT_INIT[] = "AT S7=45 S0=0 V1 X4 &C1 E0 Q0 &Q8 %C0\n";
constexpr const char MODEM_INIT_SUFFIX[] = " S2=43S3=13S4=10E0V1\n";
constexpr const char MODEM_CMD_ID[] = "ATI3\n";
constexpr const char MODEM_CMD_RESET_TEXT[] = "+++ATH&W1Z0\n";
constexpr uint32_t MODEM_ID_MAX = 99;

// One received chunk read as lines that end in CR LF.
struct response_lines {
	char buf[256];
	uint32_t len;
	uint32_t pos = 0;

	response_lines(const uint8_t *bytes, uint8_t count) : len(count)
	{
		memcpy(buf, bytes, count);
		buf[count] = 0;
	}
	// Past the next CR LF; false (the position kept) when there is none.
	bool skip()
	{
		for (uint32_t i = pos; i + 1 < len; i++)
			if (buf[i] == '\r' && buf[i + 1] == '\n') {
				pos = i + 2;
				return true;
			}
		return false;
	}
	bool starts(const char *word) const
	{
		const size_t n = strlen(word);
		return len - pos >= n && memcmp(buf + pos, word, n) == 0;
	}
	// The line at the position up to its CR (or the chunk's end).
	uint32_t line_len() const
	{
		uint32_t i = pos;
		while (i < len && buf[i] != '\r' && buf[i] != '\n')
			i++;
		return i - pos;
	}
	bool ends_crlf() const { return len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n'; }
	// The decimal number after a word at the position (0 when none).
	uint32_t number_after(const char *word) const
	{
		uint32_t i = pos + uint32_t(strlen(word));
		while (i < len && buf[i] == ' ')
			i++;
		uint32_t v = 0;
		while (i < len && buf[i] >= '0' && buf[i] <= '9' && v < 100000000)
			v = v * 10 + uint32_t(buf[i++] - '0');
		return v;
	}
};

void
default_timer_arm(callout *c, int seconds, void (*fn)(void *), void *arg)
{
	(void)callout_reset(c, seconds * hz, fn, arg);
}

void
default_timer_stop(callout *c)
{
	(void)callout_stop(c);
}

int
write_text(ifd *d, const char *text)
{
	return modem_write_locked(d, reinterpret_cast<const uint8_t *>(text), uint32_t(strlen(text)));
}

void
call_up(modem_ifd *md, const response_lines &r, uint8_t direction)
{
	md->md_status.connect_speed = r.number_after("CONNECT");
	md->md_status.call_direction = direction;
	modem_call_direction = direction;
	md->md_status.call_start = uint32_t(time_second);
	md->md_status.call_state = MODEM_CALL_CONNECTED;
}

bool
nothing_else(const modem_ifd *md)
{
	return md->md_expect == 0;
}

} // namespace

void (*modem_timer_arm)(callout *c, int seconds, void (*fn)(void *), void *arg) =
    default_timer_arm;
void (*modem_timer_stop)(callout *c) = default_timer_stop;

int
modem_write_locked(ifd *d, const uint8_t *bytes, uint32_t len)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr || md->md_methods == nullptr || md->md_methods->write == nullptr)
		return ENXIO;
	// A command is short; a transport that takes part of it is given the
	// rest until it takes nothing.
	while (len != 0) {
		uint16_t took = 0;
		const uint16_t n = len > 0xffff ? 0xffff : uint16_t(len);
		if (int e = md->md_methods->write(d, bytes, n, &took))
			return e;
		if (took == 0 || took > n)
			return EIO;
		bytes += took;
		len -= took;
	}
	return 0;
}

uint32_t
modem_stripoff_command_str(const char *text, uint32_t *start)
{
	uint32_t i = *start;
	while (text[i] == ' ')
		i++;
	if (text[i] == 'A' && text[i + 1] == 'T')
		i += 2;
	uint32_t end = i + uint32_t(strlen(text + i));
	while (end > i && text[end - 1] == ' ')
		end--;
	if (end > i && text[end - 1] == '\n')
		end--;
	*start = i;
	return end - i;
}

int
modem_update_parm(ifd *d, modem_config *cfg, int kind)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr || cfg == nullptr)
		return EINVAL;
	modem_status &st = md->md_status;
	if (kind == MODEM_PARM_USE_MODE) {
		if (cfg->use_mode != 0) {
			if (st.call_state == MODEM_CALL_IDLE)
				modem_use_mode = cfg->use_mode;
			else
				pending_modem_use_mode = cfg->use_mode;
		}
		return 0;
	}
	if (kind != MODEM_PARM_INIT_STRING)
		return 0;
	const char *init = cfg->init_string[0] != 0 ? cfg->init_string : MODEM_DEFAULT_INIT;
	if (strncmp(init, st.last_init, sizeof st.last_init) == 0)
		return 0;
	mtx_guard g(&md->md_mtx);
	if (st.call_state != MODEM_CALL_IDLE) {
		kern_log(LOG_INFO, "ifd (%s): modem call is up or dial-out is in progress. Modem "
		    "configs will be applied when the call is disconnected (or modem is reset)\n",
		    d->ifd_name);
		return 0;
	}
	if (d->ifd_ifflags & MODEM_IFF_DISABLED) {
		kern_log(LOG_INFO, "ifd (%s): modem interface is disabled. Configs will be applied "
		    "when the interface is enabled", d->ifd_name);
		return 0;
	}
	strlcpy(st.last_init, init, sizeof st.last_init);
	uint32_t start = 0;
	const uint32_t n = modem_stripoff_command_str(init, &start);
	if (n == 0 || (n == 1 && (init[start] == '\n' || init[start] == ' ')))
		return 0;
	char cmd[2 + sizeof st.last_init + sizeof MODEM_INIT_SUFFIX];
	memcpy(cmd, "AT", 2);
	memcpy(cmd + 2, init + start, n);
	memcpy(cmd + 2 + n, MODEM_INIT_SUFFIX, sizeof MODEM_INIT_SUFFIX);
	md->md_expect |= MODEM_EXPECT_INIT;
	return write_text(d, cmd);
}

int
modem_expect_response(ifd *d, const uint8_t *bytes, uint8_t count)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr || bytes == nullptr)
		return EINVAL;
	modem_status &st = md->md_status;
	response_lines r(bytes, count);

	if (md->md_expect & MODEM_ECHO) {
		// The modem's answer to an operator's command, as it came.
		kern_log(LOG_DEBUG, "%.*s", int(r.len), r.buf);
		if (r.ends_crlf())
			md->md_expect &= uint8_t(~MODEM_ECHO);
		if ((md->md_expect & ~MODEM_ECHO) == 0)
			return 0;
	}

	if (md->md_expect & MODEM_EXPECT_ID) {
		// The identification may come over several chunks: every line
		// before the final result adds to it.
		for (;;) {
			const uint32_t at = r.pos;
			if (!r.skip()) {
				r.pos = at;
				break;
			}
			const uint32_t n = r.pos - 2 - at;
			if (n == 0)
				continue;
			r.pos = at;
			if (r.starts("OK")) {
				md->md_expect &= uint8_t(~MODEM_EXPECT_ID);
				(void)r.skip();
				break;
			}
			if (r.starts("ERROR")) {
				md->md_expect &= uint8_t(~MODEM_EXPECT_ID);
				st.modem_id[0] = 0;
				(void)r.skip();
				break;
			}
			const uint32_t have = uint32_t(strlen(st.modem_id));
			const uint32_t add = have + n > MODEM_ID_MAX ? MODEM_ID_MAX - have : n;
			memcpy(st.modem_id + have, r.buf + at, add);
			st.modem_id[have + add] = 0;
			(void)r.skip();
		}
		if (nothing_else(md))
			return 0;
	}

	if (md->md_expect & (MODEM_EXPECT_INIT | MODEM_EXPECT_RESET)) {
		if (!r.skip())
			return EINVAL;
		st.init_result = MODEM_INIT_NONE;
		if (r.starts("OK")) {
			st.init_result = MODEM_INIT_OK;
			if (md->md_expect & MODEM_EXPECT_RESET) {
				md->md_expect &= uint8_t(~MODEM_EXPECT_RESET);
				st.last_init[0] = 0;
				(void)modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING);
				if (md->md_expect == MODEM_EXPECT_INIT)
					return 0;
			} else {
				md->md_expect &= uint8_t(~MODEM_EXPECT_INIT);
				if (st.modem_id[0] == 0) {
					mtx_guard g(&md->md_mtx);
					md->md_expect |= MODEM_EXPECT_ID;
					(void)write_text(d, MODEM_CMD_ID);
				}
				if (md->md_expect == MODEM_EXPECT_ID)
					return 0;
			}
		} else if (r.starts("ERROR")) {
			st.init_result = MODEM_INIT_ERROR;
			md->md_expect &= uint8_t(~(MODEM_EXPECT_INIT | MODEM_EXPECT_RESET));
		}
		(void)r.skip();
		if (nothing_else(md))
			return 0;
	}

	if ((md->md_expect & MODEM_EXPECT_ANSWER) || md->md_expect == 0) {
		if (!r.skip())
			return EINVAL;
		if (r.starts("CONNECT")) {
			md->md_expect &= uint8_t(~MODEM_EXPECT_ANSWER);
			call_up(md, r, MODEM_DIR_DIALIN);
		} else if (r.starts("NO CARRIER")) {
			strlcpy(st.last_failure, "NO CARRIER", sizeof st.last_failure);
			st.call_state = MODEM_CALL_IDLE;
		}
		(void)r.skip();
		if (nothing_else(md))
			return 0;
	}

	if (md->md_expect & MODEM_EXPECT_DIAL) {
		if (!r.skip())
			return EINVAL;
		if (r.starts("NO DIALTONE")) {
			md->md_expect &= uint8_t(~MODEM_EXPECT_DIAL);
			modem_timer_stop(&md->md_dialout_timer);
			strlcpy(st.last_failure, "NO DIALTONE", sizeof st.last_failure);
			st.call_state = MODEM_CALL_IDLE;
			modem_dialout_err_handler(d);
		} else if (r.starts("NO ANSWER") || r.starts("NO CARRIER") || r.starts("BUSY")) {
			md->md_expect &= uint8_t(~MODEM_EXPECT_DIAL);
			modem_timer_stop(&md->md_dialout_timer);
			uint32_t n = r.line_len();
			if (n > sizeof st.last_failure - 1)
				n = sizeof st.last_failure - 1;
			memcpy(st.last_failure, r.buf + r.pos, n);
			st.last_failure[n] = 0;
			st.call_state = MODEM_CALL_IDLE;
			modem_reset_interface_redial_delay(d, false);
		} else if (r.starts("CONNECT")) {
			md->md_expect &= uint8_t(~MODEM_EXPECT_DIAL);
			call_up(md, r, MODEM_DIR_DIALOUT);
			// The string that connected is dialled first next time.
			if (md->md_config.next_dial < md->md_config.dial_count)
				md->md_config.next_dial++;
			modem_timer_stop(&md->md_dialout_timer);
		}
		(void)r.skip();
		if (nothing_else(md))
			return 0;
	}

	if (md->md_expect & MODEM_EXPECT_HANGUP) {
		if (!r.skip())
			return EINVAL;
		if (r.starts("NO CARRIER")) {
			md->md_expect &= uint8_t(~MODEM_EXPECT_HANGUP);
			strlcpy(st.last_failure, "NO CARRIER", sizeof st.last_failure);
			if (!r.skip() || !r.skip())
				return EINVAL;
		}
		if (r.starts("OK") || r.starts("ERROR"))
			md->md_expect &= uint8_t(~MODEM_EXPECT_HANGUP);
		(void)r.skip();
	}
	return 0;
}

int
modem_ifdpointchange_tlv(ifd *d, const iftlv_hdr *tlv)
{
	if (d == nullptr || tlv == nullptr) {
		kern_log(LOG_ERR, "%s: ifd %s, tlv %s\n", __func__, d != nullptr ? d->ifd_name : "none",
		    tlv != nullptr ? "given" : "none");
		return EINVAL;
	}
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		kern_log(LOG_ERR, "%s: ifd (%s), ifd stat is NULL\n", __func__, d->ifd_name);
		return EINVAL;
	}
	const auto *p = reinterpret_cast<const uint8_t *>(tlv);
	if (tlv->len < 6)
		return EINVAL;
	int16_t opcode;
	memcpy(&opcode, p + 4, 2);
	modem_status &st = md->md_status;
	switch (opcode) {
	case MODEM_CMD_RAW: {
		if (st.call_state != MODEM_CALL_IDLE) {
			kern_log(LOG_INFO, "ifd (%s): modem call is up or dial-out is in progress. Modem "
			    "commands can be applied only when no call is in progress\n", d->ifd_name);
			return 0;
		}
		// The text up to its NUL or the TLV's end, one pair of enclosing
		// double quotes removed.
		const char *text = reinterpret_cast<const char *>(p + 6);
		uint32_t n = 0;
		while (n < uint32_t(tlv->len) - 6 && text[n] != 0)
			n++;
		if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
			text++;
			n -= 2;
		}
		mtx_guard g(&md->md_mtx);
		md->md_expect |= MODEM_ECHO;
		return modem_write_locked(d, reinterpret_cast<const uint8_t *>(text), n);
	}
	case MODEM_CMD_RESET: {
		mtx_guard g(&md->md_mtx);
		md->md_expect = MODEM_EXPECT_RESET;
		const int e = write_text(d, MODEM_CMD_RESET_TEXT);
		st.call_state = MODEM_CALL_IDLE;
		return e;
	}
	default:
		kern_log(LOG_ERR, "%s: pointchange for opcode (%d) not supported on ifd (%s)\n",
		    __func__, int(opcode), d->ifd_name);
		return 0;
	}
}

} // namespace kernel
