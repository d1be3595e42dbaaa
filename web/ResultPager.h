#pragma once

// TResultPager walks a site's result pages: fetch a page, match the result expression again and
// again, report each match as a TParseData, follow the next-page link up to MaxPage.
//
// Every event is raised on the thread the component lives in (the main thread), one at a time, in
// the order OnBeforeParseEvent, (OnBeginParseEvent, OnParseMatch...) per page, OnEndParse last.
// In thread mode all pages are fetched on one TResultPagerThread, which waits for each handler to
// return; the main thread never blocks on the network.

#include "platform/http/ProxyInfo.h"
#include "web/ParseData.h"
#include "web/WebInfo.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class THttpCli;
class TResultPagerThread;

enum class TParseStatus { Ready = 0, Busy = 1, Error = 2 };

class TResultPager : public QObject {
    Q_OBJECT
public:
    explicit TResultPager(QObject* parent = nullptr);
    ~TResultPager() override;

    TProxyInfo ProxyInfo() const;
    void SetProxyInfo(const TProxyInfo& info);
    QString ErrorMessage() const;
    // Why the page of the last failure could not be had, for the user (the HTTP layer's text, e.g.
    // "the certificate of HOST is not trusted: self-signed", or "HTTP 404 Not Found"); empty when
    // that page came back empty.
    QString FailReason() const;
    int MaxPage() const { return m_maxPage.load(); }
    void SetMaxPage(int value) { m_maxPage.store(value); }
    int Pid() const { return m_pid.load(); }
    TWebInfo WebSite() const;
    void SetWebSite(const TWebInfo& info);
    bool ThreadMode = false;
    QThread::Priority ThreadPriority = QThread::IdlePriority;
    TParseStatus Status() const { return TParseStatus(m_status.load()); }
    bool Busy() const { return Status() != TParseStatus::Ready; }
    bool Aborted() const { return m_aborted.load(); }

    // Begins a parse; nothing while Busy. Thread mode returns at once; synchronous mode returns after
    // OnEndParse and blocks on the network, so use it only off the GUI thread.
    void Start();
    // Stops the component for good (shutdown): no further event, Busy stays true.
    void Abort();

    // Group 1 of the first match of expression (case-sensitive, greedy) in the page at url decoded
    // for site, or empty. Runs on a client of its own with the proxy the component last applied, so
    // it never disturbs a parse. Blocks: call it from a worker thread.
    QString GetPageMatch(const QString& url, const QString& expression, TWebSite site);
    // The same on a worker thread of its own; done(text) runs afterwards on context's thread, not at
    // all when context is gone. For callers on the GUI thread.
    void GetPageMatchAsync(const QString& url, const QString& expression, TWebSite site, QObject* context,
                           std::function<void(const QString&)> done);

    // The per-site mapping of captured groups (list entry k-1 = group k) into record; base is
    // SiteBase of the site.
    static void FillParseData(TWebSite site, TParseData& record, const QStringList& list, const QString& base);

signals:
    void OnBeforeParseEvent();
    void OnBeginParseEvent();
    void OnParseMatch(const TParseData& ParData, const QStringList& ValList);
    void OnEndParse();

protected:
    virtual void DoBeforeParse();
    virtual void DoBeginParse();
    virtual void DoEndParse();
    struct TMatch {
        TParseData record;
        QStringList list;
    };
    // Raises OnParseMatch for each match, in order, in one call on the component's thread.
    virtual void DoParseMatches(const QList<TMatch>& matches);

private:
    friend class TResultPagerThread;
    void SetStatus(TParseStatus s) { m_status.store(int(s)); }
    void RunPages();  // the page loop, on the worker or the caller
    void ParsePage(THttpCli& client);
    QString FetchText(THttpCli& client, const QString& url, TWebSite site, QString* reason);
    static QString PageMatch(const TProxyInfo& proxy, const QString& url, const QRegularExpression& re, TWebSite site);
    QString NextPageURL(const QString& page, TWebSite site, const QString& nextExp);
    // Runs fn on the component's thread and waits for it (false when aborted meanwhile).
    bool RaiseOnOwner(std::function<void()> fn);
    void OnWorkerFinished();
    QRegularExpression Compiled(const QString& pattern, bool caseInsensitive, bool lazy);

    mutable QMutex m_lock;  // guards the fields below that both threads reach
    TProxyInfo m_proxy;
    TProxyInfo m_lastApplied;
    TWebInfo m_web;
    QString m_error;
    QString m_reason;
    THttpCli* m_activeClient = nullptr;
    QHash<QString, QRegularExpression> m_compiled;

    QRecursiveMutex m_eventLock;  // serialises the event handlers
    std::atomic<int> m_maxPage{0};
    std::atomic<int> m_pid{0};
    std::atomic<int> m_status{int(TParseStatus::Ready)};
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_destroying{false};
    TResultPagerThread* m_worker = nullptr;
};
