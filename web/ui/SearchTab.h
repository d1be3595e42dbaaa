#pragma once

// The search panel (site box, keyword box, search button) and the Search tab's result list, wired
// to the search component; plus the keyword history with its completion.

#include "core/Settings.h"
#include "platform/http/ProxyInfo.h"
#include "web/KeywordList.h"
#include "web/ResultPager.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>

class QAction;
class QComboBox;
class QCompleter;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QStringListModel;
class QTreeWidget;
class QTimer;
class QTreeWidgetItem;

class TSearchTab : public QObject {
    Q_OBJECT
public:
    TSearchTab(TSettings& settings, TProxyInfo& proxy, QWidget* window);
    ~TSearchTab() override;

    QWidget* SidePanel();  // gbsite and gbsearch, 177 px wide
    QWidget* Page();       // the content of tsSearch: lvsearch with its menu pmSearch
    TResultPager* Parser() { return m_pager; }
    QTreeWidget* lvsearch() const { return m_lvsearch; }
    bool Busy() const { return m_pager->Busy(); }
    void Abort() { m_pager->Abort(); }
    // The site of the most recent search (TWebSite::Baidu before the first).
    TWebSite SearchSite() const { return m_searchSite; }

    void LoadKeywords();  // KWList.txt at window creation, and the completion over it
    void SaveKeywords();  // at destruction, when the history is not empty
    const TKeywordList& KeywordList() const { return m_keywords; }

    // State image of a result row: 0 not yet added, 1 added to the download list.
    static int StateImage(const QTreeWidgetItem* item);
    // The result record a row was made from.
    static TParseData RowData(const QTreeWidgetItem* item);

    // The language changed: the prompt in an empty keyword box is shown in the new one.
    void TranslatePrompt();

signals:
    void StatusText(int panel, const QString& text);
    // A search begins: its results fill the Search tab.
    void SearchStarted();
    void AddFromSearch(const QList<TParseData>& rows);

public slots:
    // The search button and Enter in the keyword box (btnSearch, edtKey).
    void StartSearch();
    // The result list's menu (pmSearch): pmadd and a double click, pmplayonline, pmselectall.
    void AddSelectedToDownloads();
    void PlaySelectedOnline();
    void SelectAllResults();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSidePanel(QWidget* window);
    void BuildResultPage(QWidget* window);
    void ConnectPager();
    // The keyword box gains focus: the prompt text goes.
    void ClearKeywordPrompt();
    // The keyword box loses focus: the prompt comes back into an empty box, a keyword joins the history.
    void RememberKeyword();
    // The search component's events (purl1).
    void ShowSearching();
    void ShowPageNumber();
    void AddResultRow(const TParseData& data, const QStringList& values);
    // Inserts the rows that came since the last call in one go, with the list's updates suspended.
    void InsertPendingRows();
    void FinishSearch();
    void SetStateImage(QTreeWidgetItem* item, int state);
    // A press outside the open completion list closes it; on the search button it also clicks it,
    // which the closing list would otherwise swallow.
    bool PassPressThroughCompletion(QEvent* event);
    QList<QTreeWidgetItem*> SelectedTopToBottom() const;

    TSettings& m_settings;
    TProxyInfo& m_proxy;
    TResultPager* m_pager = nullptr;
    TWebSite m_searchSite = TWebSite::Baidu;
    QSet<QString> m_seenPlayURLs;           // lower case
    QList<QTreeWidgetItem*> m_pendingRows;  // results of one batch, not yet in the list
    QTimer* m_insertTimer = nullptr;        // inserts them: at once after the last insertion's spacing
    QElapsedTimer m_lastInsert;
    TKeywordList m_keywords;
    QStringListModel* m_completionModel = nullptr;
    QCompleter* m_completer = nullptr;
    QString m_prompt;  // the prompt text the keyword box shows while empty

    QWidget* m_side = nullptr;
    QWidget* m_page = nullptr;
    QGroupBox* m_gbsite = nullptr;
    QComboBox* m_cbbsite = nullptr;
    QGroupBox* m_gbsearch = nullptr;
    QLineEdit* m_edtKey = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QTreeWidget* m_lvsearch = nullptr;
    QMenu* m_pmSearch = nullptr;
    QAction* m_pmadd = nullptr;
    QAction* m_pmplayonline = nullptr;
    QAction* m_pmselectall = nullptr;
};
