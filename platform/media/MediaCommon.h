#pragma once

#include <QString>

// FFmpeg's text for an error code (av_strerror).
QString AvErrorText(int err);
