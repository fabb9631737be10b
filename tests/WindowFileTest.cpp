// Window tests of saving through the window's own Save: the save dialog's
// choice goes through the same core as everywhere, so a FIFO no one reads
// fails at once and a name as long as the file system allows is saved.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "tests/Lines.h"
#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/Unit1.h"

namespace {

using namespace statement;
using statement::support::Line;

const QString kSaved = QStringLiteral("Данные из таблицы успешно записаны в файл!");

QByteArray Slurp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class WindowFileTest : public QObject {
    Q_OBJECT

private:
    ScriptedDialogs* dialogs = nullptr;
    TForm1* form = nullptr;
    QTemporaryDir dir;

    // The toolbar's Save, which works while the menu item is disabled.
    void Save(const QString& path) {
        dialogs->saveFile = path;
        dialogs->messages.clear();
        dialogs->errors.clear();
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3")), Qt::LeftButton);
    }
    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() { window::SetUpApplication(*qApp); }

    void init() {
        QVERIFY(dir.isValid());
        dialogs = new ScriptedDialogs;
        form = new TForm1(dialogs);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        statement::SetDecimalSeparator(',');
        statement::StatementTable& rows = form->Core().StatementRows();
        rows.SetRowCount(3);
        rows.SetRow(1, Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "300"}});
        rows.SetRow(2, Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "100"}});
        Save(dir.filePath(QStringLiteral("reference.dat")));
        QCOMPARE(dialogs->messages, QStringList{kSaved});
        reference = Slurp(dir.filePath(QStringLiteral("reference.dat")));
        QCOMPARE(reference.size(), qsizetype(2 * statement::kRecordSize));
        QFile::remove(dir.filePath(QStringLiteral("reference.dat")));
    }

    void cleanup() {
        delete form;
        delete dialogs;
        form = nullptr;
        for (const QString& name : Entries()) QFile::remove(dir.filePath(name));
    }

    void saveToAFifoNoOneReadsFailsAtOnce() {
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        Save(fifo);  // would hang here if the save waited for a reader
        QCOMPARE(dialogs->errors, QStringList{QStringLiteral("I/O error 6.")});
        QVERIFY(dialogs->messages.isEmpty());

        // With a reader the records go into the FIFO, as a plain save would write them.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        Save(fifo);
        QVERIFY(dialogs->errors.isEmpty());
        QCOMPARE(dialogs->messages, QStringList{kSaved});
        QByteArray got(2 * reference.size(), '\0');
        QCOMPARE(::read(reader, got.data(), got.size()), ssize_t(reference.size()));
        got.resize(reference.size());
        QCOMPARE(got, reference);
        ::close(reader);

        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QCOMPARE(Entries(), QStringList{QStringLiteral("fifo")});
    }

    void saveToTheLongestNames_data() {
        QTest::addColumn<int>("bytes");
        for (int bytes = 244; bytes <= 255; ++bytes) QTest::addRow("%d", bytes) << bytes;
    }
    void saveToTheLongestNames() {
        QFETCH(int, bytes);
        // Cyrillic letters are two bytes each in the file system's UTF-8.
        const QString name = QString(bytes / 2, QChar(0x044F)) + (bytes % 2 ? QStringLiteral("x") : QString());
        QCOMPARE(QFile::encodeName(name).size(), bytes);
        const QString path = dir.filePath(name);
        Save(path);  // a new file
        QCOMPARE(dialogs->errors, QStringList());
        QCOMPARE(dialogs->messages, QStringList{kSaved});
        QCOMPARE(Slurp(path), reference);

        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write(QByteArray(statement::kRecordSize, 'o'));
        old.close();
        Save(path);  // over an existing one
        QCOMPARE(dialogs->errors, QStringList());
        QCOMPARE(Slurp(path), reference);
        QCOMPARE(Entries(), QStringList{name});
    }

private:
    QByteArray reference;
};

QTEST_MAIN(WindowFileTest)
#include "WindowFileTest.moc"
