#pragma once

// Records that describe one conversion task to the converter, and what it reports.
#include "platform/media/InputOptions.h"
#include "platform/media/LogLevel.h"
#include "platform/media/OutputOptions.h"
#include "platform/media/ProgressInfo.h"
