#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "platform/audio/decode/BufferedFileReader.h"

namespace {

// A file of 1000 bytes, byte i holding i % 251, read through a buffer smaller than the file.
class BufferedFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath("data");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes;
        for (int i = 0; i < kSize; ++i) bytes.append(char(i % 251));
        ASSERT_EQ(file.write(bytes), kSize);
        file.close();
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    // The next `count` bytes are those at `offset`.
    static void expectBytesAt(BufferedFileReader& reader, int offset, int count) {
        std::vector<uint8_t> got(count);
        ASSERT_EQ(reader.read(got.data(), got.size()), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(got[i], (offset + i) % 251) << "byte " << offset + i;
    }

    static constexpr int kSize = 1000;
    QTemporaryDir m_dir;
    int m_fd = -1;
};

TEST_F(BufferedFileReaderTest, SeeksFromEveryOriginAndRefusedSeeksChangeNothing) {
    struct Row {
        off_t offset;
        int whence;
        off_t expected;  // -1: refused, the reader stays where it was
    };
    const Row rows[] = {
        {-4, SEEK_END, kSize - 4}, {0, SEEK_END, kSize}, {-(kSize + 1), SEEK_END, -1},
        {500, SEEK_SET, 500},      {-1, SEEK_SET, -1},   {-10, SEEK_CUR, 498},
        {-(kSize), SEEK_CUR, -1},  {3, SEEK_SET, 3},     {-2000, SEEK_END, -1},
    };
    BufferedFileReader reader(m_fd, 64);
    expectBytesAt(reader, 0, 10);
    off_t at = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE("seek " + std::to_string(row.offset) + " whence " +
                     std::to_string(row.whence));
        EXPECT_EQ(reader.seek(row.offset, row.whence), row.expected);
        if (row.expected >= 0) at = row.expected;
        const int count = std::min<int>(4, kSize - at);
        expectBytesAt(reader, at, count);
        at += count;
    }
}

// A window of the file (a WAV file's data chunk): nothing before its start or past its end,
// which is the file's end when the window claims more.
TEST_F(BufferedFileReaderTest, AWindowEndsAtItsLengthOrTheFilesEnd) {
    struct Row {
        off_t start;
        off_t length;
        off_t end;  // the reader's offset where reads give 0
    };
    const Row rows[] = {{100, 300, 300}, {100, 5000, kSize - 100}, {0, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE("window " + std::to_string(row.start) + "+" + std::to_string(row.length));
        BufferedFileReader reader(m_fd, 64, row.start, row.length);
        expectBytesAt(reader, int(row.start), int(row.end));
        uint8_t more[8];
        EXPECT_EQ(reader.read(more, sizeof more), 0);
        EXPECT_EQ(reader.seek(-2, SEEK_END), row.end >= 2 ? row.end - 2 : -1);
        if (row.end >= 2) expectBytesAt(reader, int(row.start + row.end - 2), 2);
        EXPECT_EQ(reader.read(more, sizeof more), 0);
    }
}

}  // namespace
