/*
 * Looks up Qt's X connection afresh at each call, so callers get null once the application object
 * is gone.
 */
#include "platform/x11/XcbHandles.h"

#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>
#include <QGuiApplication>

xcb_connection_t* qtXcbConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
