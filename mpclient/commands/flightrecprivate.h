// The event-log feeder library's inner state, for its tests.
#pragma once

#include <cstdint>

#include "channel/chan.h"

// The channel creation the first InitFlightrecLibrary uses; null restores ChanCreate.
typedef int (*FLIGHTREC_CHAN_CREATE)(HCHANNEL* channel, uint32_t type);
void FlightrecSetChanCreate(FLIGHTREC_CHAN_CREATE create);

int FlightrecInitCount();
HCHANNEL FlightrecChannel();
