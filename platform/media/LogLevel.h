#pragma once

// How much a conversion logs. The converter's log carries the level as its number (0 quiet ...
// 4 all).
enum class TLogLevel { Quiet, Error, Info, Debug, All };
