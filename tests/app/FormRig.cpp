#include "FormRig.h"

#include "FramedCommandLinkButton.h"

bool FormRig::playEnabled() const { return form->Button3->isEnabled(); }
bool FormRig::stopEnabled() const { return form->Button2->isEnabled(); }
