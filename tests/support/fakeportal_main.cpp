// vantelo-fakeportal: the desktop portal's colour-scheme setting on the session bus, for trying
// the program's "System" appearance by hand and for the desktop test. It answers ReadOne and Read
// for "org.freedesktop.appearance" "color-scheme" with the value given, and switches it (with the
// portal's SettingChanged signal) when asked:
//
//   vantelo-fakeportal 1 &       # 0 no preference, 1 dark, 2 light
//   dbus-send --session --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop
//       app.vantelo.TestPortal.SetColorScheme uint32:2

#include "TestPortal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const uint scheme = arguments.size() == 2 ? arguments.at(1).toUInt(&ok) : 0;
    if (!ok || scheme > 2) {
        std::fputs("usage: vantelo-fakeportal 0|1|2   (no preference, dark, light)\n", stderr);
        return 2;
    }
    TestPortal portal(TestPortal::Kind::current, scheme);
    if (!portal.start()) {
        std::fputs("vantelo-fakeportal: could not take org.freedesktop.portal.Desktop on the session bus\n", stderr);
        return 1;
    }
    return app.exec();
}
