#pragma once
// One handler for SIGTERM, SIGINT and SIGHUP that runs every registered cleanup, then ends the
// process as the signal would have (the earlier disposition is put back and the signal raised
// again). A signal the process was told to ignore (nohup) stays ignored.

namespace platform {

// Registers an async-signal-safe cleanup, run when one of those signals arrives; the handler is
// installed on the first registration. Registering the same function again does nothing. Returns
// false when every place is taken.
bool runOnTerminationSignal(void (*cleanup)());

}  // namespace platform
