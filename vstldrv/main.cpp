// vstldrv: the acquisition driver. Everything is in the library.
#include "vstldrv/installer.h"

int main(int argc, char **argv) {
    return vstldrv_main(argc, argv);
}
