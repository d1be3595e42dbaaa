/*
 * Builds the two start and exit questions and counts the downloads in progress. Both boxes get
 * their title, name and lifetime from one helper and are returned unshown, so the caller has to
 * open them. The first-run box acts on its own answer, while the running box leaves the answer to
 * the caller.
 */
#include "app/ui/ShellQuestions.h"

#include "core/AppConst.h"
#include "core/Languages.h"
#include "core/ui/DesktopOpen.h"
#include "download/DownloadTask.h"
#include "download/ui/DownloadTab.h"

#include <QMessageBox>
#include <QTreeWidget>
#include <QUrl>

namespace {
const QString kMessage = QStringLiteral("Message");

// The box deletes itself on closing, so a plain pointer kept past that point dangles.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons, QWidget* parent,
                     const char* name) {
    auto* box = new QMessageBox(icon, QString::fromLatin1(kProgramTitle), text, buttons, parent);
    box->setObjectName(QLatin1String(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);  // the drop window stays usable
    return box;
}
}  // namespace

QMessageBox* MakeFirstRunBox(QWidget* parent) {
    // The second sentence is split over two keys with a line break inside it, so translations of
    // FirstRun2 and FirstRun3 must read on from one to the other.
    const QString text =
        GetLangText(kMessage, QStringLiteral("FirstRun1"),
                    QStringLiteral("Look like this is the first time you running the software.")) +
        QLatin1Char('\n') +
        GetLangText(kMessage, QStringLiteral("FirstRun2"),
                    QStringLiteral("We have prepared a video tutorial for you, would")) +
        QLatin1String(" \n") +
        GetLangText(kMessage, QStringLiteral("FirstRun3"), QStringLiteral("you like to watch the video tutorial?"));
    QMessageBox* box = makeBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, parent, "FirstRunBox");
    // With the box as context, the connection ends with it. A parent, when given, owns the box and
    // so outlives this handler. Any answer but Yes does nothing.
    QObject::connect(box, &QMessageBox::finished, box, [box, parent] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            DesktopOpen::Open(parent, QUrl(QString::fromLatin1(kTutorialVideoUrl)));
    });
    return box;
}

QMessageBox* MakeRunningBox(QWidget* parent, int count) {
    // Plain text replacement, not printf formatting: a translation without %d simply shows no
    // number. A count of 3 gives "3 downloads are running, ...".
    const QString text = GetLangText(kMessage, QStringLiteral("TaskRunning"),
                                     QStringLiteral("%d downloads are running, are you sure to exit now?"))
                             .replace(QLatin1String("%d"), QString::number(count));
    return makeBox(QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent,
                   "TaskRunningBox");
}

int ActiveDownloadCount(const TDownloadTab& tab) {
    int n = 0;
    for (int i = 0; i < tab.lvdown()->topLevelItemCount(); ++i) {
        const TDownloadTask* task = tab.TaskOf(tab.lvdown()->topLevelItem(i));
        // A row without a task adds nothing to the count.
        if (!task)
            continue;
        const TTaskStatus s = task->Status();
        // The whole || chain is the condition of ?:, so a task adds 1 at most.
        n += s == TTaskStatus::Probing || s == TTaskStatus::Running || s == TTaskStatus::Waiting ? 1 : 0;
    }
    return n;
}
