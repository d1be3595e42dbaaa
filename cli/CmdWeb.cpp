// tvd search, tvd resolve and tvd hex: the Search tab's search, the resolution of a play address
// and the hexadecimal encoder, without a window.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "hexlet/Hexlet.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/ResultPager.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace {
const QString kMessage = QStringLiteral("Message");

// One cell of a tab-separated line: tabs and line breaks inside it would split the line.
QString Cell(QString s) {
    // The string is a copy, so it can be edited in place. Each separator becomes one space: "a",
    // tab, "b" turns into "a b".
    for (QChar& c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return s;
}

void LoadSettings(TSettings& settings, TProxyInfo& proxy) {
    settings.Load(proxy);
    // A language file that is already set is kept. Otherwise the one for the saved language is
    // used, provided it exists.
    if (LanguageFile().isEmpty()) {
        const QString lang = LanguagePath(settings.Language);
        if (QFileInfo::exists(lang))
            SetLanguageFile(lang);
    }
    // Notices go to stderr, which leaves stdout to the result lines.
    if (const QString notice = settings.SaveDirNotice(); !notice.isEmpty())
        Err() << "tvd: " << notice << Qt::endl;
}

// Prints each new result as one line; the messages of the search go to stderr.
void ConnectSearchOutput(TResultPager& parser, QSet<QString>& seen) {
    // The handlers hold parser and seen by reference, so both must live for as long as the search
    // can send signals.
    QObject::connect(&parser, &TResultPager::OnBeforeParseEvent, [] {
        Err() << GetLangText(kMessage, QStringLiteral("Searching"), QStringLiteral("Searching...")) << "\n";
        Err().flush();
    });
    QObject::connect(&parser, &TResultPager::OnBeginParseEvent, [&parser] {
        Err() << GetLangTextSpaced(kMessage, QStringLiteral("GetPage"), QStringLiteral("Getting search result: Page "))
              << parser.Pid() << "\n";
        Err().flush();
    });
    QObject::connect(&parser, &TResultPager::OnParseMatch, [&seen](const TParseData& d, const QStringList&) {
        // The lower-cased address identifies a result: two addresses that differ only in case are
        // printed once, with the first one's title and spelling.
        const QString key = d.PlayURL.toLower();
        if (seen.contains(key))
            return;
        seen.insert(key);
        Out() << Cell(d.Title) << '\t' << Cell(d.Description) << '\t' << Cell(d.Duration) << '\t' << Cell(d.AddedDate)
              << '\t' << Cell(d.Views) << '\t' << Cell(d.PlayURL) << '\n';
        // Flushed line by line, so a program reading the pipe sees each result as it is found.
        Out().flush();
    });
}
}  // namespace

int RunSearch(const QStringList& args) {
    TSearchOptions opt;
    QString error;
    const bool parsed = ParseSearch(args, opt, &error);
    if (const int rc = CheckParsed("search", parsed, opt, error); rc >= 0)
        return rc;
    const TWebSite site = opt.Site;
    TSettings settings;
    TProxyInfo proxy;
    LoadSettings(settings, proxy);
    // The system proxy is overridden only for this combination of site, charset and proxy mode.
    // Every way out from here on must restore it.
    if (site == TWebSite::Google && !IsAnsiSystemCharset() && proxy.ProxyMode == httpProxyHttp)
        SetSystemProxy(proxy.Host, TProxyInfo::PortText(proxy.Port));

    TResultPager parser;
    // A negative page count falls back to the saved MaxPage, while 0 is passed on as given.
    SetupSearch(parser, site, opt.Keyword, opt.Pages >= 0 ? opt.Pages : settings.MaxPage, proxy);
    QSet<QString> seen;
    ConnectSearchOutput(parser, seen);
    QEventLoop loop;
    int status = 0;
    QObject::connect(&parser, &TResultPager::OnEndParse, [&] {
        Err() << GetLangText(kMessage, QStringLiteral("Completed"), QStringLiteral("Completed")) << "\n";
        if (parser.Status() == TParseStatus::Error) {
            Err() << GetLangText(kMessage, QStringLiteral("GetError"),
                                 QStringLiteral("Can not get search result, error message:"))
                  << WithReason(parser.ErrorMessage(), parser.FailReason()) << "\n";
            // Results printed before the error stay on stdout; only the exit status tells that the
            // list may be incomplete.
            status = 1;
        }
        Err().flush();
        if (SystemProxyOverridden())
            RestoreSystemProxy();
        loop.quit();
    });
    InstallStopSignals([&] {
        parser.Abort();
        // Set after Abort(), so 130 stands even if aborting ends the search through the handler
        // above and sets status 1.
        status = 130;
        loop.quit();
    });
    parser.Start();
    // If the search has already ended inside Start(), its quit() came before the loop ran and had
    // no effect; entering the loop then would wait for a signal that has already passed.
    if (parser.Busy())
        loop.exec();
    // Covers an interrupted search, where the end handler may not have run; the check skips the
    // restore if it is already done.
    if (SystemProxyOverridden())
        RestoreSystemProxy();
    Out().flush();
    return status;
}

int RunResolve(const QStringList& args) {
    TResolveOptions opt;
    QString error;
    const bool parsed = ParseResolve(args, opt, &error);
    if (const int rc = CheckParsed("resolve", parsed, opt, error); rc >= 0)
        return rc;
    const QString& address = opt.Url;
    TSettings settings;
    TProxyInfo proxy;
    LoadSettings(settings, proxy);
    const TResolveTarget target = ResolveTargetFor(address);
    if (!target.Known) {
        // An address no rule knows is an answer, not a failure: the status is 0 and the line keeps
        // the four fields of a resolved one (site, title, address, extension), with title and
        // extension empty.
        Out() << "none\t\t" << Cell(address) << "\t\n";
        return 0;
    }
    // QPointer turns null if the worker is deleted while the loop runs; the test before wait()
    // depends on that.
    QPointer<TResolveWorker> worker = new TResolveWorker(proxy, 0, address, target.Site, target.DownExp);
    // Set before start(), so the worker's thread never sees it change.
    worker->TitleExp = target.TitleExp;
    QEventLoop loop;
    int status = 0;
    // With loop as the context object, a report sent from the worker's thread is queued and
    // handled in this one, so status and the output streams are not shared between threads. The
    // connection ends with the loop.
    QObject::connect(worker.data(), &TResolveWorker::Resolved, &loop,
                     [&](int, const QString& url, const QString& title, const QString& reason) {
                         // An empty address is how the worker reports failure; reason then says
                         // why.
                         if (url.isEmpty()) {
                             Err() << WithReason(GetLangText(kMessage, QStringLiteral("FialDownURL"),
                                                             QStringLiteral("Can not get download URL.")),
                                                 reason)
                                   << "\n";
                             status = 1;
                         } else {
                             Out() << SiteName(target) << '\t' << Cell(title) << '\t' << Cell(url) << '\t' << target.Ext
                                   << '\n';
                         }
                         loop.quit();
                     });
    InstallStopSignals([&] {
        status = 130;
        loop.quit();
    });
    worker->start();
    // A report that comes in before the loop starts is not lost, as it waits in this thread's
    // event queue.
    loop.exec();
    // After an interrupt the worker may still be running, and the process must not tear down
    // around a live thread.
    if (status == 130 && worker)
        worker->wait();  // its late report goes nowhere
    Out().flush();
    return status;
}

int RunHex(const QStringList& args) {
    THexOptions opt;
    QString error;
    const bool parsed = ParseHex(args, opt, &error);
    if (const int rc = CheckParsed("hex", parsed, opt, error); rc >= 0)
        return rc;
    const QString& text = opt.Text;
    const int selector = opt.Selector;
    // The text is written just as the encoder returns it, with no line break added.
    Out() << QString::fromUtf16(GetHexCode(reinterpret_cast<const char16_t*>(text.utf16()), selector));
    Out().flush();
    return 0;
}
