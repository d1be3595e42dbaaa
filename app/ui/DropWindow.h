#pragma once

// The drop window: a small always-on-top square on the desktop. An address dragged onto it, or
// taken from the clipboard by its menu, becomes a new download; it carries the notices of completed
// downloads and conversions and answers their clicks.

#include "core/Settings.h"
#include "platform/ui/DesktopNotifier.h"

#include <QString>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class TDropTarget;
class TNoticeHelper;
class TNoticeWindow;

class TDropWindow : public QWidget {
    Q_OBJECT
public:
    // settings: whose HintPanel switch decides whether notices are shown.
    TDropWindow(const TSettings& settings, QWidget* mainWindow = nullptr);
    ~TDropWindow() override;

    // The address handed to the main window; kept between uses.
    QString DropAddress;

    TNoticeHelper* NoticeHelper() const { return m_notices; }
    TDesktopNotifier* DesktopNotifier() const { return m_desktopNotifier; }
    TDropTarget* DropTarget() const { return m_dropTarget; }
    QMenu* Menu() const { return m_menu; }
    QFrame* DropPanel() const { return m_panel; }
    QLabel* Picture() const { return m_picture; }

    // Where the window goes on a screen of this width.
    static QPoint HomePosition(const QRect& screen);
    // The address a clipboard text gives, or empty when it holds none.
    static QString ClipboardAddress(const QString& text);
    void ApplyLanguage();
    // A notice about a finished file: kind 1 offers "Convert", kind 2 "Play"; shown only when the
    // HintPanel setting is on.
    void ShowCompletionNotice(int kind, const QString& file, const QString& text);

signals:
    // An address for a new download, from a drop or from the clipboard.
    void AddressGiven(const QString& address);
    // A notice's first link: "Convert" on a notice of kind 1, "Play" otherwise, for an existing file.
    void ConvertRequested(const QString& file);
    void PlayRequested(const QString& file);
    // Local media files dropped: they join the file list and the first one plays.
    void MediaFilesGiven(const QStringList& files);
    void ToggleMainWindow();
    void ExitRequested();

public slots:
    // Takes the clipboard's address, if it holds one, else the last one, for a new download.
    void AddFromClipboard();
    void TakeDroppedText(const QString& text);
    // Dropped local files: those the player takes go on as MediaFilesGiven, the rest are ignored.
    void TakeDroppedFiles(const QStringList& files);
    void OpenNoticeFile(TNoticeWindow* notice);
    void OpenNoticeFolder(TNoticeWindow* notice);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildNotices(QWidget* mainWindow);
    // The notice as a desktop notification; false when the desktop has no notification service.
    bool NotifyDesktop(int kind, const QString& file, const QString& text, const QString& first, const QString& second);
    void OnDesktopAction(const QString& file, const QString& action);

    const TSettings& m_settings;
    QWidget* m_mainWindow;
    QFrame* m_panel;
    QLabel* m_picture;
    QMenu* m_menu;
    TDropTarget* m_dropTarget;
    TNoticeHelper* m_notices;
    TDesktopNotifier* m_desktopNotifier;
    bool m_placed = false;
    bool m_pressed = false;
};
