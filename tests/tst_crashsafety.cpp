// The preferences file survives a writer killed at any moment: a process rewrites the file over and
// over and is killed with SIGKILL after a random wait; the file must then still be one JSON object
// that holds the old value or the new one, never a mix, a truncation or nothing, and the next
// writer must not be blocked by what the killed one left behind (a lock file, a temporary file).
//
// The number of trials is VANTELO_CRASH_TRIALS (default 200).

#include "settings/Preferences.h"
#include "support/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Started as the writer: the file to rewrite.
const char *const kWriterEnv = "VANTELO_CRASH_WRITER_FILE";
const QString kCounter = u"counter"_s;
const QString kPayload = u"payload"_s;

// A member large enough that each rewrite takes a while, so kills land inside writes too.
QString payload()
{
    return QString(u'x').repeated(64 * 1024);
}

// Rewrites the counter forever; after each write that returned, prints its value.
int runWriter(const QString &path)
{
    Preferences preferences(path);
    const qlonglong start = preferences.number(kCounter).value_or(0);
    std::printf("ready\n");
    std::fflush(stdout);
    for (qlonglong n = start + 1;; ++n) {
        preferences.setValue(kCounter, n);
        std::printf("%lld\n", n);
        std::fflush(stdout);
    }
}

} // namespace

class CrashSafetyTest : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesOldOrNewValue();
};

void CrashSafetyTest::killedWriterLeavesOldOrNewValue()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"preferences.json"_s);
    {
        Preferences initial(path);
        initial.setValue(kPayload, payload());
        initial.setValue(kCounter, 0);
    }

    const int trials = Fixtures::crashTrials();
    int killedBeforeFirstWrite = 0;
    int leftTemporaryFile = 0;
    int newValueWithoutAcknowledgement = 0;
    qlonglong previous = 0;
    for (int trial = 0; trial < trials; ++trial) {
        // Once the writer has opened the preferences, it is killed at a random moment.
        const std::optional<qint64> killed = Fixtures::killWriterAtRandom(
            QString::fromLatin1(kWriterEnv), path, std::chrono::microseconds(60'000), previous);
        QVERIFY2(killed, "the writer did not start, say it was ready or die by the signal");
        const qlonglong acknowledged = *killed;
        if (acknowledged == previous)
            ++killedBeforeFirstWrite;

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                 qPrintable(u"trial %1: the file does not parse: %2"_s.arg(trial).arg(error.errorString())));
        const QJsonObject object = document.object();
        QCOMPARE(object.value(kPayload).toString().size(), payload().size());
        const qlonglong stored = object.value(kCounter).toInteger(-1);
        QVERIFY2(stored == acknowledged || stored == acknowledged + 1,
                 qPrintable(u"trial %1: the file holds %2 after the writer finished %3"_s.arg(trial).arg(stored).arg(
                     acknowledged)));
        if (stored == acknowledged + 1)
            ++newValueWithoutAcknowledgement;
        previous = stored;

        // A killed atomic write may leave its temporary file beside the real one; count and clear.
        QDir folder(dir.path());
        const QStringList leftovers =
            folder.entryList({u"preferences.json.*"_s}, QDir::Files | QDir::Hidden).filter(
                QRegularExpression(u"^preferences\\.json\\.(?!lock$)"_s));
        if (!leftovers.isEmpty())
            ++leftTemporaryFile;
        for (const QString &name : leftovers)
            folder.remove(name);
    }
    // Each trial's writer went on from the value the killed one left, so none was blocked.
    qInfo("%d trials: %d killed before their first write finished, %d killed inside a write (temporary "
          "file left), %d with the new value stored but not yet acknowledged; last value %lld",
          trials, killedBeforeFirstWrite, leftTemporaryFile, newValueWithoutAcknowledgement, previous);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kWriterEnv))
        return runWriter(qEnvironmentVariable(kWriterEnv));
    QCoreApplication app(argc, argv);
    CrashSafetyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafety.moc"
