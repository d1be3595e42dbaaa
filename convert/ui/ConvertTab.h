#pragma once

#include "platform/media/MediaTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QThread;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TAVProbe;
class TConversionQueue;
class TOutputOptionsDialog;

// The Convert tab: the conversion list of the running batch, its menu, the conversion log, the
// conversion queue (objectName "fmpg1") and the output options dialog. Sources and outputs are probed on workers, so
// the window stays responsive however slow a source is.
class TConvertTab : public QObject {
    Q_OBJECT
public:
    // Row states, by the number of their image (shared with the download list, plus finished and
    // paused).
    enum class TRowImage { Converting = 1, Stopped = 2, Finished = 5, Paused = 6 };

    explicit TConvertTab(QWidget* window);
    ~TConvertTab() override;
    QWidget* Page() const { return m_page; }
    QTreeWidget* lvconvert() const { return m_lvconvert; }
    QPlainTextEdit* mmoLog() const { return m_mmoLog; }
    QMenu* pmconvert() const { return m_pmconvert; }
    TConversionQueue* Queue() const { return m_queue; }
    // Null until the first conversion through the dialog.
    TOutputOptionsDialog* OutputOptions() const { return m_outputOptions; }

    // The Settings tab's selected format (position in the "Output Formats" list) for automatic
    // conversions.
    void SetFormatIndexQuery(std::function<int()> query) { m_formatIndex = std::move(query); }
    // True while a source is being probed before its dialog or task.
    bool Probing() const { return m_probing > 0; }

    // A row's state image (-1 for none).
    static int StateImage(const QTreeWidgetItem* item);
    // The cells' forms: sizes "%.2f MB" as the file list shows them, times h:mm:ss.
    static QString SizeText(qint64 bytes);
    static QString TimeText(qint64 seconds);
    QToolButton* AddFilesButton() const { return m_btnaddfiles; }

public slots:
    // "Add files...": a chooser of several files, each then through the output options dialog.
    void AddFiles();
    // Each file in turn: probe, ask for the output options, queue the task.
    void ConvertWithDialog(const QStringList& files);
    // Converts with the Settings tab's format, beside the source, without asking.
    void ConvertAutomatically(const QString& file);
    // A notice of the Convert kind was clicked for file.
    void ConvertFromNotice(const QString& file);
    // Task index has finished: its output is checked, then offered.
    void CheckConvertedOutput(int index);

    void PauseConversion();
    void ResumeConversion();
    void StopConversion();
    void RemoveSelected();
    void RemoveAll();
    // The menu's enabling rules.
    void UpdateMenu();

signals:
    // A converted file passed its check: it joins the file list...
    void OutputReady(const QString& file);
    // ...and a notice of kind Play is shown for it.
    void ShowPlayNotice(const QString& file, const QString& text);

protected:
    // Drops of local files on the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TProbeResult;
    // Probes file on a worker; done runs on this thread with the result.
    void ProbeAsync(const QString& file, std::function<void(std::shared_ptr<TAVProbe>, const QString&)> done);
    bool EnsureLibraries();
    void NextDialog();
    void NextAutomatic();
    void DialogFinished(int result);
    bool AddConversionTask(const TInputOptions& in, const TOutputOptions& out, const TAVProbe& probe);
    void AppendLog(const QString& line);
    void AppendFramed(const QString& line);
    void ShowWarning(const QString& text);
    void BringToFront();
    void SetRowState(int row, TRowImage image);
    // The menu entry offers Resume (true) or Pause (false).
    void SetPauseEntry(bool resume);
    void OutputChecked(const QString& source, const QString& output, const QString& problem);

    void OnConversionLog(int index, int level, const QString& text);
    void OnConversionProgress(int index, int frameNumber, float fps, qint64 currentDurationMs, float quality,
                              float bitRate, qint64 currentSize, qint64 totalDurationMs);
    void OnConversionEnded(int index, bool finished, bool exception, const QString& message);

    QWidget* m_window;
    QWidget* m_page;
    QTreeWidget* m_lvconvert;
    QPlainTextEdit* m_mmoLog;
    QMenu* m_pmconvert;
    QAction* m_actPause;
    QAction* m_actResume;
    QAction* m_pmpause;
    QAction* m_pmStop1;
    QAction* m_pmremove;
    QAction* m_pmremoveall;
    QAction* m_pmaddfiles;
    QToolButton* m_btnaddfiles;
    QWidget* m_dropArea = nullptr;  // the list's viewport, which takes the drops
    TConversionQueue* m_queue;
    TOutputOptionsDialog* m_outputOptions = nullptr;
    std::function<int()> m_formatIndex;

    QString m_addFolder;                      // where "Add files..." last took files from
    QStringList m_dialogQueue;                // files waiting for the dialog
    bool m_dialogBusy = false;                // a file of the queue is being probed or asked about
    std::shared_ptr<TAVProbe> m_dialogProbe;  // the source the open dialog is about
    QStringList m_autoQueue;                  // finished downloads waiting to be probed
    bool m_autoBusy = false;
    bool m_logStale = false;  // the last batch's log stays until the next batch begins
    int m_probing = 0;
    QList<QPointer<QThread>> m_workers;
};
