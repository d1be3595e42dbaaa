/*
 * Builds a settings page of controls at fixed positions and copies values between them and the
 * settings and proxy objects it holds by reference. An edit does not reach those objects directly:
 * it raises a changed flag shared with the owner, and SaveFromControls later copies what the
 * controls show. LoadToControls therefore has to run before the first save, or the controls'
 * initial states would replace the stored values. The language and desktop colour choices are also
 * announced through signals, so the owner can act on them at once.
 */
#include "app/ui/SettingsTab.h"

#include "platform/ui/RadioGroup.h"
#include "platform/ui/UiFun.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>

namespace {
// Names, sizes and positions a widget and hands back the same pointer, so creation and placement
// fit in one expression. A width or height that is not positive means the widget's own size hint;
// the check boxes rely on this to fit their text.
template <class W>
W* place(W* w, const char* name, int x, int y, int width = -1, int height = -1) {
    w->setObjectName(QLatin1String(name));
    w->adjustSize();
    w->setGeometry(x, y, width > 0 ? width : w->sizeHint().width(), height > 0 ? height : w->sizeHint().height());
    return w;
}

// The position in this list is the value stored as MediaType: 0 is iPod, 4 is MP4 and 15 is AAC.
// Reordering or inserting entries changes the meaning of values already saved; appending does not.
const QStringList kFormats = {"iPod", "PSP", "3GP", "iphone", "MP4", "VCD", "DVD", "AVI",
                              "FLV",  "WMV", "MOV", "RM",     "MP3", "WAV", "WMA", "AAC"};
}  // namespace

// The three references are kept, not copied, so the objects behind them must outlive this tab. No
// stored value is read here; the controls keep their initial states until LoadToControls.
TSettingsTab::TSettingsTab(TSettings& settings, TProxyInfo& proxy, bool& changed, QWidget* window)
    : QObject(window), m_settings(settings), m_proxy(proxy), m_changed(changed), m_window(window) {
    m_page = new QWidget(window);
    QWidget* p = m_page;
    // Four switches above the close group, the colours choice last.
    m_chkAP = place(new QCheckBox(QStringLiteral("Auto play when downloaded."), p), "chkAP", 12, 14);
    m_chkpa = place(new QCheckBox(QStringLiteral("Play sound when downloaded."), p), "chkpa", 12, 39);
    m_chkPop = place(new QCheckBox(QStringLiteral("Pop-up panel when downloaded."), p), "chkPop", 12, 64);
    m_chkDesktopColors =
        place(new QCheckBox(QStringLiteral("Use the desktop's colours"), p), "chkDesktopColors", 12, 89);
    m_chkDesktopNotice =
        place(new QCheckBox(QStringLiteral("As a desktop notification"), p), "chkDesktopNotice", 220, 64);
    m_rgclose =
        place(new TRadioGroup(QStringLiteral(" Close Button "),
                              {QStringLiteral("Minimize to system tray"), QStringLiteral("Exit program")}, 1, p),
              "rgclose", 12, 120, 185, 73);
    place(new QLabel(QStringLiteral("Max Download/Convert Tasks:"), p), "lbltask", 12, 207);
    m_edttask = place(new QSpinBox(p), "edttask", 160, 202, 49);
    // The spin box also bounds what is loaded: a stored 25 shows as 10, and the next
    // SaveFromControls stores that 10.
    m_edttask->setRange(1, 10);
    auto* lblMaxpage = place(new QLabel(QStringLiteral("Max Search Pages:"), p), "lblMaxpage", 12, 234);
    lblMaxpage->setToolTip(QStringLiteral("The number of search result pages."));
    m_edtpage = place(new QSpinBox(p), "edtpage", 109, 231, 49);
    m_edtpage->setRange(1, 10);
    place(new QLabel(QStringLiteral("Language:"), p), "lbllang", 12, 261);
    m_cbblang = place(new QComboBox(p), "cbblang", 88, 258, 145);
    place(new QLabel(QStringLiteral("Save To:"), p), "lblsave", 12, 289);
    m_edtPath = place(new QLineEdit(p), "edtPath", 60, 286, 281);
    // Read-only blocks typing only; setText still works, so the path changes through
    // ChooseSaveFolder or a load.
    m_edtPath->setReadOnly(true);
    m_actBr = new QAction(QIcon(QStringLiteral(":/icons/folder.svg")), QStringLiteral("Browse..."), this);
    m_actBr->setObjectName(QStringLiteral("actBr"));
    m_actBr->setToolTip(QStringLiteral("Change save folder."));
    auto* btnbrow = new QToolButton(p);
    btnbrow->setDefaultAction(m_actBr);
    btnbrow->setToolButtonStyle(Qt::ToolButtonIconOnly);
    place(btnbrow, "btnbrow", 348, 284, 24, 24);
    // The variant a stream's master playlist gives: highest, lowest, or highest up to a height.
    m_cbbstream = place(new QComboBox(p), "cbbstream", 378, 285, 122);
    m_cbbstream->setToolTip(QStringLiteral("The quality a stream (.m3u8) is downloaded in."));
    // Signal connected to signal: the choice is passed straight on, and SaveFromControls does not
    // store it.
    connect(m_chkDesktopColors, &QCheckBox::toggled, this, &TSettingsTab::DesktopColorsChosen);

    m_chkac = place(new QCheckBox(QStringLiteral("Auto convert when downloaded."), p), "chkac", 260, 14);
    m_rgtype = place(new TRadioGroup(QString(), kFormats, 4, p), "rgtype", 259, 34, 237, 91);
    auto* gbproxy = place(new QGroupBox(QStringLiteral(" Proxy "), p), "gbproxy", 258, 131, 239, 143);
    m_rbnone = place(new QRadioButton(QStringLiteral("None"), gbproxy), "rbnone", 10, 20);
    m_rbhttp = place(new QRadioButton(QStringLiteral("Http"), gbproxy), "rbhttp", 80, 20);
    m_rbsocks = place(new QRadioButton(QStringLiteral("Socks"), gbproxy), "rbsocks", 150, 20);
    m_rbnone->setChecked(true);
    // Each row holds the address of the member pointer, so the loop below can create the line edit
    // and assign the member in one step.
    const struct {
        const char* label;
        const char* labelName;
        const char* editName;
        QLineEdit** edit;
    } edits[] = {{"Host:", "lblhost", "edthost", &m_edthost},
                 {"Prot:", "lblprot", "edtprot", &m_edtprot},
                 {"User:", "lbluser", "edtUser", &m_edtUser},
                 {"Password:", "lblpass", "edtpass", &m_edtpass}};
    // Rows are 23 pixels apart, putting the edits at 48, 71, 94 and 117; each label sits 3 pixels
    // lower to line up with its edit's text.
    int y = 48;
    for (const auto& e : edits) {
        place(new QLabel(QLatin1String(e.label), gbproxy), e.labelName, 10, y + 3);
        *e.edit = place(new QLineEdit(gbproxy), e.editName, 72, y, 155);
        y += 23;
    }
    m_edtpass->setEchoMode(QLineEdit::Password);

    // The shared change handler; the proxy radio buttons and the language list have none.
    for (QCheckBox* c : {m_chkAP, m_chkpa, m_chkPop, m_chkac, m_chkDesktopNotice})
        connect(c, &QCheckBox::toggled, this, &TSettingsTab::MarkChanged);
    for (TRadioGroup* g : {m_rgtype, m_rgclose}) connect(g, &TRadioGroup::Changed, this, &TSettingsTab::MarkChanged);
    for (QSpinBox* s : {m_edttask, m_edtpage}) connect(s, &QSpinBox::valueChanged, this, &TSettingsTab::MarkChanged);
    connect(m_cbbstream, &QComboBox::currentIndexChanged, this, &TSettingsTab::MarkChanged);
    for (QLineEdit* e : {m_edtPath, m_edthost, m_edtprot, m_edtUser, m_edtpass})
        connect(e, &QLineEdit::textChanged, this, &TSettingsTab::MarkChanged);
    connect(m_cbblang, &QComboBox::currentTextChanged, this, [this](const QString& t) { emit LanguageSelected(t); });
    connect(m_actBr, &QAction::triggered, this, &TSettingsTab::ChooseSaveFolder);
    // The enabling rules follow the controls they depend on.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_chkac, m_rbnone, m_rbhttp, m_rbsocks})
        connect(b, &QAbstractButton::toggled, this, &TSettingsTab::UpdateEnabledControls);
    // toggled reports changes only, so the initial enabled state has to be set once by hand.
    UpdateEnabledControls();
}

// Rebuilds the list with the rule and height packed into each item's data: x is 0 for highest, 1
// for lowest, 2 for "up to", and y is the height. A stored height of 900 gives 480, 720, 900 and
// 1080, with the new entry carrying (2, 900).
void TSettingsTab::FillStreamChoice() {
    // Clearing and refilling move the current index; without the blocker that would call
    // MarkChanged although the user edited nothing.
    const QSignalBlocker quiet(m_cbbstream);
    m_cbbstream->clear();
    m_cbbstream->addItem(QStringLiteral("Highest quality"), QPoint(0, 0));
    m_cbbstream->addItem(QStringLiteral("Lowest quality"), QPoint(1, 0));
    QList<int> heights{480, 720, 1080};
    if (!heights.contains(m_settings.StreamMaxHeight))
        heights << m_settings.StreamMaxHeight;
    std::sort(heights.begin(), heights.end());
    for (int h : heights) m_cbbstream->addItem(QStringLiteral("Up to %1 lines").arg(h), QPoint(2, h));
    // A stored rule outside 0 to 2 becomes the nearest one, so 7 is treated as "up to".
    const int variant = std::clamp(m_settings.StreamVariant, 0, 2);
    // The lookup needs the exact pair used when adding: y is 0 for the first two items, and the
    // "up to" height is sure to be listed because it was added above if absent.
    m_cbbstream->setCurrentIndex(m_cbbstream->findData(QPoint(variant, variant == 2 ? m_settings.StreamMaxHeight : 0)));
}

void TSettingsTab::MarkChanged() {
    m_changed = true;
}

// The setters can fire MarkChanged, which only raises the flag and reads no control, so a
// half-loaded page is never copied back. The language list is not set here.
void TSettingsTab::LoadToControls() {
    m_chkAP->setChecked(m_settings.AutoPlay);
    m_chkpa->setChecked(m_settings.PlaySound);
    m_chkPop->setChecked(m_settings.HintPanel);
    m_chkDesktopNotice->setChecked(m_settings.DesktopNotice);
    m_chkac->setChecked(m_settings.AutoConvert);
    // Like the spin boxes, the group shows a stored value outside its items as the nearest one.
    m_rgtype->SetItemIndex(std::clamp(m_settings.MediaType, 0, m_rgtype->Count() - 1));
    m_rgclose->SetItemIndex(m_settings.CloseApp ? 1 : 0);
    m_edtpage->setValue(m_settings.MaxPage);
    m_edttask->setValue(m_settings.MaxTask);
    m_edtPath->setText(m_settings.SaveDir);
    FillStreamChoice();
    m_edtUser->setText(m_proxy.UserName);
    m_edtpass->setText(m_proxy.Password);
    m_edthost->setText(m_proxy.Host);
    m_edtprot->setText(TProxyInfo::PortText(m_proxy.Port));
    // A mode other than the two named ones shows as "None".
    switch (m_proxy.ProxyMode) {
        case httpProxyHttp:
            m_rbhttp->setChecked(true);
            break;
        case httpProxySocks:
            m_rbsocks->setChecked(true);
            break;
        default:
            m_rbnone->setChecked(true);
            break;
    }
    // Needed even though toggled is connected: a button already in the wanted state emits nothing.
    UpdateEnabledControls();
}

// Updates the objects in memory only; it neither writes a file nor clears the changed flag.
void TSettingsTab::SaveFromControls() {
    m_settings.AutoPlay = m_chkAP->isChecked();
    m_settings.PlaySound = m_chkpa->isChecked();
    m_settings.HintPanel = m_chkPop->isChecked();
    m_settings.DesktopNotice = m_chkDesktopNotice->isChecked();
    m_settings.AutoConvert = m_chkac->isChecked();
    m_settings.MediaType = m_rgtype->ItemIndex();
    m_settings.CloseApp = m_rgclose->ItemIndex() == 1;
    m_settings.MaxPage = m_edtpage->value();
    m_settings.MaxTask = m_edttask->value();
    m_settings.Language = m_cbblang->currentText();
    m_settings.SaveDir = m_edtPath->text();
    // Each item's data: the variant rule, and the height for "up to".
    const QPoint stream = m_cbbstream->currentData().toPoint();
    m_settings.StreamVariant = stream.x();
    // With highest or lowest chosen, the earlier height stays stored, so FillStreamChoice can
    // offer it again.
    if (stream.x() == 2)
        m_settings.StreamMaxHeight = stream.y();
    m_proxy.UserName = m_edtUser->text();
    m_proxy.Password = m_edtpass->text();
    m_proxy.Host = m_edthost->text();
    m_proxy.Port = TProxyInfo::PortOf(m_edtprot->text().trimmed());
    if (m_rbnone->isChecked())
        m_proxy.ProxyMode = httpProxyNone;
    else if (m_rbhttp->isChecked())
        m_proxy.ProxyMode = httpProxyHttp;
    else if (m_rbsocks->isChecked())
        m_proxy.ProxyMode = httpProxySocks;
    // As config.ini is read, so the proxy in use is the one the saved file gives (credentials with a
    // proxy chosen here included).
    m_proxy.AuthMode = m_proxy.ProxyMode != httpProxyNone ? httpAuthNtlm : httpAuthNone;
}

// The validator restricts typing, not setText, and accepts an empty field. The line edit is its
// parent and deletes it.
void TSettingsTab::RestrictPortToDigits() {
    m_edtprot->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_edtprot));
}

// Moves the selection only; CloseApp follows at the next SaveFromControls.
void TSettingsTab::SetCloseItem(int index) {
    m_rgclose->SetItemIndex(index);
}

// The result arrives in a callback, so code that needs the new folder belongs inside it, not after
// the call.
void TSettingsTab::ChooseSaveFolder() {
    ChooseFolder(m_window, QStringLiteral("Select Save Folder"), m_edtPath->text(), [this](const QString& dir) {
        m_edtPath->setText(dir);
        // textChanged stays silent when the same folder is picked again, so the flag is set here
        // as well.
        m_changed = true;
    });
}

// Works from the current button states alone, so it can run repeatedly, as when one proxy button
// goes off and another on.
void TSettingsTab::UpdateEnabledControls() {
    m_rgtype->setEnabled(m_chkac->isChecked());
    const bool proxy = !m_rbnone->isChecked();
    // Disabled fields keep their text and are still saved, so choosing "None" does not lose the
    // host or user name.
    for (QLineEdit* e : {m_edthost, m_edtprot, m_edtUser, m_edtpass}) e->setEnabled(proxy);
}
