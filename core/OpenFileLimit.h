#pragma once

// Raises the process's soft limit of open files to its hard limit. A network
// scan keeps hundreds of sockets open at once besides the status monitor's
// and the decoders'; past Linux's usual soft limit of 1024 a socket that
// cannot be made would count as a closed port. Returns the soft limit now in
// force (0 when it cannot be read). Call once at start-up, before threads.
unsigned long raiseOpenFileLimit();

// The soft limit of open files now in force; 0 when it cannot be read.
unsigned long openFileLimit();
