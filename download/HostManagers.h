#pragma once

// THostManagers: the connection managers that transfers of one thread have let go, with the
// connections they keep open, kept for the next transfer to the same server through the same proxy
// settings. A manager holds a network thread, so the managers kept are bounded per key and freed
// after an idle time; the last transfer of the thread to end frees them all. Each thread has its
// own: Qt runs a manager's connections for the thread that made it.

#include <QString>

class QNetworkAccessManager;

class THostManagers {
public:
    // A transfer of this thread begins (Join) or ends (Leave); the last one to leave frees every
    // manager kept.
    static void Join();
    static void Leave();
    // A kept manager of key, one with an open connection first (the caller owns it from now on), or
    // null.
    static QNetworkAccessManager* Take(const QString& key);
    // Keeps nam (the caller's no more) for key; open: its connection stayed open. At most bound
    // managers are kept per key, those with an open connection and the latest first.
    static void Put(const QString& key, QNetworkAccessManager* nam, bool open, int bound);
    // The managers kept on this thread.
    static int Kept();
    // How long a manager is kept unused: 30 s, or the environment variable TVD_IDLE_MANAGER_MS
    // (milliseconds, read once; 0 keeps none), with which the tests shorten it.
    static int IdleLimitMs();
};
