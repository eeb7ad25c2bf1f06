// Replays every input the fuzzers ever broke something with (tests/fuzz/regressions/<target>),
// and their seeds, through the same code paths the fuzzers run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tests/fuzz/DecoderPath.h"
#include "tests/fuzz/SettingsPath.h"

namespace {

QFileInfoList filesIn(const QString& dir) {
    return QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString regressions(const char* target) {
    return QStringLiteral(KELTO_SOURCE_DIR "/tests/fuzz/regressions/") + QString::fromUtf8(target);
}

TEST(FuzzRegressions, DecoderInputsKeepTheContract) {
    // The generated fixtures are the decoder's seed corpus.
    QFileInfoList inputs = filesIn(regressions("decoder"));
    inputs += filesIn(QStringLiteral(KELTO_FIXTURES_DIR));
    ASSERT_GT(inputs.size(), 30) << "no inputs to replay";
    for (const QFileInfo& input : inputs) {
        SCOPED_TRACE(input.fileName().toStdString());
        EXPECT_EQ(runDecoderPath(input.filePath().toStdString()), "");
    }
}

TEST(FuzzRegressions, SettingsInputsKeepTheContract) {
    SettingsPath path;
    ASSERT_TRUE(path.ready());
    QFileInfoList inputs = filesIn(regressions("settings"));
    inputs += filesIn(QStringLiteral(KELTO_SOURCE_DIR "/tests/fuzz/seeds/settings"));
    ASSERT_GT(inputs.size(), 5) << "no inputs to replay";
    for (const QFileInfo& input : inputs) {
        SCOPED_TRACE(input.fileName().toStdString());
        QFile file(input.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(path.run(file.readAll()), "");
    }
}

// Inputs too big to commit or for the fuzzer to reach, made here: Qt decodes nested @Variant
// lists recursively, and a few hundred kB of them overflowed the stack at the start and at
// the close.
TEST(FuzzRegressions, SettingsTooBigToCommitKeepTheContract) {
    SettingsPath path;
    ASSERT_TRUE(path.ready());
    // A list holding one element, in Qt's stream format 4.0, which QSettings uses.
    const QByteArray level("\0\0\0\x09\0\0\0\x01", 8);
    const QByteArray nested = "[General]\nLastFilePlayed=@Variant(" + level.repeated(1 << 17) +
                              QByteArray("\0\0\0\x09\0\0\0\0)\n", 10);
    const QByteArray large =
        "[General]\nLastFilePlayed=song.mp3\n" + QByteArray("LastPosEnd=12\n").repeated(750000);
    EXPECT_EQ(path.run(nested), "");
    EXPECT_EQ(path.run(large), "");
}

}  // namespace
