#pragma once
// One MFR member link over a fake device, unit and bundle, on a fake
// clock: the frames it sends are kept, its one timer is a deadline the
// test advances to.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netwan/fr/mfr_lip.h"

namespace mfrtest {

using namespace kernel;

struct world {
	mfr_bl bl;
	mfrlip_env env;
	uint8_t name_opt[17] = {'m', 'f', 'r', '0'};
	uint32_t dev_flags = 0, ifl_flags = 0, debug = 0;
	bool bundle_ready = true, interop = false, standby = false;
	bool join_refused = false;	// the bundle refuses the link's join
	uint32_t changes = 0, joins = 0, ups = 0, downs = 0;
	std::vector<uint32_t> delays;
	std::vector<std::vector<uint8_t>> sent;
	uint64_t now_us = 1000000;	// fake clock
	int64_t deadline_us = -1;	// the armed timer, -1 none
	int system_magic_hits = 0;
	uint32_t system_magic = 0xFFFFFFFF;

	static world *self;

	world()
	{
		self = this;
		env = {
		    [](mfr_bl *) { return "t1-0/0/0"; },
		    [](mfr_bl *) { return self->dev_flags; },
		    [](mfr_bl *, uint32_t f, bool on) {
			    self->dev_flags = on ? self->dev_flags | f : self->dev_flags & ~f;
		    },
		    [](mfr_bl *) { return true; },
		    [](mfr_bl *) { return self->ifl_flags; },
		    [](mfr_bl *, uint32_t f) { self->ifl_flags = f; },
		    [](mfr_bl *) { self->changes++; },
		    [](mfr_bl *) { return self->bundle_ready; },
		    [](mfr_bl *, const char *) { return true; },
		    [](mfr_bl *) { return self->interop; },
		    [](mfr_bl *, uint8_t) {},
		    [](mfr_bl *bl, bool add) {
			    self->joins += add;
			    if (add && !self->join_refused)
				    bl->bl_lflags |= MFR_BL_JOINED;
		    },
		    [](mfr_bl *, bool up) { (up ? self->ups : self->downs)++; },
		    [](mfr_bl *, uint32_t d) { self->delays.push_back(d); },
		    [](mfr_bl *, const uint8_t *p, uint32_t len) {
			    self->sent.emplace_back(p, p + len);
			    return 0;
		    },
		    [](mfr_bl *, uint32_t secs) { self->deadline_us = int64_t(self->now_us + secs * 1000000ull); },
		    [](mfr_bl *) { self->deadline_us = -1; },
		    [](uint32_t *s, uint32_t *u) {
			    *s = uint32_t(self->now_us / 1000000);
			    *u = uint32_t(self->now_us % 1000000);
		    },
		    [](uint32_t m) {
			    if (m != self->system_magic)
				    return 0;
			    self->system_magic_hits++;
			    return 1;
		    },
		    [] { return self->standby; },
		    [] { return self->debug; },
		};
		mfr_bl_init(&bl, &env, nullptr);
		bl.bundle_name = name_opt;
		strcpy(bl.bid, "mfr0");
		strcpy(bl.lid, "t1-0/0/0");
	}

	// Runs the timer at each deadline up to t seconds from now.
	void advance(double secs)
	{
		const uint64_t end = now_us + uint64_t(secs * 1e6);
		while (deadline_us >= 0 && uint64_t(deadline_us) <= end) {
			now_us = uint64_t(deadline_us);
			deadline_us = -1;
			mfrlip_timeout(&bl);
		}
		now_us = end;
	}

	uint8_t last_type() const { return sent.empty() ? 0 : sent.back()[2]; }
	std::vector<uint8_t> types() const
	{
		std::vector<uint8_t> t;
		for (auto &f : sent)
			t.push_back(f[2]);
		return t;
	}

	// A frame from the peer: type, then elements.
	void rx(const std::vector<uint8_t> &frame)
	{
		mfrlip_input(&bl, frame.data(), uint32_t(frame.size()), uint32_t(now_us / 1000000),
		    uint32_t(now_us % 1000000));
	}

	// Drives a fresh link to up: ADD_LINK out, the peer's ACK and its
	// own ADD_LINK in.
	void bring_up()
	{
		mfrlip_start(&bl);
		rx(frame(MFRLIP_ADD_LINK_ACK, 0x1234));
		rx(frame(MFRLIP_ADD_LINK, 0x1235, true));
	}

	static std::vector<uint8_t> magic_ie(uint32_t m)
	{
		return {MFRLIP_IE_MAGIC, 6, uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
	}
	static std::vector<uint8_t> id_ie(uint8_t type, const std::string &s)
	{
		std::vector<uint8_t> v = {type, uint8_t(s.size() + 3)};
		v.insert(v.end(), s.begin(), s.end());
		v.push_back(0);
		return v;
	}
	static std::vector<uint8_t> frame(uint8_t type, uint32_t magic, bool ids = false,
	    std::vector<uint8_t> tail = {})
	{
		std::vector<uint8_t> f = {type};
		if (ids) {
			auto b = id_ie(MFRLIP_IE_BID, "peer0"), l = id_ie(MFRLIP_IE_LID, "se-1/0/0");
			f.insert(f.end(), b.begin(), b.end());
			f.insert(f.end(), l.begin(), l.end());
		}
		auto m = magic_ie(magic);
		f.insert(f.end(), m.begin(), m.end());
		f.insert(f.end(), tail.begin(), tail.end());
		return f;
	}
};

inline world *world::self;

} // namespace mfrtest
