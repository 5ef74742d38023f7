#pragma once
// Loading and releasing the two camera-RAW SDKs for the media commands, at the start and the end
// of a run, only for the kinds of clip the run needs. Main thread only.

// Loads the Blackmagic RAW library (the program's folder, then the panel's two "ProcessUtils"
// folders) and makes brawManager: 0 when ready, else 1, with the reason in the manager's
// m_errorInfo. brawManager is set in both cases.
int initBM();
// Waits for the manager's jobs, releases it with the library and destroys it; safe without one.
void releaseBM();

// Loads the RED library from the panel's folder by identifier, then by name: 0 when loaded, else
// the status of the last attempt (1 no library file, 2 refused, 3 not a library of ours).
int initR3D();
// Waits for a running trim and unloads the RED library; safe when nothing is loaded.
void releaseR3D();
