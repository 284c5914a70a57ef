// The app's two Qt Quick views, the popover and the settings window, and
// the tray's lock icons, all compiled into the app as resources.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

class LogWriter;
class QQuickView;

namespace AppViews {
// Registers what the views import (the text bridge singleton, the enum) and loads the resources; call once before loading a view; safe to call again.
void registerTypes();
QUrl menuBarPopoverUrl();   // the popover's QML
QUrl settingsViewUrl();     // the settings view's QML
// Loads url into view with objects as its initial properties. False when
// the view came out empty, which log tells as "the <what> could not be
// loaded: <the first error>".
bool load(QQuickView &view, const QUrl &url, const QVariantMap &objects, const LogWriter &log, const QString &what);
// Resource paths of the project's own lock icons for the tray (usable with QIcon): closed = "tray-lock.fill", open = "tray-lock.open.fill".
QString trayIconPath(bool locked);
// Resource path of the app's own icon, which every window of the app carries: the closed tray lock.
QString appIconPath();
}
