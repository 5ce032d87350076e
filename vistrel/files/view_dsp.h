// A sweep record shown in log view in the DSP mode it was taken in: the record holds its samples
// as captured, and the 500 on display from the view offset are interpolated as a live sweep's
// are, the captured ones kept aside so that another view location starts from them again.
#pragma once

#include <cstdint>

// The record's samples as held, then (in an interpolating mode that fits the buffer) the 500
// from state.view_offset interpolated, aligned on the record's own trigger.
void expand_view_record();

// The record in the buffer was just loaded: nothing is kept aside for it.
void forget_view_expansion();

// The offset of the 500 interpolated samples of the record shown, or -1 when it is shown as
// held.
int32_t view_expanded_offset();
