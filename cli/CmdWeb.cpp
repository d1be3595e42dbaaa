// tvd search, tvd resolve and tvd hex: the Search tab's search, the resolution of a play address
// and the hexadecimal encoder, without a window.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "hexlet/Hexlet.h"
#include "web/AddItemThread.h"
#include "web/ParseURLEx.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace {
const QString kMessage = QStringLiteral("Message");

// Trims spaces and control characters at both ends, as the keyword box does.
QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

// One cell of a tab-separated line: tabs and line breaks inside it would split the line.
QString Cell(QString s) {
    for (QChar& c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return s;
}

void LoadSettings(TSettings& settings, TProxyInfo& proxy) {
    settings.Load(proxy);
    if (LanguageFile().isEmpty()) {
        const QString lang = LanguagePath(settings.Language);
        if (QFileInfo::exists(lang))
            SetLanguageFile(lang);
    }
}
}  // namespace

int RunSearch(const QStringList& args) {
    QString siteName = QStringLiteral("youtube");
    int pages = -1;
    QStringList words;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--site") && i + 1 < args.size()) {
            siteName = args.at(++i).toLower();
        } else if (a.startsWith(QLatin1String("--site="))) {
            siteName = a.mid(7).toLower();
        } else if (a == QLatin1String("--pages") && i + 1 < args.size()) {
            bool ok = false;
            pages = args.at(++i).toInt(&ok);
            if (!ok || pages < 0) {
                Err() << "tvd search: --pages needs a number\n";
                return 2;
            }
        } else if (a == QLatin1String("--")) {
            words += args.mid(i + 1);
            break;
        } else {
            words.append(a);
        }
    }
    TWebSite site;
    if (siteName == QLatin1String("youtube"))
        site = YOUTUBE;
    else if (siteName == QLatin1String("google"))
        site = GOOGLE;
    else if (siteName == QLatin1String("myvideo"))
        site = MYVIDEO;
    else {
        Err() << "tvd search: unknown site '" << siteName << "' (youtube, google or myvideo)\n";
        return 2;
    }
    const QString keyword = TrimControls(words.join(QLatin1Char(' ')));
    if (keyword.isEmpty()) {
        Err() << "Usage: tvd search [--site youtube|google|myvideo] [--pages N] KEYWORD...\n";
        return 2;
    }

    TSettings settings;
    TProxyInfo proxy;
    LoadSettings(settings, proxy);
    if (site == GOOGLE && !IsAnsiSystemCharset() && proxy.ProxyMode == httpProxyHttp)
        SetSystemProxy(proxy.Host, proxy.Prot);

    TParseURLEx parser;
    SetupSearch(parser, site, keyword, pages >= 0 ? pages : settings.MaxPage, proxy);
    QSet<QString> seen;
    QEventLoop loop;
    int status = 0;
    QObject::connect(&parser, &TParseURLEx::OnBeforeParseEvent, [] {
        Err() << GetLangText(kMessage, QStringLiteral("Searching"), QStringLiteral("Searching...")) << "\n";
        Err().flush();
    });
    QObject::connect(&parser, &TParseURLEx::OnBeginParseEvent, [&parser] {
        Err() << GetLangTextSpaced(kMessage, QStringLiteral("GetPage"), QStringLiteral("Getting search result: Page "))
              << parser.Pid() << "\n";
        Err().flush();
    });
    QObject::connect(&parser, &TParseURLEx::OnParseMatch, [&seen](const TParseData& d, const QStringList&) {
        const QString key = d.PlayURL.toLower();
        if (seen.contains(key))
            return;
        seen.insert(key);
        Out() << Cell(d.Title) << '\t' << Cell(d.Description) << '\t' << Cell(d.Duration) << '\t' << Cell(d.AddedDate)
              << '\t' << Cell(d.Views) << '\t' << Cell(d.PlayURL) << '\n';
        Out().flush();
    });
    QObject::connect(&parser, &TParseURLEx::OnEndParse, [&] {
        Err() << GetLangText(kMessage, QStringLiteral("Completed"), QStringLiteral("Completed")) << "\n";
        if (parser.Status() == psError) {
            Err() << GetLangText(kMessage, QStringLiteral("GetError"),
                                 QStringLiteral("Can not get search result, error message:"))
                  << parser.ErrorMessage() << "\n";
            status = 1;
        }
        Err().flush();
        if (SystemProxyOverridden())
            RestoreSystemProxy();
        loop.quit();
    });
    InstallStopSignals([&] {
        parser.Abort();
        status = 130;
        loop.quit();
    });
    parser.Start();
    if (parser.Busy())
        loop.exec();
    if (SystemProxyOverridden())
        RestoreSystemProxy();
    Out().flush();
    return status;
}

int RunResolve(const QStringList& args) {
    if (args.size() != 1 || args.first().trimmed().isEmpty()) {
        Err() << "Usage: tvd resolve URL\n";
        return 2;
    }
    const QString address = args.first().trimmed();
    TSettings settings;
    TProxyInfo proxy;
    LoadSettings(settings, proxy);
    const TResolveTarget target = ResolveTargetFor(address);
    if (!target.Known) {
        Out() << "none\t\t" << Cell(address) << "\t\n";
        return 0;
    }
    QPointer<TAddItemThread> worker = new TAddItemThread(proxy, 0, address, target.Site, target.DownExp);
    worker->TitleExp = target.TitleExp;
    QEventLoop loop;
    int status = 0;
    QObject::connect(
        worker.data(), &TAddItemThread::WM_URLRESOLVED, &loop, [&](int, const QString& url, const QString& title) {
            if (url.isEmpty()) {
                Err() << GetLangText(kMessage, QStringLiteral("FialDownURL"),
                                     QStringLiteral("Can not get download URL."))
                      << "\n";
                status = 1;
            } else {
                Out() << SiteName(target) << '\t' << Cell(title) << '\t' << Cell(url) << '\t' << target.Ext << '\n';
            }
            loop.quit();
        });
    InstallStopSignals([&] {
        status = 130;
        loop.quit();
    });
    worker->start();
    loop.exec();
    if (status == 130 && worker)
        worker->wait();  // its late report goes nowhere
    Out().flush();
    return status;
}

int RunHex(const QStringList& args) {
    if (args.isEmpty() || args.size() > 2) {
        Err() << "Usage: tvd hex TEXT [SELECTOR]\n";
        return 2;
    }
    int selector = HEXLET_ENC_UTF8;
    if (args.size() == 2) {
        bool ok = false;
        selector = args.at(1).toInt(&ok);
        if (!ok) {
            Err() << "tvd hex: SELECTOR must be an integer\n";
            return 2;
        }
    }
    const QString& text = args.first();
    Out() << QString::fromUtf16(GetHexCode(reinterpret_cast<const char16_t*>(text.utf16()), selector));
    Out().flush();
    return 0;
}
