// A caller of the helper that is none of Paneveil's programs, as a script of
// the same user might be: it calls every method of the helper's interface,
// unlockWithAuth with false, and says what came back. With --not-dumpable it
// first hides its executable from its user's other processes.
//
// Standard output: "caller <unique name> <pid>", then a line per method:
// "<member> <error name>", or "<member> answered".

#include "BusWireTypes.h"
#include "Constants.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--not-dumpable") == 0)
        ::prctl(PR_SET_DUMPABLE, 0);
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 2;
    say(QStringLiteral("caller %1 %2").arg(bus.baseService()).arg(::getpid()));
    for (const BusMethod &method : busMethods) {
        if (qstrcmp(method.interface, PVBus::helperInterface) != 0)
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(PVConstants::helperMachServiceName), QString::fromLatin1(PVBus::helperObjectPath),
            QString::fromLatin1(PVBus::helperInterface), QString::fromLatin1(method.member));
        if (qstrcmp(method.arguments, "b") == 0)
            call << false;
        else if (qstrcmp(method.arguments, "ay") == 0)
            call << QByteArray();
        const QDBusMessage reply = bus.call(call);
        say(QStringLiteral("%1 %2").arg(QLatin1String(method.member),
                                        reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                                   : QStringLiteral("answered")));
    }
    return 0;
}
