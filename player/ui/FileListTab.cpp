/*
 * Shows the saved file list in a tree whose rows are themselves the data: the texts hold name,
 * type, size and folder, and a data role holds the state image. LoadFileList fills the rows from
 * the list file and SaveFileList writes them back. The menu actions and a double click work on the
 * selection; opening happens here, while playing and converting are only requested by signal.
 * Deletion asks first, then RemoveRows takes out the rows and, on Yes, the files. Pointers to
 * removed rows go stale, so m_current is cleared there.
 */
#include "player/ui/FileListTab.h"

#include "core/AppConst.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "core/TVDFun.h"
#include "core/ui/DesktopOpen.h"
#include "platform/ui/ReportList.h"
#include "platform/ui/UiFun.h"
#include "player/ui/PlayerIcons.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The state index is stored beside the icon, since the number cannot be read back from a QIcon.
constexpr int kStateRole = Qt::UserRole + 1;
// These numbers follow the column order given to MakeReportList and the text order in makeRow; all
// three must change together.
constexpr int kNameColumn = 0;
constexpr int kTypeColumn = 1;
constexpr int kSizeColumn = 2;
constexpr int kPathColumn = 3;
}  // namespace

TFileListTab::TFileListTab(TSettings& settings, QWidget* window)
    : QObject(window), m_settings(settings), m_window(window) {
    m_page = new QWidget(window);
    auto* layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = MakeReportList(m_page, QStringLiteral("lvlist"),
                            {{QStringLiteral("File Name"), 100},
                             {QStringLiteral("Type"), 50},
                             {QStringLiteral("File Size"), 70},
                             {QStringLiteral("Save Path"), 0}},
                            true);
    layout->addWidget(m_list);
    m_menu = new QMenu(m_list);
    m_menu->setObjectName(QStringLiteral("pmlist"));
    connect(AddMenuItem(m_menu, m_list, QStringLiteral("pmplay"), QStringLiteral("&Play")), &QAction::triggered, this,
            &TFileListTab::PlaySelected);
    AddMenuItem(m_menu, m_list, QStringLiteral("N7"), QStringLiteral("-"));
    connect(AddMenuItem(m_menu, m_list, QStringLiteral("pmopenwith"), QStringLiteral("&Open With..")),
            &QAction::triggered, this, &TFileListTab::OpenSelectedWith);
    connect(AddMenuItem(m_menu, m_list, QStringLiteral("pmopenfolder"), QStringLiteral("Open &Folder..")),
            &QAction::triggered, this, &TFileListTab::OpenSelectedFolder);
    AddMenuItem(m_menu, m_list, QStringLiteral("N9"), QStringLiteral("-"));
    connect(AddMenuItem(m_menu, m_list, QStringLiteral("pmconvertto"), QStringLiteral("&Convert To..")),
            &QAction::triggered, this, &TFileListTab::ConvertSelected);
    AddMenuItem(m_menu, m_list, QStringLiteral("N8"), QStringLiteral("-"));
    connect(AddMenuItem(m_menu, m_list, QStringLiteral("pmdelete1"), QStringLiteral("&Delete"),
                        QKeySequence(Qt::Key_Delete)),
            &QAction::triggered, this, &TFileListTab::DeleteSelected);
    AttachMenu(m_list, m_menu);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { PlaySelected(); });
}

TFileListTab::~TFileListTab() = default;

QWidget* TFileListTab::Page() {
    return m_page;
}

// A null item gives an empty string, which lets OpenSelectedWith pass SelectedRow() along without
// a test.
QString TFileListTab::RowFile(const QTreeWidgetItem* item) {
    if (!item)
        return {};
    return WithTrailingSlash(item->text(kPathColumn)) + item->text(kNameColumn);
}

int TFileListTab::StateImage(const QTreeWidgetItem* item) {
    return item ? item->data(kNameColumn, kStateRole).toInt() : 0;
}

// Role and icon are set together, so StateImage and the picture shown agree.
void TFileListTab::SetStateImage(QTreeWidgetItem* item, int index) {
    if (!item)
        return;
    item->setData(kNameColumn, kStateRole, index);
    item->setIcon(kNameColumn, PlayListStateIcon(index));
}

// The cast is needed because indexOfTopLevelItem takes a non-const pointer; the item is not
// changed.
int TFileListTab::RowIndex(const QTreeWidgetItem* item) const {
    return item ? m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

QTreeWidgetItem* TFileListTab::Row(int index) const {
    return index >= 0 ? m_list->topLevelItem(index) : nullptr;
}

int TFileListTab::RowCount() const {
    return m_list->topLevelItemCount();
}

// Opening and converting use just this row even when several are selected; DeleteSelected takes
// them all.
QTreeWidgetItem* TFileListTab::SelectedRow() const {
    // The first selected row in list order.
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i)->isSelected())
            return Row(i);
    return nullptr;
}

QTreeWidgetItem* TFileListTab::makeRow(const TFileRow& row) {
    auto* item = new QTreeWidgetItem(QStringList{row.Name, row.Type, row.SizeText, row.SaveDir});
    SetStateImage(item, 0);
    return item;
}

QTreeWidgetItem* TFileListTab::addRow(const TFileRow& row) {
    QTreeWidgetItem* item = makeRow(row);
    m_list->addTopLevelItem(item);
    return item;
}

// Adds a row even if the file is already listed; FindFile can tell beforehand. An empty type falls
// back to the suffix, so "clip.mp4" gives "mp4".
QTreeWidgetItem* TFileListTab::AddFile(const QString& path, const QString& type) {
    const QFileInfo fi(path);
    TFileRow row;
    row.Name = fi.fileName();
    row.SaveDir = QDir::toNativeSeparators(fi.absolutePath());
    row.Type = type.isEmpty() ? fi.suffix() : type;
    row.SizeText = FileSizeText(path);
    return addRow(row);
}

// Both sides are made absolute before comparing, but links are not resolved, so a link and its
// target count as two files.
QTreeWidgetItem* TFileListTab::FindFile(const QString& path) const {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < RowCount(); ++i)
        if (QFileInfo(RowFile(Row(i))).absoluteFilePath() == wanted)
            return Row(i);
    return nullptr;
}

// Appends to the rows present; nothing is cleared here. The leading :: picks the free function
// over this method of the same name.
void TFileListTab::LoadFileList() {
    // Made apart and inserted in one go: a row put into the list tells its view of every cell set.
    QList<QTreeWidgetItem*> items;
    for (const TFileRow& row : ::LoadFileList(FileListPath(), m_settings.SaveDir)) items << makeRow(row);
    m_list->addTopLevelItems(items);
}

// Rewrites the whole file in list order, so entries that loading skipped because their file was
// gone disappear with this save.
void TFileListTab::SaveFileList() {
    QList<TFileRow> rows;
    for (int i = 0; i < RowCount(); ++i) {
        const QTreeWidgetItem* item = Row(i);
        rows.append(
            {item->text(kNameColumn), item->text(kTypeColumn), item->text(kSizeColumn), item->text(kPathColumn)});
    }
    ::SaveFileList(FileListPath(), rows);
}

void TFileListTab::PlaySelected() {
    if (SelectedRow())
        emit PlayRowRequested();
}

void TFileListTab::OpenSelectedWith() {
    const QString file = RowFile(SelectedRow());
    if (!file.isEmpty() && QFileInfo(file).isFile())
        OpenFileWith(m_window, file);
}

// Checks the folder alone, so it also works for a row whose file is gone.
void TFileListTab::OpenSelectedFolder() {
    const QTreeWidgetItem* item = SelectedRow();
    if (item && QFileInfo(item->text(kPathColumn)).isDir())
        DesktopOpen::Open(m_window, QUrl::fromLocalFile(item->text(kPathColumn)));
}

void TFileListTab::ConvertSelected() {
    const QTreeWidgetItem* item = SelectedRow();
    if (item)
        emit ConvertRequested({RowFile(item)});
}

void TFileListTab::DeleteSelected() {
    QList<QTreeWidgetItem*> selected;
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i)->isSelected())
            selected.append(Row(i));
    if (selected.isEmpty())
        return;
    // When set, m_askDelete supplies the answer at once and no box is shown.
    if (m_askDelete) {
        RemoveRows(selected, m_askDelete());
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kProgramTitle),
                                GetLangText(QStringLiteral("Message"), QStringLiteral("RemoveFile"),
                                            QStringLiteral("Would you like to remove the file?")),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_window);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Rows may go while the question is open (a reload of the list): only those still listed count.
    connect(box, &QMessageBox::finished, this, [this, box, selected] {
        QList<QTreeWidgetItem*> still;
        for (QTreeWidgetItem* item : selected)
            if (m_list->indexOfTopLevelItem(item) >= 0)
                still.append(item);
        RemoveRows(still, box->standardButton(box->clickedButton()));
    });
    // Returns at once; RemoveRows runs later from the finished handler.
    box->open();
}

void TFileListTab::RemoveRows(const QList<QTreeWidgetItem*>& selected, QMessageBox::StandardButton answer) {
    // Yes removes rows and files, No removes just the rows, and other answers such as Cancel
    // change nothing.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    const QString playing = m_playingFile ? QFileInfo(m_playingFile()).absoluteFilePath() : QString();
    // From the last row to the first.
    for (int i = int(selected.size()) - 1; i >= 0; --i) {
        QTreeWidgetItem* item = selected[i];
        const QString file = RowFile(item);
        // A file that is playing or locked stays on disk, though its row still goes.
        if (answer == QMessageBox::Yes && QFileInfo(file).isFile() && QFileInfo(file).absoluteFilePath() != playing &&
            !IsFileLocked(file))
            QFile::remove(file);  // a failed deletion still removes the row
        // Deleting the item also takes it out of the tree, so a pointer kept in m_current would
        // dangle.
        if (item == m_current)
            m_current = nullptr;
        delete item;
    }
}

// Tries the portal first; without a session bus, a registered portal or a readable file, it lets
// the user pick a program from /usr/bin.
void OpenFileWith(QWidget* owner, const QString& file) {
    // The desktop portal asks the user which program to open the file with.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(portal)) {
        // The portal call takes an open descriptor, not a path; O_CLOEXEC keeps it out of programs
        // started meanwhile.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                portal, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
            QVariantMap options;
            // Requests the program choice even when a default program is set for the file type.
            options.insert(QStringLiteral("ask"), true);
            call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << options;
            ::close(fd);  // the message holds its own copy
            bus.asyncCall(call);
            return;
        }
    }
    // The path is captured by value because the chooser answers after this function has returned.
    ChooseFile(owner, GetLangText(QStringLiteral("Message"), QStringLiteral("OpenWith"), QStringLiteral("Open With..")),
               QStringLiteral("/usr/bin"), QString(), [file](const QString& program) {
                   QProcess::startDetached(program, {file});  // the file is one argument; no shell involved
               });
}
