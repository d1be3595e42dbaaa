#include "convert/ui/ConvertTab.h"

#include "platform/ui/ReportList.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

TConvertTab::TConvertTab(QWidget* window) : QObject(window) {
    m_page = new QWidget(window);
    auto* split = new QSplitter(Qt::Vertical, m_page);
    split->setObjectName(QStringLiteral("spl1"));
    m_lvconvert = MakeReportList(split, QStringLiteral("lvconvert"),
                                 {{"Input File", 100},
                                  {"Total Time", 80},
                                  {"File Size", 70},
                                  {"Output File", 100},
                                  {"Progress", 70},
                                  {"FPS", 50},
                                  {"Current Time", 80},
                                  {"File Size", 70}},
                                 true);
    m_mmoLog = new QPlainTextEdit(split);
    m_mmoLog->setObjectName(QStringLiteral("mmoLog"));
    m_mmoLog->setReadOnly(true);
    m_mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    split->addWidget(m_lvconvert);
    split->addWidget(m_mmoLog);
    split->setSizes({216, 89});
    auto* lay = new QVBoxLayout(m_page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(split);

    m_actPause = new QAction(QStringLiteral("&Pause"), this);
    m_actPause->setObjectName(QStringLiteral("actPause"));
    m_actResume = new QAction(QStringLiteral("Res&ume"), this);
    m_actResume->setObjectName(QStringLiteral("actResume"));
    m_pmconvert = new QMenu(m_lvconvert);
    m_pmconvert->setObjectName(QStringLiteral("pmconvert"));
    QAction* pause = AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmpause"), m_actPause->text());
    connect(pause, &QAction::triggered, m_actPause, &QAction::trigger);
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmStop1"), QStringLiteral("&Stop"));
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("N10"), QStringLiteral("-"));
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmremove"), QStringLiteral("&Remove"),
                QKeySequence(Qt::Key_Delete));
    AddMenuItem(m_pmconvert, m_lvconvert, QStringLiteral("pmremoveall"), QStringLiteral("Remove &All"),
                QKeySequence(QStringLiteral("Ctrl+Del")));
    AttachMenu(m_lvconvert, m_pmconvert);
}
