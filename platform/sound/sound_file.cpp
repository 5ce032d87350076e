#include "platform/sound/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

int write_wav_16(const char *path, const int16_t *samples, int count, int rate,
                 const char *comment) {
    if (count <= 0 || rate <= 0) return -1;
    // O_EXCL: the name is taken by this call or not at all.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The descriptor stays open past sf_close, which writes the header's sizes, so that the
    // whole file is on the disk before it is closed.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        close(fd);
        unlink(path);
        return -1;
    }
    // Strings go in before the samples: libsndfile places them with the header.
    bool ok = !comment || sf_set_string(file, SF_STR_COMMENT, comment) == 0;
    ok = ok && sf_write_short(file, samples, count) == count;
    ok = sf_close(file) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path);
    return ok ? 0 : -1;
}
