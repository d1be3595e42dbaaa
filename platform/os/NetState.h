#pragma once

// True when a network interface other than loopback is up and running.
bool IsOnline();
