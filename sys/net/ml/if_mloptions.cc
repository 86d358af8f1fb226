// The bundle options of a configuration request applied to a bundle.

#include "net/ml/if_mlops.h"

#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Options the member links negotiate with.
bool
links_differ(const ml_options &a, const ml_options &b)
{
	// The compression kind is not compared because ml_options_normalize derives it from the UDP
	// contexts, which are.
	return a.mo_mrru != b.mo_mrru || a.mo_short_seq != b.mo_short_seq ||
	    a.mo_classes != b.mo_classes || a.mo_hc_tcp != b.mo_hc_tcp || a.mo_hc_udp != b.mo_hc_udp ||
	    a.mo_hc_refresh_time != b.mo_hc_refresh_time ||
	    a.mo_hc_max_header != b.mo_hc_max_header ||
	    a.mo_hc_refresh_period != b.mo_hc_refresh_period;
}

// Options only the bundle device hears of.
bool
bundle_differs(const ml_options &a, const ml_options &b)
{
	// Of the flags only ML_OPT_FORCE_USER counts: 0x01 against 0x05 leaves 0x04 and differs, 0x00
	// against 0x01 is masked to nothing.
	return a.mo_frag_threshold != b.mo_frag_threshold || a.mo_opt6 != b.mo_opt6 ||
	    a.mo_opt8 != b.mo_opt8 || a.mo_opt10 != b.mo_opt10 || a.mo_opt12 != b.mo_opt12 ||
	    a.mo_opt16 != b.mo_opt16 || a.mo_opt30 != b.mo_opt30 || a.mo_filler != b.mo_filler ||
	    ((a.mo_flags ^ b.mo_flags) & ML_OPT_FORCE_USER) != 0;
}

void
hc_apply(ml_bundle *b, const ml_options &o)
{
	b->mb_hc_cur[0] = o.mo_hc_kind;
	b->mb_hc_cur[1] = o.mo_hc_tcp;
	b->mb_hc_cur[2] = o.mo_hc_udp;
	// The period comes before the time here, the reverse of their order in ml_options.
	b->mb_hc_cur[3] = o.mo_hc_refresh_period;
	b->mb_hc_cur[4] = o.mo_hc_refresh_time;
	b->mb_hc_cur[5] = o.mo_hc_max_header;
}

void
hc_clear(ml_bundle *b)
{
	memset(b->mb_hc_cur, 0, sizeof(b->mb_hc_cur));
	memset(b->mb_hc_more, 0, sizeof(b->mb_hc_more));
}

} // namespace

int
ml_setoptions(ml_bundle *b, const ml_options *req, int op, bool *bundle_changed, bool *links_changed)
{
	if (op != 1 && op != 2)
		return EINVAL;
	// A null bit string marks an area not yet set up. This has to precede the defaults below,
	// since ml_bundle_init sets the mb_links they are built from.
	if (b->mb_lids == nullptr && ml_bundle_init(b, b->mb_ifl, b->mb_porttype) != 0) {
		kern_log(LOG_CRIT, "%s.%d: No memory for index allocation\n", ml_bundle_dev(b),
		    ml_bundle_unit(b));
		return ENOMEM;
	}
	ml_options def = ml_options_default(b->mb_links);
	bool links = false, bundle = false;
	if (req != nullptr) {
		ml_options o = *req;
		ml_options_normalize(&o);
		// What the kernel keeps itself is not the request's.
		o.mo_keepalive = b->mb_opts.mo_keepalive;
		o.mo_keepalive_down = b->mb_opts.mo_keepalive_down;
		// The compression-device bit stays as the bundle has it: request flags 0x05 on a bundle
		// without the bit become 0x04.
		o.mo_flags = uint8_t((o.mo_flags & ~ML_OPT_COMP_DEVICE) |
		    (b->mb_opts.mo_flags & ML_OPT_COMP_DEVICE));
		if (op == 1) {
			o.mo_keepalive = def.mo_keepalive;
			o.mo_keepalive_down = def.mo_keepalive_down;
			b->mb_opts = o;
			hc_apply(b, o);
		} else {
			links = links_differ(b->mb_opts, o);
			bundle = links || bundle_differs(b->mb_opts, o);
			// Compared first, then stored, then walked: the comparison needs the old block, and
			// the members are walked with the new one in place.
			b->mb_opts = o;
			if (links) {
				hc_clear(b);
				ml_walk_links(b, op, true);
			}
		}
		ml_update_bundle_ka(b);
	} else {
		links = links_differ(b->mb_opts, def);
		bundle = links || bundle_differs(b->mb_opts, def) || b->mb_opts.mo_classes != 0;
		// Saved before the defaults overwrite the block, whose flags are then zero.
		uint8_t comp = b->mb_opts.mo_flags & ML_OPT_COMP_DEVICE;
		b->mb_opts = def;
		b->mb_opts.mo_flags |= comp;
		hc_clear(b);
		if (links)
			ml_walk_links(b, 2, true);
	}
	// Written on success only; a create reports false for both.
	if (bundle_changed != nullptr)
		*bundle_changed = bundle;
	if (links_changed != nullptr)
		*links_changed = links;
	return 0;
}

} // namespace kernel
