// Test media module: makes forwarding-engine-backed devices named
// "kt-<fpc>/<pic>/<port>" through the generic engine layer, as a real media
// module does: its creator registers the name prefix, each device carries
// a PFE context with the module's media record after it, configuration
// goes through the generic device and unit configuration, and the device
// update sends the CoS words of the option record. Units are plain.

#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "netpfe/if_pfe.h"
#include "netpfe/if_pfe_ctx.h"
#include "netpfe/if_pfe_ifd.h"
#include "netpfe/if_pfe_point.h"
#include "netpfe/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t KT_PORTTYPE = 1;	// a port type that takes CoS words

struct kt_state {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

int
kt_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return 0;	// media-specific TLVs: taken as they come
}

const if_pfe_driver kt_driver = {kt_ifdconfig_tlv, nullptr, nullptr};

uint32_t
number(const char **p)
{
	uint32_t v = 0;
	while (**p >= '0' && **p <= '9')
		v = v * 10 + uint32_t(*(*p)++ - '0');
	return v;
}

void
kt_free(ifd *d)
{
	if_pfe_context_free(d);
	free(d, M_IFDEVICE);
}

int
kt_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		int error = if_pfe_ifdconfig_change(d, nullptr, &r);
		// New options are this module's media-specific change: the
		// device update carries their CoS words to the engines.
		if (error == 0 && r.has_tlv)
			ifd_change(d, IFD_PFE_CHG_MEDIA_SPECIFIC);
		return error;
	}
	case 3: {
		int error = if_pfe_ifdconfig_delete(d);
		if (error == 0)
			free(d, M_IFDEVICE);
		return error;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
kt_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	return if_pfe_ifd_update_cos(d, peer);
}

void
kt_ifl_free(ifl *l)
{
	(void)if_pfe_iflconfig_delete(l);
	free(l, M_IFLOGICAL);
}

int
kt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if_pfe_ifl_config_req r;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->ifl_unit = msg->iflm_unit;
		n->ifl_flags = msg->iflm_flags;
		n->ifl_ifd = d;
		if (int e = if_pfe_iflconfig_change(d, n, &r)) {
			kt_ifl_free(n);
			return e;
		}
		if (int e = ifl_attach(d, n, msg->iflm_index.iflx_index)) {
			kt_ifl_free(n);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		if (int e = if_pfe_iflconfig_change(d, l, &r))
			return e;
		if (l->ifl_flags != msg->iflm_flags) {
			l->ifl_flags = msg->iflm_flags;
			ifl_change(l, 1);
		}
		return 0;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		ifl_detach(l);
		kt_ifl_free(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// "kt-F/P/N": FPC slot F, PIC slot P.
int
kt_create(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 3 || namelen >= IFNAMSIZ_IFD)
		return EINVAL;
	const char *p = name + 3;
	uint32_t fpc = number(&p);
	if (*p++ != '/')
		return EINVAL;
	uint32_t pic = number(&p);
	if (fpc > 255 || pic > 3)
		return EINVAL;
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_IFDEVICE, M_WAITOK | M_ZERO));
	if (d == nullptr)
		return ENOMEM;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_fpc = uint8_t(fpc);
	d->ifd_picslot = uint8_t(pic);
	d->ifd_type = KT_PORTTYPE;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_m.ifdconfig = kt_ifdconfig;
	d->ifd_m.ifdupdate = kt_ifdupdate;
	d->ifd_m.iflconfig = kt_iflconfig;
	d->ifd_m.ifdpointchange = if_pfe_ifdpointchange;
	d->ifd_m.iflpointchange = if_pfe_iflpointchange;
	d->ifd_m.iffpointchange = if_pfe_iffpointchange;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.stat = if_pfe_ifd_stat;	// counters are the engines' sum
	if (int e = if_pfe_context_alloc(d, &kt_driver, sizeof(kt_state))) {
		free(d, M_IFDEVICE);
		return e;
	}
	d->ifd_media_rec = reinterpret_cast<kt_state *>(if_pfe_ctx(d))->media;
	// The device is published with the request's flags; its media record
	// and options then go through the generic change, so that the engines
	// hear of them with the device and not before it.
	if_pfe_ifd_config_req r;
	int error = if_pfe_ifd_config_req_decode(rq, &r);
	if (error != 0) {
		kt_free(d);
		return error;
	}
	d->ifd_ifflags = r.flags & if_pfe_ifd_flag_mask();
	if (int e = ifd_attach(d)) {
		kt_free(d);
		return e;
	}
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		kt_free(d);
		return e;
	}
	if (r.has_tlv)
		ifd_change(d, IFD_PFE_CHG_MEDIA_SPECIFIC);
	*out = d;
	return 0;
}

ifd_creator kt_creator;

const if_pfe_msg_entry kt_msgs[] = {
	{IFM_IFD_ADD, 1, "IFD add"},
	{IFM_IFD_CONFIG, 1, "IFD config"},
	{0, 0, nullptr},
};

int
kt_attach()
{
	strlcpy(kt_creator.ifc_name, "kt-", sizeof(kt_creator.ifc_name));
	kt_creator.ifc_create = kt_create;
	if (int e = ifd_add_register(&kt_creator))
		return e;
	if_pfe_msg_register(kt_msgs);
	printf("kldtest_pfe: media kt- registered\n");
	return 0;
}

int
kt_modevent(module_t, int what, void *)
{
	return if_pfe_module_event("kldtest_pfe", what, kt_attach);
}

moduledata_t kt_mod = {"kldtest_pfe", kt_modevent, nullptr};

} // namespace

} // namespace kernel

// Media modules register after the interface tables are made.
DECLARE_MODULE(kldtest_pfe, ::kernel::kt_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_pfe, 1);
