#pragma once

// Menu items of an exclusive QActionGroup shown to assistive technology as what they are:
// radio items, checkable, one of the group checked. Qt presents every menu action as a
// plain menu item, so a screen reader could not tell a choice from a command.

// Installs the accessibility factory; call once, after the application object exists.
void installRadioMenuItemAccessibility();
