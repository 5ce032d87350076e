// Where the driver link lives: one directory per user, $XDG_RUNTIME_DIR/vstldrv or
// /tmp/vstldrv-UID, holding a socket per service interrupt (int78 .. int7f) and the lock file.
#pragma once

// Writes the directory's path into out. 0, or -1 when it does not fit.
int link_dir_path(char *out, int size);

// Creates the directory with mode 0700 if it is missing, and checks that it is a real
// directory (not a symbolic link) owned by this user, tightening its mode to 0700. 0, or -1
// with a message in err.
int link_dir_create(char *err, int err_size);

// The checks of link_dir_create for a directory that must already be there and is only
// looked at (stop, status): a real directory of this user that nobody else may write into.
// 0; 1 when it does not exist; -1 with a message in err when it is not to be trusted.
int link_dir_check(char *err, int err_size);

// The socket of a service interrupt (120..127): DIR/int78 .. DIR/int7f. 0, or -1.
int link_socket_path(int service_interrupt, char *out, int size);

// The lock file that holds the installed copy's record: DIR/vstldrv.lock. 0, or -1.
int link_lock_path(char *out, int size);
