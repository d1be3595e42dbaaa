/*
 * Runs the search tab: it takes site and keyword from the side panel, drives a pager and shows the
 * matches in a list from which videos are sent to the downloads or opened in the browser.
 * StartSearch clears what the last search left, configures the pager and starts it; the pager's
 * signals then report progress, rows and the end. Rows wait in a pending list and reach the widget
 * in batches through a single-shot timer, with FinishSearch flushing the rest. The keyword box
 * doubles as its own prompt, which focus changes clear and restore, and feeds a remembered list
 * used for completion.
 */
#include "web/ui/SearchTab.h"

#include "core/Languages.h"
#include "core/ui/DesktopOpen.h"
#include "platform/ui/ReportList.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {
const QString kMessage = QStringLiteral("Message");
// Both roles are stored on column 0 of a row: the state number behind the icon, and the full
// result record.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;
constexpr qint64 kInsertSpacingMs = 50;  // results reach the list at most this often while pages come in
// Must match the place of "Play URL" in the header list and in the texts given to each new row.
constexpr int kPlayUrlColumn = 5;

QString KeyWordText() {
    return GetLangText(kMessage, QStringLiteral("KeyWord"), QStringLiteral("Type your keyword here"));
}

// Trims spaces and control characters at both ends.
QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

QIcon StateIcon(int state) {
    // Built on the first call and not at program start, because icons need the application object.
    // State 1 picks the second icon, any other value the first.
    static const QIcon icons[2] = {QIcon(QStringLiteral(":/icons/search/search-new.svg")),
                                   QIcon(QStringLiteral(":/icons/search/search-added.svg"))};
    return icons[state == 1 ? 1 : 0];
}
}  // namespace

TSearchTab::TSearchTab(TSettings& settings, TProxyInfo& proxy, QWidget* window)
    : QObject(window), m_settings(settings), m_proxy(proxy) {
    // The pager and the timer must exist before ConnectPager and the panels use them.
    m_pager = new TResultPager(this);
    m_pager->setObjectName(QStringLiteral("purl1"));
    m_insertTimer = new QTimer(this);
    m_insertTimer->setSingleShot(true);
    connect(m_insertTimer, &QTimer::timeout, this, &TSearchTab::InsertPendingRows);
    ConnectPager();
    BuildSidePanel(window);
    BuildResultPage(window);
}

void TSearchTab::ConnectPager() {
    // With Qt's automatic connections, a signal emitted on another thread is queued to this
    // object's thread, so these slots may touch widgets.
    connect(m_pager, &TResultPager::OnBeforeParseEvent, this, &TSearchTab::ShowSearching);
    connect(m_pager, &TResultPager::OnBeginParseEvent, this, &TSearchTab::ShowPageNumber);
    connect(m_pager, &TResultPager::OnParseMatch, this, &TSearchTab::AddResultRow);
    connect(m_pager, &TResultPager::OnEndParse, this, &TSearchTab::FinishSearch);
}

// The search panel: the site box and the keyword box with its button.
void TSearchTab::BuildSidePanel(QWidget* window) {
    m_side = new QWidget(window);
    m_side->setObjectName(QStringLiteral("pnlSearchGroups"));
    m_side->setFixedWidth(177);
    auto* sideLay = new QVBoxLayout(m_side);
    sideLay->setContentsMargins(0, 0, 0, 0);
    m_gbsite = new QGroupBox(QStringLiteral(" Web Site "), m_side);
    m_gbsite->setObjectName(QStringLiteral("gbsite"));
    auto* siteLay = new QVBoxLayout(m_gbsite);
    m_cbbsite = new QComboBox(m_gbsite);
    m_cbbsite->setObjectName(QStringLiteral("cbbsite"));
    m_cbbsite->setEditable(false);
    // Filled in table order, because StartSearch turns the box position back into a site with
    // SiteAtBoxIndex.
    for (TWebSite s : KnownSites()) m_cbbsite->addItem(SiteRule(s)->BoxText);
    m_cbbsite->setCurrentIndex(0);
    siteLay->addWidget(m_cbbsite);
    sideLay->addWidget(m_gbsite);

    m_gbsearch = new QGroupBox(QStringLiteral(" Search "), m_side);
    m_gbsearch->setObjectName(QStringLiteral("gbsearch"));
    auto* searchLay = new QVBoxLayout(m_gbsearch);
    // The prompt is ordinary text in the box, so the wording shown is kept in order to recognise
    // it later, even after the language has changed.
    m_prompt = KeyWordText();
    m_edtKey = new QLineEdit(m_prompt, m_gbsearch);
    m_edtKey->setObjectName(QStringLiteral("edtKey"));
    // Focus changes of the box arrive in eventFilter, which clears or restores the prompt.
    m_edtKey->installEventFilter(this);
    searchLay->addWidget(m_edtKey);
    m_btnSearch = new QPushButton(QStringLiteral("&Search"), m_gbsearch);
    m_btnSearch->setObjectName(QStringLiteral("btnSearch"));
    m_btnSearch->setToolTip(QStringLiteral("Search videos from internet."));
    searchLay->addWidget(m_btnSearch);
    sideLay->addWidget(m_gbsearch);
    connect(m_btnSearch, &QPushButton::clicked, this, &TSearchTab::StartSearch);
    // Enter in the keyword box searches, as the button does.
    connect(m_edtKey, &QLineEdit::returnPressed, this, &TSearchTab::StartSearch);
}

// The Search tab's content: the result list with its menu.
void TSearchTab::BuildResultPage(QWidget* window) {
    m_page = new QWidget(window);
    m_page->setObjectName(QStringLiteral("pnlSearchPage"));
    auto* pageLay = new QVBoxLayout(m_page);
    pageLay->setContentsMargins(0, 0, 0, 0);
    m_lvsearch = MakeReportList(m_page, QStringLiteral("lvsearch"),
                                {{QStringLiteral("Title"), 100},
                                 {QStringLiteral("Description"), 200},
                                 {QStringLiteral("Time"), 70},
                                 {QStringLiteral("Added Date"), 80},
                                 {QStringLiteral("Views"), 70},
                                 {QStringLiteral("Play URL"), 200}},
                                true);
    m_lvsearch->setIconSize(QSize(16, 16));
    pageLay->addWidget(m_lvsearch);
    m_pmSearch = new QMenu(m_lvsearch);
    m_pmSearch->setObjectName(QStringLiteral("pmSearch"));
    m_pmadd = AddMenuItem(m_pmSearch, m_lvsearch, QStringLiteral("pmadd"), QStringLiteral("Add To &Download List"),
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    AddMenuItem(m_pmSearch, m_lvsearch, QStringLiteral("N1"), QStringLiteral("-"));
    m_pmplayonline = AddMenuItem(m_pmSearch, m_lvsearch, QStringLiteral("pmplayonline"),
                                 QStringLiteral("&Play Online..."), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    AddMenuItem(m_pmSearch, m_lvsearch, QStringLiteral("N2"), QStringLiteral("-"));
    m_pmselectall = AddMenuItem(m_pmSearch, m_lvsearch, QStringLiteral("pmselectall"), QStringLiteral("Select &All"),
                                QKeySequence(Qt::CTRL | Qt::Key_A));
    AttachMenu(m_lvsearch, m_pmSearch);
    connect(m_pmadd, &QAction::triggered, this, &TSearchTab::AddSelectedToDownloads);
    connect(m_pmplayonline, &QAction::triggered, this, &TSearchTab::PlaySelectedOnline);
    connect(m_pmselectall, &QAction::triggered, this, &TSearchTab::SelectAllResults);
    // The clicked item is ignored: a double click adds all selected rows, as the menu command
    // does.
    connect(m_lvsearch, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { AddSelectedToDownloads(); });
}

TSearchTab::~TSearchTab() {
    // These rows have not been handed to the list widget yet, so nothing else would delete them.
    qDeleteAll(m_pendingRows);
    // The override of the proxy for page fetches never outlives the program.
    if (SystemProxyOverridden())
        RestoreSystemProxy();
}

QWidget* TSearchTab::SidePanel() {
    return m_side;
}

QWidget* TSearchTab::Page() {
    return m_page;
}

bool TSearchTab::eventFilter(QObject* watched, QEvent* event) {
    // The completer is created by LoadKeywords, so until then this test must not reach for its
    // popup.
    if (m_completer && watched == m_completer->popup() && event->type() == QEvent::MouseButtonPress)
        return PassPressThroughCompletion(event);
    // Focus events are only observed; they go on to the base class and the box handles them as
    // usual.
    if (watched == m_edtKey) {
        if (event->type() == QEvent::FocusIn)
            ClearKeywordPrompt();
        else if (event->type() == QEvent::FocusOut)
            RememberKeyword();
    }
    return QObject::eventFilter(watched, event);
}

// The popup also receives presses made outside it. Such a press closes it, and one on the Search
// button starts the search too, so the user need not click twice. Returning true consumes the
// press; false lets it continue.
bool TSearchTab::PassPressThroughCompletion(QEvent* event) {
    auto* popup = m_completer->popup();
    // The cast holds because eventFilter passes mouse presses only.
    const auto* e = static_cast<QMouseEvent*>(event);
    if (popup->rect().contains(e->position().toPoint()))
        return false;  // a choice in the list
    const QPoint global = e->globalPosition().toPoint();
    // The position is relative to the popup, so the test goes through global coordinates into
    // those of the button.
    const bool onSearch = e->button() == Qt::LeftButton && m_btnSearch->isVisible() &&
                          m_btnSearch->rect().contains(m_btnSearch->mapFromGlobal(global));
    // The popup is closed first, so the search starts without it on screen.
    popup->hide();
    if (onSearch)
        m_btnSearch->click();
    return onSearch;
}

void TSearchTab::ClearKeywordPrompt() {
    const QString t = m_edtKey->text().trimmed();
    // Both wordings are compared: the one of the current language and the one last put into the
    // box, which may be from an earlier language.
    if (t == KeyWordText() || t == m_prompt)
        m_edtKey->clear();
}

void TSearchTab::TranslatePrompt() {
    const QString t = m_edtKey->text().trimmed();
    // Decided before m_prompt is replaced, since the box still shows the old wording. An empty box
    // that has the focus is left alone, as the user may be about to type; a typed keyword is kept
    // too.
    const bool showsPrompt = t == m_prompt || (t.isEmpty() && !m_edtKey->hasFocus());
    m_prompt = KeyWordText();
    if (showsPrompt)
        m_edtKey->setText(m_prompt);
}

void TSearchTab::RememberKeyword() {
    const QString t = m_edtKey->text().trimmed();
    // An empty box gets its prompt back and nothing is remembered. The prompt itself does not
    // enter the list on this path, because gaining the focus has cleared it.
    if (t.isEmpty()) {
        m_prompt = KeyWordText();
        m_edtKey->setText(m_prompt);
        return;
    }
    // The completion model is refreshed only for a new keyword, and only once LoadKeywords has
    // created it.
    if (m_keywords.AddIfNew(t) && m_completionModel)
        m_completionModel->setStringList(m_keywords.Items());
}

void TSearchTab::LoadKeywords() {
    m_keywords.Load(TKeywordList::DefaultPath());
    // May be called again: the completer and its event filter are set up once, and later calls
    // just replace the word list.
    if (!m_completer) {
        m_completionModel = new QStringListModel(this);
        m_completer = new QCompleter(m_completionModel, this);
        m_completer->setObjectName(QStringLiteral("edtKeyCompleter"));
        m_completer->setCaseSensitivity(Qt::CaseInsensitive);
        m_completer->setCompletionMode(QCompleter::PopupCompletion);
        m_completer->setFilterMode(Qt::MatchStartsWith);
        m_edtKey->setCompleter(m_completer);
        m_completer->popup()->installEventFilter(this);
    }
    m_completionModel->setStringList(m_keywords.Items());
}

void TSearchTab::SaveKeywords() {
    // With nothing to store, an existing file is left as it is.
    if (m_keywords.Count() > 0)
        m_keywords.Save(TKeywordList::DefaultPath());
}

void TSearchTab::StartSearch() {
    // One search at a time: the button and Enter both come here, and the pager must not be
    // reconfigured while it works.
    if (m_pager->Busy())
        return;
    // SetupSearch expects a trimmed keyword, and one made only of blanks starts nothing.
    const QString k = TrimControls(m_edtKey->text());
    if (k.isEmpty())
        return;
    m_searchSite = SiteAtBoxIndex(m_cbbsite->currentIndex());
    emit SearchStarted();
    m_lvsearch->clear();
    // Duplicates are judged within one search, so the set starts empty along with the list.
    m_seenPlayURLs.clear();
    // The timer and the waiting rows belong to the previous search; left alone, they would put old
    // results into the cleared list.
    m_insertTimer->stop();
    m_lastInsert.invalidate();  // the first page shows at once
    // The exchange empties the member before the rows are deleted, so it never holds dangling
    // pointers.
    qDeleteAll(std::exchange(m_pendingRows, {}));
    emit StatusText(0, QString());
    emit StatusText(1, QString());
    SetupSearch(*m_pager, m_searchSite, k, m_settings.MaxPage, m_proxy);
    // The override is set before the pager starts and taken back in FinishSearch. It applies only
    // when all three conditions hold: the Google site, a locale outside the Western European group
    // and an HTTP proxy.
    if (m_searchSite == TWebSite::Google && !IsAnsiSystemCharset() && m_proxy.ProxyMode == httpProxyHttp)
        SetSystemProxy(m_proxy.Host, TProxyInfo::PortText(m_proxy.Port));
    m_pager->Start();
}

void TSearchTab::ShowSearching() {
    emit StatusText(0, GetLangText(kMessage, QStringLiteral("Searching"), QStringLiteral("Searching...")));
    emit StatusText(1, QString());
}

void TSearchTab::ShowPageNumber() {
    emit StatusText(
        1, GetLangTextSpaced(kMessage, QStringLiteral("GetPage"), QStringLiteral("Getting search result: Page ")) +
               QString::number(m_pager->Pid()));
}

void TSearchTab::AddResultRow(const TParseData& data, const QStringList&) {
    const QString key = data.PlayURL.toLower();
    // A result met again, on the same page or a later one, adds no row; the first one stays.
    // Letter case is ignored in the comparison.
    if (m_seenPlayURLs.contains(key))
        return;
    m_seenPlayURLs.insert(key);
    auto* item = new QTreeWidgetItem(
        QStringList{data.Title, data.Description, data.Duration, data.AddedDate, data.Views, data.PlayURL});
    // The whole record travels with the row, because the cells hold only part of what a download
    // may need.
    item->setData(0, kDataRole, QVariant::fromValue(data));
    SetStateImage(item, 0);
    // A page's results arrive in one call; they are inserted once it has returned, and pages that
    // come quickly one after the other are inserted together, at most every kInsertSpacingMs: each
    // insertion costs a layout and a repaint of the list.
    if (m_pendingRows.isEmpty() && !m_insertTimer->isActive()) {
        // If the last insertion was 20 ms ago, the timer waits another 30. After 200 ms the
        // difference is negative and is raised to 0. Without an earlier insertion the elapsed time
        // counts as 50, so the wait is 0 and the rows appear as soon as the event loop runs.
        const qint64 since = m_lastInsert.isValid() ? m_lastInsert.elapsed() : kInsertSpacingMs;
        m_insertTimer->start(int(qBound(qint64(0), kInsertSpacingMs - since, kInsertSpacingMs)));
    }
    // Appended after the test above, which has to see the list as it was without this row: only
    // the first waiting row starts the timer.
    m_pendingRows.append(item);
}

void TSearchTab::InsertPendingRows() {
    // FinishSearch calls this directly, so a timer that is still running is stopped here.
    m_insertTimer->stop();
    if (m_pendingRows.isEmpty())
        return;
    m_lastInsert.start();
    m_lvsearch->setUpdatesEnabled(false);
    // The widget takes ownership of the rows, and the member is left empty for the next batch.
    // Updates are off around the call so the list repaints once.
    m_lvsearch->addTopLevelItems(std::exchange(m_pendingRows, {}));
    m_lvsearch->setUpdatesEnabled(true);
}

void TSearchTab::FinishSearch() {
    // The waiting rows go in first, so the list is complete when the status says so.
    InsertPendingRows();
    emit StatusText(0, GetLangText(kMessage, QStringLiteral("Completed"), QStringLiteral("Completed")));
    // The pager's message and the cause of the failure are joined by WithReason, which adds
    // nothing when no cause is known.
    if (m_pager->Status() == TParseStatus::Error)
        emit StatusText(1, GetLangText(kMessage, QStringLiteral("GetError"),
                                       QStringLiteral("Can not get search result, error message:")) +
                               WithReason(m_pager->ErrorMessage(), m_pager->FailReason()));
    else
        emit StatusText(1, QString());
    if (SystemProxyOverridden())
        RestoreSystemProxy();
}

QList<QTreeWidgetItem*> TSearchTab::SelectedTopToBottom() const {
    QList<QTreeWidgetItem*> out;
    // Walks the list itself because the widget's own selection list does not promise the order on
    // screen.
    for (int i = 0; i < m_lvsearch->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* it = m_lvsearch->topLevelItem(i); it->isSelected())
            out << it;
    return out;
}

void TSearchTab::AddSelectedToDownloads() {
    QList<TParseData> rows;
    for (QTreeWidgetItem* it : SelectedTopToBottom()) {
        // The mark shows what was added, but it does not stop a row from being added again.
        SetStateImage(it, 1);
        rows << RowData(it);
    }
    if (!rows.isEmpty())
        emit AddFromSearch(rows);
}

void TSearchTab::PlaySelectedOnline() {
    const auto sel = SelectedTopToBottom();
    if (sel.isEmpty())
        return;
    // With several rows selected, only the topmost is opened.
    DesktopOpen::Open(m_page, QUrl(sel.first()->text(kPlayUrlColumn)));
}

void TSearchTab::SelectAllResults() {
    m_lvsearch->selectAll();
}

void TSearchTab::SetStateImage(QTreeWidgetItem* item, int state) {
    // The number and the icon must change together: StateImage reads the number, the user sees the
    // icon.
    item->setData(0, kStateRole, state);
    item->setIcon(0, StateIcon(state));
}

int TSearchTab::StateImage(const QTreeWidgetItem* item) {
    // A null item or one never marked reads as 0, the state of a new result.
    return item ? item->data(0, kStateRole).toInt() : 0;
}

TParseData TSearchTab::RowData(const QTreeWidgetItem* item) {
    // Needs a real item, unlike StateImage. Fields not overwritten below come from the record
    // stored by AddResultRow.
    TParseData d = item->data(0, kDataRole).value<TParseData>();
    // The row's cells are what the user sees (and what the list sorted by).
    d.Title = item->text(0);
    d.PlayURL = item->text(kPlayUrlColumn);
    return d;
}
