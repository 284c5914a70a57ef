// Keys typed on the keymap of the lock's start, sent through a keymap
// another client put in place since: real layouts compiled from the
// system's XKB data, and what a toolkit reads from each sent key.

#include "KeyRemapping.h"

#include <QTest>

#include <xkbcommon/xkbcommon.h>

#include <map>
#include <memory>

namespace {

// Core state bits.
constexpr int shift = 0x01, lock = 0x02, control = 0x04, mod5 = 0x80;
// Evdev key codes as X numbers them.
constexpr int keyA = 38, keyY = 29, keyZ = 52, keyQ = 24, key1 = 10, key2 = 11, keyMinus = 20, keyGrave = 49,
              keySlash = 61, keyReturn = 36;

} // namespace

class TestKeyRemapping : public QObject
{
    Q_OBJECT

    struct ContextUnref {
        void operator()(xkb_context *context) const { xkb_context_unref(context); }
    };
    struct KeymapUnref {
        void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
    };
    std::unique_ptr<xkb_context, ContextUnref> m_context;
    std::map<QString, std::unique_ptr<xkb_keymap, KeymapUnref>> m_keymaps;

    xkb_keymap *keymap(const QString &layout)
    {
        auto &slot = m_keymaps[layout];
        if (!slot) {
            const QByteArray name = layout.toLatin1();
            const xkb_rule_names names{"evdev", "pc105", name.constData(), "", ""};
            slot.reset(xkb_keymap_new_from_names(m_context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        }
        return slot.get();
    }

    // The text a toolkit reads from a sent key: its state's modifiers
    // depressed, its group locked.
    static QString textOf(xkb_keymap *keymap, KeyRemapping::Key key)
    {
        xkb_state *state = xkb_state_new(keymap);
        xkb_state_update_mask(state, key.state & 0xff, 0, 0, 0, 0, (key.state >> 13) & 0x3);
        char text[16] = {};
        xkb_state_key_get_utf8(state, key.keycode, text, sizeof text);
        xkb_state_unref(state);
        return QString::fromUtf8(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_context.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        QVERIFY(m_context);
        for (const char *layout : {"us", "de", "fr"})
            QVERIFY2(keymap(QString::fromLatin1(layout)), layout);
    }

    // What the owner types on the old layout is what the dialog reads on
    // the new one; the modifiers that are not part of the character stay.
    void remapsToTheSameCharacter_data()
    {
        QTest::addColumn<QString>("typedOn");
        QTest::addColumn<QString>("readWith");
        QTest::addColumn<int>("keycode");
        QTest::addColumn<int>("state");
        // -1: dropped.
        QTest::addColumn<int>("expectedKeycode");
        QTest::addColumn<QString>("expectedText");
        // Bits the sent state must carry.
        QTest::addColumn<int>("carried");
        const QString us = QStringLiteral("us"), de = QStringLiteral("de"), fr = QStringLiteral("fr");
        QTest::newRow("us → de, y: to the key de has y on")
            << us << de << keyY << 0 << keyZ << QStringLiteral("y") << 0;
        QTest::newRow("us → de, z: to the key de has z on")
            << us << de << keyZ << 0 << keyY << QStringLiteral("z") << 0;
        QTest::newRow("us → de, Shift+z: Z with Shift")
            << us << de << keyZ << shift << keyY << QStringLiteral("Z") << shift;
        QTest::newRow("us → de, Caps Lock y: Y") << us << de << keyY << lock << keyZ << QStringLiteral("Y") << 0;
        QTest::newRow("us → de, minus: another key")
            << us << de << keyMinus << 0 << keySlash << QStringLiteral("-") << 0;
        QTest::newRow("us → de, Shift+2 (@): AltGr+q")
            << us << de << key2 << shift << keyQ << QStringLiteral("@") << mod5;
        QTest::newRow("us → de, Control+z: Control goes along")
            << us << de << keyZ << control << keyY << QString(QChar(0x1a)) << control;
        QTest::newRow("us → de, a: the same key") << us << de << keyA << 0 << keyA << QStringLiteral("a") << 0;
        QTest::newRow("us → de, Return: the same key")
            << us << de << keyReturn << 0 << keyReturn << QStringLiteral("\r") << 0;
        QTest::newRow("us → de, grave: no key in de") << us << de << keyGrave << 0 << -1 << QString() << 0;
        QTest::newRow("de → us, ß: no key in us") << de << us << keyMinus << 0 << -1 << QString() << 0;
        QTest::newRow("us → fr, a: AZERTY's a key") << us << fr << keyA << 0 << keyQ << QStringLiteral("a") << 0;
        QTest::newRow("us → fr, 1: the same key with Shift")
            << us << fr << key1 << 0 << key1 << QStringLiteral("1") << shift;
    }
    void remapsToTheSameCharacter()
    {
        QFETCH(QString, typedOn);
        QFETCH(QString, readWith);
        QFETCH(int, keycode);
        QFETCH(int, state);
        QFETCH(int, expectedKeycode);
        QFETCH(QString, expectedText);
        QFETCH(int, carried);
        const KeyRemapping remapping(keymap(typedOn), keymap(readWith));
        QVERIFY(!remapping.isIdentity());
        const std::optional<KeyRemapping::Key> sent = remapping.remap({uint8_t(keycode), uint16_t(state)});
        if (expectedKeycode < 0) {
            QVERIFY(!sent);
            return;
        }
        QVERIFY(sent);
        QCOMPARE(int(sent->keycode), expectedKeycode);
        QCOMPARE(textOf(keymap(readWith), *sent), expectedText);
        QCOMPARE(sent->state & carried, carried);
    }

    // The same keymap on both sides, or one not known: every key and state
    // passes as it came.
    void leavesKeysAloneWithoutAChange_data()
    {
        QTest::addColumn<QString>("typedOn");
        QTest::addColumn<QString>("readWith");
        QTest::newRow("us, compiled twice") << QStringLiteral("us") << QStringLiteral("us-again");
        QTest::newRow("no keymap at the lock") << QString() << QStringLiteral("de");
        QTest::newRow("no keymap now") << QStringLiteral("us") << QString();
    }
    void leavesKeysAloneWithoutAChange()
    {
        QFETCH(QString, typedOn);
        QFETCH(QString, readWith);
        auto keymapNamed = [this](const QString &name) {
            // A second compile of us is another object with the same keys.
            if (name == QLatin1String("us-again")) {
                const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
                m_keymaps[name].reset(xkb_keymap_new_from_names(m_context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
                return m_keymaps[name].get();
            }
            return name.isEmpty() ? nullptr : keymap(name);
        };
        const KeyRemapping remapping(keymapNamed(typedOn), keymapNamed(readWith));
        QVERIFY(remapping.isIdentity());
        for (int keycode = 8; keycode <= 255; ++keycode) {
            for (const int state : {0, shift, lock, control | shift, mod5, 1 << 13}) {
                const KeyRemapping::Key key{uint8_t(keycode), uint16_t(state)};
                QCOMPARE(remapping.remap(key), std::optional(key));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyRemapping)
#include "tst_keyremapping.moc"
