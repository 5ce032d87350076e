// The long options of automation and export: --scpi[=PORT], --scpi-listen=ADDR,
// --trend=FILE.csv and --export=NAME (their rows are in the options table of --help).
#pragma once

struct ControlOptions {
    int scpi_port = 0;                      // 0: no control port
    const char *scpi_address = "127.0.0.1"; // only --scpi-listen serves beyond this machine
    const char *trend_name = nullptr;
    const char *export_name = nullptr;
};

// Takes these options out of argv (argc lowered). 0, or -1 with a message in err.
int parse_control_options(int *argc, char **argv, ControlOptions *options, char *err, int err_size);

// Starts what the options ask for: the control port, the trend and the export name. 0, or -1
// with a message in err (the port cannot be listened on, a name is unusable).
int start_control(const ControlOptions &options, char *err, int err_size);

// One turn of automation in the main loop: the control port served, the trend written out.
void control_turn();

// Closes the control port and writes out the trend (at the end of the program). 0, or -1
// when trend rows were lost (said on standard error).
int finish_control();
