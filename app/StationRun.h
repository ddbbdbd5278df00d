// SPDX-License-Identifier: MIT
#pragma once

#include "station/Station.h"

#include <functional>

class HidBackend;
class StationWindow;

// The station with window for its face and lines (updater-cli's plain lines)
// for another, told after the window; a station that cannot begin says why in a box. running is
// told of the station once it runs and with nullptr once it has ended, for stop requests from
// outside. The exit status.
int RunStationWindow(const station::Settings &settings, HidBackend &backend, StationWindow &window,
                     station::Listener &lines,
                     const std::function<void(station::Station *)> &running = {});
