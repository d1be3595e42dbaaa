#pragma once

#include <functional>

// Calls onStop on the main thread's event loop when SIGINT or SIGTERM arrives (once per signal).
// Call once per process, after the application object exists.
void InstallStopSignals(std::function<void()> onStop);
