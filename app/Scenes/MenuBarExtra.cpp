#include "MenuBarExtra.h"

#include "AppViews.h"
#include "Log.h"
#include "PopoverPlacement.h"
#include "SceneObjects.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

namespace {

// A click on the icon that arrives this soon after focus left the popover
// is the click that took the focus.
constexpr qint64 sameClickMs = 300;
// A client that still holds the pointer (a panel ending the click on its
// icon) lets go within moments; the popover asks again meanwhile.
constexpr int grabRetryMs = 50;
constexpr int grabAttempts = 20;

} // namespace

MenuBarExtra::MenuBarExtra(LockState &lockState, AppSettings &settings, HelperService &helperService,
                           Platform platform, QObject *parent)
    : QObject(parent)
    , m_lockState(lockState)
    , m_viewObjects(sceneObjects(lockState, settings, helperService))
    , m_platform(std::move(platform))
    , m_placedByApp(!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
{
    AppViews::registerTypes();
    connect(&m_lockState, &LockState::isLockedChanged, this, &MenuBarExtra::updateIcon);
    for (const auto &host : m_platform.trayHosts) {
        host->onAppeared([this] {
            if (!m_tray)
                makeTrayIcon();
        });
    }
    if (trayHostPresent())
        makeTrayIcon();
    m_grabRetry.setSingleShot(true);
    m_grabRetry.setInterval(grabRetryMs);
    connect(&m_grabRetry, &QTimer::timeout, this, &MenuBarExtra::grabPointer);
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::trayHostPresent() const
{
    return std::any_of(m_platform.trayHosts.begin(), m_platform.trayHosts.end(),
                       [](const auto &host) { return host->present(); });
}

void MenuBarExtra::makeTrayIcon()
{
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(QStringLiteral("Paneveil"));
    updateIcon();
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, &MenuBarExtra::trayActivated);
    m_tray->show();
}

void MenuBarExtra::updateIcon()
{
    if (m_tray)
        m_tray->setIcon(QIcon(AppViews::trayIconPath(m_lockState.isLocked())));
}

void MenuBarExtra::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isPopoverOpen()) {
        closePopover();
        return;
    }
    if (m_closedByFocusLoss.isValid() && m_closedByFocusLoss.elapsed() < sameClickMs)
        return;
    openPopoverAtTrayIcon();
}

void MenuBarExtra::openPopoverAtTrayIcon()
{
    openPopover(trayAnchor());
}

QRect MenuBarExtra::trayAnchor() const
{
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    if (icon.isValid() && !icon.isEmpty())
        return icon;
    return QRect(QCursor::pos(), QSize(1, 1));
}

bool MenuBarExtra::ensurePopover()
{
    if (m_popover && m_popover->rootObject())
        return true;
    if (!m_popover) {
        m_popover = std::make_unique<QQuickView>();
        m_popover->setTitle(QStringLiteral("Paneveil"));
        // On X11 a popup, which the window manager neither moves nor frames
        // (and so cannot give the focus: Qt then takes it itself); on
        // Wayland a window of its own, framed by nobody.
        m_popover->setFlags(m_placedByApp
                                ? Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
                                : Qt::Tool | Qt::FramelessWindowHint);
        m_popover->setResizeMode(QQuickView::SizeViewToRootObject);
        m_popover->installEventFilter(this);
        connect(m_popover.get(), &QWindow::activeChanged, this, &MenuBarExtra::popoverActiveChanged);
    }
    if (!AppViews::load(*m_popover, AppViews::menuBarPopoverUrl(), m_viewObjects, PVLog::menuBarExtra,
                        QStringLiteral("popover")))
        return false;
    QQuickItem *content = m_popover->rootObject();
    connect(content, SIGNAL(aboutToToggleLock()), this, SLOT(closePopover()));
    connect(content, SIGNAL(openSettings()), this, SLOT(closePopover()));
    connect(content, SIGNAL(openSettings()), this, SIGNAL(settingsRequested()));
    connect(content, SIGNAL(quit()), QCoreApplication::instance(), SLOT(quit()));
    // Its layouts settle after the first polish and banners come and go, so
    // the height may change; the place follows it.
    connect(content, &QQuickItem::heightChanged, this, &MenuBarExtra::placePopover);
    return true;
}

void MenuBarExtra::openPopover(const QRect &anchor)
{
    m_closedByFocusLoss.invalidate();
    // What it shows is only as fresh as the helper's last word; a helper
    // that no longer answers must not stay "Unlocked" there.
    m_lockState.checkHelper();
    if (!ensurePopover())
        return;
    // Evaluated again now, above all the time since the lock.
    m_popover->rootObject()->setProperty("openedAt", QDateTime::currentDateTime());
    m_anchor = anchor;
    placePopover();
    m_grabAttempts = 0;
    m_popover->show();
    m_popover->raise();
    m_popover->requestActivate();
    // A popup shows as soon as it is mapped, so it can take the pointer
    // before any click lands elsewhere.
    grabPointer();
}

void MenuBarExtra::placePopover()
{
    const QQuickItem *content = m_popover ? m_popover->rootObject() : nullptr;
    if (!content)
        return;
    const QSize size(popoverWidth, qMax(1, qCeil(content->height())));
    if (!m_placedByApp) {
        // A fixed size, which tiling compositors float rather than tile.
        m_popover->setMinimumSize(size);
        m_popover->setMaximumSize(size);
        m_popover->resize(size);
        return;
    }
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    const QRect screenArea = screen ? screen->geometry() : available;
    const PopoverPlacement::Anchor anchor =
        PopoverPlacement::acrossPanel(m_anchor, m_platform.windowAt(m_anchor.center()), screenArea);
    m_popover->setGeometry(QRect(PopoverPlacement::position(anchor, size, available), size));
}

void MenuBarExtra::grabPointer()
{
    if (!m_placedByApp || !isPopoverOpen() || m_pointerGrabbed)
        return;
    m_pointerGrabbed = m_popover->setMouseGrabEnabled(true);
    if (!m_pointerGrabbed && ++m_grabAttempts < grabAttempts)
        m_grabRetry.start();
}

void MenuBarExtra::closePopover()
{
    if (!isPopoverOpen())
        return;
    m_grabRetry.stop();
    if (m_pointerGrabbed) {
        m_popover->setMouseGrabEnabled(false);
        m_pointerGrabbed = false;
    }
    m_popover->hide();
}

bool MenuBarExtra::isPopoverOpen() const
{
    return m_popover && m_popover->isVisible();
}

void MenuBarExtra::popoverActiveChanged()
{
    if (m_popover->isActive() || !m_popover->isVisible())
        return;
    m_closedByFocusLoss.start();
    closePopover();
}

bool MenuBarExtra::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_popover.get())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            closePopover();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        // While it holds the pointer, a click anywhere comes here.
        if (!QRect(QPoint(0, 0), m_popover->size())
                 .contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
            closePopover();
            return true;
        }
        break;
    case QEvent::Expose:
        // Where it did not show at once.
        if (m_popover->isExposed())
            grabPointer();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
