/*
 * Opens the settings window on demand and drops it once hidden. open() builds a fixed-size
 * QQuickView centred on the primary screen's available area, loads the settings view with the
 * objects gathered at construction, then shows, raises and activates it. Hiding the window hands
 * it to deleteLater, so the next open() builds a new window and loads its scene again.
 */
#include "SettingsScene.h"

#include "AppViews.h"
#include "Log.h"
#include "SceneObjects.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

SettingsScene::SettingsScene(LockState &lockState, AppSettings &settings, HelperService &helperService,
                             QObject *parent)
    : QObject(parent)
    , m_viewObjects(sceneObjects(lockState, settings, helperService))
{
    AppViews::registerTypes();
}

SettingsScene::~SettingsScene() = default;

void SettingsScene::open()
{
    if (!m_window) {
        m_window = std::make_unique<QQuickView>();
        m_window->setTitle(QStringLiteral("Paneveil Settings"));
        m_window->setResizeMode(QQuickView::SizeRootObjectToView);
        const QSize size(width, height);
        m_window->resize(size);
        m_window->setMinimumSize(size);
        m_window->setMaximumSize(size);
        // Centred where no window manager places it.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), size);
            frame.moveCenter(screen->availableGeometry().center());
            m_window->setPosition(frame.topLeft());
        }
        // Closed, the window goes with its scene and QML engine; the next
        // opening makes them again.
        connect(m_window.get(), &QWindow::visibleChanged, this, [this, window = m_window.get()](bool visible) {
            // Only the window still held is released: once released, m_window is null or a newer
            // window, which a signal from an older one must not drop.
            if (!visible && m_window.get() == window)
                m_window.release()->deleteLater();
        });
    }
    if (!m_window->isVisible()) {
        AppViews::load(*m_window, AppViews::settingsViewUrl(), m_viewObjects, PVLog::settingsScene,
                       QStringLiteral("settings window"));
        m_window->show();
    }
    m_window->raise();
    m_window->requestActivate();
}

bool SettingsScene::isOpen() const
{
    return m_window && m_window->isVisible();
}
