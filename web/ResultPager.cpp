/*
 * Drives a parse from Start through RunPages, which calls ParsePage until the page limit, a
 * missing next link, an error or an abort stops it. ParsePage copies the settings under m_lock,
 * fetches and decodes the page, turns matches into records and stores the next address in m_web
 * for the following round. Events go through RaiseOnOwner, which runs them on the component's
 * thread while the worker waits. Abort sets a flag that is checked between steps and posts an
 * abort to whichever client is registered in m_activeClient. m_lock is not recursive, so it must
 * be released before calling Compiled or anything that uses it.
 */
#include "web/ResultPager.h"

#include "platform/http/HttpCli.h"
#include "web/RegExpr.h"
#include "web/ResultPagerThread.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QElapsedTimer>
#include <QSemaphore>

#include <utility>

#include <memory>

namespace {
const char* const kFailText = "Fail to get web content.";
constexpr qint64 kMatchBatchMs = 50;

// Makes a client the one Abort reaches while it lives and puts the previous one back however the
// scope is left, so Abort never posts to a client that is gone.
class TActiveClientScope {
public:
    // Declare the scope after its client: destruction runs in reverse, so the slot is restored
    // before the client goes. Scopes may nest, the inner client hiding the outer one until it
    // ends.
    TActiveClientScope(QMutex& lock, THttpCli*& slot, THttpCli* client) : m_lock(lock), m_slot(slot) {
        QMutexLocker l(&m_lock);
        m_previous = m_slot;
        m_slot = client;
    }
    ~TActiveClientScope() {
        QMutexLocker l(&m_lock);
        m_slot = m_previous;
    }
    TActiveClientScope(const TActiveClientScope&) = delete;
    TActiveClientScope& operator=(const TActiveClientScope&) = delete;

private:
    QMutex& m_lock;
    THttpCli*& m_slot;
    THttpCli* m_previous = nullptr;
};
}  // namespace

TResultPager::TResultPager(QObject* parent) : QObject(parent) {
    qRegisterMetaType<TParseData>();
}

TResultPager::~TResultPager() {
    // The worker calls back into this object, so it must have ended before the members go. Abort
    // releases a worker that waits in RaiseOnOwner; without it the wait below could block for
    // good.
    m_destroying.store(true);
    if (Busy())
        Abort();
    if (m_worker) {
        m_worker->disconnect(this);
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

TProxyInfo TResultPager::ProxyInfo() const {
    QMutexLocker lock(&m_lock);
    return m_proxy;
}

void TResultPager::SetProxyInfo(const TProxyInfo& info) {
    QMutexLocker lock(&m_lock);
    m_proxy.Assign(info);
}

QString TResultPager::ErrorMessage() const {
    QMutexLocker lock(&m_lock);
    return m_error;
}

QString TResultPager::FailReason() const {
    QMutexLocker lock(&m_lock);
    return m_reason;
}

TWebInfo TResultPager::WebSite() const {
    QMutexLocker lock(&m_lock);
    return m_web;
}

void TResultPager::SetWebSite(const TWebInfo& info) {
    QMutexLocker lock(&m_lock);
    m_web.Assign(info);
}

void TResultPager::Start() {
    // Busy covers Error too, but DoEndParse sets the status back to Ready, so a failed parse can
    // be followed by another Start.
    if (Busy())
        return;
    SetStatus(TParseStatus::Busy);
    // ResetParse
    if (!m_aborted.load()) {
        // Pid is the number of the page being parsed and must start at 1 for the comparison with
        // MaxPage to count pages.
        m_pid.store(1);
        DoBeforeParse();
    }
    if (ThreadMode) {
        m_worker = new TResultPagerThread(this);
        connect(m_worker, &QThread::finished, this, &TResultPager::OnWorkerFinished, Qt::QueuedConnection);
        m_worker->start(ThreadPriority);
        return;
    }
    RunPages();
    if (!m_aborted.load())
        DoEndParse();
}

void TResultPager::OnWorkerFinished() {
    if (m_worker) {
        // The finished signal is emitted from the thread while it is still winding down, so the
        // wait is needed before the delete.
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    if (!m_aborted.load())
        DoEndParse();
}

void TResultPager::Abort() {
    if (!Busy())
        return;
    // The flag is set before the client is looked up, so a client registered later is caught by
    // the check that follows its registration.
    m_aborted.store(true);
    // Holding the lock while posting keeps the client alive, because its scope needs the same lock
    // to take it out of the slot.
    QMutexLocker lock(&m_lock);
    if (THttpCli* c = m_activeClient)
        QMetaObject::invokeMethod(
            c, [c] { c->Abort(); }, Qt::QueuedConnection);
}

void TResultPager::RunPages() {
    THttpCli client;
    const TActiveClientScope active(m_lock, m_activeClient, &client);
    // The first page is parsed before the limit is tested, so a MaxPage of 0 still fetches one
    // page.
    ParsePage(client);
    for (;;) {
        if (m_aborted.load() || Status() == TParseStatus::Error || m_pid.load() > m_maxPage.load())
            break;
        {
            QMutexLocker lock(&m_lock);
            if (m_web.URL.isEmpty())
                break;
        }
        ParsePage(client);
    }
}

QString TResultPager::FetchText(THttpCli& client, const QString& url, TWebSite site, QString* reason) {
    const QByteArray bytes = FetchPage(client, url, reason);
    return BytesToText(bytes, site == TWebSite::Baidu ? CP_ACP : CP_UTF8);
}

void TResultPager::ParsePage(THttpCli& client) {
    if (m_aborted.load())
        return;
    // Raised before the settings are copied, so a handler can still change the site or proxy for
    // this page.
    DoBeginParse();
    TWebInfo web;
    TProxyInfo proxy;
    {
        QMutexLocker lock(&m_lock);
        web = m_web;
        proxy = m_proxy;
        // GetPageMatch and GetPageMatchAsync use this copy, so they follow the proxy of the latest
        // page and not a newer setting.
        m_lastApplied = m_proxy;
    }
    ApplyProxyInfo(client, proxy);
    if (m_aborted.load())
        return;
    QString page, reason;
    if (web.WebSite == TWebSite::Google && !IsAnsiSystemCharset()) {
        // The system-proxy fetch runs on a client of its own, which Abort must reach as well.
        THttpCli xmlClient;
        const TActiveClientScope active(m_lock, m_activeClient, &xmlClient);
        // An abort that came just before the registration reached the outer client, not this one,
        // so the flag is read again.
        if (m_aborted.load())
            return;
        page = FetchPageXmlHttp(xmlClient, web.URL, &reason);
    } else {
        page = FetchText(client, web.URL, web.WebSite, &reason);
    }
    if (m_aborted.load())
        return;
    // A page of nothing but white space counts as a failed fetch, and the Error status ends the
    // loop in RunPages.
    if (page.trimmed().isEmpty()) {
        {
            QMutexLocker lock(&m_lock);
            m_error = QString::fromLatin1(kFailText);
            m_reason = reason;
        }
        SetStatus(TParseStatus::Error);
        return;
    }
    const QStringView text = QStringView(page).left(kMaxMatchChars);
    const QRegularExpression re = Compiled(web.Exp, true, true);
    const QString base = SiteBase(web.WebSite);
    const TSiteRule* rule = SiteRule(web.WebSite);
    TParseData record;
    QStringList list;
    // A page's matches reach the window together, or every 50 ms while each needs a fetch of its own.
    QList<TMatch> batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    QRegularExpressionMatch m = re.match(text);
    while (m.hasMatch() && !m_aborted.load()) {
        // Trailing groups that took no part in the match are not counted, so the list can be
        // shorter than the expression's number of groups.
        const int n = qMin(m.lastCapturedIndex(), 14);
        for (int k = 1; k <= n; ++k) list.append(m.captured(k));
        if (web.WebSite != TWebSite::BaiduTop) {
            FillParseData(web.WebSite, record, list, base);
            if (web.GetDownURL && rule && !list.isEmpty()) {
                const QString downExp =
                    web.WebSite == TWebSite::YouTube ? rule->DownExp : SiteRule(TWebSite::Google)->DownExp;
                record.DownURL = GetPageMatch(record.PlayURL, downExp, web.WebSite);
            }
        }
        batch.append(TMatch{record, list});
        if (sinceFlush.elapsed() >= kMatchBatchMs) {
            // The exchange leaves an empty batch to go on filling; what remains after the loop is
            // sent below it.
            DoParseMatches(std::exchange(batch, {}));
            sinceFlush.restart();
        }
        list.clear();
        qsizetype from = m.capturedEnd(0);
        // An empty match would be found again at the same place for ever, so the search moves on
        // by one: an empty match at 10 resumes at 11.
        if (m.capturedLength(0) == 0)
            ++from;
        if (from > text.size())
            break;
        m = re.match(text, from);
    }
    if (!batch.isEmpty())
        DoParseMatches(batch);
    // With MaxPage 3, page 1 raises Pid to 2 and the next link is read; page 3 raises it to 4, so
    // no link is read and RunPages stops.
    const int pid = m_pid.fetch_add(1) + 1;
    if (pid <= m_maxPage.load()) {
        // Worked out before the lock is taken, since NextPageURL calls Compiled, which locks
        // m_lock itself. An empty result stored in m_web ends the page loop.
        const QString next = NextPageURL(page, web.WebSite, web.NextPageExp);
        QMutexLocker lock(&m_lock);
        m_web.URL = next;
    }
}

QString TResultPager::NextPageURL(const QString& page, TWebSite site, const QString& nextExp) {
    if (m_aborted.load() || nextExp.isEmpty())
        return {};
    const auto m = Compiled(nextExp, false, false).match(QStringView(page).left(kMaxMatchChars));
    if (!m.hasMatch())
        return {};
    QString g = m.captured(1);
    // An empty link must stay empty: with the base in front it would look like a further page.
    if (!g.isEmpty() && SiteRule(site))  // the sites of the table link relative to their base
        g = SiteBase(site) + g;
    return g;
}

void TResultPager::FillParseData(TWebSite site, TParseData& r, const QStringList& list, const QString& base) {
    // Copies group k, held at index k - 1, through fn into a field, and leaves the field alone
    // when the list is too short: with two entries, group 3 is skipped.
    auto g = [&list](int k, QString& field, auto fn) {
        if (k <= list.size())
            field = fn(list.at(k - 1));
    };
    auto raw = [](const QString& s) { return s; };
    auto clean = [](const QString& s) { return CleanHtmlText(s); };
    auto based = [&base](const QString& s) { return base + s; };
    switch (site) {
        case TWebSite::Baidu:
            g(1, r.PlayURL, raw);
            g(2, r.Extra3, clean);
            g(3, r.Extra2, clean);
            g(4, r.Extra5, raw);
            g(5, r.Extra7, raw);
            g(6, r.Extra1, raw);
            break;
        case TWebSite::Google:
            g(1, r.PlayURL, based);
            g(2, r.Title, clean);
            g(3, r.Duration, raw);
            g(4, r.AddedDate, raw);
            g(5, r.Description, clean);
            if (!list.isEmpty())
                r.Views = QStringLiteral("N/A");
            break;
        case TWebSite::YouTube:
            g(1, r.Duration, raw);
            // Group 2 is not used here. A group 3 of "abc" gives the base followed by
            // "/watch?v=abc".
            g(3, r.PlayURL, [&base](const QString& s) { return base + QStringLiteral("/watch?v=") + s; });
            g(4, r.Title, clean);
            g(5, r.Description, clean);
            g(6, r.AddedDate, raw);
            g(7, r.Views, raw);
            break;
        case TWebSite::MyVideo:
            g(1, r.PlayURL, based);
            g(2, r.Title, clean);
            g(3, r.Duration, raw);
            g(4, r.Views, raw);
            if (!list.isEmpty()) {
                r.Description = QStringLiteral("N/A");
                r.AddedDate = QStringLiteral("N/A");
            }
            break;
        default:
            break;
    }
}

// Static and free of members, so it can run on a thread that outlives the component. An exception
// becomes an empty result, the same as no match.
QString TResultPager::PageMatch(const TProxyInfo& proxy, const QString& url, const QRegularExpression& re,
                                TWebSite site) {
    try {
        THttpCli client;
        ApplyProxyInfo(client, proxy);
        const QString page = BytesToText(FetchPage(client, url), site == TWebSite::Baidu ? CP_ACP : CP_UTF8);
        if (page.isEmpty())
            return {};
        const auto m = re.match(QStringView(page).left(kMaxMatchChars));
        return m.hasMatch() ? m.captured(1) : QString();
    } catch (...) {
        return {};
    }
}

QString TResultPager::GetPageMatch(const QString& url, const QString& expression, TWebSite site) {
    if (m_aborted.load())
        return {};
    TProxyInfo proxy;
    {
        QMutexLocker lock(&m_lock);
        proxy = m_lastApplied;
    }
    return PageMatch(proxy, url, Compiled(expression, false, false), site);
}

void TResultPager::GetPageMatchAsync(const QString& url, const QString& expression, TWebSite site, QObject* context,
                                     std::function<void(const QString&)> done) {
    // Even after an abort the answer is queued, so done does not run inside this call.
    if (m_aborted.load()) {
        QMetaObject::invokeMethod(
            context, [done] { done(QString()); }, Qt::QueuedConnection);
        return;
    }
    TProxyInfo proxy;
    {
        QMutexLocker lock(&m_lock);
        proxy = m_lastApplied;
    }
    // Compiled here and not in the thread, because the cache belongs to the component, which may
    // be gone by then.
    const QRegularExpression re = Compiled(expression, false, false);
    auto result = std::make_shared<QString>();
    // The worker shares nothing with the component, so either may end first.
    QThread* t = QThread::create([proxy, url, re, site, result] { *result = PageMatch(proxy, url, re, site); });
    // Naming context as receiver runs done on its thread and drops the call if context is
    // destroyed first.
    connect(t, &QThread::finished, context, [done, result] { done(*result); });
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

QRegularExpression TResultPager::Compiled(const QString& pattern, bool caseInsensitive, bool lazy) {
    // The first digit encodes both options, so one pattern with different options gets separate
    // entries: 3 for case-insensitive and lazy, 0 for neither.
    const QString key = QString::number(int(caseInsensitive) * 2 + int(lazy)) + pattern;
    QMutexLocker lock(&m_lock);
    auto it = m_compiled.find(key);
    if (it == m_compiled.end())
        it = m_compiled.insert(key, MakeRegExpr(pattern, caseInsensitive, lazy));
    return it.value();  // a shared copy of the compiled pattern
}

bool TResultPager::RaiseOnOwner(std::function<void()> fn) {
    // On the component's own thread fn is called directly; queueing it and then waiting would
    // block the thread that has to run it.
    if (QThread::currentThread() == thread()) {
        fn();
        return true;
    }
    // The semaphore is shared because the queued call may run after an aborted wait has returned.
    // For the same reason fn must hold its data by value, as DoParseMatches does with its matches.
    auto done = std::make_shared<QSemaphore>(0);
    QMetaObject::invokeMethod(
        this,
        [fn, done] {
            fn();
            done->release();
        },
        Qt::QueuedConnection);
    // Waits in slices so an abort at shutdown never leaves the worker stuck on a main thread that
    // is itself waiting for the worker.
    while (!done->tryAcquire(1, 50))
        if (m_aborted.load())
            return false;
    return true;
}

void TResultPager::DoBeforeParse() {
    if (m_aborted.load())
        return;
    RaiseOnOwner([this] {
        // The flags are read again because an abort can arrive between queueing and running. The
        // mutex is recursive, so a handler that raises another event on this thread does not lock
        // itself out.
        QMutexLocker lock(&m_eventLock);
        if (!m_aborted.load() && !m_destroying.load())
            emit OnBeforeParseEvent();
    });
}

void TResultPager::DoBeginParse() {
    if (m_aborted.load())
        return;
    RaiseOnOwner([this] {
        QMutexLocker lock(&m_eventLock);
        if (!m_aborted.load() && !m_destroying.load())
            emit OnBeginParseEvent();
    });
}

void TResultPager::DoParseMatches(const QList<TMatch>& matches) {
    if (m_aborted.load())
        return;
    RaiseOnOwner([this, matches] {
        QMutexLocker lock(&m_eventLock);
        for (const TMatch& match : matches) {
            // Tested for each match, so a handler that calls Abort stops the rest of the batch.
            if (m_aborted.load() || m_destroying.load())
                return;
            emit OnParseMatch(match.record, match.list);
        }
    });
}

void TResultPager::DoEndParse() {
    if (m_aborted.load())
        return;
    // The status becomes Ready after the handlers return, so a Start called directly from an
    // OnEndParse handler does nothing.
    if (!m_destroying.load())
        emit OnEndParse();
    SetStatus(TParseStatus::Ready);
}
