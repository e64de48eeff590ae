// A tiny text-field app for desktop tests: one focused field, its text
// reported to a file on every change so tests can check what landed without
// going through accessibility.
//
//   lumra-test-field [--password] [--multiline] [--title T] [--text T] [--report FILE]

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("lumra-test-field");
    app.setDesktopFileName("lumra-test-field");
    bool password = false, multiline = false;
    QString title = "Test field", text, report;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--password") password = true;
        else if (a == "--multiline") multiline = true;
        else if (a == "--title" && i + 1 < args.size()) title = args[++i];
        else if (a == "--text" && i + 1 < args.size()) text = args[++i];
        else if (a == "--report" && i + 1 < args.size()) report = args[++i];
    }
    auto write = [report](const QString& value) {
        if (report.isEmpty()) return;
        QSaveFile f(report);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(value.toUtf8());
        f.commit();
    };
    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    QWidget* field = nullptr;
    if (multiline) {
        auto* edit = new QTextEdit(&window);
        edit->setAcceptRichText(false);
        edit->setPlainText(text);
        edit->setAccessibleName("Notes");
        QObject::connect(edit, &QTextEdit::textChanged, [edit, write] { write(edit->toPlainText()); });
        QTextCursor c = edit->textCursor();
        c.movePosition(QTextCursor::End);
        edit->setTextCursor(c);
        field = edit;
    } else {
        auto* edit = new QLineEdit(&window);
        edit->setText(text);
        edit->setAccessibleName("Entry");
        if (password) edit->setEchoMode(QLineEdit::Password);
        QObject::connect(edit, &QLineEdit::textChanged, [write](const QString& t) { write(t); });
        field = edit;
    }
    layout->addWidget(field);
    window.resize(480, multiline ? 240 : 80);
    window.show();
    field->setFocus();
    write(text);
    return app.exec();
}
