// fwload-station: updates many devices at once, one fwload child per device.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include "station/ui/station_window.h"

namespace {

const QString APP_ID = QStringLiteral("org.example.fwload.station");

// The fwload beside this program when there is one (an installed or a built tree), else the
// one on PATH.
QString DefaultFwload() {
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()), QStringLiteral("fwload"));
    if (beside.isFile() && beside.isExecutable()) {
        return beside.absoluteFilePath();
    }
    return QStringLiteral("fwload");
}

QIcon StationIcon() {
    return QIcon::fromTheme(APP_ID,
                            QIcon(QStringLiteral(":/station/org.example.fwload.station.svg")));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("fwload-station"));
    QApplication::setApplicationVersion(QStringLiteral(FWLOAD_VERSION));
    QGuiApplication::setDesktopFileName(APP_ID);
    QApplication::setWindowIcon(StationIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates PX41DN devices at a service bench, several at once: choose the "
                       "files, arm, and plug the devices in."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption fwload(
        QStringLiteral("fwload"),
        QStringLiteral("The fwload program to run for each device (default: the one beside "
                       "fwload-station, else fwload on PATH)."),
        QStringLiteral("PROGRAM"));
    parser.addOption(fwload);
    parser.process(app);

    station::StationOptions options;
    options.fwloadProgram = parser.isSet(fwload) ? parser.value(fwload) : DefaultFwload();

    station::StationWindow window(options, station::DefaultProfileFile());
    window.show();
    return QApplication::exec();
}
