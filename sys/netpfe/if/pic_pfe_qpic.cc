// The global channel map of the queuing card (see pic_pfe_qpic.h).

#include "netpfe/if/pic_pfe_qpic.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Answers channel-limit questions for a card and manages the one channel map a queuing card owns.
// The general queries test the card type first and give -1 or null for others, while the qpic
// variants leave that test to the caller. The map hangs off pic_serv_options through a small
// holder, and a null pointer there means none is allocated.
bool
qpic(const pic *p)
{
	return p != nullptr && p->pic_type == PIC_TYPE_QPIC_E3;
}

} // namespace

int
pic_pfe_qpic_max_channels(const pic *)
{
	return PIC_QPIC_CHANNELS;
}

int
pic_pfe_qpic_max_channel_groups(const pic *)
{
	return PIC_QPIC_CHANNEL_GROUPS;
}

uint8_t *
pic_pfe_qpic_glob_chan_map(const pic *p)
{
	auto *h = static_cast<const pic_qpic_chan_holder *>(p->pic_serv_options);
	return h != nullptr ? h->glob_chan_map : nullptr;
}

int
pic_pfe_max_channels(const pic *p)
{
	return qpic(p) ? pic_pfe_qpic_max_channels(p) : -1;
}

int
pic_pfe_max_channel_groups(const pic *p)
{
	return qpic(p) ? pic_pfe_qpic_max_channel_groups(p) : -1;
}

uint8_t *
pic_pfe_glob_chan_map(const pic *p)
{
	return qpic(p) ? pic_pfe_qpic_glob_chan_map(p) : nullptr;
}

int
pic_pfe_qpic_chan_map_alloc(pic *p)
{
	// Refusing a card that already has a holder keeps its old map from being lost.
	if (!qpic(p) || p->pic_serv_options != nullptr)
		return EINVAL;
	auto *h = static_cast<pic_qpic_chan_holder *>(
	    malloc(sizeof(pic_qpic_chan_holder), M_DEVBUF, M_NOWAIT | M_ZERO));
	auto *map = static_cast<uint8_t *>(malloc(PIC_QPIC_MAP_BYTES, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (h == nullptr || map == nullptr) {
		if (h != nullptr)
			free(h, M_DEVBUF);
		if (map != nullptr)
			free(map, M_DEVBUF);
		return ENOMEM;
	}
	map[0] = map[1] = 0xFF;
	h->glob_chan_map = map;
	// Linked only when both blocks exist, so a failed allocation leaves the card as it was.
	p->pic_serv_options = h;
	return 0;
}

void
pic_pfe_qpic_chan_map_free(pic *p)
{
	if (!qpic(p) || p->pic_serv_options == nullptr)
		return;
	auto *h = static_cast<pic_qpic_chan_holder *>(p->pic_serv_options);
	if (h->glob_chan_map != nullptr)
		free(h->glob_chan_map, M_DEVBUF);
	free(h, M_DEVBUF);
	// Cleared so that a second free returns early and a new map can be allocated.
	p->pic_serv_options = nullptr;
}

} // namespace kernel
