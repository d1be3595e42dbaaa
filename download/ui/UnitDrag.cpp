/*
 * Runs the small drop window and routes what the user does with it to signals. An address comes in
 * as dropped text or from the clipboard through the menu or a double click, is kept in DropAddress
 * and leaves with WM_ADDURL. Clicks on notices come back from the notifier with the notice itself,
 * whose own FileName and MsgType decide the outcome. An event filter over the window, its panel
 * and its picture makes the whole surface a drag handle. Position is set on the first show only,
 * language on each show.
 */
#include "download/ui/UnitDrag.h"

#include "core/Languages.h"
#include "download/ui/DropAny.h"
#include "download/ui/PopForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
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

// The widget gets no parent, so Qt does not delete it along with mainWindow. That pointer is kept
// as a plain pointer and used in the first showEvent, so the main window must still exist then;
// null is allowed and means the primary screen.
TFrmDrag::TFrmDrag(QWidget* mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_mainWindow(mainWindow) {
    setObjectName(QStringLiteral("FrmDrag"));
    setWindowTitle(QStringLiteral("Drag Videos Download"));
    // Keeps the window from taking the keyboard focus from the program in use when it appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // About 75 percent opaque, so the desktop shows through.
    setWindowOpacity(190.0 / 255.0);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xc0, 0xdc, 0xc0));
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(32, 32);

    m_pnl1 = new QFrame(this);
    m_pnl1->setObjectName(QStringLiteral("pnl1"));
    m_pnl1->setFrameShape(QFrame::Panel);
    m_pnl1->setFrameShadow(QFrame::Sunken);
    m_pnl1->setLineWidth(2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pnl1);
    m_img1 = new QLabel(m_pnl1);
    m_img1->setObjectName(QStringLiteral("img1"));
    m_img1->setAlignment(Qt::AlignCenter);
    m_img1->setScaledContents(true);
    m_img1->setPixmap(QIcon(QStringLiteral(":/icons/drop/drop.svg")).pixmap(28, 28));
    m_img1->setToolTip(QStringLiteral("Drag the play URL to here to download the video."));
    auto* inner = new QVBoxLayout(m_pnl1);
    inner->setContentsMargins(2, 2, 2, 2);
    inner->addWidget(m_img1);

    m_pm1 = new QMenu(this);
    m_pm1->setObjectName(QStringLiteral("pm1"));
    // A caption of "-" makes a separator. The object name is more than a label: ApplyLanguage
    // builds the translation key from it, so changing a name here loses that item's translation.
    auto add = [this](const char* name, const QString& caption) {
        QAction* a = caption == QLatin1String("-") ? m_pm1->addSeparator() : m_pm1->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QAction* nd = add("NewDownlad1", QStringLiteral("New Downlad..."));
    add("N1", QStringLiteral("-"));
    QAction* show = add("OpenHideTovelVideosDownad1", QStringLiteral("Open/&Hide Tovel Videos Downad"));
    add("N2", QStringLiteral("-"));
    QAction* exit = add("Exit1", QStringLiteral("E&xit"));
    connect(nd, &QAction::triggered, this, &TFrmDrag::NewDownlad1Click);
    connect(show, &QAction::triggered, this, &TFrmDrag::Show1Click);
    connect(exit, &QAction::triggered, this, &TFrmDrag::Exit1Click);
    m_img1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request position is relative to the picture, while popup expects screen coordinates,
    // hence the mapping.
    connect(m_img1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_pm1->popup(m_img1->mapToGlobal(p)); });

    m_tznydrp1 = new TTzAnyDrop(this);
    m_tznydrp1->setObjectName(QStringLiteral("tznydrp1"));
    m_tznydrp1->SetHandledTarget(m_pnl1);
    connect(m_tznydrp1, &TTzAnyDrop::OnDropText, this, &TFrmDrag::nstxtdrp1DropText);

    m_phlpr1 = new TPopHelper(this);
    m_phlpr1->setObjectName(QStringLiteral("phlpr1"));
    m_phlpr1->MainWindow = mainWindow;
    m_phlpr1->MsgType = 0;
    m_phlpr1->ClickHide = true;
    m_phlpr1->AutoHide = true;
    m_phlpr1->AnimateTime = 500;
    m_phlpr1->StayTime = 5000;
    m_phlpr1->MessageFont = QFont(QStringLiteral("Tahoma"), 8);
    m_phlpr1->TitleFont = QFont(QStringLiteral("Tahoma"), 8, QFont::Bold);
    m_phlpr1->TitleColor = QColor(0, 128, 128);
    // Both handlers receive the clicked notice, so they read the file from it and not from the
    // notifier, whose FileName may already belong to a newer notice.
    connect(m_phlpr1, &TPopHelper::OnLeftClick, this, &TFrmDrag::phlpr1LeftClick);
    connect(m_phlpr1, &TPopHelper::OnRightClick, this, &TFrmDrag::phlpr1RightClick);

    // Pressing anywhere on the window and moving moves it.
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_pnl1, m_img1}) w->installEventFilter(this);
}

TFrmDrag::~TFrmDrag() = default;

// An eighth of the width in from the right edge and 30 pixels down. A 1920 wide screen at (0, 0)
// gives 1920 - 240 = 1680, so (1680, 30); the same screen starting at x = 1920 gives (3600, 30),
// because the screen's origin is added.
QPoint TFrmDrag::HomePosition(const QRect& screen) {
    return QPoint(screen.x() + screen.width() - screen.width() / 8, screen.y() + 30);
}

// Looks only at the first line that is not blank; an address further down is ignored. The scheme
// may stand anywhere in that line, in either case, and the whole trimmed line is returned,
// including any words around the address.
QString TFrmDrag::ClipboardAddress(const QString& text) {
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

void TFrmDrag::showEvent(QShowEvent* e) {
    // Placed once only, so hiding and showing the window again keeps the spot the user dragged it
    // to.
    if (!m_placed) {
        m_placed = true;
        QScreen* s = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen();
        if (s)
            move(HomePosition(s->geometry()));
    }
    // Repeated on each show, so a language changed while the window was hidden is picked up.
    ApplyLanguage();
    QWidget::showEvent(e);
}

void TFrmDrag::ApplyLanguage() {
    QFont f = font();
    f.setFamily(LangFontName());
    // Qt accepts only point sizes above zero, so a size of 0 or less becomes 1.
    f.setPointSize(qMax(1, LangFontSize()));
    setFont(f);
    for (QAction* a : m_pm1->actions()) {
        if (a->isSeparator() || a->objectName().isEmpty())
            continue;
        // Looks up, for example, "FrmDrag.Exit1.caption". The present caption is passed as the
        // fallback, and an empty result leaves the item untouched, so an entry never goes blank.
        const QString t =
            GetLangText(QStringLiteral("Translation"),
                        QStringLiteral("FrmDrag.") + a->objectName() + QStringLiteral(".caption"), a->text());
        if (!t.isEmpty())
            a->setText(t);
    }
    m_img1->setToolTip(GetLangText(QStringLiteral("Message"), QStringLiteral("Drag"),
                                   QStringLiteral("Drag the play URL to here to download the video.")));
}

// Sees the events of the window, the panel and the picture before they do. A left press only arms
// m_pressed; the first move with the left button alone held starts the window move. A plain click
// therefore moves nothing, and events that are not consumed continue to their widget.
bool TFrmDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressed = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            break;
        case QEvent::MouseMove:
            if (m_pressed && (static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton)) {
                // Disarmed before the window system takes over, because the release that ends a
                // system move may not reach this filter. Otherwise a later move could start a
                // second one.
                m_pressed = false;
                if (windowHandle())
                    windowHandle()->startSystemMove();
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick:
            // A double click on the picture does the same as the menu's first item; elsewhere on
            // the window it has no effect here.
            if (watched == m_img1 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                m_pressed = false;
                NewDownlad1Click();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmDrag::NewDownlad1Click() {
    const QString a = ClipboardAddress(QGuiApplication::clipboard()->text());
    // Without an address on the clipboard the previous one stays and is sent again; it is empty if
    // there has been none yet. The signal goes out in either case.
    if (!a.isEmpty())
        DropAddress = a;
    emit WM_ADDURL(DropAddress);
}

void TFrmDrag::Show1Click() {
    emit ToggleMainWindow();
}

void TFrmDrag::Exit1Click() {
    emit ExitClicked();
}

void TFrmDrag::nstxtdrp1DropText(const QPoint&, int, const QString& Txt) {
    // Dropped text is passed on unchanged, without the ClipboardAddress test, so the receiver of
    // WM_ADDURL must expect arbitrary text.
    DropAddress = Txt;
    emit WM_ADDURL(DropAddress);
}

void TFrmDrag::phlpr1LeftClick(TPopForm* Sender) {
    // The file is checked at click time, since it may have been moved or deleted while the notice
    // was showing; the click then does nothing.
    if (!Sender || !QFileInfo(Sender->FileName).isFile())
        return;
    // Kind 1 goes to WM_POPUPCLICK, and every other value, including the default 0, to
    // PlayNoticeFile.
    if (Sender->MsgType == 1)
        emit WM_POPUPCLICK(Sender->FileName);
    else
        emit PlayNoticeFile(Sender->FileName);
}

void TFrmDrag::phlpr1RightClick(TPopForm* Sender) {
    if (!Sender)
        return;
    // Opens the folder that holds the file. Unlike the left click, this needs only the folder to
    // exist, so it still works after the file itself is gone.
    const QString dir = QFileInfo(Sender->FileName).absolutePath();
    if (!Sender->FileName.isEmpty() && QFileInfo(dir).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}
