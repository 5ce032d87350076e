// The screen side of loading a log record: the record's settings, time and date shown in the
// top window and the settings panel.
#pragma once

#include "vistrel/files/record_reader.h"

// Redraws the top window with the record's readings, shows the record's clock (fields 7..10), its
// trigger mode, trigger level, time base and coupling as recorded (within their ranges; none of
// them applied), the vertical position and volts of the instrument state, rebuilds the row table
// and the settings panel.
void show_view_context(const ViewHeader &h);
