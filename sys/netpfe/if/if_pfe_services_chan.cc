// The services channel table: the channel number space, the control and
// user unit trees, and the channel messages sent on the control units.

#include "netpfe/if/if_pfe_services_chan.h"

#include "ifjournal/ifs_if_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_services.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DEFINE(M_IFSERVICE, "ifservice", "services channel records");

uint8_t services_bitstr[SERVICES_BITSTR_BYTES];
patroot services_control_ifl_root, services_user_ifl_root;
int32_t input_services_count;
int32_t services_ifl_count;
uint32_t max_ifl_index;
int services_debug;
int (*if_pfe_services_ialias_queue)(ifl *l, int op, services_user_rec *rec) =
    ifl_ialias_channel_substruct_add;

namespace {

constexpr uint32_t BITS = SERVICES_BITSTR_BYTES * 8;
constexpr uint32_t RESERVED_BITS[] = {0, 1, 4096};
uint32_t channels_used;
// The link-services channels and the tunnel cookies of services cards
// draw on the space too, possibly before the services module attaches:
// the first user sets the tables up.
bool tables_ready;

void
ready()
{
	if (!tables_ready)
		if_pfe_services_init();
}

bool
bit_is_set(uint32_t b)
{
	return (services_bitstr[b >> 3] >> (b & 7)) & 1;
}

void
bit_set(uint32_t b)
{
	services_bitstr[b >> 3] = uint8_t(services_bitstr[b >> 3] | (1u << (b & 7)));
}

void
bit_clear(uint32_t b)
{
	services_bitstr[b >> 3] = uint8_t(services_bitstr[b >> 3] & ~(1u << (b & 7)));
}

bool
reserved(uint32_t b)
{
	for (uint32_t r : RESERVED_BITS)
		if (r == b)
			return true;
	return false;
}

template <class R>
R *
find(patroot *root, uint32_t iflindex)
{
	ready();
	patnode *n = patricia_get(root, 4, &iflindex);
	return n != nullptr ? reinterpret_cast<R *>(n) : nullptr;
}

uint8_t
fpc_of(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_fpc : 0;
}

int
ialias_queue(ifl *l, int op, services_user_rec *rec)
{
	return if_pfe_services_ialias_queue != nullptr ? if_pfe_services_ialias_queue(l, op, rec)
						       : 0;
}

} // namespace

uint32_t
if_pfe_services_request_value(uint32_t obj)
{
	if (net_serving == nullptr)
		return 0;
	auto *addi = net_req_has_addi(net_serving)
	    ? static_cast<const if_obj_entry *>(net_req_addi(net_serving)) : nullptr;
	if (addi == nullptr || net_req_type(net_serving) != IF_OBJ_IFL)
		__assert_fail_kernel("addi && current_rtcb->rtcb_type == 6", __FILE__, __LINE__);
	return addi[obj].value;
}

uint32_t
if_pfe_services_replicated_value(uint32_t obj)
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica
	    ? if_pfe_services_request_value(obj) : 0;
}

bool
if_pfe_services_replicating_backup()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_backup_synced;
}

namespace {

// Every client has seen a services unit go: its record and channel,
// kept for the engines' deletion messages, go too.
void
release_unit(uint32_t index, uint32_t unit, uint32_t alias, uint8_t encaps)
{
	if (!if_pfe_services_ifl_is_interesting(encaps))
		return;
	if (int e = if_pfe_services_ifl_record_config(IF_PFE_SVC_CHAN_FREE, index, unit, alias,
	    nullptr, encaps); e != 0 && e != ENOENT)
		kern_log(LOG_CRIT, "%s: channel of ifl %d not released (%d)\n", "release_unit",
		    int(index), e);
}

} // namespace

void
if_pfe_services_init()
{
	(void)patricia_root_init(&services_control_ifl_root, false, 4, 0);
	(void)patricia_root_init(&services_user_ifl_root, false, 4, 0);
	memset(services_bitstr, 0, sizeof services_bitstr);
	memset(services_ifl_bitstr, 0, sizeof services_ifl_bitstr);
	for (uint32_t r : RESERVED_BITS)
		bit_set(r);
	channels_used = 0;
	input_services_count = 0;
	services_ifl_count = 0;
	max_ifl_index = 0;
	ifl_request_services_hook = if_pfe_services_update_channels;
	ifl_release_services_hook = release_unit;
	rts_ifl_services_depend = if_pfe_services_ifstate_depend;
	rts_ifl_services_channels = if_pfe_services_ifl_channel_get;
	tables_ready = true;
}

void
if_pfe_services_init_once()
{
	ready();
}

int
if_pfe_services_channel_op(uint32_t op, uint16_t *channel)
{
	if (channel == nullptr || *channel >= BITS)
		return EINVAL;
	ready();
	switch (op) {
	case 1:
		if (*channel == 0) {
			for (uint32_t byte = 0; byte < SERVICES_BITSTR_BYTES; byte++) {
				if (services_bitstr[byte] == 0xff)
					continue;
				uint32_t b = byte * 8 + uint32_t(__builtin_ctz(~services_bitstr[byte]));
				if (b == 0 || b > 8191)
					return ENOSPC;
				bit_set(b);
				channels_used++;
				*channel = uint16_t(BITS - b);
				return 0;
			}
			return ENOSPC;
		}
		if (bit_is_set(BITS - *channel))
			return EEXIST;
		bit_set(BITS - *channel);
		channels_used++;
		return 0;
	case 3: {
		// Channel 0 names no bit; the reserved numbers are never held.
		if (*channel == 0 || reserved(BITS - *channel))
			return EINVAL;
		uint32_t b = BITS - *channel;
		if (!bit_is_set(b))
			return ENOENT;
		bit_clear(b);
		channels_used--;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

uint32_t
if_pfe_services_channels_in_use()
{
	return channels_used;
}

bool
if_pfe_services_ifl_is_interesting(uint8_t encaps)
{
	return encaps == 36 || encaps == 38 || encaps == 39;
}

bool
if_pfe_services_ifds_using_control_ifl(uint32_t porttype)
{
	switch (porttype) {
	case 38: case 53: case 55: case 56: case 58: case 65: case 71: case 72:
		return true;
	default:
		return false;
	}
}

services_control_rec *
if_pfe_services_control_find(uint32_t iflindex)
{
	return find<services_control_rec>(&services_control_ifl_root, iflindex);
}

services_user_rec *
if_pfe_services_user_find(uint32_t iflindex)
{
	return find<services_user_rec>(&services_user_ifl_root, iflindex);
}

int
if_pfe_services_control_ifl_update(uint32_t op, uint32_t iflindex, ifl *l)
{
	services_control_rec *r = if_pfe_services_control_find(iflindex);
	switch (op) {
	case 1: {
		if (r != nullptr)
			return 0;
		r = static_cast<services_control_rec *>(
		    malloc(sizeof *r, M_IFSERVICE, M_NOWAIT | M_ZERO));
		if (r == nullptr)
			return ENOMEM;
		r->scr_key = iflindex;
		r->scr_ifl = l;
		r->scr_fpc = fpc_of(l);
		patricia_node_init_length(&r->scr_node, 4);
		if (!patricia_add(&services_control_ifl_root, &r->scr_node)) {
			kern_log(LOG_CRIT, "%s(): Unable to add control IFL (%u) to tree\n",
			    "if_pfe_services_control_ifl_update", iflindex);
			free(r, M_IFSERVICE);
			return ENOMEM;
		}
		return 0;
	}
	case 3:
		if (r == nullptr)
			return ENOENT;
		if (!patricia_delete(&services_control_ifl_root, &r->scr_node)) {
			kern_log(LOG_CRIT, "%s(): Unable to remove control IFL (%u)\n",
			    "if_pfe_services_control_ifl_update", iflindex);
			return ENOMEM;
		}
		free(r, M_IFSERVICE);
		return 0;
	default:
		return EINVAL;
	}
}

namespace {

int
user_add(uint32_t iflindex, uint32_t alias, ifl *l, uint8_t encaps)
{
	static const char fn[] = "if_pfe_services_user_ifl_update";
	if (input_services_count + services_ifl_count >= int32_t(SERVICES_MAX_INPUT)) {
		kern_log(LOG_CRIT,
		    "%s: Cannot accomodate input service on ifl %d, (%s) Max ifls allowed in the "
		    "system with input services are %d\n",
		    fn, int(iflindex),
		    l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "",
		    4096);
		return ENOSPC;
	}
	const uint16_t want = uint16_t(if_pfe_services_replicated_value(SERVICES_OBJ_ICHANNEL));
	const bool internal = if_pfe_services_ifl_is_interesting(l != nullptr ? l->ifl_encaps : encaps);
	services_user_rec *r = if_pfe_services_user_find(iflindex);
	if (r == nullptr) {
		uint16_t channel = want;
		if (int e = if_pfe_services_channel_op(1, &channel))
			return e;
		r = static_cast<services_user_rec *>(
		    malloc(sizeof *r, M_IFSERVICE, M_NOWAIT | M_ZERO));
		if (r == nullptr) {
			(void)if_pfe_services_channel_op(3, &channel);
			return ENOMEM;
		}
		r->sur_key = iflindex;
		r->sur_alias = alias;
		r->sur_ifl = l;
		r->sur_channel = channel;
		r->sur_fpc = fpc_of(l);
		patricia_node_init_length(&r->sur_node, 4);
		if (!patricia_add(&services_user_ifl_root, &r->sur_node)) {
			kern_log(LOG_CRIT, "Unable to add service IFL to tree\n");
			(void)if_pfe_services_channel_op(3, &channel);
			free(r, M_IFSERVICE);
			return ENOMEM;
		}
		if (!internal) {
			if (int e = ialias_queue(l, 1, r)) {
				(void)patricia_delete(&services_user_ifl_root, &r->sur_node);
				(void)if_pfe_services_channel_op(3, &channel);
				free(r, M_IFSERVICE);
				return e;
			}
			input_services_count++;
		}
		return 0;
	}
	if (!if_pfe_services_replicating_backup() || r->sur_channel == want) {
		kern_log(LOG_CRIT, "%s: ifl_record already exists for ifl index %d\n", fn,
		    int(iflindex));
		return 0;
	}
	if (internal) {
		uint16_t old = r->sur_channel, now = want;
		if (int e = if_pfe_services_channel_op(3, &old))
			return e;
		if (int e = if_pfe_services_channel_op(1, &now)) {
			(void)if_pfe_services_channel_op(1, &old);
			return e;
		}
		r->sur_channel = want;
		return 0;
	}
	// The queued delete carries the old channel; its completion releases it.
	if (int e = ialias_queue(l, 3, r))
		return e;
	uint16_t now = want;
	if (int e = if_pfe_services_channel_op(1, &now))
		return e;
	r->sur_alias = l != nullptr ? l->ifl_alias : alias;
	r->sur_channel = want;
	return ialias_queue(l, 1, r);
}

int
user_remove(services_user_rec *r)
{
	if (!patricia_delete(&services_user_ifl_root, &r->sur_node)) {
		kern_log(LOG_CRIT, "%s(): unable to remove service IFL record for %u\n",
		    "if_pfe_services_user_ifl_update", r->sur_key);
		return ENOMEM;
	}
	free(r, M_IFSERVICE);
	return 0;
}

} // namespace

int
if_pfe_services_user_ifl_update(uint32_t op, uint32_t iflindex, uint32_t alias, ifl *l,
    uint8_t encaps)
{
	switch (op) {
	case 1:
		return user_add(iflindex, alias, l, encaps);
	case 3: {
		services_user_rec *r = if_pfe_services_user_find(iflindex);
		if (r == nullptr)
			return ENOENT;
		if (l == nullptr) {
			// The unit's ifstate record is going: nothing can be told any more.
			if (r->sur_channel != 0) {
				uint16_t c = r->sur_channel;
				if (int e = if_pfe_services_channel_op(3, &c))
					return e;
				r->sur_channel = 0;
			}
			return user_remove(r);
		}
		if (if_pfe_services_ifl_is_interesting(l->ifl_encaps))
			return 0;	// kept so the engines can be told the channel at deletion
		// The delete's completion releases the channel and the alias.
		if (int e = ialias_queue(l, 3, r))
			return e;
		if (--input_services_count < 0)
			kern_log(LOG_CRIT, "%s: Invalid input service count %d\n",
			    "if_pfe_services_user_ifl_update", int(input_services_count));
		return user_remove(r);
	}
	default:
		return EINVAL;
	}
}

int
if_pfe_services_ifl_record_config(uint32_t op, uint32_t iflindex, uint32_t unit, uint32_t alias,
    ifl *l, uint8_t encaps)
{
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: op %d, ifl_index %d, subunit %d, ifl_alias %d, ifl %p\n",
		    "if_pfe_services_ifl_record_config", int(op), int(iflindex), int(unit),
		    int(alias), static_cast<void *>(l));
	if (unit == SERVICES_CONTROL_UNIT) {
		if (alias != 0)
			return EINVAL;
		return if_pfe_services_control_ifl_update(op, iflindex, l);
	}
	return if_pfe_services_user_ifl_update(op, iflindex, alias, l, encaps);
}

int
if_pfe_services_ifl_invalidate(uint32_t iflindex, uint32_t unit)
{
	if (unit == SERVICES_CONTROL_UNIT) {
		services_control_rec *r = if_pfe_services_control_find(iflindex);
		if (r == nullptr)
			return ENOENT;
		r->scr_ifl = nullptr;
		return 0;
	}
	services_user_rec *r = if_pfe_services_user_find(iflindex);
	if (r == nullptr)
		return ENOENT;
	r->sur_ifl = nullptr;
	return 0;
}

int
if_pfe_services_ifl_channel_get(uint32_t iflindex, uint16_t *channel, uint32_t *alias)
{
	services_user_rec *r = if_pfe_services_user_find(iflindex);
	if (r == nullptr)
		return 0;
	*channel = r->sur_channel;
	*alias = r->sur_alias;
	return 1;
}

rts_ifstate *
if_pfe_services_ifstate_depend(rts_ifstate_client *client)
{
	for (patnode *n = patricia_find_next(&services_control_ifl_root, nullptr); n != nullptr;
	     n = patricia_find_next(&services_control_ifl_root, n)) {
		auto *r = reinterpret_cast<services_control_rec *>(n);
		if (r->scr_ifl == nullptr || r->scr_ifl->ifl_ifstate == nullptr)
			continue;
		if (rts_ifstate *s = rts_ifstate_chk_if_interesting(client, r->scr_ifl->ifl_ifstate, 1))
			return s;
	}
	return nullptr;
}

int
if_pfe_services_update_channel(int op, services_control_rec *control, services_user_rec *user,
    pfe_peer *peer)
{
	if (user == nullptr)
		return EINVAL;
	if (user->sur_channel == 0)
		return 0;
	const uint32_t second = user->sur_alias != 0 ? user->sur_alias : user->sur_key;
	ifl *on = control != nullptr ? control->scr_ifl : user->sur_ifl;
	const uint32_t onindex = control != nullptr ? control->scr_key : user->sur_key;
	const uint8_t fpc = control != nullptr ? control->scr_fpc : user->sur_fpc;
	switch (op) {
	case 1:
		return on != nullptr ? if_msg_ifl_channel_add_index(on, user->sur_channel, second, peer)
				     : 0;
	case 3:
		return if_msg_ifl_channel_delete(onindex, user->sur_channel, second, peer, fpc, 0);
	default:
		return EINVAL;
	}
}

int
if_pfe_services_control_ifl_walk(int op, services_user_rec *user, pfe_peer *peer)
{
	patnode *n = patricia_find_next(&services_control_ifl_root, nullptr);
	while (n != nullptr) {
		patnode *next = patricia_find_next(&services_control_ifl_root, n);
		auto *r = reinterpret_cast<services_control_rec *>(n);
		if (r->scr_ifl != nullptr)
			(void)if_pfe_services_update_channel(op, r, user, peer);
		n = next;
	}
	return 0;
}

int
if_pfe_services_channel_update(pfe_peer *peer, uint32_t second, uint16_t channel, int op)
{
	for (patnode *n = patricia_find_next(&services_control_ifl_root, nullptr); n != nullptr;
	     n = patricia_find_next(&services_control_ifl_root, n)) {
		auto *r = reinterpret_cast<services_control_rec *>(n);
		if (r->scr_ifl == nullptr)
			continue;
		if (op == 1)
			(void)if_msg_ifl_channel_add_index(r->scr_ifl, channel, second, peer);
		else if (op == 3)
			(void)if_msg_ifl_channel_delete(r->scr_key, channel, second, peer, r->scr_fpc,
			    0);
		else
			kern_log(LOG_CRIT, "%s: Unknown option %d\n", "if_pfe_services_channel_update",
			    op);
	}
	return 0;
}

int
if_pfe_services_ifl_msg(int op, uint32_t, uint8_t encaps, uint32_t iflindex, uint32_t alias,
    uint32_t unit, pfe_peer *peer)
{
	const bool internal = if_pfe_services_ifl_is_interesting(encaps);
	switch (op) {
	case 1:
		if (!internal && alias == 0)
			return 0;
		break;
	case 2:
		return 0;
	case 3:
		if (internal && unit == SERVICES_CONTROL_UNIT)
			return 0;
		break;
	default:
		return EINVAL;
	}
	services_user_rec *r = if_pfe_services_user_find(iflindex);
	if (r == nullptr)
		return 0;
	if (internal) {
		(void)if_pfe_services_update_channel(op, nullptr, r, peer);
		return 0;
	}
	if (op == 3 && r->sur_alias == 0)
		return 0;
	return if_pfe_services_control_ifl_walk(op, r, peer);
}

int32_t
if_pfe_services_input_services_count()
{
	return input_services_count;
}

} // namespace kernel
