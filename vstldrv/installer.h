// vstldrv's start: options, installed-copy test, initialisation, banner, going resident.
#pragma once

int vstldrv_main(int argc, char **argv);
