/*
 * Collects the user's format, folder and encoding choices for one media source and turns them into
 * the option records of a conversion. The constructor lays out the controls and restores the
 * stored format; SetSource then supplies the probe whose text is displayed and whose data feeds
 * the records. OK passes through a folder check that either stores the format and closes, or
 * leaves the dialog open with a message. GetOutputOptions and GetInputOptions read the controls at
 * the moment they are called. Whether the advanced part is open is held nowhere but in the
 * window's width, and the button's action follows from that.
 */
#include "convert/ui/OutputOptionsDialog.h"

#include "convert/OutputFolder.h"
#include "core/AppConst.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "core/TVDFun.h"
#include "core/ui/LanguageUi.h"
#include "platform/ini/IniFile.h"
#include "platform/media/AVProbe.h"
#include "platform/ui/RadioGroup.h"
#include "platform/ui/UiFun.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kHeight = 344;
// Message boxes carry the application title.
const QString kAppTitle = QString::fromLatin1(kProgramTitle);

// The advanced groups' items as the builder understands them; the shown captions may be translated.
const QStringList kChannels = {"Auto", "Mono", "Stereo"};
// A position in these lists travels with its text in each choice, so reordering or inserting items
// changes the numbers that the builder receives.
const QStringList kSampleRates = {"Auto", "8000", "11025", "22050", "44100"};
const QStringList kFrameRates = {"Auto", "10", "15", "25", "30"};
const QStringList kAspects = {"Auto", "4:3", "16:9", "37:20", "47:20"};
const QStringList kAudioEncoders = {"Auto", "AAC", "AC3", "FLAC", "MP3"};
const QStringList kVideoEncoders = {"Auto", "DivX", "XviD", "X264"};

// Hands back the pointer it was given, typed as the concrete widget, so creation, naming and
// placing fit in one assignment. The coordinates are relative to the widget's parent.
template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QLatin1String(name));
    w->setGeometry(x, y, width, height);
    return w;
}

// Pairs the selected position with the untranslated item text. With kSampleRates, position 3 gives
// {3, "22050"}; a group with nothing selected (a negative index) counts as its first item, {0,
// "Auto"}.
TAdvancedChoice choiceOf(const TRadioGroup* group, const QStringList& items) {
    const int i = group->ItemIndex();
    return {qMax(0, i), items.value(qMax(0, i))};
}

}  // namespace

// Built on the first call and shared afterwards. Two items begin with 852x480 (wvga and hd480), so
// the size alone does not identify an item; the whole text or the position does.
const QStringList& TOutputOptionsDialog::FrameSizeItems() {
    static const QStringList items = {
        "Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",      "704x576 - 4cif",
        "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",      "800x600 - svga",     "1024x768 - xga",
        "1600x1200 - uxga",   "2048x1536 - qxga",   "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",
        "852x480 - wvga",     "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
        "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga", "320x200 - cga",
        "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",   "1920x1080 - hd1080"};
    return items;
}

// Works from the format's name rather than its number, so the formats may be reordered without
// touching this table. The comparison is case-sensitive. For example, "3GP" selects "176x144 -
// qcif", which is position 2. An index outside the format list yields an empty name and so falls
// through to "Auto - Original", position 0.
int TOutputOptionsDialog::FrameSizeForFormat(int formatIndex) {
    const QString name = OutputFormatNames().value(formatIndex);
    const QString item = name == QLatin1String("iPod") || name == QLatin1String("PSP") || name == QLatin1String("FLV")
                             ? QStringLiteral("320x240 - qvga")
                         : name == QLatin1String("3GP")    ? QStringLiteral("176x144 - qcif")
                         : name == QLatin1String("iphone") ? QStringLiteral("640x480 - vga")
                         : name == QLatin1String("VCD")    ? QStringLiteral("352x288 - cif")
                                                           : QStringLiteral("Auto - Original");
    // The texts above must match the list entries letter for letter; a mismatch would give -1 and
    // leave the combo box without a selection.
    return int(FrameSizeItems().indexOf(item));
}

TOutputOptionsDialog::TOutputOptionsDialog(QWidget* owner) : QDialog(owner), m_owner(owner) {
    setObjectName(QStringLiteral("FrmOutPutOptions"));
    setWindowTitle(QStringLiteral("Output Options"));
    // These flags replace the whole default set, so each title-bar element that is wanted has to
    // be listed.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    m_gbinfo = place(new QGroupBox(QStringLiteral("Source Media File Info"), this), "gbinfo", 8, 6, 306, 118);
    auto* infoLayout = new QVBoxLayout(m_gbinfo);
    infoLayout->setContentsMargins(6, 6, 6, 6);
    m_mmoinfo = new QPlainTextEdit(m_gbinfo);
    m_mmoinfo->setObjectName(QStringLiteral("mmoinfo"));
    m_mmoinfo->setReadOnly(true);
    // Long lines stay on one row and are reached with the horizontal scroll bar.
    m_mmoinfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mmoinfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mmoinfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // palette() gives a read-only reference, so a copy is changed and then set back.
    QPalette white = m_mmoinfo->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_mmoinfo->setPalette(white);
    infoLayout->addWidget(m_mmoinfo);

    m_rgformat = place(new TRadioGroup(QStringLiteral("Output Formats"), OutputFormatNames(), 4, this), "rgformat", 8,
                       130, 306, 116);
    m_rgformat->SetItemIndex(0);
    m_lblfolder = place(new QLabel(QStringLiteral("Output Folder"), this), "lblfolder", 8, 252, 200, 16);
    m_edtfolder = place(new QLineEdit(kSameAsInput, this), "edtfolder", 8, 270, 276, 22);
    // Typing is blocked, so the user changes the folder through the browse button, which also puts
    // the trailing slash on it.
    m_edtfolder->setReadOnly(true);
    m_btnbrowse = place(new QToolButton(this), "btnbrowse", 288, 269, 26, 24);
    m_btnbrowse->setText(QStringLiteral("..."));
    m_btnbrowse->setToolTip(QStringLiteral("Change output folder"));

    // Two actions take turns on one tool button. The button takes its text, tooltip and click from
    // whichever is its default action, so swapping the action is enough to turn "show" into
    // "hide".
    m_actShowAdv = new QAction(QStringLiteral(">>"), this);
    m_actShowAdv->setObjectName(QStringLiteral("actShowAdv"));
    m_actShowAdv->setToolTip(QStringLiteral("Show advanced options"));
    m_actHideAdv = new QAction(QStringLiteral("<<"), this);
    m_actHideAdv->setObjectName(QStringLiteral("actHideAdv"));
    m_actHideAdv->setToolTip(QStringLiteral("Hide advanced options"));
    m_btnadv = place(new QToolButton(this), "btnadv", 8, 306, 34, 26);
    m_btnadv->setDefaultAction(m_actShowAdv);
    m_btnOK = place(new QPushButton(QStringLiteral("OK"), this), "btnOK", 156, 306, 75, 26);
    m_btnOK->setDefault(true);
    m_btnCancel = place(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel", 238, 306, 75, 26);

    // The advanced part, right of the narrow window.
    const int x = kNarrowWidth, w = kWideWidth - kNarrowWidth - 8;
    // The groups are ordinary children of the dialog that begin at x = 322, the narrow width, and
    // are therefore cut off until the window is widened. Their width is 612 - 322 - 8 = 282, which
    // leaves a margin of 8 at the right. Rows are 4 apart: this one ends at 6 + 42 = 48 and the
    // next starts at 52. The last ends at 290 + 42 = 332, inside the height of 344.
    m_rgchannel = place(new TRadioGroup(QStringLiteral("Audio Channel"), kChannels, 3, this), "rgchannel", x, 6, w, 42);
    m_gbsize = place(new QGroupBox(QStringLiteral("Video Frame Size"), this), "gbsize", x, 52, w, 50);
    auto* sizeLayout = new QVBoxLayout(m_gbsize);
    sizeLayout->setContentsMargins(6, 4, 6, 4);
    m_cbbsize = new QComboBox(m_gbsize);
    m_cbbsize->setObjectName(QStringLiteral("cbbsize"));
    m_cbbsize->addItems(FrameSizeItems());
    m_cbbsize->setMaxVisibleItems(15);
    sizeLayout->addWidget(m_cbbsize);
    m_rgsample = place(new TRadioGroup(QStringLiteral("Audio Sample Rate (Hz)"), kSampleRates, 5, this), "rgsample", x,
                       106, w, 42);
    m_rgrate =
        place(new TRadioGroup(QStringLiteral("Video Frame Rate (FPS)"), kFrameRates, 5, this), "rgrate", x, 152, w, 42);
    m_rgaspect = place(new TRadioGroup(QStringLiteral("Aspect Ratio"), kAspects, 5, this), "rgaspect", x, 198, w, 42);
    m_rgaudioenc =
        place(new TRadioGroup(QStringLiteral("Audio Encoder"), kAudioEncoders, 5, this), "rgaudioenc", x, 244, w, 42);
    m_rgvideoenc =
        place(new TRadioGroup(QStringLiteral("Video Encoder"), kVideoEncoders, 4, this), "rgvideoenc", x, 290, w, 42);
    // Position 0 is "Auto" in each of these lists.
    for (TRadioGroup* g : {m_rgchannel, m_rgsample, m_rgrate, m_rgaspect, m_rgaudioenc, m_rgvideoenc})
        g->SetItemIndex(0);

    // Connected after the initial selections above, so those do not run the slot while the dialog
    // is being built.
    connect(m_rgformat, &TRadioGroup::Changed, this, &TOutputOptionsDialog::SelectFrameSizeForFormat);
    connect(m_btnbrowse, &QToolButton::clicked, this, &TOutputOptionsDialog::BrowseForFolder);
    connect(m_actShowAdv, &QAction::triggered, this, &TOutputOptionsDialog::ShowAdvanced);
    connect(m_actHideAdv, &QAction::triggered, this, &TOutputOptionsDialog::HideAdvanced);
    // Leads to the override below, so OK cannot close the dialog before the folder has been
    // checked.
    connect(m_btnOK, &QPushButton::clicked, this, &TOutputOptionsDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &TOutputOptionsDialog::reject);

    setFixedSize(kNarrowWidth, kHeight);
    // The format chosen last time, in this run or an earlier one.
    const int last = TIniFile(TSettings::ConfigPath()).ReadInteger(kConvertSection, kLastFormatKey, 0);
    // Position 0 is already selected, and a number outside the list, such as one stored when the
    // list was longer, is ignored.
    if (last > 0 && last < OutputFormatNames().size()) {
        m_rgformat->SetItemIndex(last);
        // Called directly so that the frame size follows the restored format even if SetItemIndex
        // emits no signal. A second run would select the same item again.
        SelectFrameSizeForFormat(last);
    }
}

// Opens the configuration anew and changes a single key. The result of the write is not looked at,
// so a failure costs the remembered format but does not hold up the conversion.
void TOutputOptionsDialog::RememberFormat() const {
    TIniFile ini(TSettings::ConfigPath());
    ini.WriteInteger(kConvertSection, kLastFormatKey, qMax(0, m_rgformat->ItemIndex()));
    ini.UpdateFile();
}

// Keeps the pointer, not a copy: later calls read the probe again for its file name and source
// data. Null empties the info box and makes the records start from a default TSourceInfo.
void TOutputOptionsDialog::SetSource(const TAVProbe* probe) {
    m_probe = probe;
    m_mmoinfo->setPlainText(probe ? probe->InfoText() : QString());
}

TOutputChoices TOutputOptionsDialog::Choices() const {
    TOutputChoices c;
    c.FormatName = OutputFormatNames().value(qMax(0, m_rgformat->ItemIndex()));
    c.OutputFolder = m_edtfolder->text();
    c.AudioChannel = choiceOf(m_rgchannel, kChannels);
    c.SampleRate = choiceOf(m_rgsample, kSampleRates);
    // The combo box reports -1 when nothing is selected; that counts as "Auto - Original".
    const int size = qMax(0, m_cbbsize->currentIndex());
    c.FrameSize = {size, FrameSizeItems().value(size)};
    c.FrameRate = choiceOf(m_rgrate, kFrameRates);
    c.Aspect = choiceOf(m_rgaspect, kAspects);
    c.AudioEncoder = choiceOf(m_rgaudioenc, kAudioEncoders);
    c.VideoEncoder = choiceOf(m_rgvideoenc, kVideoEncoders);
    return c;
}

// Nothing is cached at OK, so the records reflect the probe and controls as they stand now.
// Calling SetSource or changing a control between this and GetInputOptions would make the two
// records disagree.
TOutputOptions TOutputOptionsDialog::GetOutputOptions(const QSet<QString>& reserved) const {
    return MakeDialogOutputOptions(m_probe ? TSourceInfo::FromProbe(*m_probe) : TSourceInfo(), Choices(), reserved);
}

TInputOptions TOutputOptionsDialog::GetInputOptions() const {
    return MakeDialogInputOptions(m_probe ? TSourceInfo::FromProbe(*m_probe) : TSourceInfo(), Choices());
}

void TOutputOptionsDialog::SelectFrameSizeForFormat(int index) {
    m_cbbsize->setCurrentIndex(FrameSizeForFormat(index));
}

// The edit changes only inside the callback, so the present folder stays until a new one is
// delivered.
void TOutputOptionsDialog::BrowseForFolder() {
    ChooseFolder(this,
                 GetLangText(QStringLiteral("Message"), QStringLiteral("ChooseSaveFolder"),
                             QStringLiteral("Choose save folder")),
                 m_edtfolder->text(),
                 [this](const QString& folder) { m_edtfolder->setText(WithTrailingSlash(folder)); });
}

// Centres on the owner's top-level window including its frame, or on the usable screen area when
// there is no owner. For a frame at (0, 0) of 1000x700 the centre is (499, 349); a wide dialog of
// 612x344 then moves to (499 - 306, 349 - 172) = (193, 177).
void TOutputOptionsDialog::CentreOnOwner() {
    const QWidget* main = m_owner ? m_owner->window() : nullptr;
    const QRect area = main ? main->frameGeometry() : screen()->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TOutputOptionsDialog::ShowAdvanced() {
    // The size has to change first, because CentreOnOwner computes from the current width.
    setFixedSize(kWideWidth, kHeight);
    CentreOnOwner();
}

// The window shrinks where it stands; unlike ShowAdvanced, it is not centred again.
void TOutputOptionsDialog::HideAdvanced() {
    setFixedSize(kNarrowWidth, kHeight);
}

// Derives the action from the width, so ShowAdvanced and HideAdvanced need no flag that could get
// out of step. The width must equal kWideWidth exactly to count as open.
void TOutputOptionsDialog::UpdateAdvancedAction() {
    QAction* wanted = width() == kWideWidth ? m_actHideAdv : m_actShowAdv;
    if (m_btnadv->defaultAction() != wanted)
        m_btnadv->setDefaultAction(wanted);
}

void TOutputOptionsDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    UpdateAdvancedAction();
}

// Texts are refreshed on each showing because the dialog is kept between conversions. The tooltip
// keys are put together from object names, for example "FrmOutPutOptions.actShowAdv.hint", so
// renaming an object disconnects it from its translation.
void TOutputOptionsDialog::showEvent(QShowEvent* e) {
    // The language may have changed since the last use.
    ApplyLanguage(this, objectName(), {QStringLiteral("btnadv")});
    const QString section = QStringLiteral("Translation");
    for (QAction* a : {m_actShowAdv, m_actHideAdv})
        a->setToolTip(GetLangText(
            section, objectName() + QLatin1Char('.') + a->objectName() + QStringLiteral(".hint"),
            a == m_actShowAdv ? QStringLiteral("Show advanced options") : QStringLiteral("Hide advanced options")));
    setWindowTitle(GetLangText(section, objectName() + QStringLiteral(".caption"), QStringLiteral("Output Options")));
    UpdateAdvancedAction();
    QDialog::showEvent(e);
    CentreOnOwner();
}

// The folder is resolved from the edit's text and the source's file name before it is tested. The
// format is stored only once the folder has passed, so neither Cancel nor a refused folder changes
// the remembered one.
void TOutputOptionsDialog::accept() {
    const QString folder = OutputFolderFor(m_edtfolder->text(), m_probe ? m_probe->MediaFileName() : QString());
    const TFolderState state = CheckOutputFolder(folder);
    if (state == TFolderState::Writable) {
        RememberFormat();
        QDialog::accept();
        return;
    }
    const QString kMessage = QStringLiteral("Message");
    const QString text =
        state == TFolderState::ReadOnly
            ? GetLangText(kMessage, QStringLiteral("InCDROM"),
                          QStringLiteral("Input folder is located in CD-ROM, please select output folder."))
            : GetLangText(kMessage, QStringLiteral("FolderNotWritable"),
                          QStringLiteral("The output folder cannot be written, please select output folder."));
    // Shown without a nested loop; the dialog stays open for another folder.
    auto* box = new QMessageBox(QMessageBox::Information, kAppTitle, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("FolderCheckBox"));
    // The box is a child of this dialog, which is long-lived; without this attribute each refused
    // folder would leave another hidden box behind until the dialog itself is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
