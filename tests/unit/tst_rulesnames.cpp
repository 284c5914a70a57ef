// The keyboard layout read from the root's XKB rules-names property, which
// any client may write: the layout field of a well-formed value, and
// nothing for a value that holds no plain layout name.

#include "XcbSupport.h"

#include <QTest>

class TestRulesNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Values are zero-terminated fields, and the layout is the third one. It is returned only when
    // it is a plain name of at most 64 bytes; an empty byte array means no layout.
    void layoutField_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("layout");
        // Appends a zero byte after every part, the last one included, so each field ends in a
        // zero byte.
        auto fields = [](std::initializer_list<const char *> parts) {
            QByteArray value;
            for (const char *part : parts)
                value.append(part).append('\0');
            return value;
        };
        QTest::newRow("as setxkbmap writes it") << fields({"evdev", "pc105", "de", "", ""}) << QByteArray("de");
        // Commas between several layouts still count as a plain name.
        QTest::newRow("two layouts") << fields({"evdev", "pc105", "us,de", ",nodeadkeys", "grp:alt_shift_toggle"})
                                     << QByteArray("us,de");
        QTest::newRow("no layout recorded") << fields({"evdev", "pc105", "", "", ""}) << QByteArray();
        // With only two fields there is no third field to read.
        QTest::newRow("too few fields") << fields({"evdev", "pc105"}) << QByteArray();
        QTest::newRow("empty value") << QByteArray() << QByteArray();
        QTest::newRow("no zero bytes") << QByteArray("evdev pc105 us") << QByteArray();
        // A layout with a line break, quotes or spaces is refused outright rather than trimmed.
        QTest::newRow("a line break") << fields({"evdev", "pc105", "us\nfailed", "", ""}) << QByteArray();
        QTest::newRow("quotes and spaces") << fields({"evdev", "pc105", "“us” now", "", ""}) << QByteArray();
        // 65 bytes is one more than the 64 that the next row keeps.
        QTest::newRow("too long") << fields({"evdev", "pc105", QByteArray(65, 'a').constData(), "", ""})
                                  << QByteArray();
        QTest::newRow("longest kept") << fields({"evdev", "pc105", QByteArray(64, 'a').constData(), "", ""})
                                      << QByteArray(64, 'a');
    }
    void layoutField()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, layout);
        QCOMPARE(Xcb::layoutOfRulesNames(value), layout);
    }
};

QTEST_GUILESS_MAIN(TestRulesNames)
#include "tst_rulesnames.moc"
