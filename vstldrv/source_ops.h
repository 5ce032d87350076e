// What the sampling engine needs of one acquisition source: the printer-port adapter or a
// stream (sound card, sigrok device, audio file). Chosen once at start (adapter_select.h);
// tests install a fake. Every routine runs under driver_lock.
#pragma once

#include <cstdint>

struct SourceOps {
    void (*init)();                // once, before calibration
    void (*write_data)(int image); // range 0..2, trigger bits 3..5, coupling bit 6 (1 = DC)
    // One fresh sample 0..255, or -1 when there is none (the source has gone, or a stream has
    // not yet delivered the next one): then nothing is stored.
    int (*read_sample)();
    // count samples into dest, interval_ns apart (0: as fast as the source goes). Returns
    // count, -1 when the source failed (dest then holds nothing the engine keeps), or
    // capture_retake when a gap was too long to give the samples out as taken.
    int (*capture)(uint8_t *dest, unsigned count, int64_t interval_ns);
    // The external trigger line, 0 or 1; -1 where the source has none.
    int (*read_trigger_line)();
    // Called as a block sweep begins to wait for its trigger: the data image the source
    // holds now (the printer port reads its data register back).
    int (*trigger_wait_begin)();
    // 0: the fastest interval is found by timing captures (the printer port); otherwise the
    // source's own sample interval, from which every time base is made.
    int64_t fastest_interval_ns = 0;
    // That interval in femtoseconds, where whole nanoseconds round it (a stream's own rate);
    // 0: fastest_interval_ns, or the measured one, is exact as it stands.
    int64_t fastest_interval_fs = 0;
    // 1 once the source has gone for good (a stream that ended); nullptr: it never does.
    int (*gone)() = nullptr;
    // How late a tick-mode sweep may take its samples. 0: each at its own instant (the
    // printer port converts the moment it is read). A stream's samples carry their own time,
    // so the tick may take the ones that came in batches this far apart, and wake that much
    // less often.
    int64_t tick_batch_ns = 0;
    // The place in the stream of the sample read_sample gave last: how many the source had
    // made before it. A tick-mode sweep names its samples by it. nullptr where a sample has
    // no such place (the printer port converts the moment it is read, and loses none).
    int64_t (*sample_index)() = nullptr;
    // 1 when the input lost frames among samples first..last (by sample_index): joined across
    // the loss they show two stretches of signal as one. nullptr: it never loses any.
    int (*samples_broken)(int64_t first, int64_t last) = nullptr;
};

constexpr int capture_retake = -2;

// The source in use; the printer-port adapter until another is chosen.
extern const SourceOps *source_ops;
