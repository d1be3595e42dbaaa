// The output options dialog: format to frame size, translated captions, the output-folder check on
// OK, the advanced panel, choices kept between uses, and its texts in the shipped language files.
#include "convert/OutputFolder.h"
#include "convert/ui/OutputOptionsDialog.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/ui/LanguageUi.h"
#include "platform/ini/IniFile.h"
#include "platform/media/AVProbe.h"
#include "platform/ui/RadioGroup.h"
#include "tests/convert/MediaTestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set once by main before the tests run. The rows that need a read-only file system skip
// themselves while this is false, so MountReadOnly is not called without a private namespace.
bool g_privateMounts = false;  // root in a mount namespace of its own: read-only mounts can be made
// Every directory MountReadOnly has mounted, for cleanupTestCase to detach before the temporary
// home around them is destroyed.
QStringList g_mounts;

// A read-only file system at dir holding a copy of file (when given).
bool MountReadOnly(const QString& dir, const QString& file = QString()) {
    const QByteArray d = QFile::encodeName(dir);
    // The mount starts writable because the copy below has to get in. dir must exist already; the
    // callers create it with Dir().
    if (mount("none", d.constData(), "tmpfs", 0, "size=16m") != 0)
        return false;
    // Noted before the copy and the remount, so a mount is still detached at the end when one of
    // those two steps fails.
    g_mounts << dir;
    if (!file.isEmpty() && !QFile::copy(file, dir + "/" + QFileInfo(file).fileName()))
        return false;
    // A remount changes the flags of the mounted file system and keeps its contents, so the copied
    // file stays readable.
    return mount("none", d.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// CheckOutputFolder as an ordinary user sees it (root may write anywhere): run in a child that has
// given up root.
int CheckAsUser(const QString& folder) {
    // The child hands its answer back as its exit status. It leaves with _exit, so no exit
    // handlers or static destructors inherited from the test process run a second time.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: after setuid the process no longer has the right to change its
        // group. Status 99 marks a failed drop, so a check made with root's rights is not returned
        // in its place.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        // An exit status carries eight bits, so the numeric value of the state has to stay within
        // 0 to 255.
        _exit(int(CheckOutputFolder(folder)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to 30 seconds for the message box, running the event loop meanwhile, and returns null
// when none becomes visible. The box is found by its object name below parent, so the caller
// passes the dialog that owns it.
QMessageBox* OpenBox(QWidget* parent) {
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            // Looked up again on every poll, because the box may not exist yet when waiting
            // begins.
            box = parent->findChild<QMessageBox*>("FolderCheckBox");
            return box && box->isVisible();
        },
        30000);
    return shown ? box : nullptr;
}

}  // namespace

// The home, the clip and m_probe are made once by initTestCase. The dialog is made anew by init()
// before each test function and each data row, so what one row selects in its widgets is gone for
// the next. A test about kept choices therefore has to use the dialog twice within one function.
class TestOutOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void formatSelectsFrameSize_data();
    void formatSelectsFrameSize();
    void translatedCaptionsKeepTheirMeaning();
    void folderRule_data();
    void folderRule();
    void okChecksTheFolder_data();
    void okChecksTheFolder();
    void advancedPanel();
    void choicesKeptBetweenUses();
    void shippedLanguagesComplete_data();
    void shippedLanguagesComplete();

private:
    // Returns the path without a trailing slash; callers add "/" where the folder field needs one.
    // Asking for the same name again is fine, since mkpath succeeds on an existing folder.
    QString Dir(const QString& name) {
        const QString p = m_home->File(name);
        QDir().mkpath(p);
        return p;
    }
    // Sends a real click, so the group reacts as it does to a user. The point is 6 pixels from the
    // left edge, on the round indicator, because the middle of a wide button with a short caption
    // may lie outside its clickable area.
    void ClickFormat(int index) {
        QRadioButton* b = m_dlg->rgformat()->Button(index);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    std::unique_ptr<TestSupport::TTestHome> m_home;
    QWidget m_main;
    // A child of m_main, but deleted by init() and cleanupTestCase(). Deleting a child takes it
    // off its parent's list, so m_main does not delete it again.
    TOutputOptionsDialog* m_dlg = nullptr;
    TAVProbe m_probe;
    QString m_clip;
};

void TestOutOptions::initTestCase() {
    TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    // The shipped language files are copied into the test home, so a test can put a language of
    // its own beside them without touching the source tree.
    QDir().mkpath(m_home->File("Languages"));
    for (const QString& f : QDir(TestSupport::SourcePath("resources/Languages")).entryList(QDir::Files))
        QFile::copy(TestSupport::SourcePath("resources/Languages/") + f, m_home->File("Languages/" + f));
    SetLanguageFile(LanguagePath("English"));
    m_clip = Dir("media") + "/clip.avi";
    QVERIFY(MediaTest::MakeClip(m_clip, "320x240", "25", 1, {"-c:v", "mpeg4", "-c:a", "mp3"}));
    QVERIFY2(m_probe.OpenMedia(m_clip), qPrintable(m_probe.ErrorText()));
    // A fixed place and size, against which advancedPanel measures whether the dialog is centred.
    m_main.setGeometry(100, 100, 694, 414);
    m_main.show();
}

void TestOutOptions::cleanupTestCase() {
    delete m_dlg;
    m_dlg = nullptr;
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
    for (const QString& d : std::as_const(g_mounts)) umount2(QFile::encodeName(d).constData(), MNT_DETACH);
}

void TestOutOptions::init() {
    delete m_dlg;
    m_dlg = new TOutputOptionsDialog(&m_main);
    m_dlg->SetSource(&m_probe);
    // open() returns immediately, unlike exec(), so the test can go on to click in the dialog.
    m_dlg->open();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
}

void TestOutOptions::formatSelectsFrameSize_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("size");
    // The rows follow the program's own list of formats, and a format that is not in the table
    // below is expected to give "Auto - Original". The row's index is also the radio button's
    // index, so both lists must have the same order.
    const QStringList names = OutputFormatNames();
    // clang-format off
    const QMap<QString, QString> sizes{{"iPod", "320x240 - qvga"}, {"PSP", "320x240 - qvga"}, {"FLV", "320x240 - qvga"},
                                       {"3GP", "176x144 - qcif"}, {"iphone", "640x480 - vga"}, {"VCD", "352x288 - cif"}};
    // clang-format on
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names[i])) << i << sizes.value(names[i], "Auto - Original");
}

void TestOutOptions::formatSelectsFrameSize() {
    QFETCH(int, format);
    QFETCH(QString, size);
    QCOMPARE(TOutputOptionsDialog::FrameSizeItems().size(), 29);
    // The user's own size gives way to the format's.
    m_dlg->cbbsize()->setCurrentText("1024x768 - xga");
    if (format == 0)
        ClickFormat(1);  // iPod is selected already; a click on it changes nothing
    ClickFormat(format);
    QCOMPARE(m_dlg->rgformat()->ItemIndex(), format);
    QCOMPARE(m_dlg->cbbsize()->currentText(), size);
    // The user may change it afterwards.
    m_dlg->cbbsize()->setCurrentText("1920x1080 - hd1080");
    // Shows just that a size is passed on; its exact form is compared in choicesKeptBetweenUses.
    QCOMPARE(m_dlg->GetOutputOptions().FrameSize.isEmpty(), false);
}

void TestOutOptions::translatedCaptionsKeepTheirMeaning() {
    // A language that renames formats and encoders: the key and the codec still follow the position.
    m_home->Write(
        "Languages/Test.ini",
        "[Translation]\nFrmOutPutOptions.rgformat.items8=Flash Video\nFrmOutPutOptions.rgformat.items2=Handy\n"
        "FrmOutPutOptions.rgvideoenc.items1=DivX-Kodierer\nFrmOutPutOptions.rgchannel.items2=Zweikanal\n"
        "FrmOutPutOptions.caption=Ausgabe\n");
    SetLanguageFile(LanguagePath("Test"));
    // The dialog is already open with its English texts. It is hidden and opened again, and from
    // that opening on the new captions are expected.
    m_dlg->hide();
    m_dlg->open();
    QCOMPARE(m_dlg->windowTitle(), QString("Ausgabe"));
    // The number in an "items8" key is the zero-based position in the group, the same one that
    // Item(8) and ClickFormat(8) use.
    QCOMPARE(m_dlg->rgformat()->Item(8), QString("Flash Video"));
    ClickFormat(8);
    QCOMPARE(m_dlg->cbbsize()->currentText(), QString("320x240 - qvga"));
    m_dlg->findChild<TRadioGroup*>("rgvideoenc")->SetItemIndex(1);
    m_dlg->findChild<TRadioGroup*>("rgchannel")->SetItemIndex(2);
    TOutputOptions out = m_dlg->GetOutputOptions();
    // The extension comes from position 8. Taken from the caption "Flash Video", it could not be
    // .flv.
    QVERIFY2(out.FileName.endsWith("clip_(new).flv"), qPrintable(out.FileName));
    QCOMPARE(out.VideoCodec, QString("mpeg4"));
    QCOMPARE(out.VideoTag, QString("DIVX"));
    QCOMPARE(out.AudioChannels, 2);
    ClickFormat(2);
    QCOMPARE(m_dlg->cbbsize()->currentText(), QString("176x144 - qcif"));
    QVERIFY(m_dlg->GetOutputOptions().FileName.endsWith("clip_(new).3gp"));
    // The language is global to the process, and later tests compare English texts.
    SetLanguageFile(LanguagePath("English"));
}

void TestOutOptions::folderRule_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("state");
    QTest::newRow("writable folder") << "writable" << int(TFolderState::Writable);
    QTest::newRow("missing folder") << "missing" << int(TFolderState::NotWritable);
    QTest::newRow("a file, not a folder") << "file" << int(TFolderState::NotWritable);
    QTest::newRow("no permission") << "nopermission" << int(TFolderState::NotWritable);
    QTest::newRow("read-only file system") << "readonly" << int(TFolderState::ReadOnly);
}

void TestOutOptions::folderRule() {
    QFETCH(QString, kind);
    QFETCH(int, state);
    // A folder for each kind, so that the permissions or the mount of one row do not reach
    // another.
    QString folder = Dir("rule-" + kind);
    chmod(QFile::encodeName(m_home->Path()).constData(), 0755);  // the ordinary user reaches the folders
    if (kind == "writable") {
        // Qt writes permissions as one hex digit each for owner, user, group and other; 7 is read,
        // write and execute. The last digit is the one that counts for the child's uid 65534.
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
    } else if (kind == "missing") {
        folder += "/gone";
    } else if (kind == "file") {
        folder = m_clip;
    } else if (kind == "nopermission") {
        // Read and enter for everyone, write for nobody. Root would get past these bits, which is
        // why the check runs in CheckAsUser.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                                  QFile::ReadGroup | QFile::ExeGroup));
    } else if (kind == "readonly") {
        if (!g_privateMounts)
            QSKIP("making a read-only file system needs the right to mount (root)");
        QVERIFY(MountReadOnly(folder));
    }
    QCOMPARE(CheckAsUser(folder), state);
    // The "nopermission" row is left out here because permission bits do not stop root.
    if (kind == "writable" || kind == "readonly")
        QCOMPARE(int(CheckOutputFolder(folder)), state);  // root sees the same
}

void TestOutOptions::okChecksTheFolder_data() {
    QTest::addColumn<QString>("field");  // "<Same As Input>", a folder name under the home, or "ro"
    QTest::addColumn<bool>("sourceReadOnly");
    QTest::addColumn<QString>("message");  // empty: OK closes the dialog
    const QString cd = "Input folder is located in CD-ROM, please select output folder.";
    const QString nw = "The output folder cannot be written, please select output folder.";
    QTest::newRow("same as input, writable") << "<Same As Input>" << false << "";
    QTest::newRow("chosen folder") << "out" << false << "";
    QTest::newRow("chosen folder gone") << "out/gone" << false << nw;
    QTest::newRow("same as input on a CD-ROM") << "<Same As Input>" << true << cd;
    QTest::newRow("source on a CD-ROM, folder on disk") << "out" << true << "";
    QTest::newRow("chosen folder on a CD-ROM") << "ro" << false << cd;
}

void TestOutOptions::okChecksTheFolder() {
    QFETCH(QString, field);
    QFETCH(bool, sourceReadOnly);
    QFETCH(QString, message);
    // A probe of its own, because some rows open a copy of the clip on a read-only mount while
    // m_probe stays on the original.
    TAVProbe probe;
    QVERIFY(probe.OpenMedia(m_clip));
    if (sourceReadOnly || field == "ro") {
        if (!g_privateMounts)
            QSKIP("making a read-only file system needs the right to mount (root)");
        // Named after the row, as in "cd-same_as_input_on_a_CD-ROM", so each row mounts on a fresh
        // folder and not on top of an earlier mount.
        const QString ro = Dir(QString("cd-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(MountReadOnly(ro, m_clip));
        if (sourceReadOnly)
            QVERIFY(probe.OpenMedia(ro + "/clip.avi"));
        if (field == "ro")
            field = ro + "/";
    }
    // What is left here is a name relative to the home. Only "out" is created, so "out" becomes an
    // existing folder and "out/gone" one that is missing.
    if (field != kSameAsInput && !field.startsWith('/')) {
        Dir("out");
        field = m_home->File(field) + "/";
    }
    m_dlg->SetSource(&probe);
    m_dlg->edtfolder()->setText(field);
    QTest::mouseClick(m_dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    if (message.isEmpty()) {
        QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
        QVERIFY(!m_dlg->isVisible());
        QVERIFY(!m_dlg->findChild<QMessageBox*>("FolderCheckBox"));
        return;
    }
    QMessageBox* box = OpenBox(m_dlg);
    QVERIFY(box);
    QCOMPARE(box->text(), message);
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->windowTitle(), QString("Tovel Video Download"));
    // The box has to be closed before the click on Cancel below can reach the dialog behind it.
    box->button(QMessageBox::Ok)->click();
    QVERIFY(m_dlg->isVisible());  // stays open for another folder
    // Cancel is never refused.
    QTest::mouseClick(m_dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    QVERIFY(!m_dlg->isVisible());
}

void TestOutOptions::advancedPanel() {
    auto* adv = m_dlg->findChild<QToolButton*>("btnadv");
    QCOMPARE(m_dlg->width(), 322);
    QCOMPARE(adv->text(), QString(">>"));
    QCOMPARE(adv->toolTip(), QString("Show advanced options"));
    QTest::mouseClick(adv, Qt::LeftButton);
    QCOMPARE(m_dlg->width(), 612);
    QCOMPARE(adv->text(), QString("<<"));
    QCOMPARE(adv->toolTip(), QString("Hide advanced options"));
    // Centred on the main window again.
    QVERIFY((m_dlg->frameGeometry().center() - m_main.frameGeometry().center()).manhattanLength() <= 4);
    // The same button closes the panel again. The widths are compared straight after the click, so
    // the dialog has to resize at once and not on a later event.
    QTest::mouseClick(adv, Qt::LeftButton);
    QCOMPARE(m_dlg->width(), 322);
    QCOMPARE(adv->text(), QString(">>"));
}

void TestOutOptions::choicesKeptBetweenUses() {
    ClickFormat(9);  // WMV
    const QString out = Dir("kept") + "/";
    m_dlg->edtfolder()->setText(out);
    m_dlg->findChild<TRadioGroup*>("rgsample")->SetItemIndex(4);
    m_dlg->findChild<TRadioGroup*>("rgaspect")->SetItemIndex(2);
    // Set after the format, because choosing a format selects a frame size and would replace this
    // one.
    m_dlg->cbbsize()->setCurrentText("640x480 - vga");
    QTest::mouseClick(m_dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    QVERIFY(!m_dlg->isVisible());

    // The next file: its own information, the previous choices.
    const QString other = Dir("media") + "/other.mp4";
    QVERIFY(MediaTest::MakeClip(other, "160x120", "15", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
    TAVProbe probe;
    QVERIFY(probe.OpenMedia(other));
    m_dlg->SetSource(&probe);
    m_dlg->open();
    QVERIFY(m_dlg->mmoinfo()->toPlainText().startsWith("File Name: " + probe.MediaFileName()));
    QCOMPARE(m_dlg->rgformat()->ItemIndex(), 9);
    QCOMPARE(m_dlg->edtfolder()->text(), out);
    QCOMPARE(m_dlg->cbbsize()->currentText(), QString("640x480 - vga"));
    const TOutputOptions o = m_dlg->GetOutputOptions();
    // Chosen folder, base name of the new source, "_(new)" and the extension of format 9.
    QCOMPARE(o.FileName, out + "other_(new).wmv");
    QCOMPARE(o.AudioSampleRate, 44100);
    QCOMPARE(o.FrameAspectRatio, QString("16:9"));
    QCOMPARE(o.FrameSize, QString("640x480"));
    QCOMPARE(o.VideoCodec, QString("wmv2"));
    // Outputs of queued tasks are not chosen again.
    QCOMPARE(m_dlg->GetOutputOptions({out + "other_(new).wmv"}).FileName, out + "other_(new_1).wmv");
    QCOMPARE(m_dlg->GetInputOptions().FileName, probe.MediaFileName());
    m_dlg->reject();
}

void TestOutOptions::shippedLanguagesComplete_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
}

void TestOutOptions::shippedLanguagesComplete() {
    QFETCH(QString, language);
    const TIniFile ini(LanguagePath(language));
    QVERIFY2(ini.FileExists(), qPrintable(LanguagePath(language)));
    QStringList missing;
    // Each entry has the form key=text, split at the first "=", so "a=b=c" gives key "a" and text
    // "b=c". Entries with an empty text are not required. btnadv is left out because its text is
    // the ">>" or "<<" of the panel's state.
    for (const QString& k : LanguageKeys(m_dlg, "FrmOutPutOptions", {"btnadv"}))
        if (!ini.ValueExists("Translation", k.section('=', 0, 0)) && !k.section('=', 1).isEmpty())
            missing << k;
    for (const char* t :
         {"FrmOutPutOptions.caption", "FrmOutPutOptions.actShowAdv.hint", "FrmOutPutOptions.actHideAdv.hint"})
        if (!ini.ValueExists("Translation", t))
            missing << QStringLiteral("[Translation] ") + t;
    for (const char* m : {"InCDROM", "FolderNotWritable", "ChooseSaveFolder", "OutputUnusable", "ConvertedTo"})
        if (!ini.ValueExists("Message", m))
            missing << QStringLiteral("[Message] ") + m;
    // Everything missing is collected first and printed together, so one run shows the whole list.
    if (!missing.isEmpty())
        qWarning().noquote() << "missing:\n" + missing.join('\n');
    QVERIFY(missing.isEmpty());
}

// The namespace is split off before QApplication exists: unshare affects just the calling thread,
// and threads started earlier would keep the old mounts. Making the tree private stops the tests'
// mounts from spreading to the system's own namespace. When any of the steps fails, the flag stays
// false and the mounting rows are skipped.
int main(int argc, char** argv) {
    // Root gets a mount namespace of its own, so the read-only mounts vanish with the test.
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        g_privateMounts = true;
    QApplication app(argc, argv);
    TestOutOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_outoptions.moc"
