/*
 * Answers HTTP requests from a table of pages that the test fills, and logs each request before
 * replying. Requests are handled in the server's thread while the test changes pages and reads the
 * log from its own, so one mutex guards both. Tests usually set pages, write the config that
 * directs the program here, run it and then inspect the log. The functions at the end build the
 * HTML for such pages.
 */
#pragma once

// A local video site for the web tests: pages by path, served by the fixture server, with a record
// of every request (path, peer address, Via header). config.ini points all three sites at it. A
// request that came through a TLS front (TlsFront.h) is recorded with the front's client as peer.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>

struct TSeenRequest {
    QByteArray path;
    QString peer;
    QByteArray via;
};

class TWebSiteFixture {
public:
    // location takes precedence over redirectBase. Neither changes the status, so a redirect also
    // needs one such as 302; with the default 200 a client would just read the body.
    struct Page {
        int status = 200;
        QByteArray body;
        QByteArray location;      // redirect target
        QByteArray redirectBase;  // redirect to this + the request's path
        bool stall = false;       // accept and never answer
    };

    TWebSiteFixture() : m_server([this](QTcpSocket* s, const QByteArray& head) { Serve(s, head); }) {}

    quint16 Port() const { return m_server.Port(); }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
    QString Url(const QString& path) const { return m_server.Url(path); }

    // A path (with its query) matches a page whose key it starts with; the longest key wins.
    void Set(const QByteArray& pathPrefix, const Page& page) {
        // Setting the same key again replaces the page, also while the server is running.
        QMutexLocker lock(&m_lock);
        m_pages.insert(pathPrefix, page);
    }
    // Takes no lock itself: the other Set does, and QMutex is not recursive, so locking here as
    // well would deadlock.
    void Set(const QByteArray& pathPrefix, const QByteArray& body, int status = 200) {
        Page p;
        p.status = status;
        p.body = body;
        Set(pathPrefix, p);
    }
    // Returns a copy taken under the lock, so the caller can go through it while further requests
    // arrive.
    QList<TSeenRequest> Requests() const {
        QMutexLocker lock(&m_lock);
        return m_seen;
    }
    // Lets a test count only what follows, for instance after a warm-up request. Pages stay set.
    void ClearRequests() {
        QMutexLocker lock(&m_lock);
        m_seen.clear();
    }

    // config.ini of the test home: every site on this server.
    void WriteSitesConfig(const TestSupport::TTestHome& home, const QByteArray& extra = {}) const {
        WriteSitesConfig(home, Host().toLatin1(), Host().toLatin1(), extra);
    }
    // ... or on host (which may name its scheme: "https://127.0.0.1:PORT") and domain.
    static void WriteSitesConfig(const TestSupport::TTestHome& home, const QByteArray& h, const QByteArray& d,
                                 const QByteArray& extra) {
        // extra follows the [Sites] keys directly: lines without a section header of their own
        // still belong to [Sites], and a header in extra starts a new section.
        home.Write(QStringLiteral("config.ini"), "[Sites]\r\nYouTubeHost=" + h + "\r\nYouTubeDomain=" + d +
                                                     "\r\nGoogleVideoHost=" + h + "\r\nGoogleVideoDomain=" + d +
                                                     "\r\nMyVideoHost=" + h + "\r\nMyVideoDomain=" + d + "\r\n" +
                                                     extra);
    }

private:
    // Runs in the server's thread. The matching page is copied under the lock and sent after its
    // release, so a slow client never blocks the test's calls.
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const QByteArray path = TestSupport::TFixtureServer::RequestPath(head);
        Page page;
        bool found = false;
        {
            QMutexLocker lock(&m_lock);
            const QByteArray front = TestSupport::TFixtureServer::Header(head, "X-Peer");
            // Logged before the lookup, so stalled and unknown paths are recorded too, and the
            // entry exists before the client can see a reply.
            m_seen.append({path, front.isEmpty() ? s->peerAddress().toString() : QString::fromLatin1(front),
                           TestSupport::TFixtureServer::Header(head, "Via")});
            // Starting at -1 lets even an empty key, of size 0, match as a catch-all. For
            // "/watch?v=a1" with the keys "/" and "/watch", the sizes are 1 and 6 and "/watch"
            // wins in whatever order the hash yields them.
            qsizetype best = -1;
            for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
                if (path.startsWith(it.key()) && it.key().size() > best) {
                    best = it.key().size();
                    page = it.value();
                    found = true;
                }
        }
        // The socket is left open, so the client waits until its own timeout.
        if (found && page.stall)
            return;
        if (!found) {
            page.status = 404;
            page.body = "<html>not here</html>";
        }
        // Each connection carries one request: the reply announces the close, and the exact length
        // lets the client recognise a complete body.
        QByteArray reply =
            "HTTP/1.1 " + QByteArray::number(page.status) + (page.status == 200 ? " OK" : " Other") +
            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(page.body.size()) +
            "\r\nConnection: close\r\n";
        if (!page.location.isEmpty())
            reply += "Location: " + page.location + "\r\n";
        else if (!page.redirectBase.isEmpty())
            reply += "Location: " + page.redirectBase + path + "\r\n";
        reply += "\r\n" + page.body;
        // disconnectFromHost closes only after the pending bytes are written, so the reply is not
        // cut short.
        s->write(reply);
        s->disconnectFromHost();
    }

    mutable QMutex m_lock;
    QHash<QByteArray, Page> m_pages;
    QList<TSeenRequest> m_seen;
    // Declared last: the mutex, pages and log exist before the first request can arrive, and the
    // server goes before they do.
    TestSupport::TFixtureServer m_server;
};

// Result pages that the site expressions match.
namespace WebPages {

// The values go into the markup without escaping, so a title with special characters must be
// passed as HTML entities. It appears twice, as attribute and as link text, and the id links the
// separate elements of one result.
inline QByteArray YouTubeResult(const QByteArray& id, const QByteArray& title, const QByteArray& desc = "About it",
                                const QByteArray& time = "3:25", const QByteArray& views = "1,234") {
    return "<div class=\"video-time\"><span id=\"t-" + id + "\">" + time +
           "</span></div>\n"
           "<div class=\"vlong\">\n"
           "<a id=\"video-long-title-" +
           id + "\" href=\"/watch?v=" + id + "\"  title=\"" + title + "\" rel=\"nofollow\">" + title +
           "</a>\n"
           "<div id=\"video-description-" +
           id + "\"  class=\"video-description\">" + desc +
           "</div>\n"
           "<span id=\"d-" +
           id +
           "\" class=\"video-date-added\">2 days ago</span>\n"
           "<span id=\"v-" +
           id + "\" class=\"video-view-count\">" + views + " views</span>\n";
}

// The href sits in single quotes here, so it must not contain one.
inline QByteArray YouTubeNext(const QByteArray& href) {
    return "<div class=\"pager\"><a href='" + href +
           "' class=\"pagerNotCurrent\" title=\"next page\">Next</a> </div>\n";
}

// The href has no quotes, so a space in docid would end it early.
inline QByteArray GoogleResult(const QByteArray& docid, const QByteArray& title) {
    return "<div class=rl-res><span class=rl-filetype>\n<a href=/videoplay?docid=" + docid +
           " onclick=\"return clk(this);\" target=_top>\n" + title +
           "</a>\n</div>\n<div><span>4:05 -</span>\n<span class=rl-age>1 year ago</span>\n</div>\n"
           "<div class=rl-snippet>\nSnippet of " +
           docid + "\n</div>\n";
}

// Unquoted again: the space before id= ends the href.
inline QByteArray GoogleNext(const QByteArray& href) {
    return "<table><tr><td class=next nowrap>\n<a href=" + href + " id=main-pagi-next>Next</a></td></tr></table>\n";
}

// The view count uses a dot as thousands separator, "4.321", unlike the comma in the YouTube
// default "1,234".
inline QByteArray MyVideoResult(const QByteArray& id, const QByteArray& title) {
    return "<div class='vThumb'><a href='/watch/" + id + "/clip'  class='vLink' title='" + title + "'><img src=\"/t/" +
           id + ".jpg\"/> 02:15</span></a></div>\n<div><span id='views" + id + "'>4.321 </span></div>\n";
}

inline QByteArray MyVideoNext(const QByteArray& href) {
    return "<a class='pView pnNext' title='2' href='" + href + "'>next</a>\n";
}

// Wraps finished fragments into a page, for example Html(MyVideoResult("1", "A") +
// MyVideoNext("/p2")) for one result and a link to the next page.
inline QByteArray Html(const QByteArray& body) {
    return "<html><head><title>Results</title></head><body>\n" + body + "</body></html>\n";
}

}  // namespace WebPages
