// The encryption-services devices ("es-"): a device record whose units
// are IPsec services units and whose IPv4 families are IPsec families,
// with the device's allocator of SA cookies. The card behind the device
// is outside the system; what the device gives it are the SA and
// channel messages of if_pfe_es.cc and the rewrites of the IPsec next
// hops, in front of every packet it sends.

#include "netpfe/families/if_pfe_es.h"

#include "idl/ifdev_idl.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/route_families.h"
#include "net/if_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ipsec/in_ipsec.h"
#include "net/ipsec_sadb.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IFPFE_ES, "if_pfe_es", "encryption-services devices");

namespace {

constexpr uint16_t IFD_TYPE_ES = 37;
constexpr uint32_t MEDIA_REC_LEN = 92, MEDIA_MTU_OFF = 8;

struct es_dev {
	ifd dev;
	uint8_t media[MEDIA_REC_LEN];	// the device's media record (MTU at 8)
	uint32_t cookies[IPSEC_COOKIES_PER_DEV / 32];	// bit set: taken
	uint32_t channels_removed;	// channel removals asked of the card
};

es_dev *
es_of(ifd *d)
{
	return d != nullptr && d->ifd_m.iflconfig == ipsec_iflconfig ?
	    reinterpret_cast<es_dev *>(d) : nullptr;
}

bool
taken(const es_dev *e, uint32_t id)
{
	return (e->cookies[id / 32] >> (id % 32)) & 1;
}

void
set_taken(es_dev *e, uint32_t id, bool on)
{
	if (on)
		e->cookies[id / 32] |= 1u << (id % 32);
	else
		e->cookies[id / 32] &= ~(1u << (id % 32));
}

// The SA's cookie: the free half of a pair whose other half the family
// holds, else the lowest free id of the SA's parity (encrypt even,
// decrypt odd); IPSEC_NO_COOKIE when none is left.
uint16_t
cookie_pick(es_dev *e, iff *f, int is_encrypt)
{
	uint16_t mate;
	if (ipsec_if_get_sadb_cookie_mate(f, is_encrypt, &mate) != 0) {
		const uint16_t id = mate ^ 1;
		if (id < IPSEC_COOKIES_PER_DEV && !taken(e, id))
			return id;
	}
	for (uint32_t id = is_encrypt ? 0 : 1; id < IPSEC_COOKIES_PER_DEV; id += 2)
		if (!taken(e, id) && !taken(e, id ^ 1))
			return uint16_t(id);
	for (uint32_t id = is_encrypt ? 0 : 1; id < IPSEC_COOKIES_PER_DEV; id += 2)
		if (!taken(e, id))
			return uint16_t(id);
	return IPSEC_NO_COOKIE;
}

int
es_output(ifd *d, mbuf *m)
{
	// The card's side of the channel is the engines': nothing leaves the
	// routing engine's own device.
	ipsec_dev_drop(d, m);
	return 0;
}

int
es_ifdconfig(ifd *d, int op, const void *rq)
{
	if (op == 3) {
		ifd_detach(d);
		free(es_of(d), M_IFPFE_ES);
		return 0;
	}
	if (op != 2)
		return EOPNOTSUPP;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	if (msg != nullptr && msg->ifdm_media != nullptr && msg->ifdm_media_len >= MEDIA_MTU_OFF + 4)
		memcpy(es_of(d)->media + MEDIA_MTU_OFF, msg->ifdm_media + MEDIA_MTU_OFF, 4);
	return 0;
}

int
es_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if (r == nullptr && f == nullptr)
		return EINVAL;
	const uint8_t af = f != nullptr ? f->iff_af : r->af;
	iff_config_fn fn = iff_binding_find(IFF_LINK_IPSEC, af);
	if (fn == nullptr)
		return EPFNOSUPPORT;
	iff_config_req c = iff_config_req_of(r, f, op);
	return fn(l, f, op, &c, out, filter);
}

} // namespace

void
if_pfe_es_remove_channel(ifl *l, uint16_t cookie, int is_encrypt)
{
	es_dev *e = es_of(l->ifl_ifd);
	if (e == nullptr)
		return;
	e->channels_removed++;
	kern_log(LOG_DEBUG, "CRYPTO: %s: remove channel cookie %u encrypt %d\n", l->ifl_ifd->ifd_name,
	    unsigned(cookie), is_encrypt);
}

void
if_pfe_es_remove_cookie(ipsec_sadb_entry *sa)
{
	(void)if_pfe_es_sadb_config(sa, SADB_OP_DELETE);
}

namespace {

const ipsec_es_hooks es_hooks = {if_pfe_es_remove_channel, if_pfe_es_remove_cookie};
const sadb_services_hooks es_sadb_services = {ipsec_get_seq_no_snapshot,
    ipsec_set_backup_devname};

} // namespace

int
if_pfe_es_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	if (op != 1 || namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	auto *e = static_cast<es_dev *>(malloc(sizeof(es_dev), M_IFPFE_ES, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	ifd *d = &e->dev;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_index = msg->ifdm_index;
	d->ifd_type = IFD_TYPE_ES;
	d->ifd_ifflags = msg->ifdm_flags;
	if (msg->ifdm_media != nullptr && msg->ifdm_media_len != 0)
		memcpy(e->media, msg->ifdm_media,
		    msg->ifdm_media_len < MEDIA_REC_LEN ? msg->ifdm_media_len : MEDIA_REC_LEN);
	d->ifd_media_rec = e->media;
	d->ifd_m.output = es_output;
	d->ifd_m.ifdconfig = es_ifdconfig;
	d->ifd_m.iflconfig = ipsec_iflconfig;
	d->ifd_m.iffconfig = es_iffconfig;
	if (int err = ifd_attach(d)) {
		free(e, M_IFPFE_ES);
		return err;
	}
	*out = d;
	return 0;
}

int
if_pfe_es_sadb_config(ipsec_sadb_entry *sa, int op)
{
	if (sa == nullptr || sa->sadbe_mode != SADB_MODE_TUNNEL)
		return 0;
	iff *f = ipsec_sadb_iff(sa);
	es_dev *e = ipsec_iff_is(f) ? es_of(f->iff_ifl->ifl_ifd) : nullptr;
	if (e == nullptr)
		return 0;
	const int is_encrypt = sa->sadbe_dir != SADB_DIR_IN;
	if (op == SADB_OP_DELETE) {
		if (sa->channel == IPSEC_NO_COOKIE)
			return 0;
		(void)ipsec_if_delete_sadb_cookie(f, sa, is_encrypt);
		if (sa->channel < IPSEC_COOKIES_PER_DEV)
			set_taken(e, sa->channel, false);
		sa->channel = IPSEC_NO_COOKIE;
		return 0;
	}
	if (op != SADB_OP_ADD || sa->channel != IPSEC_NO_COOKIE)
		return 0;
	const uint16_t id = cookie_pick(e, f, is_encrypt);
	if (id == IPSEC_NO_COOKIE) {
		kern_log(LOG_ERR, "CRYPTO: %s: no cookie left for SA %s\n", e->dev.ifd_name, sa->sadbe_name);
		return EINVAL;
	}
	sa->channel = id;
	if (int err = ipsec_if_set_sadb_cookie(f, sa, is_encrypt)) {
		sa->channel = IPSEC_NO_COOKIE;
		return err;
	}
	set_taken(e, id, true);
	return 0;
}

uint32_t
if_pfe_es_channels_removed(const ifd *d)
{
	es_dev *e = es_of(const_cast<ifd *>(d));
	return e != nullptr ? e->channels_removed : 0;
}

namespace {
ifd_creator ifd_add_if_pfe_es;
} // namespace

void
if_pfe_es_attach(void *)
{
	if (ifd_add_if_pfe_es.ifc_create != nullptr)
		return;
	ipsec_es = &es_hooks;
	// ICMP errors quoting ESP or AH reach the tunnels' MTU tracking.
	for (protosw &pr : inetsw)
		if ((pr.pr_protocol == 50 || pr.pr_protocol == 51) && pr.pr_ctlinput == nullptr)
			pr.pr_ctlinput = es_ipsec_ctlinput;
	sadb_cookies = if_pfe_es_sadb_config;
	sadb_family_op = ipsec_handle_sa_db_op;
	sadb_services = &es_sadb_services;
	iff_binding_register_boot(IFF_LINK_IPSEC, AF_INET_RT, in_ipsec_iffconfig, "if_pfe_es");
	strlcpy(ifd_add_if_pfe_es.ifc_name, "es-", sizeof ifd_add_if_pfe_es.ifc_name);
	ifd_add_if_pfe_es.ifc_create = if_pfe_es_ifd_add;
	if (ifd_add_register(&ifd_add_if_pfe_es) != 0)
		kern_log(LOG_ERR, "if_pfe_es: the es- prefix is taken\n");
}

SYSINIT(if_pfe_es_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, if_pfe_es_attach, nullptr);

} // namespace kernel
