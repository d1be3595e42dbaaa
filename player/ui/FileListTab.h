#pragma once

#include "player/FileList.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
struct TSettings;

// Tab "Files Manager | Play List": the list lvlist of downloaded and converted files, which is also
// the player's play list, with its menu pmlist.
class TFileListTab : public QObject {
    Q_OBJECT
public:
    TFileListTab(TSettings& settings, QWidget* window);
    ~TFileListTab() override;

    QWidget* Page();
    QTreeWidget* List() const { return m_list; }
    void LoadFileList();
    void SaveFileList();
    // Adds a row for path; type empty means the extension without its dot.
    QTreeWidgetItem* AddFile(const QString& path, const QString& type = QString());
    // The row for path, or null.
    QTreeWidgetItem* FindFile(const QString& path) const;

    static QString RowFile(const QTreeWidgetItem* item);
    static int StateImage(const QTreeWidgetItem* item);
    static void SetStateImage(QTreeWidgetItem* item, int index);

    // The current play-list row: null when there is none.
    QTreeWidgetItem* CurrentRow() const { return m_current; }
    void SetCurrentRow(QTreeWidgetItem* item) { m_current = item; }
    int RowIndex(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* Row(int index) const;
    int RowCount() const;
    // The selected row (the first of several), or null.
    QTreeWidgetItem* SelectedRow() const;

    // What the player is playing, asked before a file is deleted.
    void SetPlayingFileQuery(std::function<QString()> query) { m_playingFile = std::move(query); }
    // The delete question; the default asks with a message box.
    void SetDeleteQuestion(std::function<QMessageBox::StandardButton()> ask) { m_askDelete = std::move(ask); }

public slots:
    // Plays the selected row.
    void PlaySelected();
    void OpenSelectedWith();
    void OpenSelectedFolder();
    void ConvertSelected();
    // Asks, then removes the selected rows and, on Yes, their files.
    void DeleteSelected();

signals:
    void ConvertRequested(const QStringList& files);
    // Play and double-click: play the selected row (the player's PlayListRow).
    void PlayRowRequested();

private:
    static QTreeWidgetItem* makeRow(const TFileRow& row);
    QTreeWidgetItem* addRow(const TFileRow& row);

    TSettings& m_settings;
    QWidget* m_window;
    QWidget* m_page = nullptr;
    QTreeWidget* m_list = nullptr;
    QMenu* m_menu = nullptr;
    QTreeWidgetItem* m_current = nullptr;
    std::function<QString()> m_playingFile;
    std::function<QMessageBox::StandardButton()> m_askDelete;
    // Removes the rows (and with Yes their files); any other answer keeps them.
    void RemoveRows(const QList<QTreeWidgetItem*>& rows, QMessageBox::StandardButton answer);
};

// Offers the desktop's chooser of a program to open file with (the desktop portal's "ask" dialog);
// where there is none, a file dialog picks a program that is then started with the file. Failures are
// ignored.
void OpenFileWith(QWidget* owner, const QString& file);
