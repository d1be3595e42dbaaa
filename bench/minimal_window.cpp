// The baseline of the start bench: a plain Qt Widgets main window of the program's first size,
// built with the same Qt and flags, shown and left idle. With --text it shows one line of text, so
// the start includes loading the fonts, as any window with a caption must.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        window.setCentralWidget(new QLabel(QStringLiteral("Search"), &window));
    window.resize(694, 414);
    window.show();
    return QApplication::exec();
}
