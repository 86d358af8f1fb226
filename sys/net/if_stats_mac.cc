// MAC statistics and databases, device alarms and the freshness test of
// cached statistics. The media modules hold the data; these functions find
// the object, check the socket's permission and call the device's slot.

#include "net/if_stats.h"

#include "net/net_report.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

bool
dev_private(const ifd *d)
{
	return (d->ifd_kflags & IFDKF_PRIVATE) != 0;
}

// The device alone, or a unit and its device, by index or by name.
int
find_for_clear(uint16_t index, uint32_t iflidx, int namelen, const char *name, uint32_t unit,
    int devonly, ifd **d, ifl **l)
{
	*d = nullptr;
	*l = nullptr;
	bool by_name = namelen > 0 && name != nullptr;
	if (devonly) {
		*d = by_name ? ifd_find(name, namelen) : ifd_by_index(index);
		if (*d == nullptr) {
			if (by_name)
				kern_log(LOG_ERR, "Cannot retrieve ifd ptr for %s\n", name);
			else
				kern_log(LOG_ERR, "cannot retrive ifd ptr from index=%d\n", int(index));
			return ENOENT;
		}
		return 0;
	}
	if (by_name) {
		ifd *dev = ifd_find(name, namelen);
		*l = dev != nullptr ? ifl_find(dev, unit) : nullptr;
		if (*l == nullptr) {
			kern_log(LOG_ERR, "canot retrieve ifl ptr for %s.%d\n", name, int(unit));
			return ENOENT;
		}
	} else {
		*l = ifl_by_index(iflidx);
		if (*l == nullptr) {
			kern_log(LOG_ERR, "cannot retrieve ifl ptr from index=%d\n", int(iflidx));
			return ENOENT;
		}
	}
	*d = (*l)->ifl_ifd;
	return *d != nullptr ? 0 : ENOENT;
}

} // namespace

int
ifd_getmacstats(const net_request *req, int op, uint32_t iflidx, int kind, void *desc, ifd **out)
{
	ifl *l = ifl_by_index(iflidx);
	if (l == nullptr) {
		kern_log(LOG_ERR, "Invalid ifl %d\n", int(iflidx));
		return ENOENT;
	}
	ifd *d = l->ifl_ifd;
	if (d == nullptr || !net_op_ok(req, dev_private(d), op))
		return ENOENT;
	if (op == RTM_CLEAR)
		return -1;
	if (op != RTM_GET)
		return EOPNOTSUPP;
	int error = d->ifd_m.mac_stats != nullptr ? d->ifd_m.mac_stats(d, op, l, kind, desc) : -1;
	if (error == -1)
		return kind == IFSTAT_KIND_MEDIA ? EPROTONOSUPPORT : EOPNOTSUPP;
	if (error == 0)
		*out = d;
	return error;
}

int
ifd_getmacdb(const net_request *req, int op, uint16_t index, int namelen, const char *name,
    int kind, void *rq, uint32_t rqflags, uint32_t iflidx, ifd **out)
{
	if (op != RTM_GET && op != RTM_GETNEXT) {
		kern_log(LOG_ERR, "EOPNOTSUPP ifd %d\n", int(index));
		return EOPNOTSUPP;
	}
	ifl *l = nullptr;
	ifd *d;
	if (rqflags & IFMACDB_BY_IFL) {
		l = ifl_by_index(iflidx);
		if (l == nullptr) {
			kern_log(LOG_ERR, "Invalid ifl %d\n", int(iflidx));
			return EINVAL;
		}
		d = l->ifl_ifd;
	} else {
		d = ifstats_find_ifd(index, namelen, name);
	}
	if (d == nullptr || !net_op_ok(req, dev_private(d), op))
		return ENOENT;
	int error = d->ifd_m.mac_db != nullptr ? d->ifd_m.mac_db(d, op, l, kind, rq) : -1;
	if (error == -1)
		return EOPNOTSUPP;
	if (error == 0)
		*out = d;
	return error;
}

int
ifd_clearmacstats(uint16_t index, uint32_t iflidx, int namelen, const char *name,
    uint32_t unit, int devonly)
{
	ifd *d;
	ifl *l;
	if (int error = find_for_clear(index, iflidx, namelen, name, unit, devonly, &d, &l))
		return error;
	if (d->ifd_m.clear_mac_stats == nullptr)
		return EOPNOTSUPP;
	return d->ifd_m.clear_mac_stats(d, l, devonly);
}

int
ifd_clearmacdb(uint16_t index, uint32_t iflidx, int namelen, const char *name, uint32_t unit,
    const uint32_t words[3], int devonly)
{
	ifd *d;
	ifl *l;
	if (int error = find_for_clear(index, iflidx, namelen, name, unit, devonly, &d, &l))
		return error;
	if (d->ifd_m.clear_mac_db == nullptr)
		return EOPNOTSUPP;
	return d->ifd_m.clear_mac_db(d, l, words, devonly);
}

// ----- alarms

int
ifdalarm_request(const net_request *req, int op, uint16_t index, int namelen, const char *name,
    uint8_t *kind, uint32_t *alarms, ifd **out)
{
	if_stats_desc desc;
	if (int error = ifd_getstats(req, op, index, namelen, name, IFSTAT_KIND_ALL, &desc, out))
		return error;
	*kind = 0;
	*alarms = 0;
	auto *p = static_cast<const uint8_t *>(desc.tlv);
	uint32_t left = p != nullptr ? desc.tlv_len : 0;
	// The first TLV of an alarm-carrying type decides.
	while (left >= 4) {
		uint16_t type, len;
		memcpy(&type, p, 2);
		memcpy(&len, p + 2, 2);
		if (len == 0 || len > left)
			break;
		const uint8_t *body = p + 4;
		uint32_t bodylen = len >= 4 ? len - 4u : 0;
		auto word = [&](uint32_t at) {
			uint32_t v = 0;
			if (at + 4 <= bodylen)
				memcpy(&v, body + at, 4);
			return v;
		};
		uint8_t k = 0;
		uint32_t at = 0;
		switch (type) {
		case 11: {
			uint16_t n = 0;
			if (bodylen >= 2)
				memcpy(&n, body, 2);
			uint32_t bits = 0;
			for (uint32_t i = 0; i < n; i++)
				bits |= word(8 + 204 * i);
			*kind = 1;
			*alarms = bits;
			return 0;
		}
		case 28: k = 2; break;
		case 34: k = 3; break;
		case 53: k = 4; break;
		case 98: k = 5; break;
		case 115: k = 6; break;
		case 129: k = 7; at = 4; break;
		case 150: k = 9; break;
		}
		if (k != 0) {
			*kind = k;
			*alarms = word(at);
			return 0;
		}
		uint32_t step = (uint32_t(len) + 3u) & ~3u;
		if (step >= left)
			break;
		p += step;
		left -= step;
	}
	return 0;
}

void
ifdalarm_change(ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	if (if_reports != nullptr && if_reports->ifd_alarm != nullptr)
		if_reports->ifd_alarm(d, kind, alarms, changed);
}

// ----- cached statistics

uint32_t stats_agging_delta_time = 10;
uint32_t stats_cache_hit, stats_cache_miss;

SYSCTL_DECL(_net_pfe);
SYSCTL_UINT(_net_pfe, OID_AUTO, d_stats_agging_tsecs, CTLFLAG_RW, &stats_agging_delta_time, 0,
    "age in tenths of a second after which cached statistics are fetched again");
SYSCTL_UINT(_net_pfe, OID_AUTO, d_cache_hits, CTLFLAG_RD, &stats_cache_hit, 0,
    "cached statistics answered");
SYSCTL_UINT(_net_pfe, OID_AUTO, d_cache_miss, CTLFLAG_RD, &stats_cache_miss, 0,
    "cached statistics too old");

uint32_t
stats_uptime_tenths()
{
	timeval up;
	getmicrouptime(&up);
	return uint32_t(up.tv_sec) * 10u + uint32_t(up.tv_usec) / 100000u;
}

int
stats_need_refresh(const net_request *req, uint32_t timestamp)
{
	if (timestamp == 0)
		return 1;
	if (net_req_flags(req) & RTCB_REQ_FRESH_STATS)
		return 1;
	const uint32_t now = stats_uptime_tenths();
	if (timestamp + stats_agging_delta_time < now) {
		stats_cache_miss++;
		return 1;
	}
	stats_cache_hit++;
	return 0;
}

} // namespace kernel
