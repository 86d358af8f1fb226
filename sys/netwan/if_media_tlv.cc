// Media-level configuration: a TLV goes to the first block of the
// device's media record that serves the TLV's class.

#include "netwan/if_ctlr_media.h"

#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum class tlv_class : uint8_t { none, sonet, apsg, ds3, ds1, ds0, isdn };

tlv_class
class_of(uint16_t type)
{
	switch (type) {
	case 8: case 9: case 10: case 177: return tlv_class::sonet;
	case 170: return tlv_class::apsg;
	case 26: case 27: return tlv_class::ds3;
	case 51: case 52: case 58: case 192: return tlv_class::ds1;
	case 73: case 74: case 191: return tlv_class::ds0;
	case 123: return tlv_class::isdn;
	default: return tlv_class::none;
	}
}

const char *const class_names[] = {"", "SONET", "APS group", "DS3", "DS1", "DS0", "ISDN"};

} // namespace

// The option modules of each medium register their handler; a class
// whose module is absent is a medium this kernel does not serve.
media_tlv_handler if_pfe_media_tlv_handlers[MEDIA_TLV_CLASSES] = {nullptr, nullptr, nullptr,
	if_pfe_mds3_ifdconfig_tlv, if_pfe_mds1_ifdconfig_tlv, if_pfe_mds0_ifdconfig_tlv, nullptr};

int
if_pfe_media_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv)
{
	static const char fn[] = "if_pfe_media_ifdconfig_tlv";
	if (rec == nullptr)
		return 0;
	const tlv_class c = class_of(tlv->it_type);
	if (c == tlv_class::none) {
		kern_log(LOG_ERR, "%s: %s TLV %u not supported\n", fn, d->ifd_name,
		    unsigned(tlv->it_type));
		return EINVAL;
	}
	switch (c) {
	case tlv_class::sonet:
		if (rec->media_sonet != nullptr)
			return if_pfe_sonet_ifdconfig_tlv(d, &rec->media_sonet->ms_opts,
			    &rec->media_sonet->ms_info, tlv);
		break;
	case tlv_class::apsg:
		if (rec->media_sonet != nullptr)
			return if_pfe_sonet_apsg_ifdconfig_tlv(d, &rec->media_sonet->ms_apsg, tlv);
		break;
	default: {
		const media_tlv_handler h = if_pfe_media_tlv_handlers[size_t(c)];
		const bool present = (c == tlv_class::ds3 && rec->media_ds3 != nullptr) ||
		    (c == tlv_class::ds1 && rec->media_ds1 != nullptr) ||
		    (c == tlv_class::ds0 && rec->media_ds0 != nullptr) ||
		    (c == tlv_class::isdn && rec->media_br != nullptr);
		if (present && h != nullptr)
			return h(d, rec, tlv);
		break;
	}
	}
	kern_log(LOG_ERR, "%s: %s media not supported\n", fn, class_names[size_t(c)]);
	return EINVAL;
}

} // namespace kernel
