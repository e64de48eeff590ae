// A window that writes every key press it gets, as a key sequence
// ("Ctrl+V", "Ctrl+Shift+V"), one a line, to the file given: the Wayland
// tests check the exact chord a posted paste makes.
//
//   lumra-test-key-log FILE

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace {

class KeyLog : public QWidget {
public:
    explicit KeyLog(QString file) : file_(std::move(file)) {
        setWindowTitle("Key log");
        setFocusPolicy(Qt::StrongFocus);
        resize(300, 200);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Modifier keys alone say nothing of the chord.
        switch (e->key()) {
            case Qt::Key_Control:
            case Qt::Key_Shift:
            case Qt::Key_Alt:
            case Qt::Key_Meta: return;
            default: break;
        }
        QFile f(file_);
        if (!f.open(QIODevice::Append)) return;
        f.write(QKeySequence(e->keyCombination()).toString().toUtf8() + "\n");
    }

private:
    QString file_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("lumra-test-key-log");
    app.setDesktopFileName("lumra-test-key-log");
    if (app.arguments().size() != 2) return 2;
    KeyLog window(app.arguments()[1]);
    window.show();
    return app.exec();
}
