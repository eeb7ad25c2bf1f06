#include "tests/kits/SlowSyncs.h"

#include <link.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace {
const char* const kDelayVariable = "KELTO_TEST_SYNC_DELAY_MS";

// A sanitizer's runtime must come first in the child's preloads (ASan checks it), ahead of
// the shim: the one this process runs with, if any.
QString sanitizerRuntime() {
    QString found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const QString name = QString::fromLocal8Bit(info->dlpi_name);
            if (!name.contains(QLatin1String("/libasan.so")) &&
                !name.contains(QLatin1String("/libtsan.so")))
                return 0;
            *static_cast<QString*>(out) = name;
            return 1;
        },
        &found);
    return found;
}
}  // namespace

int syncDelayMs() { return qEnvironmentVariableIntValue(kDelayVariable); }

::testing::AssertionResult passesWithSlowSyncs(int delayMs) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(test->test_suite_name(), test->name());
    QStringList preload = {QStringLiteral(KELTO_SLOW_SYNC_SHIM)};
    if (const QString runtime = sanitizerRuntime(); !runtime.isEmpty()) preload.prepend(runtime);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDelayVariable), QString::number(delayMs));
    const QString earlier = env.value(QStringLiteral("LD_PRELOAD"));
    if (!earlier.isEmpty()) preload << earlier;
    env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(':')));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name});
    // Well within the test's own timeout, so a hang reports here with what it said.
    const bool finished = child.waitForFinished(90000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    // A filter that matched nothing passes too: the child must say it ran the one test.
    if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
        output.contains("[  PASSED  ] 1 test."))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name.toStdString() << " with each sync " << delayMs << " ms slower "
           << (finished ? "failed" : "did not end") << ":\n"
           << output.toStdString();
}
