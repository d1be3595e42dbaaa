#pragma once

#include "convert/OutputPresets.h"

#include <QDialog>
#include <QSet>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TAVProbe;
class TRadioGroup;

// The output options dialog: target format, output folder and the advanced encoding choices for one
// source. Created once and kept, so the choices carry over to the next conversion.
class TOutputOptionsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNarrowWidth = 322;
    static constexpr int kWideWidth = 612;
    // Where config.ini keeps the format of the last conversion through the dialog (its position in
    // the "Output Formats" list).
    static constexpr const char* kConvertSection = "Convert";
    static constexpr const char* kLastFormatKey = "LastFormat";

    explicit TOutputOptionsDialog(QWidget* owner);

    // The prober opened on the source; it must outlive the dialog's use.
    void SetSource(const TAVProbe* probe);
    const TAVProbe* Source() const { return m_probe; }

    // The controls as the dialog builder reads them. Every choice is taken by its item's position,
    // so a translated caption changes nothing.
    TOutputChoices Choices() const;
    // The task's records; reserved holds the outputs of tasks still queued.
    TOutputOptions GetOutputOptions(const QSet<QString>& reserved = {}) const;
    TInputOptions GetInputOptions() const;

    TRadioGroup* rgformat() const { return m_rgformat; }
    QComboBox* cbbsize() const { return m_cbbsize; }
    QLineEdit* edtfolder() const { return m_edtfolder; }
    QPlainTextEdit* mmoinfo() const { return m_mmoinfo; }

    // The items of the frame-size list, index 0 first.
    static const QStringList& FrameSizeItems();
    // The frame-size item a format selects (by the format's position in the "Output Formats" group).
    static int FrameSizeForFormat(int formatIndex);

public slots:
    void SelectFrameSizeForFormat(int index);
    void BrowseForFolder();
    void ShowAdvanced();
    void HideAdvanced();
    void accept() override;  // the check on OK

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void UpdateAdvancedAction();
    void RememberFormat() const;
    void CentreOnOwner();

    const TAVProbe* m_probe = nullptr;
    QWidget* m_owner;
    QGroupBox* m_gbinfo;
    QPlainTextEdit* m_mmoinfo;
    TRadioGroup* m_rgformat;
    QLabel* m_lblfolder;
    QLineEdit* m_edtfolder;
    QToolButton* m_btnbrowse;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    QToolButton* m_btnadv;
    QAction* m_actShowAdv;
    QAction* m_actHideAdv;
    TRadioGroup* m_rgchannel;
    QGroupBox* m_gbsize;
    QComboBox* m_cbbsize;
    TRadioGroup* m_rgsample;
    TRadioGroup* m_rgrate;
    TRadioGroup* m_rgaspect;
    TRadioGroup* m_rgaudioenc;
    TRadioGroup* m_rgvideoenc;
};
