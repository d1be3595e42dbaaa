// The baseline of the start bench: a plain Qt Widgets main window of the program's first size,
// built with the same Qt and flags, shown and left idle.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.resize(694, 414);
    window.show();
    return QApplication::exec();
}
