/*
 * Provides a small floating target that turns drops, clipboard text and menu choices into signals,
 * leaving the actual work to whoever is connected. Dropped or copied addresses pass through one
 * remembered address, while dropped files are first filtered to playable media. It also shows
 * notices about finished files, either through the desktop's notification service or in its own
 * notice window, and both routes lead to the same convert, play and open-folder actions.
 */
#include "app/ui/DropWindow.h"

#include "core/Languages.h"
#include "core/ui/DesktopOpen.h"
#include "platform/ui/DropTarget.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeWindow.h"
#include "player/ui/PlayerPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

// The widget has no Qt parent, so its creator must delete it; mainWindow is only remembered. The
// settings are kept by reference, so they must outlive this window, and a changed switch takes
// effect at the next notice.
TDropWindow::TDropWindow(const TSettings& settings, QWidget* mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_settings(settings),
      m_mainWindow(mainWindow) {
    setObjectName(QStringLiteral("FrmDrag"));
    setWindowTitle(QStringLiteral("Drag Videos Download"));
    // Showing the window leaves the keyboard focus with the program the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(190.0 / 255.0);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xc0, 0xdc, 0xc0));
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(32, 32);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("pnl1"));
    m_panel->setFrameShape(QFrame::Panel);
    m_panel->setFrameShadow(QFrame::Sunken);
    m_panel->setLineWidth(2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_panel);
    m_picture = new QLabel(m_panel);
    m_picture->setObjectName(QStringLiteral("img1"));
    m_picture->setAlignment(Qt::AlignCenter);
    // The picture is scaled to whatever room the frame and the margins leave inside the 32-pixel
    // square.
    m_picture->setScaledContents(true);
    m_picture->setPixmap(QIcon(QStringLiteral(":/icons/drop/drop.svg")).pixmap(28, 28));
    m_picture->setToolTip(QStringLiteral("Drag the play URL to here to download the video."));
    auto* inner = new QVBoxLayout(m_panel);
    inner->setContentsMargins(2, 2, 2, 2);
    inner->addWidget(m_picture);

    BuildMenu();
    m_dropTarget = new TDropTarget(this);
    m_dropTarget->setObjectName(QStringLiteral("tznydrp1"));
    m_dropTarget->SetHandledTarget(m_panel);
    connect(m_dropTarget, &TDropTarget::TextDropped, this,
            [this](const QPoint&, int, const QString& text) { TakeDroppedText(text); });
    connect(m_dropTarget, &TDropTarget::FilesDropped, this,
            [this](const QPoint&, int, const QStringList& files) { TakeDroppedFiles(files); });
    BuildNotices(mainWindow);

    // Pressing anywhere on the window and moving moves it.
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_panel, m_picture}) w->installEventFilter(this);
}

void TDropWindow::BuildMenu() {
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pm1"));
    // The object name is also part of the translation key, as in "FrmDrag.Exit1.caption", so
    // respelling a name cuts the entry off from its translated text. A caption of "-" makes a
    // separator.
    auto add = [this](const char* name, const QString& caption) {
        QAction* a = caption == QLatin1String("-") ? m_menu->addSeparator() : m_menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QAction* nd = add("NewDownlad1", QStringLiteral("New Downlad..."));
    add("N1", QStringLiteral("-"));
    QAction* show = add("OpenHideTovelVideosDownad1", QStringLiteral("Open/&Hide Tovel Videos Downad"));
    add("N2", QStringLiteral("-"));
    QAction* exit = add("Exit1", QStringLiteral("E&xit"));
    connect(nd, &QAction::triggered, this, &TDropWindow::AddFromClipboard);
    connect(show, &QAction::triggered, this, &TDropWindow::ToggleMainWindow);
    connect(exit, &QAction::triggered, this, &TDropWindow::ExitRequested);
    m_picture->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_picture, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_menu->popup(m_picture->mapToGlobal(p)); });
}

// These are starting values. ShowCompletionNotice replaces the message type, the title and both
// fonts for each notice, while the timing, the hiding rules and the title colour stay as set here.
void TDropWindow::BuildNotices(QWidget* mainWindow) {
    m_desktopNotifier = new TDesktopNotifier(this);
    connect(m_desktopNotifier, &TDesktopNotifier::ActionInvoked, this, &TDropWindow::OnDesktopAction);
    m_notices = new TNoticeHelper(this);
    m_notices->setObjectName(QStringLiteral("phlpr1"));
    m_notices->MainWindow = mainWindow;
    m_notices->MsgType = 0;
    m_notices->ClickHide = true;
    m_notices->AutoHide = true;
    m_notices->AnimateTime = 500;
    m_notices->StayTime = 5000;
    m_notices->MessageFont = QFont(QStringLiteral("Tahoma"), 8);
    m_notices->TitleFont = QFont(QStringLiteral("Tahoma"), 8, QFont::Bold);
    m_notices->TitleColor = QColor(0, 128, 128);
    connect(m_notices, &TNoticeHelper::FirstLinkClicked, this, &TDropWindow::OpenNoticeFile);
    connect(m_notices, &TNoticeHelper::SecondLinkClicked, this, &TDropWindow::OpenNoticeFolder);
}

TDropWindow::~TDropWindow() = default;

// One eighth of the width in from the right edge and 30 pixels down: a 1920-wide screen at 0,0
// gives 1680,30, and the same screen placed at x 1920 gives 3600,30.
QPoint TDropWindow::HomePosition(const QRect& screen) {
    return QPoint(screen.x() + screen.width() - screen.width() / 8, screen.y() + 30);
}

// Only the first line that is not blank is examined, so an address further down gives an empty
// result. The scheme may stand anywhere in that line, and the whole trimmed line is returned.
QString TDropWindow::ClipboardAddress(const QString& text) {
    QString line;
    for (const QString& l : text.split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty()) {
            line = l.trimmed();
            break;
        }
    if (line.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
        line.contains(QLatin1String("https://"), Qt::CaseInsensitive))
        return line;
    return {};
}

void TDropWindow::showEvent(QShowEvent* e) {
    // Only the first show places the window; later ones keep it where the user moved it.
    if (!m_placed) {
        m_placed = true;
        QScreen* s = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen();
        if (s)
            move(HomePosition(s->geometry()));
    }
    ApplyLanguage();
    QWidget::showEvent(e);
}

void TDropWindow::ApplyLanguage() {
    QFont f = font();
    f.setFamily(LangFontName());
    // QFont refuses point sizes of zero or less, hence the lower limit of 1.
    f.setPointSize(qMax(1, LangFontSize()));
    setFont(f);
    for (QAction* a : m_menu->actions()) {
        if (a->isSeparator() || a->objectName().isEmpty())
            continue;
        // The present caption is handed over as the last argument, and an empty result is skipped,
        // so a menu entry does not go blank.
        const QString t =
            GetLangText(QStringLiteral("Translation"),
                        QStringLiteral("FrmDrag.") + a->objectName() + QStringLiteral(".caption"), a->text());
        if (!t.isEmpty())
            a->setText(t);
    }
    m_picture->setToolTip(GetLangText(QStringLiteral("Message"), QStringLiteral("Drag"),
                                      QStringLiteral("Drag the play URL to here to download the video.")));
}

// Watches the window, its frame and its picture, since the children cover the window and receive
// the mouse first. A left press arms m_pressed, and the first move with only the left button held
// starts the drag; a release or another button's press disarms it.
bool TDropWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressed = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            break;
        case QEvent::MouseMove:
            if (m_pressed && (static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton)) {
                // Disarmed before the window system takes over the move, because the release that
                // ends the drag may not be delivered here.
                m_pressed = false;
                if (windowHandle())
                    windowHandle()->startSystemMove();
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick:
            if (watched == m_picture && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                m_pressed = false;
                AddFromClipboard();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// The signal goes out even when the clipboard holds no address: DropAddress then repeats the last
// one, or is empty if there has been none.
void TDropWindow::AddFromClipboard() {
    const QString a = ClipboardAddress(QGuiApplication::clipboard()->text());
    if (!a.isEmpty())
        DropAddress = a;
    emit AddressGiven(DropAddress);
}

// The text is passed on unchecked and is remembered, so a later AddFromClipboard without a
// clipboard address offers it again.
void TDropWindow::TakeDroppedText(const QString& text) {
    DropAddress = text;
    emit AddressGiven(DropAddress);
}

void TDropWindow::TakeDroppedFiles(const QStringList& files) {
    QStringList media;
    for (const QString& f : files)
        if (const QString m = TPlayerPanel::LocalMediaFile(f); !m.isEmpty())
            media << m;
    // An empty list must not be sent: the main window's handler takes the first element without
    // checking.
    if (!media.isEmpty())
        emit MediaFilesGiven(media);
}

// The file may have been moved or deleted since the notice appeared, so it is tested at the click.
// Type 1 converts and any other type plays.
void TDropWindow::OpenNoticeFile(TNoticeWindow* notice) {
    if (!notice || !QFileInfo(notice->FileName).isFile())
        return;
    if (notice->MsgType == 1)
        emit ConvertRequested(notice->FileName);
    else
        emit PlayRequested(notice->FileName);
}

// Only the folder has to exist here, so the link still works after the file itself is gone.
void TDropWindow::OpenNoticeFolder(TNoticeWindow* notice) {
    if (!notice)
        return;
    const QString dir = QFileInfo(notice->FileName).absolutePath();
    if (!notice->FileName.isEmpty() && QFileInfo(dir).isDir())
        DesktopOpen::ShowInFolder(this, notice->FileName);
}

// The helper's fields are filled before the route is chosen, so its own notice is ready if the
// desktop notification is switched off or fails. Kinds other than 1 and 2 get no first link, only
// the folder link.
void TDropWindow::ShowCompletionNotice(int kind, const QString& file, const QString& text) {
    if (!m_settings.HintPanel)
        return;
    const QString message = QStringLiteral("Message");
    TNoticeHelper* p = m_notices;
    p->MsgType = kind;
    p->FileName = file;
    p->Title = GetLangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information"));
    QFont f(LangFontName());
    f.setPointSize(qMax(1, LangFontSize()));
    QFont tf = f;
    tf.setBold(true);
    p->TitleFont = tf;
    p->MessageFont = f;
    const QString first = kind == 1   ? GetLangText(message, QStringLiteral("Convert"), QStringLiteral("Convert"))
                          : kind == 2 ? GetLangText(message, QStringLiteral("Play"), QStringLiteral("Play"))
                                      : QString();
    const QString second = GetLangText(message, QStringLiteral("OpenDir"), QStringLiteral("Open Folder"));
    if (m_settings.DesktopNotice && NotifyDesktop(kind, file, text, first, second))
        return;
    // Lines of the text are separated by carriage returns, which become line feeds for display.
    p->ShowNotice(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')), first, second);
}

// The text "clip.mp4\rSize: 3 MB\rDone" gives the summary "clip.mp4" and the two body lines "Size:
// 3 MB" and "Done"; a text without a carriage return has an empty body.
bool TDropWindow::NotifyDesktop(int kind, const QString& file, const QString& text, const QString& first,
                                const QString& second) {
    // The file's name as the summary, the rest of the notice's text as the body.
    const QString summary = text.section(QLatin1Char('\r'), 0, 0);
    const QString body = text.contains(QLatin1Char('\r'))
                             ? text.section(QLatin1Char('\r'), 1).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                             : QString();
    QList<TDesktopNotifier::TAction> actions;
    // The action keys "convert", "play" and "folder" are compared literally in OnDesktopAction, so
    // both places must change together.
    if (!first.isEmpty())
        actions.append({kind == 1 ? QStringLiteral("convert") : QStringLiteral("play"), first});
    actions.append({QStringLiteral("folder"), second});
    return m_desktopNotifier->Notify(QStringLiteral("TovelVideoDownload"), QStringLiteral("TovelVideoDownload"),
                                     summary, body, actions, file);
}

// The file comes with the signal, so the answer does not depend on the helper's FileName, which a
// newer notice overwrites.
void TDropWindow::OnDesktopAction(const QString& file, const QString& action) {
    // What the own notice's links do.
    if (action == QLatin1String("folder")) {
        if (QFileInfo(QFileInfo(file).absolutePath()).isDir())
            DesktopOpen::ShowInFolder(this, file);
        return;
    }
    if (!QFileInfo(file).isFile())
        return;
    if (action == QLatin1String("convert"))
        emit ConvertRequested(file);
    else if (action == QLatin1String("play"))
        emit PlayRequested(file);
}
