/*
 * Builds both folders by one rule: an absolute variable wins, while an unset, empty or relative
 * one gives the home folder plus a suffix.
 */
#include "player/XdgHomes.h"

#include <QDir>

namespace {
QString absoluteOr(const char* variable, const QString& belowHome) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir::homePath() + belowHome;
}
}  // namespace

QString xdgConfigHome() { return absoluteOr("XDG_CONFIG_HOME", QStringLiteral("/.config")); }

QString xdgStateHome() { return absoluteOr("XDG_STATE_HOME", QStringLiteral("/.local/state")); }
