#pragma once

class QWidget;

// Asks the window manager for a frame that can be moved, minimised, maximised and closed
// but not resized by its border (Motif hints). A fixed-size window otherwise loses its
// maximise button on most X11 window managers. Does nothing without X11.
void allowMaximiseWithoutResize(QWidget* window);
