#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// The tray icon (trycn1) and its menu (pmtico): shown while the main window waits in the tray.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QWidget* window);

    QSystemTrayIcon* Icon() const { return m_trycn1; }
    QMenu* Menu() const { return m_pmtico; }
    // Whether the desktop has a system tray. Replaceable for tests.
    bool Available() const { return m_available(); }
    void SetAvailableQuery(std::function<bool()> query) { m_available = std::move(query); }
    bool Visible() const;
    void Show(const QString& message);
    void Hide();
    // The program's title, with a second line when extra is not empty.
    void SetStatus(const QString& extra);

signals:
    void ShowRequested();
    void ExitRequested();

private:
    QSystemTrayIcon* m_trycn1 = nullptr;
    QMenu* m_pmtico = nullptr;
    std::function<bool()> m_available;
};
