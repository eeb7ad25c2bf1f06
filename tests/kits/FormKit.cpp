/*
 * Answers whether the window's two buttons are enabled, straight from the widgets.
 */
#include "tests/kits/FormKit.h"

#include "platform/widgets/FramedCommandLinkButton.h"

bool FormKit::playEnabled() const { return form->Button3->isEnabled(); }
bool FormKit::stopEnabled() const { return form->Button2->isEnabled(); }
