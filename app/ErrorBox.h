#pragma once

#include <QString>
#include <functional>

#include "generated/Identity.h"

class QWidget;

// The caption of error boxes, and the window's title.
inline const char* const kApplicationTitle = KELTO_APP_TITLE;

// The message as the box shows it: a full stop is appended when the last character's
// code is above that of '.'.
QString errorBoxText(const QString& message);

// Shows the modal error box owned by `owner`.
void showErrorBox(QWidget* owner, const QString& message);

// Tests replace the modal box with a recorder; an empty function restores the box.
using ErrorBoxPresenter = std::function<void(QWidget* owner, const QString& text)>;
void setErrorBoxPresenter(ErrorBoxPresenter presenter);

// Runs a handler; any error it raises is shown in the error box instead of unwinding
// into Qt's event loop. Returns false when the handler raised.
bool runGuarded(QWidget* owner, const std::function<void()>& handler) noexcept;
