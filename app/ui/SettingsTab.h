#pragma once

#include "core/Settings.h"

#include <QObject>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QGroupBox;
class QWidget;
class TRadioGroup;

// The Settings tab: shows config.ini's values, takes edits back into the settings at the next save.
class TSettingsTab : public QObject {
    Q_OBJECT
public:
    // changed is the main window's SettingsChanged flag.
    TSettingsTab(TSettings& settings, TProxyInfo& proxy, bool& changed, QWidget* window);
    QWidget* Page() const { return m_page; }

    // Puts the fields into the controls (their change handlers fire).
    void LoadToControls();
    // Takes the controls over into the fields.
    void SaveFromControls();
    // The proxy port accepts digits only (set once at the end of the window's creation).
    void RestrictPortToDigits();
    void SetCloseItem(int index);

    QComboBox* cbblang() const { return m_cbblang; }
    TRadioGroup* rgtype() const { return m_rgtype; }
    TRadioGroup* rgclose() const { return m_rgclose; }
    // "Use the desktop's colours" (kept in config.ini [Window] DesktopColors).
    QCheckBox* chkDesktopColors() const { return m_chkDesktopColors; }

signals:
    void LanguageSelected(const QString& name);  // cbblangChange
    void DesktopColorsChosen(bool on);

public slots:
    // A setting was edited: the main window saves at the next tab change.
    void MarkChanged();
    void ChooseSaveFolder();
    // The format list follows "Auto convert", the proxy fields the proxy choice.
    void UpdateEnabledControls();

private:
    // The stream choices, with the stored "up to" height among them.
    void FillStreamChoice();
    TSettings& m_settings;
    TProxyInfo& m_proxy;
    bool& m_changed;
    QWidget* m_window;
    QWidget* m_page;
    QCheckBox *m_chkAP, *m_chkpa, *m_chkPop, *m_chkac;
    QCheckBox* m_chkDesktopNotice;  // notices as desktop notifications where the desktop has them
    TRadioGroup *m_rgclose, *m_rgtype;
    QSpinBox *m_edttask, *m_edtpage;
    QComboBox* m_cbblang;
    QComboBox* m_cbbstream;
    QLineEdit *m_edtPath, *m_edthost, *m_edtprot, *m_edtUser, *m_edtpass;
    QRadioButton *m_rbnone, *m_rbhttp, *m_rbsocks;
    QAction* m_actBr;
    QCheckBox* m_chkDesktopColors;
};
