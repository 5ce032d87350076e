// Feeds any bytes to both programs' option parsers: the driver's command tail and the
// instrument's argument list (the bytes split at NULs into arguments).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vistrel/core/command_line.h"
#include "vistrel/core/instrument_state.h"
#include "vstldrv/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // The parser gets a C string, so it sees the bytes up to the first NUL; the argument list
    // below uses all of them.
    std::string tail(reinterpret_cast<const char *>(data), size);
    const uint16_t lpt[3] = {0x378, 0, 0x3bc};
    InstallSettings settings;
    parse_command_tail(tail.c_str(), &settings, lpt);
    // Whatever the input, the settings must end in range or at a default, and a port above 2047
    // must be one from the lpt table.
    if (settings.buffer_size > 60000 && settings.buffer_size != default_buffer_size) std::abort();
    if (settings.service_interrupt < 120 || settings.service_interrupt > 127) std::abort();
    if (settings.port_base > 2047 && settings.port_base != 0x378 && settings.port_base != 0x3bc)
        std::abort();

    std::vector<std::string> args;
    args.emplace_back("vistrel");
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last piece is added even when empty: "a", NUL, "b" gives two arguments after the program
    // name, and no bytes give one empty argument.
    args.push_back(current);
    std::vector<char *> argv;
    // Pointers are taken once args is complete, since growing the vector can move its strings.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    reset_instrument_state();
    StartOptions options;
    parse_command_line(static_cast<int>(args.size()), argv.data(), &options);
    if (state.driver_int < 120 || state.driver_int > 127) std::abort();
    if (state.gain_cal < 191 || state.gain_cal > 309) std::abort();
    return 0;
}
