#pragma once

// The drop window: a small always-on-top square on the desktop. An address dragged onto it, or
// taken from the clipboard by its menu, becomes a new download; it carries the notifier and answers
// the notices' clicks.

#include <QString>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class TPopForm;
class TPopHelper;
class TTzAnyDrop;

class TFrmDrag : public QWidget {
    Q_OBJECT
public:
    explicit TFrmDrag(QWidget* mainWindow = nullptr);
    ~TFrmDrag() override;

    // The address handed to the main window; kept between uses.
    QString DropAddress;

    TPopHelper* phlpr1() const { return m_phlpr1; }
    TTzAnyDrop* tznydrp1() const { return m_tznydrp1; }
    QMenu* pm1() const { return m_pm1; }
    QFrame* pnl1() const { return m_pnl1; }
    QLabel* img1() const { return m_img1; }

    // Where the window goes on a screen of this width.
    static QPoint HomePosition(const QRect& screen);
    // The address a clipboard text gives, or empty when it holds none.
    static QString ClipboardAddress(const QString& text);
    void ApplyLanguage();

signals:
    // Posted to the main window; the address travels with it.
    void WM_ADDURL(const QString& address);
    void WM_POPUPCLICK(const QString& file);
    // A notice of the Play kind was clicked for an existing file.
    void PlayNoticeFile(const QString& file);
    void ToggleMainWindow();
    void ExitClicked();

public slots:
    void NewDownlad1Click();
    void Show1Click();
    void Exit1Click();
    void nstxtdrp1DropText(const QPoint& APoint, int AKeyState, const QString& Txt);
    void phlpr1LeftClick(TPopForm* Sender);
    void phlpr1RightClick(TPopForm* Sender);

protected:
    void showEvent(QShowEvent* e) override;  // FormShow
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_mainWindow;
    QFrame* m_pnl1;
    QLabel* m_img1;
    QMenu* m_pm1;
    TTzAnyDrop* m_tznydrp1;
    TPopHelper* m_phlpr1;
    bool m_placed = false;
    bool m_pressed = false;
};
