// Hot keys on a real X server: the app's grabber runs on Qt's own xcb
// connection; a second client holds the focus, and XTest types.

#include "HotkeyManager.h"
#include "TestSession.h"
#include "XcbHotkeyGrabber.h"
#include "XcbSupport.h"

#include <QGuiApplication>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

// Tests the hot key manager against a real X server that TestSession provides. main starts that
// session, points DISPLAY and Qt's platform at it, and stores it in this pointer before any test
// runs, so every Client below can connect to the same display. Each test builds the manager, which
// grabs keys on the QGuiApplication's xcb connection. It then opens separate Client connections:
// one owns a focused window standing in for another application, one injects keys with XTest.
// Callbacks only run once Qt's event loop has read the server's events, so results are checked
// with QTRY_* or after settle().
TestSession *session = nullptr;

constexpr xcb_keysym_t controlL = 0xffe3;
constexpr xcb_keysym_t superL = 0xffeb;
constexpr xcb_keysym_t shiftL = 0xffe1;
constexpr xcb_keysym_t altL = 0xffe9;
constexpr xcb_keysym_t capsLock = 0xffe5;
constexpr xcb_keysym_t numLock = 0xff7f;
constexpr xcb_keysym_t letterL = 0x6c;
constexpr xcb_keysym_t letterU = 0x75;

// The modifiers every test registers with; keyPositionsComeFromTheServer shows they map to the X
// masks Control and Mod4, which are the masks Client::grabKey uses to collide with the manager.
constexpr quint32 lockModifiers = HotkeyModifier::control | HotkeyModifier::command;

// A plain X client with a focused window of its own; also types with XTest.
class Client {
public:
    // Opens an independent connection to the session's display; session must already be set by
    // main, and the first screen's root is the one every grab and window uses.
    Client()
    {
        m_connection = xcb_connect(qPrintable(session->display()), nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
    ~Client()
    {
        // The key symbol table belongs to this connection, so it is freed before the connection is
        // closed.
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }

    // Makes this client the focused application, so key presses no hot key takes are delivered to
    // its window and can be counted by pressesOf.
    void createFocusedWindow()
    {
        m_window = xcb_generate_id(m_connection);
        // Only key press and release are selected; without this mask the server would deliver no
        // key events to this window and pressesOf would always return 0.
        const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root(), 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
        // Round trip so the map is processed before focus is set; X refuses focus on a window that
        // is not yet viewable.
        xcb_aux_sync();
        // If the window goes away, focus reverts to pointer-root rather than to nothing.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

    // Returns the first key code the server's current map gives the keysym, or 0 when no key
    // produces it; several key codes can share a keysym, and only the first is used everywhere.
    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        // The list belongs to the caller and is freed even when empty.
        std::free(codes);
        return code;
    }

    // Injects one press or release of the key carrying keysym; coordinates and root window are
    // unused for key events.
    void key(xcb_keysym_t keysym, bool down)
    {
        xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        // Waits for the server to process the event, so a modifier press is in effect before the
        // next key and the order of calls equals the order the server sees.
        xcb_aux_sync();
    }
    // A full press and release; tapping a lock key twice turns it on and then off again.
    void tap(xcb_keysym_t keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }

    // Presses of keycode this client's window received so far.
    int pressesOf(xcb_keysym_t keysym)
    {
        // Drains every event queued so far into m_pressed, then counts presses of the wanted key
        // code; because the list only grows, later calls still count earlier presses.
        const xcb_keycode_t wanted = keycode(keysym);
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            // The high bit marks events sent by another client, so it is masked off before
            // comparing the type.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                m_pressed.append(reinterpret_cast<xcb_key_press_event_t *>(event)->detail);
            std::free(event);
        }
        return int(m_pressed.count(wanted));
    }

    // XCB_GRAB_STATUS_SUCCESS, or why the keyboard could not be taken.
    int grabKeyboard()
    {
        // Active grab on the client's own window when it has one, otherwise on the root;
        // asynchronous modes so no events are frozen. Tests use it to prove no other client still
        // holds the keyboard.
        xcb_grab_keyboard_reply_t *reply = xcb_grab_keyboard_reply(
            m_connection,
            xcb_grab_keyboard(m_connection, 0, m_window ? m_window : root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC),
            nullptr);
        // A null reply means the request itself failed; -1 keeps that apart from every grab status
        // the server can return.
        const int status = reply ? reply->status : -1;
        std::free(reply);
        return status;
    }
    void ungrabKeyboard()
    {
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

    // A passive grab of keysym with modifiers on the root; true if granted.
    bool grabKey(xcb_keysym_t keysym, uint16_t modifiers)
    {
        // Checked request, so when another client already holds the same key code and modifiers
        // the server's access error comes back here instead of being lost in the event queue.
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, root(), modifiers, keycode(keysym),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        // Only the pointer value is tested here, never what it points to.
        return error == nullptr;
    }
    // Must be given exactly the modifiers used for grabKey; the server releases only the grab
    // matching that combination.
    void ungrabKey(xcb_keysym_t keysym, uint16_t modifiers)
    {
        xcb_ungrab_key(m_connection, keycode(keysym), root(), modifiers);
        xcb_aux_sync();
    }

private:
    // Round trip: the reply to GetInputFocus can only arrive after the server has handled every
    // earlier request on this connection.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    xcb_key_symbols_t *m_symbols = nullptr;
    xcb_window_t m_window = XCB_NONE;
    // Key codes of all presses seen by pressesOf so far, in arrival order, never cleared.
    QList<xcb_keycode_t> m_pressed;
};

// Lets Qt's connection read what the server sent it.
void settle(int ms = 300)
{
    // Waits with the event loop running; used where a test expects nothing to happen, since QTRY_*
    // cannot wait for an absence.
    QTest::qWait(ms);
}

} // namespace

// Each slot builds its own clients and manager, and each lives only for that slot, so grabs are
// released between tests on the shared server; the lock key test turns its locks back off for the
// same reason.
class TestHotkeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every test relies on the grabber using Qt's xcb connection, so any other platform plugin
        // fails here first.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void lockComboFromAnotherFocusedClient()
    {
        // The focused client is created before the typist and the manager so it holds the focus
        // when keys arrive.
        Client other;
        other.createFocusedWindow();
        Client typist;
        auto manager = HotkeyManager::createForThisSystem();
        int calls = 0;
        // The first registration in a fresh manager is expected to get id 1.
        QCOMPARE(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++calls; }),
                 std::optional<quint32>(1));

        // Modifiers first, then L: the passive grab only fires on the L press while both modifiers
        // are already down.
        typist.key(controlL, true);
        typist.key(superL, true);
        typist.key(letterL, true);
        // Fires on the press, before any release.
        QTRY_COMPARE(calls, 1);
        // The hot key released its grab at once: another client can take the
        // keyboard while L is still down.
        QCOMPARE(other.grabKeyboard(), int(XCB_GRAB_STATUS_SUCCESS));
        other.ungrabKeyboard();
        // Releases in reverse order; settle then gives any late release or repeat the chance to
        // trigger the callback a second time, which must not happen.
        typist.key(letterL, false);
        typist.key(superL, false);
        typist.key(controlL, false);
        settle();
        QCOMPARE(calls, 1);
        // The focused client never saw the hot key's L.
        QCOMPARE(other.pressesOf(letterL), 0);
    }

    // L stays down long enough for the server to auto-repeat it; all those repeated presses must
    // count as one activation.
    void heldKeysRunTheCallbackOnce()
    {
        Client other;
        other.createFocusedWindow();
        Client typist;
        auto manager = HotkeyManager::createForThisSystem();
        int calls = 0;
        QVERIFY(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++calls; }));
        typist.key(controlL, true);
        typist.key(superL, true);
        typist.key(letterL, true);
        // Longer than the server's auto-repeat delay (660 ms by default).
        QTest::qWait(1500);
        // Each repeated press activates the passive grab again for the moment
        // it takes to let go; a grabber that retries (as the helper does for
        // a second) gets the keyboard.
        QTRY_COMPARE_WITH_TIMEOUT(other.grabKeyboard(), int(XCB_GRAB_STATUS_SUCCESS), 1000);
        other.ungrabKeyboard();
        typist.key(letterL, false);
        settle();
        // The single call covers the original press and every repeat.
        QCOMPARE(calls, 1);

        // Released and pressed again: a new press.
        typist.tap(letterL);
        typist.key(superL, false);
        typist.key(controlL, false);
        // Super and Control stayed down throughout, so the tap at the line above is a press of the
        // full combination again.
        QTRY_COMPARE(calls, 2);
    }

    // Each row holds modifiers, taps one letter, and expects 0 or 1 calls; the test derives the
    // focused client's presses as 1 minus that value, so no other count fits. For example
    // Control+Shift+Super+L gives 0 calls and 1 press to the window, since an extra modifier is
    // not the registered combination.
    void onlyTheRegisteredModifiersSelect_data()
    {
        QTest::addColumn<QList<xcb_keysym_t>>("held");
        QTest::addColumn<xcb_keysym_t>("letter");
        QTest::addColumn<int>("expectedCalls");
        QTest::newRow("L alone") << QList<xcb_keysym_t>{} << letterL << 0;
        QTest::newRow("Control+L") << QList<xcb_keysym_t>{controlL} << letterL << 0;
        QTest::newRow("Super+L") << QList<xcb_keysym_t>{superL} << letterL << 0;
        QTest::newRow("Control+Shift+Super+L") << QList<xcb_keysym_t>{controlL, shiftL, superL} << letterL << 0;
        QTest::newRow("Control+Alt+Super+L") << QList<xcb_keysym_t>{controlL, altL, superL} << letterL << 0;
        QTest::newRow("Control+Super+U") << QList<xcb_keysym_t>{controlL, superL} << letterU << 0;
        QTest::newRow("Control+Super+L") << QList<xcb_keysym_t>{controlL, superL} << letterL << 1;
    }

    // Each row's keys either all go to the hot key or all go to the focused client, never both.
    void onlyTheRegisteredModifiersSelect()
    {
        QFETCH(QList<xcb_keysym_t>, held);
        QFETCH(xcb_keysym_t, letter);
        QFETCH(int, expectedCalls);
        Client other;
        other.createFocusedWindow();
        Client typist;
        auto manager = HotkeyManager::createForThisSystem();
        int calls = 0;
        QVERIFY(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++calls; }));

        // Modifiers are held in row order and released in reverse, so no modifier is up while a
        // later one is still down.
        for (xcb_keysym_t modifier : held)
            typist.key(modifier, true);
        typist.tap(letter);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            typist.key(*it, false);
        settle();
        QCOMPARE(calls, expectedCalls);
        // What the hot key did not take reached the focused client.
        QCOMPARE(other.pressesOf(letter), 1 - expectedCalls);
    }

    // Lock keys add their own modifier bits to the key state; each row turns locks on before the
    // combination and off again afterwards.
    void lockKeysDoNotGetInTheWay_data()
    {
        QTest::addColumn<QList<xcb_keysym_t>>("toggled");
        QTest::newRow("Caps Lock on") << QList<xcb_keysym_t>{capsLock};
        QTest::newRow("Num Lock on") << QList<xcb_keysym_t>{numLock};
        QTest::newRow("both on") << QList<xcb_keysym_t>{capsLock, numLock};
    }

    void lockKeysDoNotGetInTheWay()
    {
        QFETCH(QList<xcb_keysym_t>, toggled);
        Client typist;
        auto manager = HotkeyManager::createForThisSystem();
        int calls = 0;
        QVERIFY(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++calls; }));
        // One tap toggles the lock on; the identical loop after the combination toggles it off, so
        // the server's lock state goes back to how it was for later tests.
        for (xcb_keysym_t lock : toggled)
            typist.tap(lock);
        typist.key(controlL, true);
        typist.key(superL, true);
        typist.tap(letterL);
        typist.key(superL, false);
        typist.key(controlL, false);
        for (xcb_keysym_t lock : toggled)
            typist.tap(lock);
        // The callback counts even though the server reported the lock modifiers alongside Control
        // and Super.
        QTRY_COMPARE(calls, 1);
    }

    // The value is added to Control+Mod4 for the grab another client holds before the manager
    // registers.
    void combinationHeldElsewhereIsRefused_data()
    {
        QTest::addColumn<uint16_t>("extraModifiers");
        QTest::newRow("exactly") << uint16_t(0);
        // Holding only the Caps Lock variant is enough to refuse; whatever
        // was granted meanwhile is given back.
        QTest::newRow("with Caps Lock") << uint16_t(XCB_MOD_MASK_LOCK);
    }

    // Another client holds Control+Super+L (alone or with Lock), so the manager's registration of
    // L must fail as a whole; a later registration for U still succeeds.
    void combinationHeldElsewhereIsRefused()
    {
        QFETCH(uint16_t, extraModifiers);
        // The X masks the manager uses for lockModifiers, as keyPositionsComeFromTheServer
        // confirms.
        const uint16_t controlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4;
        Client holder;
        QVERIFY(holder.grabKey(letterL, controlSuper | extraModifiers));
        auto manager = HotkeyManager::createForThisSystem();
        QCOMPARE(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [] {}), std::nullopt);
        // The refused registration still used up id 1, so the next one is expected to get 2.
        QCOMPARE(manager->registerHotkey(HotkeyKeyCode::ansiU, lockModifiers, [] {}), std::optional<quint32>(2));

        // The holder lets go; from then on any grab of L the third client is refused can only be
        // one the manager still holds.
        holder.ungrabKey(letterL, controlSuper | extraModifiers);
        Client third;
        QVERIFY2(third.grabKey(letterL, controlSuper), "a refused registration left a grab behind");
        QVERIFY(third.grabKey(letterL, controlSuper | XCB_MOD_MASK_LOCK));
    }

    // Registering an identical combination twice is refused, and unregistering by id releases the
    // grab.
    void sameCombinationTwiceAndUnregister()
    {
        Client typist;
        auto manager = HotkeyManager::createForThisSystem();
        int first = 0;
        int second = 0;
        const std::optional<quint32> id = manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++first; });
        QVERIFY(id);
        // The duplicate is refused outright; its callback must never run.
        QCOMPARE(manager->registerHotkey(HotkeyKeyCode::ansiL, lockModifiers, [&] { ++second; }), std::nullopt);

        const auto press = [&typist] {
            typist.key(controlL, true);
            typist.key(superL, true);
            typist.tap(letterL);
            typist.key(superL, false);
            typist.key(controlL, false);
        };
        press();
        QTRY_COMPARE(first, 1);
        QCOMPARE(second, 0);

        // After unregister the same keys do nothing; settle lets any stray activation arrive
        // before the count is checked.
        manager->unregister(*id);
        press();
        settle();
        QCOMPARE(first, 1);
        // The key is free again for anyone.
        Client other;
        QVERIFY(other.grabKey(letterL, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4));
    }

    // The manager goes out of scope at the end of the inner block; its destruction alone must
    // release the grab of U.
    void destroyedManagerLeavesNoGrab()
    {
        {
            auto manager = HotkeyManager::createForThisSystem();
            QVERIFY(manager->registerHotkey(HotkeyKeyCode::ansiU, lockModifiers, [] {}));
        }
        Client other;
        QVERIFY(other.grabKey(letterU, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4));
    }

    // Every key position, both ways, against the keys Xvfb's US layout
    // gives: the position's keysym is at the key code the grabber names,
    // and that key code reads back as the position.
    void everyKeyPositionIsItsUsKey_data()
    {
        QTest::addColumn<quint16>("position");
        QTest::addColumn<quint32>("keysym");
        // Position numbers mapped to the keysyms on those keys in the server's layout. Positions
        // 10 and 52 have no row; keyPositionsComeFromTheServer expects no key code for 10.
        const std::pair<quint16, xcb_keysym_t> keys[] = {
            {0, XK_a}, {1, XK_s}, {2, XK_d}, {3, XK_f}, {4, XK_h}, {5, XK_g}, {6, XK_z}, {7, XK_x}, {8, XK_c},
            {9, XK_v}, {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y}, {17, XK_t},
            {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {24, XK_equal}, {25, XK_9},
            {26, XK_7}, {27, XK_minus}, {28, XK_8}, {29, XK_0}, {30, XK_bracketright}, {31, XK_o}, {32, XK_u},
            {33, XK_bracketleft}, {34, XK_i}, {35, XK_p}, {36, XK_Return}, {37, XK_l}, {38, XK_j},
            {39, XK_apostrophe}, {40, XK_k}, {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},
            {44, XK_slash}, {45, XK_n}, {46, XK_m}, {47, XK_period}, {48, XK_Tab}, {49, XK_space},
            {50, XK_grave}, {51, XK_BackSpace}, {53, XK_Escape},
        };
        // Each row is named by its position in decimal.
        for (const auto &[position, keysym] : keys)
            QTest::addRow("%u", unsigned(position)) << position << quint32(keysym);
    }

    // The typist's own key map gives the expected key code; the grabber's lookup and
    // Xcb::positionOfKeycode must agree with it in both directions.
    void everyKeyPositionIsItsUsKey()
    {
        QFETCH(quint16, position);
        QFETCH(quint32, keysym);
        Client typist;
        const xcb_keycode_t keycode = typist.keycode(keysym);
        // A 0 key code means the layout has no key with this keysym, and the row can prove
        // nothing.
        QVERIFY(keycode != 0);
        auto grabber = XcbHotkeyGrabber::forQtApplication();
        QCOMPARE(grabber->xKeycodeFor(position), std::optional<quint8>(keycode));
        QCOMPARE(Xcb::positionOfKeycode(keycode), std::optional<quint16>(position));
    }

    // The grabber's key codes must equal what the server's map gives at run time, and the modifier
    // translation must yield the X masks.
    void keyPositionsComeFromTheServer()
    {
        Client typist;
        auto grabber = XcbHotkeyGrabber::forQtApplication();
        QCOMPARE(grabber->xKeycodeFor(HotkeyKeyCode::ansiL), std::optional<quint8>(typist.keycode(letterL)));
        QCOMPARE(grabber->xKeycodeFor(HotkeyKeyCode::ansiU), std::optional<quint8>(typist.keycode(letterU)));
        QCOMPARE(grabber->xKeycodeFor(10), std::nullopt); // no ANSI key there
        QCOMPARE(XcbHotkeyGrabber::xModifiersFor(lockModifiers),
                 std::optional<quint16>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4));
        // A modifier value outside what the grabber translates yields no mask at all.
        QCOMPARE(XcbHotkeyGrabber::xModifiersFor(0x0400), std::nullopt);
    }
};

int main(int argc, char *argv[])
{
    // The X session is started before QGuiApplication, since Qt connects to the display while the
    // application is constructed.
    TestSession testSession;
    if (!testSession.isValid()) {
        std::fprintf(stderr, "no test session: %s\n", qPrintable(testSession.error()));
        return 1;
    }
    // Every Client reads the display through this pointer; testSession outlives qExec, so the
    // pointer stays valid for all tests.
    session = &testSession;
    // DISPLAY and the platform name must be set before QGuiApplication is constructed, or Qt would
    // use another display or plugin.
    qputenv("DISPLAY", testSession.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    TestHotkeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeys.moc"
