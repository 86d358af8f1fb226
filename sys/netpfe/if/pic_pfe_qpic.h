#pragma once
// Channel limits of the PIC a channelised device sits on. The queuing card
// of type 633 hands out scheduler groups of 16 global channel indexes to
// its E3 ports from one map the card keeps; other cards keep none.

#include "net/pic.h"
#include "sys/types.h"

namespace kernel {

inline constexpr uint16_t PIC_TYPE_QPIC_E3 = 633;
inline constexpr int PIC_QPIC_CHANNELS = 768;
inline constexpr int PIC_QPIC_CHANNEL_GROUPS = 48;
// Bytes of the map: one bit per channel, the 16 bits of group g at
// bytes 2g and 2g + 1.
inline constexpr uint32_t PIC_QPIC_MAP_BYTES = (PIC_QPIC_CHANNELS + 7) / 8;
static_assert(PIC_QPIC_MAP_BYTES == 96);

// The holder pic_serv_options points at on a type-633 card.
struct pic_qpic_chan_holder {
	uint8_t *glob_chan_map;
};

// -1, -1 and null for a card without a global channel map.
int pic_pfe_max_channels(const pic *p);
int pic_pfe_max_channel_groups(const pic *p);
uint8_t *pic_pfe_glob_chan_map(const pic *p);
int pic_pfe_qpic_max_channels(const pic *p);
int pic_pfe_qpic_max_channel_groups(const pic *p);
uint8_t *pic_pfe_qpic_glob_chan_map(const pic *p);

// The card's map, made when a type-633 card is added: channels 0 to 15
// (group 0) are the card's own. 0 or ENOMEM with nothing left behind;
// EINVAL for another card type or a card that has a map.
[[nodiscard]] int pic_pfe_qpic_chan_map_alloc(pic *p);
// Frees the map and its holder when the card is deleted.
void pic_pfe_qpic_chan_map_free(pic *p);

} // namespace kernel
