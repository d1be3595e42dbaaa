/*
 * Keeps idle network managers for a while so that a later transfer with the same key can use them
 * again. Each thread has its own shelf, so no lock is needed, and a manager is found again only on
 * the thread that put it there. The first Join makes the shelf and the last Leave frees it with
 * all it holds; outside that span Take gives null and Put frees the manager. A single-shot timer
 * runs Expire for those left too long.
 */
#include "download/HostManagers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

#include <iterator>

namespace {
struct TKept {
    QNetworkAccessManager* nam = nullptr;
    bool open = false;
    qint64 since = 0;  // on the shelf's clock
};

// The managers of one thread, by key.
struct TShelf {
    int users = 0;
    QHash<QString, QList<TKept>> kept;
    QElapsedTimer clock;
    QTimer expiry;
};

thread_local TShelf* t_shelf = nullptr;

void Free(QNetworkAccessManager* nam) {
    // Later: a reply of the manager may be reporting its end on the stack right now.
    nam->deleteLater();
}

// Frees what has reached the limit and sets the timer for the earliest of the rest. With a limit
// of 30000 and the clock at 40000, a manager kept since 5000 goes, and one kept since 15000 is due
// at 45000, so the timer runs 5000 ms.
void Expire() {
    TShelf* s = t_shelf;
    if (!s)
        return;
    const qint64 now = s->clock.elapsed();
    const qint64 limit = THostManagers::IdleLimitMs();
    qint64 next = -1;
    for (auto it = s->kept.begin(); it != s->kept.end();) {
        QList<TKept>& list = it.value();
        // Runs backwards, so removeAt does not shift entries still to be visited.
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            if (now - list[i].since >= limit) {
                Free(list[i].nam);
                list.removeAt(i);
            } else {
                next = next < 0 ? list[i].since + limit : qMin(next, list[i].since + limit);
            }
        }
        it = list.isEmpty() ? s->kept.erase(it) : std::next(it);
    }
    if (next >= 0)
        s->expiry.start(int(qMax<qint64>(1, next - now)));
}
}  // namespace

int THostManagers::IdleLimitMs() {
    static const int limit = [] {
        bool ok = false;
        // 0 is accepted and turns keeping off, as Put then frees each manager at once. A negative
        // or unreadable value gives 30000.
        const int v = qEnvironmentVariable("TVD_IDLE_MANAGER_MS").toInt(&ok);
        return ok && v >= 0 ? v : 30000;
    }();
    return limit;
}

void THostManagers::Join() {
    if (!t_shelf) {
        t_shelf = new TShelf;
        t_shelf->clock.start();
        t_shelf->expiry.setSingleShot(true);
        QObject::connect(&t_shelf->expiry, &QTimer::timeout, &Expire);
    }
    ++t_shelf->users;
}

void THostManagers::Leave() {
    TShelf* s = t_shelf;
    if (!s || --s->users > 0)
        return;
    for (const QList<TKept>& list : std::as_const(s->kept))
        for (const TKept& k : list) Free(k.nam);
    t_shelf = nullptr;
    delete s;
}

QNetworkAccessManager* THostManagers::Take(const QString& key) {
    TShelf* s = t_shelf;
    if (!s)
        return nullptr;
    auto it = s->kept.find(key);
    if (it == s->kept.end())
        return nullptr;
    // takeFirst needs a list with an entry, so a key is removed as soon as its list is empty, here
    // and in Expire.
    QNetworkAccessManager* nam = it->takeFirst().nam;
    if (it->isEmpty())
        s->kept.erase(it);
    return nam;
}

void THostManagers::Put(const QString& key, QNetworkAccessManager* nam, bool open, int bound) {
    TShelf* s = t_shelf;
    if (!s || bound < 1 || IdleLimitMs() == 0) {
        Free(nam);
        return;
    }
    // Kept managers belong to no transfer; those still kept when the program ends go with its
    // application object.
    QCoreApplication* app = QCoreApplication::instance();
    // A QObject and its parent must live in the same thread, so on other threads the manager gets
    // no parent.
    nam->setParent(app && app->thread() == QThread::currentThread() ? app : nullptr);
    QList<TKept>& list = s->kept[key];
    qsizetype at = 0;
    // Open managers stand first, and newer ones before older ones of the same kind. Putting closed
    // C into [open A, closed B] gives A, C, B; with a bound of 2, B is then freed from the end.
    if (!open)
        while (at < list.size() && list[at].open) ++at;
    list.insert(at, {nam, open, s->clock.elapsed()});
    while (list.size() > bound) Free(list.takeLast().nam);
    // A timer already running is left alone: it was set for an older manager, and Expire sets the
    // next time itself.
    if (!s->expiry.isActive())
        s->expiry.start(IdleLimitMs());
}

int THostManagers::Kept() {
    int n = 0;
    if (t_shelf)
        for (const QList<TKept>& list : std::as_const(t_shelf->kept)) n += int(list.size());
    return n;
}
