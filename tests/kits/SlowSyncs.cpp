/*
 * Runs the current test again in a child process whose environment preloads the shim and sets the
 * sync delay. passesWithSlowSyncs() builds that environment, spawns its own binary with a filter
 * for the one test, waits, and judges by exit status and output. The child learns its role from
 * syncDelayMs(), which reads the same variable. slowDiskPreload() supplies the preload list here
 * and can be used alone for other programs.
 */
#include "tests/kits/SlowSyncs.h"

#include <link.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/kits/Spawn.h"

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
            // A non-zero return ends the walk, leaving the first match in `found`.
            return 1;
        },
        &found);
    return found;
}
}  // namespace

QString slowDiskPreload() {
    QStringList preload = {QStringLiteral(KELTO_SLOW_DISK_SHIM)};
    // The resulting order is runtime, shim, then whatever was preloaded before.
    if (const QString runtime = sanitizerRuntime(); !runtime.isEmpty()) preload.prepend(runtime);
    const QString earlier = qEnvironmentVariable("LD_PRELOAD");
    if (!earlier.isEmpty()) preload << earlier;
    return preload.join(QLatin1Char(':'));
}

// An unset variable reads as 0, which marks the process as the parent.
int syncDelayMs() { return qEnvironmentVariableIntValue(kDelayVariable); }

::testing::AssertionResult passesWithSlowSyncs(int delayMs) {
    // Null outside a running test, so this must be called from within one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(test->test_suite_name(), test->name());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The delay must not be 0: the child would then take itself for the parent and start a child
    // in turn.
    env.insert(QString::fromLatin1(kDelayVariable), QString::number(delayMs));
    env.insert(QStringLiteral("LD_PRELOAD"), slowDiskPreload());
    std::vector<std::string> variables;
    for (const QString& variable : env.toStringList()) variables.push_back(variable.toStdString());
    std::vector<char*> envp;
    // Taken only once `variables` is complete, as its growth could move the strings and leave
    // these pointers dangling.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // posix_spawn, not QProcess: ThreadSanitizer loses track of this process's locks after
    // QProcess's start of a child.
    QTemporaryDir dir;
    const std::string log = dir.filePath(QStringLiteral("child.log")).toStdString();
    const std::vector<std::string> argv = {QCoreApplication::applicationFilePath().toStdString(),
                                           ("--gtest_filter=" + name).toStdString()};
    pid_t pid = -1;
    if (!dir.isValid() || spawnProgram(pid, argv, {log}, envp.data()) != 0)
        return ::testing::AssertionFailure() << "cannot start " << argv[0];
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Read before `dir` goes out of scope, which deletes the log.
    QFile file(QString::fromStdString(log));
    const QByteArray output = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A filter that matched nothing passes too: the child must say it ran the one test.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.contains("[  PASSED  ] 1 test."))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString() << " with each sync " << delayMs
                                         << " ms slower failed (status " << status << "):\n"
                                         << output.toStdString();
}
