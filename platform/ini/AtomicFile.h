#pragma once

#include <QByteArray>
#include <QString>

// Replaces path with data, all or nothing: the bytes go to a temporary file beside it, every write
// and the flush to disk are checked, and only a complete file is renamed over the old one. On failure
// the old file is untouched, the temporary file is gone and *error holds the system's reason (for
// example "No space left on device").
bool SaveFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);
