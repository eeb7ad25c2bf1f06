/*
 * Turns fixture names into paths under KELTO_FIXTURES_DIR and loads a fixture's reference samples
 * from the `.ref` file beside it.
 */
#include "tests/kits/Fixtures.h"

#include <QFile>
#include <bit>
#include <cstring>

QString fixturePath(const char* name) {
    return QStringLiteral(KELTO_FIXTURES_DIR "/") + QString::fromUtf8(name);
}

std::string fixture(const char* name) { return fixturePath(name).toStdString(); }

std::vector<int16_t> readReference(const char* name) {
    QFile file(fixturePath(name) + QStringLiteral(".ref"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // The references are little-endian, like every machine this player targets.
    static_assert(std::endian::native == std::endian::little);
    // The division rounds down, so an odd last byte is dropped: 7 bytes give 3 samples, and 6
    // bytes are copied.
    std::vector<int16_t> samples(static_cast<size_t>(bytes.size()) / sizeof(int16_t));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int16_t));
    return samples;
}
