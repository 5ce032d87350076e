#include "vistrel/files/view_dsp.h"

#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/dsp/dsp_expand.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/record_reader.h"

namespace {

constexpr int shown = 500;
uint8_t held[shown];  // the record's samples that the interpolation wrote over
int32_t held_at = -1; // and where they lie, -1 when none are

void put_back() {
    if (held_at >= 0 && view_samples(held_at, shown) == shown)
        std::memcpy(state.sample_buffer + held_at, held, shown);
    held_at = -1;
}

} // namespace

void forget_view_expansion() {
    held_at = -1;
}

int32_t view_expanded_offset() {
    return held_at;
}

void expand_view_record() {
    put_back();
    const int mode = applied_dsp_mode(state.dsp_mode, state.timebase_index);
    if (!state.log_view || !interpolating_mode(mode) || state.sweep_size <= 0) return;
    const int32_t offset = state.view_offset;
    const int reads = 1024 >> mode;
    const int span = reads > shown ? reads : shown;
    if (view_samples(offset, span) < span) return;
    uint8_t *p = state.sample_buffer + offset;
    // A record of 10 divisions at X2 holds 500 samples and the interpolation reads 512: past
    // its end the last sample stands, rather than whatever an earlier record left there.
    const int32_t end = state.sweep_size;
    if (end < offset + span && end > 0)
        for (int32_t i = end; i < offset + span; ++i)
            state.sample_buffer[i] = state.sample_buffer[end - 1];
    std::memcpy(held, p, shown);
    held_at = offset;
    // Aligned on the record's trigger, as the sweep was when it was taken.
    const int16_t live_mode = state.trigger_mode, live_counts = state.trigger_counts;
    state.trigger_mode = int16_t(clamp_int(view_header.trigger_mode, 0, 4));
    state.trigger_counts = trigger_counts_for(clamp_int(view_header.trigger_level, -100, 100));
    if (dsp_expand(p, mode) < 0) held_at = -1;
    state.trigger_mode = live_mode;
    state.trigger_counts = live_counts;
}
