/*
 * Reports whether Button3 (Play) and Button2 (Stop) are currently enabled.
 */
#include "tests/app/FormRig.h"

#include "platform/widgets/FramedCommandLinkButton.h"

bool FormRig::playEnabled() const { return form->Button3->isEnabled(); }
bool FormRig::stopEnabled() const { return form->Button2->isEnabled(); }
