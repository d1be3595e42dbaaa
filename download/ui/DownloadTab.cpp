#include "download/ui/DownloadTab.h"

#include "platform/ui/ReportList.h"

#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

TDownloadTab::TDownloadTab(QWidget* window) : QObject(window) {
    m_page = new QWidget(window);
    m_lvdown = MakeReportList(m_page, QStringLiteral("lvdown"),
                              {{"File", 150},
                               {"Title", 110},
                               {"Size", 80},
                               {"Progress", 80},
                               {"Speed", 90},
                               {"Elapsed time", 80},
                               {"Save Path", 150}},
                              false);
    auto* lay = new QVBoxLayout(m_page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_lvdown);
    m_pmdown = new QMenu(m_lvdown);
    m_pmdown->setObjectName(QStringLiteral("pmdown"));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmstart"), QStringLiteral("&Start"),
                QKeySequence(QStringLiteral("Ctrl+S")));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmstartall"), QStringLiteral("Start &All"),
                QKeySequence(QStringLiteral("Ctrl+Alt+A")));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("N3"), QStringLiteral("-"));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmstop"), QStringLiteral("S&top"),
                QKeySequence(QStringLiteral("Ctrl+T")));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmstopall"), QStringLiteral("Stop All"),
                QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("N4"), QStringLiteral("-"));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmdelete"), QStringLiteral("&Delete"),
                QKeySequence(Qt::Key_Delete));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmdeleteall"), QStringLiteral("Delete All"),
                QKeySequence(QStringLiteral("Ctrl+Del")));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("N5"), QStringLiteral("-"));
    AddMenuItem(m_pmdown, m_lvdown, QStringLiteral("pmtaskinfo"), QStringLiteral("Task &information..."));
    AttachMenu(m_lvdown, m_pmdown);
}

int TDownloadTab::RowCount() const {
    return m_lvdown->topLevelItemCount();
}
